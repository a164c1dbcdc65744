#pragma once

// A JSON reply that echoes a secret, drawn for the randomized searches of the Debug log's
// masking: copies of the secret in a text with each character raw or "\u"-escaped (either case,
// "\/", surrogate pairs), dropped raw into a text (a server that echoes without escaping), as a
// member name, as a number, across the reply's syntax (with blanks after its commas and colons
// too), in base64, percent-encoded or as an HTML form encodes it, as PHP writes JSON texts, inside
// JSON that a text holds; echoed once or many times, under a name that a later member takes again,
// among ordinary members (numbers and escapes that the dump writes otherwise among them), before
// and after a text long enough to push them past the 64 KB that a line shows, compact or
// pretty-printed, after a byte order mark; a second secret beside the first, when asked for.
// Apart from those (listedReplies), a secret that a list's syntax forms of two like texts, echoed
// in more lists than the masking looks through, or joined into one place across the line's cut.
//
// The same reply is built around the secret and around its placeholder twin (EchoedSecret). A
// copy that is not valid JSON around both (a raw quote where no syntax can take it) is written as
// the dump writes it instead, so that the two replies always have the same shape.
//
// Left out, as the README's limits: a secret split across two texts, a number in an exponent
// form, "\u" escapes of ASCII inside JSON that a text holds.

#include <rapidcheck.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/EchoedSecret.hpp"
#include "testing/SecretRuns.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell::testing {

class EchoedSecretReply {
public:
    /// How one copy of the secret stands in the reply.
    enum class Way {
        InText,          ///< a text's characters each raw or escaped, as `choices` say (all 0: as the dump writes them)
        RawInText,       ///< its bytes as they are inside a text (where that is JSON): its own escapes are read as escapes
        MemberName,      ///< the name of a member, escaped as InText
        Number,          ///< a number, or part of one (a numeric secret)
        AcrossSyntax,    ///< raw, where its quotes, commas, colons and blanks are the reply's syntax
        Base64,          ///< a text that holds one of its base64 forms
        PercentEncoded,  ///< a text that holds it with every byte percent-encoded
        JsonInText,      ///< inside JSON that a text holds, as the dump writes both
        HtmlForm,        ///< a text that holds it as an HTML form encodes it (upper- or lower-case hex)
        PhpJson,         ///< a text as PHP writes it ("\u" escapes, "\/"), alone or inside JSON that a text holds
        BlanksInSyntax,  ///< as AcrossSyntax, with a blank after each of its commas and colons
    };

    struct Copy {
        Way way = Way::InText;
        std::vector<int> choices;  ///< how each character is written, which context, which form
        int times = 1;             ///< echoed this many times, each under a member of its own
        bool amidWords = false;    ///< a word before it and one after it inside its text
        bool replacedLater = false;  ///< a later member of the same name takes its place: the dump never writes it
        bool ofSecond = false;     ///< a copy of the second secret, where there is one
    };

    /// Lists whose syntax forms the secret (listedReplies).
    enum class Lists {
        None,
        PastTheBound,  ///< lists of two texts, under a member that a later one replaces, more than the masking looks through
        AcrossTheCut,  ///< one list of texts, each joined to the next by a copy, from before the line's cut to past the dump's head
        PastTheHead,   ///< the same list wholly past the dump's head: the line shows, never closed
    };

    /// The reply around the secret and around its twin.
    struct Built {
        std::string text;
        std::string twinText;
        /// True when every copy stands inside a text written as the dump writes it, or in a number
        /// that the dump writes as it came, or where the line does not show it (replaced by a later
        /// member, or far past the 64 KB head), and the secrets stand apart from the reply's own
        /// bytes: a line that the masking must show, never close.
        bool everyCopyAsDumped = true;
    };

