#pragma once

// Text helpers with exact, locale-free behaviour: percent-encoding with fixed character sets,
// Base64, integer and float parsing with strict rules, number formatting, splitting.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::platform {

/// The characters that stay as they are; every other byte becomes "%" and two upper-case hex
/// digits of its UTF-8 form ("%" itself is always encoded unless keepValidEscapes is asked).
enum class CharacterSet {
    UrlQuery,  ///< A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , ; = : @ / ?
    UrlPath,   ///< A-Z a-z 0-9 - . _ ~ ! $ & ' ( ) * + , = : @ /
    Signing,   ///< A-Z a-z 0-9 - . _ ~ [ ]
    Unreserved, ///< A-Z a-z 0-9 - _ . ~ [ ]   (the host-facing URL-value encoding)
    UrlQueryValue, ///< UrlQuery without & = and + (read as a blank): one query value that can add no pair
    UrlPathSegment ///< UrlPath without /: one path segment that can add no segment
};

/// Percent-encodes text. With keepValidEscapes an existing "%XX" triplet (two hex digits)
/// is left as it is, so encoding an already encoded text changes nothing.
std::string percentEncode(std::string_view text, CharacterSet allowed, bool keepValidEscapes = false);

/// Decodes every "%XX" triplet; a malformed "%" sequence stays as it is.
/// nullopt when the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

/// The eight bytes of `text` from `at` on (`at + 8` at most its size) as one word: texts of
/// replies are read eight bytes at a time where most of their bytes need no look of their own.
inline std::uint64_t eightBytesAt(std::string_view text, std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

/// For each byte of `word` that is `byte`, its high bit; no other bit.
inline std::uint64_t bytesEqualTo(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t differences = word ^ (0x0101010101010101ull * byte);
    return ~(((differences & kLowBits) + kLowBits) | differences | kLowBits);
}

/// For the bytes of `word` below `bound` (at most 0x80), their high bits: the lowest flag is
/// exact and none is missing before it, while one above it may be false (a borrow from below).
inline std::uint64_t bytesBelow(std::uint64_t word, unsigned char bound) {
    return (word - 0x0101010101010101ull * bound) & ~word & 0x8080808080808080ull;
}

/// True when a byte of `word` is below `bound` (at most 0x80).
inline bool holdsByteBelow(std::uint64_t word, unsigned char bound) { return bytesBelow(word, bound) != 0; }

/// For each byte of `word` beyond ASCII, its high bit.
inline std::uint64_t bytesBeyondAscii(std::uint64_t word) { return word & 0x8080808080808080ull; }

/// True when no byte of `word` is beyond ASCII.
inline bool isAscii(std::uint64_t word) { return bytesBeyondAscii(word) == 0; }

/// True for the bytes that continue a UTF-8 sequence (10xxxxxx).
inline bool isUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when it is malformed
/// (overlong forms, surrogates and code points above U+10FFFF included). Inline, since every
/// reply's check and every property-list text read call it once a character.
inline std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    const std::size_t left = bytes.size() - i;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && isUtf8Continuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isUtf8Continuation(at(i + 1)) || !isUtf8Continuation(at(i + 2))) return 0;
        if (lead == 0xE0 && at(i + 1) < 0xA0) return 0;  // overlong
        if (lead == 0xED && at(i + 1) > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isUtf8Continuation(at(i + 1)) || !isUtf8Continuation(at(i + 2)) || !isUtf8Continuation(at(i + 3))) {
            return 0;
        }
        if (lead == 0xF0 && at(i + 1) < 0x90) return 0;  // overlong
        if (lead == 0xF4 && at(i + 1) > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}
bool isValidUtf8(std::string_view bytes);

/// Writes a Unicode code point (not a surrogate, at most U+10FFFF) as UTF-8 at `out` (room for
/// four bytes), and gives where the next one goes.
char* writeUtf8(char* out, char32_t codePoint);
/// Appends a Unicode code point (not a surrogate, at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& text, char32_t codePoint);

/// Standard Base64 with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);

/// Integer text with an optional single "+" or "-", then one or more ASCII digits, nothing
/// else, within the type's range: "+1004" and "01004" parse, " 1004", "1004.0" and "" do not.
template <class Integer>
std::optional<Integer> parseInteger(std::string_view text);

extern template std::optional<std::int16_t> parseInteger<std::int16_t>(std::string_view);
extern template std::optional<std::int32_t> parseInteger<std::int32_t>(std::string_view);
extern template std::optional<std::int64_t> parseInteger<std::int64_t>(std::string_view);

/// Decimal float text with an optional sign and exponent, locale-free; no blanks, no trailing text.
/// "inf" and "nan" are taken; a finite value beyond the type's range gives nullopt.
std::optional<float> parseFloat(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

/// Money text with exactly two decimals ("12.50", "-3.00"), from a double, locale-free.
std::string formatMoney(double amount);
/// The platform's short float text: at most 6 significant digits ("%g"), with ".0" added when
/// neither "." nor an exponent shows: 150 gives "150.0", 12.5 "12.5", 1e-05 "1e-05", 2e6 "2e+06".
std::string formatShortFloat(float value);
/// Shortest round-trip text of a double, with no ".0" for whole values: 5.0 gives "5".
std::string formatNumber(double value);
std::string formatInteger(std::int64_t value);

/// Splits at every occurrence of the separator and keeps empty pieces:
/// "a__b" by "_" gives three pieces, "" gives one empty piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

/// Literal, case-sensitive replacement of every occurrence, left to right;
/// an empty pattern leaves the text unchanged.
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

/// ASCII-only lower-casing; other bytes (UTF-8 included) stay as they are.
std::string asciiLowercase(std::string_view text);

/// Removes the last code point (never half of a multi-byte UTF-8 sequence).
std::string dropLastCharacter(std::string_view text);

/// True when the text is well-formed UTF-8 made only of Unicode's White_Space characters
/// (ASCII blanks, the no-break space, the line and paragraph separators, ...), or empty: a
/// text that looks filled in but says nothing.
bool isOnlyWhiteSpace(std::string_view text);

/// True when the text holds an ASCII control character (NUL to U+001F, tab, CR and LF among
/// them, or DEL): a token that does can go into no header value as it is.
bool holdsControlCharacter(std::string_view text);

/// The shortest shift that lays the text over itself unchanged ("abab" 2, "aaa" 1): its length
/// when no shorter one does, as for any text that looks random.
std::size_t shortestPeriod(std::string_view text);

/// Where the run ends that a text of `length` bytes and shortest period `period` begins at `begin`
/// in the line: a text that repeats itself stands again at each period while the line repeats it
/// as well, overlapping the place before, and that whole run is one place. A text that does not
/// repeat itself (its period is its length) is a run of its own.
std::size_t endOfRepetition(std::string_view line, std::size_t begin, std::size_t length, std::size_t period);

}  // namespace vantorell::platform
