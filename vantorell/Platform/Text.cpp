/*
 * Implements the locale-free text helpers over byte strings: percent-encoding against compile-time
 * tables of allowed bytes, percent-decoding checked for UTF-8, UTF-8 validation and writing,
 * Base64, strict parsing over std::from_chars and formatting over std::to_chars, plus splitting,
 * replacing and period finding. UTF-8 validation, the white-space test and dropLastCharacter all
 * step through text with utf8SequenceLength, so they accept exactly the sequences it calls
 * well-formed. The integer and float parsers share withoutPlus and accept a text only when
 * from_chars consumes all of it.
 */
#include "vantorell/Platform/Text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vantorell::platform {
namespace {

using AllowedTable = std::array<bool, 256>;

// Built at compile time: letters and digits are always allowed, and each extra character is cast
// to unsigned char so its index stays within 0 to 255.
constexpr AllowedTable makeTable(std::string_view extra) {
    AllowedTable table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (char c : extra) table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr AllowedTable kUrlQuery = makeTable("-._~!$&'()*+,;=:@/?");
constexpr AllowedTable kUrlPath = makeTable("-._~!$&'()*+,=:@/");
constexpr AllowedTable kSigning = makeTable("-._~[]");
constexpr AllowedTable kUnreserved = makeTable("-_.~[]");
constexpr AllowedTable kUrlQueryValue = makeTable("-._~!$'()*,;:@/?");
constexpr AllowedTable kUrlPathSegment = makeTable("-._~!$&'()*+,=:@");

const AllowedTable& tableFor(CharacterSet set) {
    switch (set) {
        case CharacterSet::UrlQuery: return kUrlQuery;
        case CharacterSet::UrlPath: return kUrlPath;
        case CharacterSet::Signing: return kSigning;
        case CharacterSet::UrlQueryValue: return kUrlQueryValue;
        case CharacterSet::UrlPathSegment: return kUrlPathSegment;
        // Unreserved breaks out, so it and any value outside the enum both get the unreserved
        // table.
        case CharacterSet::Unreserved: break;
    }
    return kUnreserved;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isEscapeAt(std::string_view text, std::size_t i) {
    // Needs two hex digits inside the text: "%4" at the end or "%G1" is no escape, and i + 2 <
    // size keeps both reads in bounds.
    return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
           hexValue(text[i + 2]) >= 0;
}

bool isWhiteSpace(char32_t character) {
    return (character >= 0x09 && character <= 0x0D) || character == 0x20 || character == 0x85 ||
           character == 0xA0 || character == 0x1680 || (character >= 0x2000 && character <= 0x200A) ||
           character == 0x2028 || character == 0x2029 || character == 0x202F || character == 0x205F ||
           character == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at `i`.
char32_t codePointAt(std::string_view text, std::size_t i, std::size_t length) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The lead byte's mask keeps its payload bits and each continuation adds six: C3 A9 gives 0xC3
    // & 0x1F = 3, then 3 << 6 | 0x29 = U+00E9.
    char32_t codePoint = byteAt(i) & kLeadBits[length];
    for (std::size_t k = i + 1; k < i + length; ++k) codePoint = codePoint << 6 | (byteAt(k) & 0x3F);
    return codePoint;
}

// from_chars takes no "+"; one leading "+" is accepted when a digit (or, for floats, the
// start of a number) follows, never "+-5" or "++5" or a lone "+".
std::string_view withoutPlus(std::string_view text) {
    // The second character is checked so that "++5" and "+-5" keep their "+" and fail in the
    // parser; "+" alone is too short to strip.
    if (text.size() >= 2 && text[0] == '+' && text[1] != '+' && text[1] != '-') {
        return text.substr(1);
    }
    return text;
}

template <class Float>
std::optional<Float> parseFloating(std::string_view text) {
    text = withoutPlus(text);
    // A "+" still here means the text was "+", "++..." or "+-...", which are refused.
    if (text.empty() || text[0] == '+') return std::nullopt;
    Float value{};
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Both a range error and unread trailing text, as in "1.5x", give nullopt.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string nonFiniteText(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string percentEncode(std::string_view text, CharacterSet allowed, bool keepValidEscapes) {
    const AllowedTable& table = tableFor(allowed);
    std::string out;
    // Reserves a quarter more, room for one escape (two extra bytes) in every eight; the string
    // grows past that if needed.
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (table[byte]) {
            out.push_back(text[i]);
        } else if (keepValidEscapes && isEscapeAt(text, i)) {
            // A kept triplet is copied whole and i moves to its last digit; a "%" without two hex
            // digits after it falls to the else and becomes "%25".
            out.append(text.substr(i, 3));
            i += 2;
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[byte >> 4]);
            out.push_back(kUpperHex[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isEscapeAt(text, i)) {
            // For "%41": 4 * 16 + 1 = 65, the byte 'A'; i += 2 plus the loop's ++i step past the
            // triplet.
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Decoding can yield any byte, so "%FF" alone decodes to a lone 0xFF and the whole result is
    // refused.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Most replies are ASCII: eight such bytes are passed at once.
        if (i + 8 <= bytes.size() && isAscii(eightBytesAt(bytes, i))) {
            i += 8;
            continue;
        }
        const std::size_t length = utf8SequenceLength(bytes, i);
        // A malformed sequence at i ends the check; a length of zero would also leave i where it
        // is.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

char* writeUtf8(char* out, char32_t codePoint) {
    // The length follows the code point's range: U+00E9 is below 0x800, so two bytes, 0xC0 | 3 and
    // 0x80 | 0x29, that is C3 A9.
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | codePoint >> 6);
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | codePoint >> 12);
        *out++ = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | codePoint >> 18);
        *out++ = static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

void appendUtf8(std::string& text, char32_t codePoint) {
    char bytes[4];
    text.append(bytes, writeUtf8(bytes, codePoint));
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters per started group of three bytes: five bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t k) -> std::uint32_t {
        return static_cast<unsigned char>(bytes[k]);
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out.push_back(kAlphabet[group >> 18 & 0x3F]);
        out.push_back(kAlphabet[group >> 12 & 0x3F]);
        out.push_back(kAlphabet[group >> 6 & 0x3F]);
        out.push_back(kAlphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // A tail of one or two bytes is zero-filled; for "M" (0x4D) the indices are 19 and 16,
        // giving "TQ==", while a two-byte tail keeps a third character before one "=".
        const std::uint32_t group = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
        out.push_back(kAlphabet[group >> 18 & 0x3F]);
        out.push_back(kAlphabet[group >> 12 & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

template <class Integer>
std::optional<Integer> parseInteger(std::string_view text) {
    text = withoutPlus(text);
    // After an optional "-", from_chars reads digits only; anything else must fail here.
    const std::size_t firstDigit = !text.empty() && text[0] == '-' ? 1 : 0;
    // Catches "-", "--5" and "- 5" before from_chars; "+-5", which withoutPlus leaves alone, fails
    // here as well.
    if (text.size() <= firstDigit || text[firstDigit] < '0' || text[firstDigit] > '9') {
        return std::nullopt;
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // A value out of the type's range, like "40000" for int16_t, and trailing text like "12a" both
    // give nullopt.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template std::optional<std::int16_t> parseInteger<std::int16_t>(std::string_view);
template std::optional<std::int32_t> parseInteger<std::int32_t>(std::string_view);
template std::optional<std::int64_t> parseInteger<std::int64_t>(std::string_view);

std::optional<float> parseFloat(std::string_view text) { return parseFloating<float>(text); }

std::optional<double> parseDouble(std::string_view text) { return parseFloating<double>(text); }

std::string formatMoney(double amount) {
    // Same digits as "%.2f" in the C locale, whatever the process locale is.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

std::string formatShortFloat(float value) {
    if (!std::isfinite(value)) return nonFiniteText(value);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                      std::chars_format::general, 6);
    std::string text(buffer, result.ptr);
    // Text with no point and no exponent, such as "150", gets ".0"; "1e+06" keeps its form.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string formatNumber(double value) {
    // Non-finite values print as "nan", "inf" or "-inf": a NaN gets no sign whatever its sign bit.
    if (!std::isfinite(value)) return nonFiniteText(value);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string formatInteger(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    // An empty separator would be found at start again and again, never moving on, so the whole
    // text is one piece.
    if (separator.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
        pieces.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(pattern, start)) != std::string_view::npos;) {
        out.append(text.substr(start, found - start));
        out.append(replacement);
        start = found + pattern.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string dropLastCharacter(std::string_view text) {
    if (text.empty()) return {};
    // A carriage return and line feed make one character.
    if (text.ends_with("\r\n")) return std::string(text.substr(0, text.size() - 2));
    // Step back over continuation bytes to the lead byte, but only when that lead byte
    // starts a well-formed sequence ending exactly here; otherwise drop the one stray byte.
    std::size_t start = text.size() - 1;
    // At most three bytes are stepped back, the most a four-byte sequence has after its lead.
    while (start > 0 && text.size() - start < 4 && isUtf8Continuation(static_cast<unsigned char>(text[start]))) {
        --start;
    }
    // For "é" (C3 A9) start goes back to 0 and the sequence is 2 long, so both bytes go; for "a"
    // then a stray A9 the check fails and only A9 goes.
    if (utf8SequenceLength(text, start) != text.size() - start) start = text.size() - 1;
    return std::string(text.substr(0, start));
}

bool holdsControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isOnlyWhiteSpace(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        // A malformed byte counts as not blank; an empty text never enters the loop and gives
        // true.
        if (length == 0 || !isWhiteSpace(codePointAt(text, i, length))) return false;
        i += length;
    }
    return true;
}

std::size_t shortestPeriod(std::string_view text) {
    if (text.empty()) return 0;
    // border[i]: the length of the longest text that both begins and ends text[0, i], shorter than it.
    std::vector<std::size_t> border(text.size(), 0);
    for (std::size_t i = 1; i < text.size(); ++i) {
        // length starts at the previous border; on a mismatch it falls back to ever shorter
        // borders until text[i] extends one, as in the Knuth–Morris–Pratt failure table.
        std::size_t length = border[i - 1];
        while (length > 0 && text[i] != text[length]) length = border[length - 1];
        if (text[i] == text[length]) ++length;
        border[i] = length;
    }
    // "abab" gives borders 0, 0, 1, 2 and period 4 - 2 = 2; "abc" gives 0, 0, 0 and period 3.
    return text.size() - border.back();
}

std::size_t endOfRepetition(std::string_view line, std::size_t begin, std::size_t length, std::size_t period) {
    // end starts just past the text, and the loop adds a period while the next period bytes equal
    // the ones before them: in "abababx" with "abab" at 0 and period 2, end goes 4 then 6, where
    // too few bytes remain.
    std::size_t end = begin + length;
    // A period of zero, or one not shorter than the text, means no self-repetition, so the run is
    // the text alone.
    if (period == 0 || period >= length) return end;
    while (end + period <= line.size() && line.compare(end, period, line, end - period, period) == 0) end += period;
    return end;
}

}  // namespace vantorell::platform