    EchoedSecret secret;
    EchoedSecret second;      ///< a second known secret (empty: none)
    std::vector<Copy> copies;
    int membersBefore = 0;    ///< ordinary members before the copies
    int membersAfter = 0;     ///< and after them
    std::size_t padding = 0;  ///< bytes of a long text of words (0: none) ...
    int paddingAt = 0;        ///< ... standing before this many of the copies
    int indent = 0;           ///< 0: compact; else pretty-printed with this many blanks a level
    bool blankAfterColon = false;
    bool byteOrderMark = false;
    Lists lists = Lists::None;
    EchoedSecret listWord;  ///< each text of the lists: the secret is two of them, with listComma's syntax between
    std::string listComma;  ///< between two texts of a list: a comma with blanks, which the dump leaves out

    /// Replies around secrets of the alphabet (a numeric one now and then); `longReplies` allows a
    /// copy echoed hundreds of times and texts past 64 KB; `secondSecret` draws a second secret.
    static rc::Gen<EchoedSecretReply> replies(EchoedSecret::Alphabet alphabet, bool longReplies = true, bool secondSecret = false) {
        const auto numericSecrets = EchoedSecret::secrets(EchoedSecret::Alphabet::Numeric);
        if (alphabet == EchoedSecret::Alphabet::Numeric) {
            return repliesAround(numericSecrets, numericWays(), longReplies, secondSecret ? numericSecrets : rc::gen::just(EchoedSecret()));
        }
        const auto seconds = secondSecret ? rc::gen::weightedOneOf<EchoedSecret>({{4, EchoedSecret::secrets(alphabet)}, {1, numericSecrets}})
                                          : rc::gen::just(EchoedSecret());
        return rc::gen::weightedOneOf<EchoedSecretReply>({{4, repliesAround(EchoedSecret::secrets(alphabet), ways(), longReplies, seconds)},
                                                          {1, repliesAround(numericSecrets, numericWays(), longReplies, seconds)}});
    }

    /// Replies whose secret the syntax of a list forms of two like texts, with blanks that the
    /// dump leaves out ("ABC7", "ABC7", which the dump writes "ABC7","ABC7"). Either so many lists
    /// of two such texts, under a member that a later one replaces, that what the dump would write
    /// of them runs past the bytes that the masking looks for in the dump: a look that knows no
    /// bound finds none of them there and shows the line, having looked for more than that. Or
    /// one list of such texts in which each copy overlaps the next, so that they join into one
    /// place from just before the 64 KB cut of the line to past the head that the dump writes:
    /// that place, longer than any form, is not found whole in the head, which shows its start.
    /// Or that list wholly past the head, which the line does not show.
    static rc::Gen<EchoedSecretReply> listedReplies() {
        const auto built = rc::gen::build<EchoedSecretReply>(
            rc::gen::set(&EchoedSecretReply::lists, rc::gen::element(Lists::PastTheBound, Lists::AcrossTheCut, Lists::PastTheHead)),
            rc::gen::set(&EchoedSecretReply::listWord, EchoedSecret::words()),
            rc::gen::set(&EchoedSecretReply::listComma, rc::gen::element<std::string>(", ", " ,", " , ")),
            rc::gen::set(&EchoedSecretReply::membersBefore, rc::gen::inRange(0, 4)),
            rc::gen::set(&EchoedSecretReply::membersAfter, rc::gen::inRange(0, 4)),
            rc::gen::set(&EchoedSecretReply::padding, rc::gen::inRange<std::size_t>(kBeforeTheCut, kBeforeTheCut + 5500)),
            rc::gen::set(&EchoedSecretReply::indent, rc::gen::element(0, 0, 2, 4)),
            rc::gen::set(&EchoedSecretReply::blankAfterColon));
        return rc::gen::map(built, [](EchoedSecretReply reply) {
            reply.secret = reply.listWord.joinedBy("\"" + reply.listComma + "\"");
            return reply;
        });
    }

