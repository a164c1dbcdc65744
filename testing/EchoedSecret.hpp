#pragma once

// A secret for the randomized searches of the Debug log's masking, and its placeholder twin: the
// same bytes where the secret holds JSON's syntax, blanks and escapes, other letters, digits and
// characters of the same length and kind everywhere else. A reply built around the twin has the
// same shape as the one built around the secret (the same length, the same tokens, the same
// escapes), so that two lines that differ in a run of the secret's bytes differ because the
// secret shows, never because the ordinary bytes around it do.

#include <rapidcheck.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantorell::testing {

class EchoedSecret {
public:
    /// What a secret may hold (besides letters, digits, JSON's syntax, blanks and "%+&=<>'").
    enum class Alphabet {
        Any,        ///< é, an emoji, U+2028, a tab and escapes written into the secret itself too
        NoControl,  ///< the same without the tab: what a token setter takes
        Numeric,    ///< digits, with ".", "," or a blank between groups: a secret a reply may echo as numbers
    };

    EchoedSecret() = default;
    EchoedSecret(std::string secret, std::string twin) : secret_(std::move(secret)), twin_(std::move(twin)) {}

    const std::string& secret() const { return secret_; }
    /// The placeholder of the same shape.
    const std::string& twin() const { return twin_; }
    /// True when the secret holds a byte that no ordinary byte of a drawn reply holds (its capitals,
    /// digits and characters beyond ASCII), so that no reply forms it from its own syntax and words.
    bool standsApart() const {
        for (const char c : secret_) {
            const auto byte = static_cast<unsigned char>(c);
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || byte >= 0x80) return true;
        }
        return false;
    }

    /// Secrets of 4 to 40 bytes of the alphabet; now and then (Any) one that is not UTF-8.
    static rc::Gen<EchoedSecret> secrets(Alphabet alphabet) {
        if (alphabet == Alphabet::Numeric) {
            return rc::gen::weightedOneOf<EchoedSecret>({{2, numericSecrets()}, {1, wholeNumbers()}, {1, numbersPast64Bits()}});
        }
        const auto drawn = rc::gen::map(rc::gen::container<std::vector<Piece>>(piece(alphabet)),
                                        [](const std::vector<Piece>& pieces) { return joined(pieces, Piece("Q", "X")); });
        if (alphabet != Alphabet::Any) return drawn;
        const auto notUtf8 = rc::gen::map(rc::gen::pair(drawn, oneOf({"\xFF", "\xFE"})),
                                          [](const std::pair<EchoedSecret, Piece>& both) {
                                              const auto& [secret, byte] = both;
                                              const std::size_t at = secret.secret().size() / 2;
                                              return EchoedSecret(std::string(secret.secret()).insert(at, byte.first),
                                                                  std::string(secret.twin()).insert(at, byte.second));
                                          });
        return rc::gen::weightedOneOf<EchoedSecret>({{19, drawn}, {1, notUtf8}});
    }

    /// Words of 3 to 12 letters and digits, led by a capital: the texts of a list whose syntax
    /// forms a secret of two of them (joinedBy).
    static rc::Gen<EchoedSecret> words() {
        return rc::gen::map(rc::gen::pair(capital(), rc::gen::container<std::vector<Piece>>(
                                                         rc::gen::weightedOneOf<Piece>({{3, capital()}, {2, smallLetter()}, {2, digit()}}))),
                            [](const std::pair<Piece, std::vector<Piece>>& drawn) {
                                std::vector<Piece> pieces = {drawn.first};
                                pieces.insert(pieces.end(), drawn.second.begin(), drawn.second.end());
                                if (pieces.size() > kLongestWord) pieces.resize(kLongestWord);
                                while (pieces.size() < kShortestWord) pieces.emplace_back("Q", "X");
                                std::string own;
                                std::string twin;
                                for (const auto& [ownPiece, twinPiece] : pieces) {
                                    own += ownPiece;
                                    twin += twinPiece;
                                }
                                return EchoedSecret(std::move(own), std::move(twin));
                            });
    }

    /// Two copies of this one with `between` in both the secret and its twin ("ABC7", "ABC7").
    EchoedSecret joinedBy(const std::string& between) const {
        return EchoedSecret(secret_ + between + secret_, twin_ + between + twin_);
    }

