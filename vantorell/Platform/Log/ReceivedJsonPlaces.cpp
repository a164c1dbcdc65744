#include "vantorell/Platform/Log/ReceivedJsonPlaces.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/JsonLogDump.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// The value of each hex digit, or -1 for any other byte.
constexpr std::array<signed char, 256> kHexDigitValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<signed char>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['a' + digit] = static_cast<signed char>(10 + digit);
        values['A' + digit] = static_cast<signed char>(10 + digit);
    }
    return values;
}();

// The UTF-16 unit of the "\uXXXX" escape at `at`, or nothing. A reply may hold an escape every
// six bytes, each read twice: the digits are looked up rather than parsed.
std::optional<char32_t> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    int unit = 0;
    for (std::size_t digit = at + 2; digit < at + 6; ++digit) {
        const int value = kHexDigitValues[static_cast<unsigned char>(text[digit])];
        if (value < 0) return std::nullopt;
        unit = unit << 4 | value;
    }
    return static_cast<char32_t>(unit);
}

// The "\/" or "\u" escape at `at`: its length, with the code point that it stands for in
// `character`; 0 for one that is not valid (valid JSON has none).
std::size_t decodeEscape(std::string_view text, std::size_t at, char32_t& character) {
    if (text.substr(at, 2) == "\\/") {
        character = '/';
        return 2;
    }
    const auto unit = escapedUnit(text, at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return 0;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
        character = *unit;
        return 6;
    }
    const auto low = escapedUnit(text, at + 6);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return 0;
    character = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    return 12;
}

// The longest escape: a character beyond the first plane as two "\u" escapes.
constexpr std::size_t kLongestEscape = 12;

// Where the next backslash before a "u" or a "/" stands from `from` on, or npos: the only
// escapes that the dump may write otherwise. A reply may hold an escape every few bytes ("\"q\"",
// as a hostile server sends): the bytes are read eight at a time, and a stretch without a
// backslash (most of most texts) is passed by with memchr.
std::size_t nextEscapeToRead(std::string_view text, std::size_t from) {
    constexpr int kWordsBeforeMemchr = 2;
    std::size_t at = from;
    int wordsWithout = 0;
    while (at + 9 <= text.size()) {
        const std::uint64_t word = eightBytesAt(text, at);
        const std::uint64_t backslashes = bytesEqualTo(word, '\\');
        if (backslashes == 0) {
            at += 8;
            if (++wordsWithout == kWordsBeforeMemchr) {
                at = text.find('\\', at);
                if (at == std::string_view::npos) return at;
                wordsWithout = 0;
            }
            continue;
        }
        wordsWithout = 0;
        const std::uint64_t next = eightBytesAt(text, at + 1);
        // After a backslash only "u" and "/" of the escape letters (and no backslash) give 0x7F.
        const std::uint64_t toRead = backslashes & bytesEqualTo(next | 0x5A5A5A5A5A5A5A5Aull, 0x7F);
        if (toRead != 0) return at + static_cast<std::size_t>(std::countr_zero(toRead)) / 8;
        at += 8;
    }
    for (; at + 1 < text.size(); ++at) {
        if (text[at] == '\\' && (text[at + 1] == 'u' || text[at + 1] == '/')) return at;
    }
    return std::string_view::npos;
}

// True when the backslash at `at` begins an escape: in a text, one after an odd run of
// backslashes is the second byte of "\\\\".
bool beginsAnEscape(std::string_view text, std::size_t at) {
    std::size_t before = 0;
    while (before < at && text[at - 1 - before] == '\\') ++before;
    return before % 2 == 0;
}

// An escape of the received text that the dump writes otherwise: where it stands, and the bytes
// that the dump writes for the character that it stands for.
struct RewrittenEscape {
    std::size_t at = 0;
    std::size_t length = 0;
    char spelled[6] = {};  // "\u001f" at most; a character beyond ASCII takes four
    std::size_t spelledLength = 0;

    std::size_t end() const { return at + length; }
    std::string_view spelling() const { return {spelled, spelledLength}; }
    // True when [first, second) lies inside the hex digits of one "\u" escape of it.
    bool holdsInItsHexDigits(std::size_t first, std::size_t second) const {
        if (length < 6) return false;
        const bool inFirst = first >= at + 2 && second <= at + 6;
        const bool inSecond = length == 12 && first >= at + 8 && second <= at + 12;
        return inFirst || inSecond;
    }
};