    Built build() const {
        Built built;
        Writer own(indent);
        Writer twin(indent);
        std::size_t key = 0;
        const auto ordinary = [&](int count) {
            for (int i = 0; i < count; ++i, ++key) {
                const std::string member = ordinaryMember(key);
                own.member(member);
                twin.member(member);
            }
        };
        ordinary(membersBefore);
        bool farPastTheHead = false;
        std::vector<std::string> replacedNames;
        for (std::size_t at = 0; at < copies.size(); ++at) {
            if (padding > 0 && static_cast<int>(at) == paddingAt) {
                const std::string member = "\"pad\"" + colon() + "\"" + words(0, padding) + "\"";
                own.member(member);
                twin.member(member);
                farPastTheHead = padding >= kFarPastTheHead;
            }
            const EchoedSecret& echoed = copies[at].ofSecond && !second.secret().empty() ? second : secret;
            const auto [ownValue, twinValue, asDumped] = copyValues(copies[at], echoed);
            built.everyCopyAsDumped = built.everyCopyAsDumped && (asDumped || farPastTheHead || copies[at].replacedLater);
            for (int time = 0; time < copies[at].times; ++time, ++key) {
                const std::string name = "\"k" + letters(key) + "\"";
                own.member(name + colon() + ownValue);
                twin.member(name + colon() + twinValue);
                if (copies[at].replacedLater) replacedNames.push_back(name);
            }
        }
        if (lists != Lists::None) {
            writeLists(own, twin);
            if (lists == Lists::PastTheBound) replacedNames.push_back("\"kpast\"");
            built.everyCopyAsDumped = built.everyCopyAsDumped && lists == Lists::PastTheHead;
        }
        ordinary(membersAfter);
        for (const auto& name : replacedNames) {
            own.member(name + colon() + "0");
            twin.member(name + colon() + "0");
        }
        built.text = (byteOrderMark ? "\xEF\xBB\xBF" : "") + own.finish();
        built.twinText = (byteOrderMark ? "\xEF\xBB\xBF" : "") + twin.finish();
        built.everyCopyAsDumped = built.everyCopyAsDumped && secret.standsApart() && (second.secret().empty() || second.standsApart());
        return built;
    }

private:
    /// A text this long before a copy puts it past what a line shows, with room for the dump's
    /// head past it and the longest form of a secret.
    static constexpr std::size_t kFarPastTheHead = 72 * 1024;
    /// A text this long puts what follows it a little before the 64 KB that a line shows.
    static constexpr std::size_t kBeforeTheCut = 60000;
    /// More than the bytes that the masking looks for in the dump (64 KB of what it would write
    /// of the places that it may write otherwise), with room to spare.
    static constexpr std::size_t kPastTheBytesLookedFor = 68 * 1024;

    /// How a copy of a secret is echoed, as often as each is drawn.
    static rc::Gen<Way> ways() {
        return rc::gen::weightedElement<Way>({{4, Way::InText}, {3, Way::RawInText}, {2, Way::MemberName}, {2, Way::Number}, {3, Way::AcrossSyntax},
                {1, Way::Base64}, {1, Way::PercentEncoded}, {1, Way::JsonInText}, {1, Way::HtmlForm}, {2, Way::PhpJson},
                                              {2, Way::BlanksInSyntax}});
    }

    /// A numeric secret's copies lean to numbers and syntax, the ways that a reply most often echoes
    /// it in and that the dump may write otherwise: its groups as numbers a list holds, blanks after
    /// their commas in a compact reply, numbers past what 64 bits hold, a sign or a digit before one.
    static rc::Gen<Way> numericWays() {
        return rc::gen::weightedElement<Way>({{2, Way::InText}, {1, Way::RawInText}, {1, Way::MemberName}, {8, Way::Number}, {3, Way::AcrossSyntax},
                {1, Way::Base64}, {1, Way::PercentEncoded}, {1, Way::JsonInText}, {1, Way::HtmlForm}, {1, Way::PhpJson},
                                              {6, Way::BlanksInSyntax}});
    }

