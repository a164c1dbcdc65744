#include "vantorell/Platform/Log/ReceivedJsonPlaces.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/JsonLogDump.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"

namespace vantorell::platform {
namespace {

// The UTF-16 unit of the "\uXXXX" escape at `at`, or nothing.
std::optional<char32_t> escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    const char* digits = text.data() + at + 2;
    const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
    if (error != std::errc() || end != digits + 4) return std::nullopt;
    return static_cast<char32_t>(unit);
}

// The "\/" or "\u" escape at `at`: its length, with the UTF-8 bytes of the character that it
// stands for in `character`; 0 for one that is not valid (valid JSON has none).
std::size_t decodeEscape(std::string_view text, std::size_t at, std::string& character) {
    character.clear();
    if (text.substr(at, 2) == "\\/") {
        character.push_back('/');
        return 2;
    }
    const auto unit = escapedUnit(text, at);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return 0;
    if (*unit < 0xD800 || *unit > 0xDBFF) {
        PropertyListEncoding::appendUtf8(character, *unit);
        return 6;
    }
    const auto low = escapedUnit(text, at + 6);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return 0;
    PropertyListEncoding::appendUtf8(character, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
    return 12;
}

// The longest escape: a character beyond the first plane as two "\u" escapes.
constexpr std::size_t kLongestEscape = 12;

// For each byte of `word` that is `byte`, its high bit; no other bit.
std::uint64_t bytesEqualTo(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t differences = word ^ (0x0101010101010101ull * byte);
    return ~(((differences & kLowBits) + kLowBits) | differences | kLowBits);
}

// Where the next backslash before a "u" or a "/" stands from `from` on, or npos: the only
// escapes that the dump may write otherwise. A reply may hold an escape every few bytes ("\"q\"",
// as a hostile server sends): the bytes are read eight at a time, and a stretch without a
// backslash (most of most texts) is passed by with memchr.
std::size_t nextEscapeToRead(std::string_view text, std::size_t from) {
    constexpr int kWordsBeforeMemchr = 2;
    std::size_t at = from;
    int wordsWithout = 0;
    while (at + 9 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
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
        std::uint64_t next;
        std::memcpy(&next, text.data() + at + 1, sizeof next);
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

// Writes `received` into `out` with each escape from `from` on written as the dump writes the
// character that it stands for ("\u00e9" as "é", "\/" as "/", "\u001F" as "\u001f"); false,
// with `out` left empty, where that changes nothing (most replies: few escapes, all of them the
// dump's own). Every backslash of valid JSON stands in a text, so no other byte needs reading.
bool spellTextsAsDumped(std::string_view received, std::size_t from, std::string& out) {
    std::size_t copied = 0;
    std::string character;
    for (std::size_t at = nextEscapeToRead(received, from); at != std::string_view::npos;) {
        const std::size_t length = beginsAnEscape(received, at) ? decodeEscape(received, at, character) : 0;
        if (length == 0) {
            at = nextEscapeToRead(received, at + 1);  // left as it came
            continue;
        }
        char written[4 * 6];
        char* end = written;
        for (const char c : character) end = writeDumpedByte(end, static_cast<unsigned char>(c));
        const std::string_view spelled(written, static_cast<std::size_t>(end - written));
        if (spelled != received.substr(at, length)) {
            if (out.empty()) out.reserve(received.size());
            out.append(received.substr(copied, at - copied));
            out.append(spelled);
            copied = at + length;
        }
        at = nextEscapeToRead(received, at + length);
    }
    if (copied == 0) return false;
    out.append(received.substr(copied));
    return true;
}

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
    : knownSecrets_(knownSecrets), dump_(dump), text_(received) {
    if (knownSecrets.empty()) return;
    // Where the received bytes and the dump's agree, the escapes are the dump's own: only those
    // from the last one that may reach past the first difference on need reading.
    const std::size_t alike = commonPrefixLength(received, dump);
    if (alike < received.size()) {
        if (spellTextsAsDumped(received, alike > kLongestEscape ? alike - kLongestEscape : 0, respelled_)) text_ = respelled_;
    }
    places_ = knownSecrets.placesIn(text_);
    same_ = text_.data() == received.data() ? alike : commonPrefixLength(text_, dump);
}

std::optional<std::vector<ReceivedJsonPlaces::Place>> ReceivedJsonPlaces::placesInDump() const {
    if (knownSecrets_.empty()) return std::vector<Place>();
    if (!eachPlaceInOneToken(same_)) return std::nullopt;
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

bool ReceivedJsonPlaces::eachPlaceInOneToken(std::size_t from) const {
    // The token that holds the place's first byte, read from the text's start on: places come in
    // order, so the text is read once, however many of them there are.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool asked = false;  // whether the dump writes the present token as it came
    bool writtenAsItCame = false;
    for (const auto& [first, second] : places_) {
        if (second <= from) continue;
        while (end <= first) {
            begin = end;
            end = tokenEnd(text_, begin);
            asked = false;
        }
        if (text_[begin] == '"') {
            if (first == begin || second >= end) return false;  // a quote is no text's own
            continue;
        }
        if (!isScalarByte(text_[begin]) || second > end) return false;
        if (!asked) writtenAsItCame = JsonLogDump::writesAsItCame(text_.substr(begin, end - begin));
        asked = true;
        if (!writtenAsItCame) return false;
    }
    return true;
}

}  // namespace vantorell::platform