// The escapes of a received JSON text that the dump writes otherwise, in order, from a place on.
// Every backslash of valid JSON stands in a text, so no other byte needs reading.
class RewrittenEscapes {
public:
    RewrittenEscapes(std::string_view received, std::size_t from) : received_(received), next_(nextEscapeToRead(received, from)) {}

    // The next one, or false when none is left.
    bool next(RewrittenEscape& escape) {
        while (next_ != std::string_view::npos) {
            const std::size_t at = next_;
            char32_t character = 0;
            const std::size_t length = beginsAnEscape(received_, at) ? decodeEscape(received_, at, character) : 0;
            if (length == 0) {
                next_ = nextEscapeToRead(received_, at + 1);  // left as it came
                continue;
            }
            next_ = nextEscapeToRead(received_, at + length);
            // The dump escapes only bytes below 0x80; the others of a character stand as they are.
            char* end = character < 0x80 ? writeDumpedByte(escape.spelled, static_cast<unsigned char>(character))
                                          : writeUtf8(escape.spelled, character);
            escape.at = at;
            escape.length = length;
            escape.spelledLength = static_cast<std::size_t>(end - escape.spelled);
            if (escape.spelling() != received_.substr(at, length)) return true;
        }
        return false;
    }

private:
    std::string_view received_;
    std::size_t next_;
};

// Writes `received` into `out` with each escape from `from` on written as the dump writes the
// character that it stands for ("\u00e9" as "é", "\/" as "/", "\u001F" as "\u001f"), and notes
// where the first of those escapes begins and the last one ends; false, with `out` left empty,
// where that changes nothing (most replies: few escapes, all of them the dump's own).
bool spellTextsAsDumped(std::string_view received, std::size_t from, std::string& out, std::size_t& firstRewritten,
                        std::size_t& rewrittenEnd) {
    std::size_t copied = 0;
    RewrittenEscapes escapes(received, from);
    for (RewrittenEscape escape; escapes.next(escape);) {
        if (out.empty()) {
            out.reserve(received.size());
            firstRewritten = escape.at;
        }
        out.append(received.substr(copied, escape.at - copied));
        out.append(escape.spelling());
        copied = rewrittenEnd = escape.end();
    }
    if (copied == 0) return false;
    out.append(received.substr(copied));
    return true;
}

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte of a number or of true, false and null.
bool isScalarByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
}