    static rc::Gen<EchoedSecretReply> repliesAround(const rc::Gen<EchoedSecret>& secrets, const rc::Gen<Way>& ways,
                                                    bool longReplies, const rc::Gen<EchoedSecret>& seconds) {
        const auto copy = rc::gen::build<Copy>(
            rc::gen::set(&Copy::way, ways),
            rc::gen::set(&Copy::choices, rc::gen::container<std::vector<int>>(rc::gen::inRange(0, 4))),
            rc::gen::set(&Copy::times, longReplies ? rc::gen::weightedOneOf<int>({{12, rc::gen::inRange(1, 4)},
                                                                                   {1, rc::gen::inRange(4, 320)}})
                                                   : rc::gen::inRange(1, 4)),
            rc::gen::set(&Copy::amidWords),
            rc::gen::set(&Copy::replacedLater, rc::gen::weightedElement<bool>({{7, false}, {1, true}})),
            rc::gen::set(&Copy::ofSecond));
        // Drawn as a kind and a length, so that a failing case shrinks to one without the long text.
        const auto padding = rc::gen::map(rc::gen::pair(rc::gen::inRange(0, longReplies ? 8 : 1), rc::gen::inRange<std::size_t>(0, 10000)),
                                          [](const std::pair<int, std::size_t>& drawn) -> std::size_t {
                                              if (drawn.first == 6) return 65300 + drawn.second % 300;  // around the cut
                                              if (drawn.first == 7) return 60000 + drawn.second;
                                              if (drawn.first == 5) return kFarPastTheHead + drawn.second % 1000;
                                              return 0;
                                          });
        return rc::gen::build<EchoedSecretReply>(
            rc::gen::set(&EchoedSecretReply::secret, secrets),
            rc::gen::set(&EchoedSecretReply::second, seconds),
            rc::gen::set(&EchoedSecretReply::copies, rc::gen::nonEmpty(rc::gen::container<std::vector<Copy>>(copy))),
            rc::gen::set(&EchoedSecretReply::membersBefore, rc::gen::inRange(0, 4)),
            rc::gen::set(&EchoedSecretReply::membersAfter, rc::gen::inRange(0, 4)),
            rc::gen::set(&EchoedSecretReply::padding, padding),
            rc::gen::set(&EchoedSecretReply::paddingAt, rc::gen::inRange(0, 4)),
            rc::gen::set(&EchoedSecretReply::indent, rc::gen::element(0, 0, 2, 4)),
            rc::gen::set(&EchoedSecretReply::blankAfterColon),
            rc::gen::set(&EchoedSecretReply::byteOrderMark, rc::gen::weightedElement<bool>({{9, false}, {1, true}})));
    }

    /// Writes the members of one object, compact or pretty-printed.
    class Writer {
    public:
        explicit Writer(int indent) : indent_(indent) {}
        void member(const std::string& text) {
            out_ += out_.empty() ? "{" : ",";
            if (indent_ > 0) out_ += "\n" + std::string(static_cast<std::size_t>(indent_), ' ');
            out_ += text;
        }
        std::string finish() {
            if (out_.empty()) return "{}";
            return out_ + (indent_ > 0 ? "\n}" : "}");
        }

    private:
        int indent_;
        std::string out_;
    };

    std::string colon() const { return blankAfterColon ? ": " : ":"; }

    /// Writes the members that hold the lists, around the secret and around its twin.
    void writeLists(Writer& own, Writer& twin) const {
        const std::string comma = "\"" + listComma + "\"";
        const auto listOf = [&comma](const std::string& word, std::size_t count) {
            std::string list = "[\"" + word;
            for (std::size_t i = 1; i < count; ++i) list += comma + word;
            return list + "\"]";
        };
        if (lists == Lists::AcrossTheCut || lists == Lists::PastTheHead) {
            const std::size_t padded = lists == Lists::PastTheHead ? padding - kBeforeTheCut + kFarPastTheHead : padding;
            const std::string pad = "\"pad\"" + colon() + "\"" + words(0, padded) + "\"";
            own.member(pad);
            twin.member(pad);
            // Past the dump's head (the line's 64 KB and a form's length), whatever the padding.
            const std::size_t count = (kFarPastTheHead - kBeforeTheCut) / (listWord.secret().size() + comma.size()) + 2;
            own.member("\"L\"" + colon() + listOf(listWord.secret(), count));
            twin.member("\"L\"" + colon() + listOf(listWord.twin(), count));
            return;
        }
        // What the dump writes of each copy: the two texts with the quotes and the comma between them.
        const std::size_t count = kPastTheBytesLookedFor / (2 * listWord.secret().size() + 3) + 1;
        const auto pairs = [&](const std::string& word) {
            std::string out = "\"kpast\"" + colon() + "[";
            for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + listOf(word, 2);
            return out + "]";
        };
        own.member(pairs(listWord.secret()));
        twin.member(pairs(listWord.twin()));
    }