private:
    // A piece of a secret and its twin's piece.
    using Piece = std::pair<std::string, std::string>;

    static constexpr std::size_t kShortest = 4;
    static constexpr std::size_t kLongest = 40;
    static constexpr std::size_t kShortestWord = 3;  // a run of the secret that the dump forms holds one whole, or 3 bytes and a quote
    static constexpr std::size_t kLongestWord = 12;

    /// The pieces up to kLongest bytes, filled up to kShortest (a shorter secret is masked by name only).
    static EchoedSecret joined(const std::vector<Piece>& pieces, const Piece& filler) {
        std::string secret;
        std::string twin;
        for (const auto& [own, other] : pieces) {
            if (secret.size() + own.size() > kLongest) break;
            secret += own;
            twin += other;
        }
        while (secret.size() < kShortest) {
            secret += filler.first;
            twin += filler.second;
        }
        return EchoedSecret(std::move(secret), std::move(twin));
    }

    static std::string shifted(char c, char first, int count) {
        return std::string(1, static_cast<char>(first + (c - first + 7) % count));
    }

    static rc::Gen<Piece> kept(std::string text) { return rc::gen::just(Piece(text, text)); }

    /// One of several characters of one UTF-8 length, and the next of them as its twin.
    static rc::Gen<Piece> oneOf(std::vector<std::string> characters) {
        return rc::gen::map(rc::gen::inRange<std::size_t>(0, characters.size()), [characters](std::size_t at) {
            return Piece(characters[at], characters[(at + 1) % characters.size()]);
        });
    }

    static rc::Gen<Piece> capital() {
        return rc::gen::map(rc::gen::inRange('A', static_cast<char>('Z' + 1)),
                            [](char c) { return Piece(std::string(1, c), shifted(c, 'A', 26)); });
    }

    static rc::Gen<Piece> smallLetter() {
        return rc::gen::map(rc::gen::inRange('a', static_cast<char>('z' + 1)),
                            [](char c) { return Piece(std::string(1, c), shifted(c, 'a', 26)); });
    }

    /// A digit; a twin of 0 is 0 and of any other digit another one but 0, so that a number keeps its form.
    static rc::Gen<Piece> digit() {
        return rc::gen::map(rc::gen::inRange('0', static_cast<char>('9' + 1)), [](char c) {
            return c == '0' ? Piece("0", "0") : Piece(std::string(1, c), shifted(c, '1', 9));
        });
    }

    /// An escape written into the secret itself, kept in its twin: "\/", "\u" and four hex
    /// digits (never a surrogate), "\"", "\\", "\n", and one that JSON does not know.
    static rc::Gen<Piece> escape() {
        return rc::gen::oneOf(kept("\\/"), kept("\\\""), kept("\\\\"), kept("\\n"), kept("\\u12"),
                              rc::gen::map(rc::gen::elementOf(std::vector<std::string>{"0041", "00e9", "00E9", "2028",
                                                                                       "0022", "005c", "002F", "20ac", "4E2D"}),
                                           [](const std::string& hex) { return Piece("\\u" + hex, "\\u" + hex); }));
    }

    static rc::Gen<Piece> piece(Alphabet alphabet) {
        const std::size_t tabs = alphabet == Alphabet::Any ? 1 : 0;
        return rc::gen::weightedOneOf<Piece>({
            {10, capital()},
            {4, smallLetter()},
            {8, digit()},
            {3, rc::gen::elementOf(std::vector<Piece>{Piece("%", "%"), Piece("+", "+"), Piece("&", "&"), Piece("=", "="),
                                                      Piece("<", "<"), Piece(">", ">"), Piece("'", "'")})},
            {2, kept("\"")},
            {1, kept("\\")},
            {2, kept("/")},
            {2, kept(",")},
            {2, kept(":")},
            {2, kept(" ")},
            {1, kept("-")},
            {1, oneOf({"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\xB8"})},                                  // é ü ñ ø
            {1, oneOf({"\xF0\x9F\x98\x80", "\xF0\x9F\x8E\x89", "\xF0\x9F\x9A\x80", "\xF0\x9F\x8D\x95"})},  // emoji
            {1, oneOf({"\xE2\x80\xA8", "\xE2\x80\xA9"})},                                                  // U+2028, U+2029
            {3, escape()},
            {tabs, kept("\t")},
        });
    }

    /// Whole numbers of 4 to 14 digits, led by one that is not 0: a secret that a reply may echo
    /// as a number that the dump writes as it came.
    static rc::Gen<EchoedSecret> wholeNumbers() {
        return rc::gen::map(rc::gen::pair(rc::gen::inRange('1', static_cast<char>('9' + 1)),
                                          rc::gen::container<std::vector<Piece>>(digit())),
                            [](const std::pair<char, std::vector<Piece>>& drawn) {
                                std::string own(1, drawn.first);
                                std::string other = shifted(drawn.first, '1', 9);
                                for (const auto& [digit, twinDigit] : drawn.second) {
                                    if (own.size() == 14) break;
                                    own += digit;
                                    other += twinDigit;
                                }
                                while (own.size() < kShortest) {
                                    own += '5';
                                    other += '2';
                                }
                                return EchoedSecret(std::move(own), std::move(other));
                            });
    }

    /// Whole numbers of 21 to 26 digits, past what 64 bits hold: a number that the dump writes as a
    /// double, in digits of its own that may run along the secret's for a while.
    static rc::Gen<EchoedSecret> numbersPast64Bits() {
        return rc::gen::map(rc::gen::pair(rc::gen::inRange<std::size_t>(21, 27), wholeNumbers()),
                            [](const std::pair<std::size_t, EchoedSecret>& drawn) {
                                const auto& [length, lead] = drawn;
                                std::string own = lead.secret();
                                std::string other = lead.twin();
                                for (std::size_t at = own.size(); at < length; ++at) {
                                    own += lead.secret()[at % lead.secret().size()];
                                    other += lead.twin()[at % lead.twin().size()];
                                }
                                return EchoedSecret(std::move(own), std::move(other));
                            });
    }

    /// Groups of digits, each led by one that is not 0, between ".", ",", ", " or a blank.
    static rc::Gen<EchoedSecret> numericSecrets() {
        const auto group = rc::gen::map(
            rc::gen::pair(rc::gen::inRange('1', static_cast<char>('9' + 1)), rc::gen::container<std::vector<Piece>>(digit())),
            [](const std::pair<char, std::vector<Piece>>& drawn) {
                std::vector<Piece> pieces = {Piece(std::string(1, drawn.first), shifted(drawn.first, '1', 9))};
                pieces.insert(pieces.end(), drawn.second.begin(), drawn.second.end());
                return pieces;
            });
        // A comma most often: a list of numbers, which a pretty-printer writes with blanks after it.
        const auto separator = rc::gen::weightedElement<std::string>({{1, "."}, {3, ","}, {1, ", "}, {1, " "}});
        return rc::gen::map(rc::gen::pair(rc::gen::nonEmpty(rc::gen::container<std::vector<std::vector<Piece>>>(group)),
                                          rc::gen::container<std::vector<std::string>>(separator)),
                            [](const std::pair<std::vector<std::vector<Piece>>, std::vector<std::string>>& drawn) {
                                const auto& [groups, separators] = drawn;
                                std::vector<Piece> pieces;
                                for (std::size_t i = 0; i < groups.size(); ++i) {
                                    if (i > 0) pieces.emplace_back(separators.empty() ? "," : separators[i % separators.size()],
                                                                   separators.empty() ? "," : separators[i % separators.size()]);
                                    pieces.insert(pieces.end(), groups[i].begin(), groups[i].end());
                                }
                                auto secret = joined(pieces, Piece("7", "4"));
                                // A number ends in a digit: a separator that the cut left last goes.
                                auto own = secret.secret();
                                auto other = secret.twin();
                                while (own.size() > kShortest && (own.back() < '0' || own.back() > '9')) {
                                    own.pop_back();
                                    other.pop_back();
                                }
                                return EchoedSecret(std::move(own), std::move(other));
                            });
    }

    std::string secret_;
    std::string twin_;
};

inline void showValue(const EchoedSecret& secret, std::ostream& out) {
    out << "secret \"" << secret.secret() << "\" (twin \"" << secret.twin() << "\")";
}

}  // namespace vantorell::testing