// Where the token that begins at `begin` ends: past the closing quote of a text, past the last
// byte of a number or literal; one byte on for a blank or a sign of syntax.
std::size_t tokenEnd(std::string_view text, std::size_t begin) {
    if (text[begin] == '"') {
        for (std::size_t at = begin + 1;;) {
            const void* quote = std::memchr(text.data() + at, '"', text.size() - at);
            if (quote == nullptr) return text.size();
            const auto found = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
            std::size_t backslashes = 0;
            while (text[found - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return found + 1;
            at = found + 1;
        }
    }
    std::size_t end = begin;
    while (end < text.size() && isScalarByte(text[end])) ++end;
    return std::max(end, begin + 1);
}

// How many bytes two texts begin with alike.
std::size_t commonPrefixLength(std::string_view a, std::string_view b) {
    const std::size_t length = std::min(a.size(), b.size());
    if (std::memcmp(a.data(), b.data(), length) == 0) return length;  // most often: a reply as the dump writes it
    constexpr std::size_t kBlock = 256;
    std::size_t at = 0;
    while (at + kBlock <= length && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
    while (at < length && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

ReceivedJsonPlaces::ReceivedJsonPlaces(std::string_view received, std::string_view dump, const SecretValueMask& knownSecrets)
    : knownSecrets_(knownSecrets), received_(received), dump_(dump), text_(received) {
    if (knownSecrets.empty()) return;
    // Where the received bytes and the dump's agree, the escapes are the dump's own: only those
    // from the last one that may reach past the first difference on need reading.
    const std::size_t alike = commonPrefixLength(received, dump);
    if (alike < received.size() && spellTextsAsDumped(received, alike > kLongestEscape ? alike - kLongestEscape : 0,
                                                      respelled_, firstRewritten_, rewrittenEnd_)) {
        text_ = respelled_;
    }
    places_ = knownSecrets.placesIn(text_);
    same_ = text_.data() == received.data() ? alike : commonPrefixLength(text_, dump);
}

std::optional<std::vector<ReceivedJsonPlaces::Place>> ReceivedJsonPlaces::placesInDump() const {
    if (knownSecrets_.empty()) return std::vector<Place>();
    std::vector<Place> unmasked;  // in text(): places that the dump may write in a form the mask does not know
    addUnmaskedPlacesOfText(same_, unmasked);
    addUnmaskedPlacesAsReceived(unmasked);
    if (!unmasked.empty() && !dumpHoldsNoneOf(std::move(unmasked))) return std::nullopt;
    // The places within the bytes that both begin with are the dump's own there; one that the
    // dump holds past them ends past them, and so begins no more than a form's length before.
    std::vector<Place> places;
    for (const auto& [first, second] : places_) {
        if (first >= same_) break;
        places.emplace_back(first, std::min(second, same_));
    }
    if (same_ == dump_.size()) return places;
    const std::size_t longest = knownSecrets_.longestForm();
    const std::size_t from = same_ >= longest ? same_ - (longest - 1) : 0;
    for (const auto& [first, second] : knownSecrets_.placesIn(dump_.substr(from))) places.emplace_back(from + first, from + second);
    return SecretValueMask::joined(std::move(places));
}

void ReceivedJsonPlaces::addUnmaskedPlacesOfText(std::size_t from, std::vector<Place>& unmasked) const {
    // The token that holds the place's first byte, read from the text's start on: places come in
    // order, so the text is read once, however many of them there are.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool asked = false;   // whether the present token's spelling in the dump is known
    std::string written;  // that spelling
    for (const auto& place : places_) {
        const auto [first, second] = place;
        if (second <= from) continue;
        while (end <= first) {
            begin = end;
            end = tokenEnd(text_, begin);
            asked = false;
        }
        if (text_[begin] == '"') {
            if (first == begin || second >= end) unmasked.push_back(place);  // a quote is no text's own
            continue;
        }
        if (!isScalarByte(text_[begin]) || second > end) {
            unmasked.push_back(place);
            continue;
        }
        if (!asked) written = JsonLogDump::writtenScalar(text_.substr(begin, end - begin));
        asked = true;
        // Masked where the dump writes the same bytes at the place ("1234" of "1234.50", written "1234.5").
        const std::size_t offset = first - begin;
        if (offset + (second - first) > written.size() ||
            std::string_view(written).substr(offset, second - first) != text_.substr(first, second - first)) {
            unmasked.push_back(place);
        }
    }
}

void ReceivedJsonPlaces::addUnmaskedPlacesAsReceived(std::vector<Place>& unmasked) const {
    if (firstRewritten_ == std::string_view::npos) return;
    // Elsewhere the received bytes are those of text(), where their places were found: only a place
    // that overlaps an escape that the dump writes otherwise is found here alone.
    const std::size_t reach = knownSecrets_.longestForm() - 1;
    const std::size_t from = firstRewritten_ > reach ? firstRewritten_ - reach : 0;
    const std::size_t to = std::min(received_.size(), rewrittenEnd_ + reach);
    RewrittenEscapes escapes(received_, firstRewritten_);
    RewrittenEscape next;
    bool more = escapes.next(next);
    std::ptrdiff_t shift = 0;  // where a received byte before `next` stands in text(), less where it stands as it came
    const auto grows = [](const RewrittenEscape& escape) {
        return static_cast<std::ptrdiff_t>(escape.spelledLength) - static_cast<std::ptrdiff_t>(escape.length);
    };
    const auto moved = [](std::size_t at, std::ptrdiff_t by) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + by); };
    for (auto [first, second] : knownSecrets_.placesIn(received_.substr(from, to - from))) {
        first += from;
        second += from;
        while (more && next.end() <= first) {
            shift += grows(next);
            more = escapes.next(next);
        }
        // A place that begins or ends inside an escape stands for the whole of its character. The
        // escapes that it overlaps are passed by, but for one that reaches past it, which the next
        // place may overlap too.
        const std::size_t textFirst = more && next.at < first ? moved(next.at, shift) : moved(first, shift);
        std::size_t textSecond = std::string_view::npos;
        bool overlapsARewrite = false;
        while (more && next.at < second) {
            overlapsARewrite = overlapsARewrite || !next.holdsInItsHexDigits(first, second);
            if (next.end() > second) {
                textSecond = moved(next.at, shift) + next.spelledLength;
                break;
            }
            shift += grows(next);
            more = escapes.next(next);
        }
        if (!overlapsARewrite) continue;
        if (textSecond == std::string_view::npos) textSecond = moved(second, shift);
        if (!coveredByAPlace(textFirst, textSecond)) unmasked.emplace_back(textFirst, textSecond);
    }
}

bool ReceivedJsonPlaces::coveredByAPlace(std::size_t first, std::size_t second) const {
    auto after = std::upper_bound(places_.begin(), places_.end(), first, [](std::size_t at, const Place& place) { return at < place.first; });
    return after != places_.begin() && std::prev(after)->second >= second;
}

bool ReceivedJsonPlaces::dumpHoldsNoneOf(std::vector<Place> unmasked) const {
    // What the dump writes of each place, a form's length at a time (see writtenOf). Where none
    // of it stands in the dump, the line shows nothing of the place: the dump never wrote it (past
    // its head, or under a member that a later one of the same name replaced); a piece of it that
    // the dump writes elsewhere (a name, a word) is no secret. The rest of a piece that the dump
    // begins before what the line shows stands within a form's length of it, which the dump holds;
    // so a place that overlapping copies join, longer than any form, is looked for a form's length
    // at a time, the last piece ending where it ends.
    unmasked = SecretValueMask::joined(std::move(unmasked));
    const std::size_t longest = knownSecrets_.longestForm();
    std::vector<std::string> held;
    bytesLookedFor_ = 0;
    std::size_t begin = 0;  // the token that holds the present piece's first byte
    std::size_t end = 0;
    for (const auto& [first, second] : unmasked) {
        for (std::size_t piece = first; piece < second;) {
            const std::size_t pieceEnd = std::min(second, piece + longest);
            while (end <= piece) {
                begin = end;
                end = tokenEnd(text_, begin);
            }
            std::string written = writtenOf(piece, pieceEnd, begin, end);
            bytesLookedFor_ += written.size();
            if (bytesLookedFor_ > kMostBytesLookedFor) return false;
            if (!written.empty()) held.push_back(std::move(written));
            if (pieceEnd == second) break;
            piece = std::min(pieceEnd, second - longest);
        }
    }
    if (held.empty()) return true;
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    const std::vector<Place> found = SecretValueMask::ofForms(std::move(held)).placesIn(dump_);
    if (found.empty()) return true;
    // Where the dump holds it wholly inside a place of a known secret, it is masked there: another
    // copy of the secret, which the mask knows in that form.
    const std::vector<Place> masked = knownSecrets_.placesIn(dump_);
    return std::all_of(found.begin(), found.end(), [&masked](const Place& place) {
        auto after = std::upper_bound(masked.begin(), masked.end(), place.first,
                                      [](std::size_t at, const Place& known) { return at < known.first; });
        return after != masked.begin() && std::prev(after)->second >= place.second;
    });
}

std::string ReceivedJsonPlaces::writtenOf(std::size_t first, std::size_t second, std::size_t begin, std::size_t end) const {
    // The tokens that [first, second) touches, one after the other, as the dump writes them: a
    // text's bytes in it, as the dump spells them, with the quotes that it holds; a number's,
    // true's, false's or null's whole spelling (the dump writes a number whole or not at all);
    // the signs of syntax; no blanks.
    std::string written;
    for (;;) {
        if (text_[begin] == '"') {
            const std::size_t textFirst = std::max(begin + 1, first);
            const std::size_t textEnd = std::min(end - 1, second);
            if (first <= begin) written += '"';
            if (textFirst < textEnd) written.append(text_.substr(textFirst, textEnd - textFirst));
            if (second >= end) written += '"';
        } else if (isScalarByte(text_[begin])) {
            const std::string scalar = JsonLogDump::writtenScalar(text_.substr(begin, end - begin));
            written.append(scalar.empty() ? text_.substr(begin, end - begin) : std::string_view(scalar));
        } else if (!isJsonBlank(text_[begin])) {
            written += text_[begin];
        }
        if (end >= second) return written;
        begin = end;
        end = tokenEnd(text_, begin);
    }
}

}  // namespace vantorell::platform