    static std::string letters(std::size_t number) {
        std::string out;
        do {
            out += static_cast<char>('a' + number % 26);
            number /= 26;
        } while (number > 0);
        return out;
    }

    /// `length` bytes of lower-case words, none longer than six letters (so that none spells a
    /// base64 form), none a secret name.
    static std::string words(std::size_t first, std::size_t length) {
        static const std::vector<std::string> kWords = {"note", "item", "city", "road", "blue", "green", "shop",
                                                        "list", "cart", "open", "kind", "page", "fine", "done"};
        std::string out;
        for (std::size_t at = first; out.size() < length; at += 5) {
            if (!out.empty()) out += ' ';
            out += kWords[at % kWords.size()];
        }
        out.resize(length);
        if (!out.empty() && out.back() == ' ') out.back() = 'x';
        return out;
    }

    std::string ordinaryMember(std::size_t key) const {
        const std::string name = "\"k" + letters(key) + "\"" + colon();
        switch (key % 6) {
            case 0: return name + "\"" + words(key, 3 + key % 20) + "\"";
            case 1: return name + "[\"" + words(key, 4) + "\",true,null]";
            case 2: return name + "{\"" + words(key, 4) + "\"" + colon() + "false}";
            // What the dump writes otherwise: a number in its own form, escapes as it spells them.
            case 3: return name + "[1.50,1E2,-0.0]";
            case 4: return name + "\"caf\\u00e9 \\/ " + words(key, 4) + "\"";
            default: return name + "\"" + words(key + 1, 12) + "\"";
        }
    }

    static int choice(const Copy& copy, std::size_t at) {
        return copy.choices.empty() ? 0 : copy.choices[at % copy.choices.size()];
    }

    /// The value of a member that holds one copy, around the secret and around the twin, and
    /// whether the copy stands inside a text as the dump writes it.
    static std::tuple<std::string, std::string, bool> copyValues(const Copy& copy, const EchoedSecret& secret) {
        const auto inWords = [&copy](const std::string& text) { return copy.amidWords ? "x " + text + " y" : text; };
        const auto both = [&](const auto& write) {
            return std::pair<std::string, std::string>(write(secret.secret()), write(secret.twin()));
        };
        switch (copy.way) {
            case Way::InText: {
                auto [own, twin] = both([&](const std::string& s) { return "\"" + inWords(escaped(s, copy)) + "\""; });
                return {own, twin, escaped(secret.secret(), copy) == SecretRuns::jsonEscaped(secret.secret())};
            }
            case Way::MemberName: {
                auto [own, twin] = both([&](const std::string& s) { return "{\"" + inWords(escaped(s, copy)) + "\":\"w\"}"; });
                return {own, twin, escaped(secret.secret(), copy) == SecretRuns::jsonEscaped(secret.secret())};
            }
            case Way::Base64: {
                auto [own, twin] = both([&](const std::string& s) {
                    return "\"" + inWords(SecretRuns::base64Forms(s)[static_cast<std::size_t>(choice(copy, 0))]) + "\"";
                });
                return {own, twin, true};
            }
            case Way::PercentEncoded: {
                auto [own, twin] = both([&](const std::string& s) {
                    return "\"" + inWords(SecretRuns::percentEncoded(s, choice(copy, 0) % 2 == 0 ? "0123456789ABCDEF" : "0123456789abcdef")) + "\"";
                });
                return {own, twin, true};
            }
            case Way::HtmlForm: {
                auto [own, twin] = both([&](const std::string& s) {
                    return "\"" + inWords(SecretRuns::htmlFormEncoded(s, choice(copy, 0) % 2 == 0 ? "0123456789ABCDEF" : "0123456789abcdef")) + "\"";
                });
                return {own, twin, true};
            }
            case Way::PhpJson: {
                if (choice(copy, 0) % 2 == 0) {
                    auto [own, twin] = both([&](const std::string& s) { return "\"" + inWords(SecretRuns::phpEscaped(s)) + "\""; });
                    return {own, twin, true};
                }
                auto [own, twin] = both([&](const std::string& s) {
                    return "\"" + SecretRuns::phpEscaped("{\"p\":\"" + inWords(SecretRuns::phpEscaped(s)) + "\"}") + "\"";
                });
                return {own, twin, true};
            }
            case Way::JsonInText: {
                auto [own, twin] = both([&](const std::string& s) {
                    return "\"" + SecretRuns::jsonEscaped("{\"p\":\"" + inWords(SecretRuns::jsonEscaped(s)) + "\"}") + "\"";
                });
                return {own, twin, true};
            }
            case Way::RawInText: {
                auto [own, twin] = both([&](const std::string& s) { return "\"" + inWords(s) + "\""; });
                if (validAroundBoth(own, twin)) return {own, twin, false};
                break;
            }
            case Way::Number: {
                static const std::vector<std::pair<std::string, std::string>> kAround = {
                    {"", ""}, {"-", ""}, {"9", ""}, {"", "7"}, {"", ".5"}, {"[", "]"}, {"", ".50"}};
                const auto& [before, after] = kAround[static_cast<std::size_t>(choice(copy, 0)) % kAround.size()];
                auto [own, twin] = both([&](const std::string& s) { return before + s + after; });
                if (validAroundBoth(own, twin)) {
                    return {own, twin, writtenAlikeWhereItStands(secret.secret(), after) && writtenAlikeWhereItStands(secret.twin(), after)};
                }
                break;
            }
            case Way::BlanksInSyntax:
            case Way::AcrossSyntax: {
                static const std::vector<std::pair<std::string, std::string>> kContexts = {
                    {"\"", "\""}, {"\"x ", " y\""}, {"{\"", "\":\"w\"}"}, {"[", "]"}, {"[", ",\"w\"]"}, {"", ""},
                    {"{\"a\":\"", "\"}"}, {"[\"", "\"]"}};
                for (std::size_t tried = 0; tried < kContexts.size(); ++tried) {
                    const auto& [before, after] = kContexts[(static_cast<std::size_t>(choice(copy, 0)) + tried) % kContexts.size()];
                    auto [own, twin] = both([&](const std::string& s) {
                        return before + (copy.way == Way::BlanksInSyntax ? blankAfterSyntax(s) : s) + after;
                    });
                    if (validAroundBoth(own, twin) && (copy.way == Way::AcrossSyntax || blanksOnlyInSyntax(before, after, secret))) {
                        return {own, twin, false};
                    }
                }
                break;
            }
        }
        // No valid JSON around both: written as the dump writes a text.
        auto [own, twin] = both([&](const std::string& s) { return "\"" + inWords(SecretRuns::jsonEscaped(s)) + "\""; });
        return {own, twin, true};
    }

    /// True when a number of the digits `digits` (after "", "-" or "9") and `after` ("", "7", ".5"
    /// or ".50") is written with the digits as they stand: no leading 0, few enough digits for a
    /// 64-bit integer or a double, a fraction written as ".5" (the "0" of ".50" dropped past them).
    static bool writtenAlikeWhereItStands(const std::string& digits, const std::string& after) {
        if (digits.empty() || digits.size() > 14 || digits[0] == '0') return false;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
        }
        return after.empty() || after == "7" || after == ".5" || after == ".50";
    }

    /// The text with a blank after each of its commas and colons, as a pretty-printer writes them.
    static std::string blankAfterSyntax(const std::string& text) {
        std::string out;
        for (const char c : text) {
            out += c;
            if (c == ',' || c == ':') out += ' ';
        }
        return out;
    }

    /// True when the blanks that blankAfterSyntax puts into the secret all stand between tokens,
    /// none in a text, and a compact writer writes the secret as it is: JSON whose dump forms the
    /// secret, where the reply holds it only with blanks.
    /// A secret with blanks of its own is no longer itself with more (the dump drops them all).
    static bool blanksOnlyInSyntax(const std::string& before, const std::string& after, const EchoedSecret& secret) {
        if (secret.secret().find_first_of(" \t\n\r") != std::string::npos) return false;
        for (const auto* text : {&secret.secret(), &secret.twin()}) {
            const auto spaced = platform::parseJson("{\"k\":" + before + blankAfterSyntax(*text) + after + "}");
            const auto compact = platform::parseJson("{\"k\":" + before + *text + after + "}");
            if (compact.outcome != platform::JsonParseOutcome::Ok || spaced.value != compact.value) return false;
            // Only where a compact writer writes the secret as it is: then the dump forms it.
            if (compact.value.dump() != "{\"k\":" + before + *text + after + "}") return false;
        }
        return true;
    }

    /// True when a member of either value is JSON.
    static bool validAroundBoth(const std::string& own, const std::string& twin) {
        for (const auto* member : {&own, &twin}) {
            if (platform::parseJson("{\"k\":" + *member + "}").outcome != platform::JsonParseOutcome::Ok) return false;
        }
        return true;
    }

    /// The text with each character written as the copy's choices say: raw where JSON allows it,
    /// escaped as the dump escapes it, or as "\u" escapes in lower- or upper-case hex ("\/" for "/").
    static std::string escaped(const std::string& text, const Copy& copy) {
        std::string out;
        std::size_t character = 0;
        for (std::size_t at = 0; at < text.size(); ++character) {
            const auto byte = static_cast<unsigned char>(text[at]);
            const std::size_t valid = SecretRuns::characterLength(text, at);
            const std::size_t length = valid == 0 ? 1 : valid;
            const std::string one = text.substr(at, length);
            at += length;
            const int how = choice(copy, character);
            if (how == 0 || (how == 2 && byte != '/')) {
                out += SecretRuns::jsonEscaped(one);
            } else if (byte == '/' && how == 2) {
                out += "\\/";
            } else {
                // "\u" escapes, as SecretRuns writes them for what is beyond ASCII.
                const char* hex = how == 3 ? "0123456789ABCDEF" : "0123456789abcdef";
                if (byte < 0x80) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else if (valid == 0) {
                    out += unicodeEscapes("\xEF\xBF\xBD", hex);  // a byte of no character, as a writer that takes it substitutes it
                } else {
                    out += unicodeEscapes(one, hex);
                }
            }
        }
        return out;
    }

    static std::string unicodeEscapes(const std::string& character, const char* hex) {
        const auto byte = static_cast<unsigned char>(character[0]);
        std::uint32_t value = byte & (0x3F >> (character.size() - 1));
        for (std::size_t i = 1; i < character.size(); ++i) value = (value << 6) | (character[i] & 0x3F);
        std::string out;
        const auto unit = [&out, hex](std::uint32_t u) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
        };
        if (value >= 0x10000) {
            unit(0xD800 + ((value - 0x10000) >> 10));
            unit(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            unit(value);
        }
        return out;
    }
};

inline void showValue(const EchoedSecretReply& reply, std::ostream& out) {
    showValue(reply.secret, out);
    if (!reply.second.secret().empty()) {
        out << ", second ";
        showValue(reply.second, out);
    }
    const auto built = reply.build();
    out << "\nreply (" << built.text.size() << " bytes): ";
    if (built.text.size() <= 2000) {
        out << built.text;
    } else {
        out << built.text.substr(0, 1000) << " ... " << built.text.substr(built.text.size() - 1000);
    }
}

}  // namespace vantorell::testing
