#include "vantorell/Platform/JsonReader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <system_error>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// The bytes that stand for themselves in a text: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainTextByte = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

// The bytes of `word` that end a run of plain text (a quote, a backslash, a control character or a
// byte of a multi-byte character), each flagged by its high bit. A flag above the first may be
// false (a borrow from a lower byte), but the lowest one is exact, and none is missing before it.
std::uint64_t runEndingBytes(std::uint64_t word) {
    return bytesEqualTo(word, '"') | bytesEqualTo(word, '\\') | bytesBelow(word, 0x20) | bytesBeyondAscii(word);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of four hex digits at `at` (which holds at least four bytes), or -1.
int hexQuad(const char* at) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = at[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The whole number of the digits [first, last) (no sign), false when it is past `most`.
bool wholeNumber(const char* first, const char* last, std::uint64_t most, std::uint64_t& value) {
    // Eighteen digits are below both bounds; most numbers are read without a check on each digit.
    constexpr std::ptrdiff_t kDigitsAlwaysInRange = 18;
    value = 0;
    const char* at = first;
    for (const char* safeEnd = first + std::min(last - first, kDigitsAlwaysInRange); at != safeEnd; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(*at - '0');
    }
    for (; at != last; ++at) {
        const auto digit = static_cast<std::uint64_t>(*at - '0');
        if (value > (most - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

locale_t cLocale() {
    // Made once and kept for the life of the process, as the "C" locale itself is.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The double nearest a JSON number (NUL-terminated): what strtod gives in the "C" locale, which is
// what the library's reader gives whatever the process's locale. from_chars gives the same value
// for every number in range; for one past the range of a double it leaves the value untouched,
// and strtod gives infinity (refused) or the 0 or subnormal that the underflow rounds to (kept).
double nearestDouble(const std::string& number) {
    double value = 0;
    const char* const last = number.data() + number.size();
    const auto [end, error] = std::from_chars(number.data(), last, value);
    if (error == std::errc{} && end == last) return value;
    const locale_t locale = cLocale();
    // Without memory for even a "C" locale, the process's own, which most often is "C" as well.
    return locale != static_cast<locale_t>(nullptr) ? strtod_l(number.c_str(), nullptr, locale)
                                                    : std::strtod(number.c_str(), nullptr);
}

}  // namespace

JsonReader::Token JsonReader::firstToken() {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (at_ != end_ && static_cast<unsigned char>(*at_) == 0xEF) {
        if (static_cast<std::size_t>(end_ - at_) < kByteOrderMark.size() ||
            std::string_view(at_, kByteOrderMark.size()) != kByteOrderMark) {
            return Token::Error;
        }
        at_ += kByteOrderMark.size();
    }
    return nextToken();
}

JsonReader::Token JsonReader::nextToken() {
    while (at_ != end_ && isBlank(*at_)) ++at_;
    if (at_ == end_) return Token::EndOfInput;
    switch (*at_++) {
        case '[':
            return Token::BeginArray;
        case ']':
            return Token::EndArray;
        case '{':
            return Token::BeginObject;
        case '}':
            return Token::EndObject;
        case ':':
            return Token::NameSeparator;
        case ',':
            return Token::ValueSeparator;
        case 't':
            return scanLiteral("rue", Token::True);
        case 'f':
            return scanLiteral("alse", Token::False);
        case 'n':
            return scanLiteral("ull", Token::Null);
        case '"':
            return scanText();
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            --at_;
            return scanNumber();
        case '\0':  // the library's reader takes a NUL for the end of its input
            return Token::EndOfInput;
        default:
            return Token::Error;
    }
}

JsonReader::Token JsonReader::scanLiteral(std::string_view rest, Token token) {
    if (static_cast<std::size_t>(end_ - at_) < rest.size() || std::string_view(at_, rest.size()) != rest) {
        return Token::Error;
    }
    at_ += rest.size();
    return token;
}

const char* JsonReader::plainRunEnd(const char* from) const {
    while (end_ - from >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, sizeof word);
        const std::uint64_t flagged = runEndingBytes(word);
        if (flagged == 0) {
            from += 8;
            continue;
        }
        // The first byte in memory is the word's lowest where words are little-endian.
        if constexpr (std::endian::native == std::endian::little) return from + std::countr_zero(flagged) / 8;
        break;
    }
    while (from != end_ && kPlainTextByte[static_cast<unsigned char>(*from)]) ++from;
    return from;
}

JsonReader::Token JsonReader::scanText() {
    text_.clear();
    const char* runStart = at_;
    for (;;) {
        at_ = plainRunEnd(at_);
        if (at_ == end_) return Token::Error;  // no closing quote
        const auto byte = static_cast<unsigned char>(*at_);
        if (byte == '"') {
            text_.append(runStart, at_);
            ++at_;
            return Token::Text;
        }
        if (byte == '\\') {
            text_.append(runStart, at_);
            ++at_;
            if (!scanEscape()) return Token::Error;
            runStart = at_;
            continue;
        }
        if (byte < 0x20) return Token::Error;  // a control character must be escaped
        const std::size_t length = utf8SequenceLength(std::string_view(at_, static_cast<std::size_t>(end_ - at_)), 0);
        if (length == 0) return Token::Error;
        at_ += length;
    }
}

bool JsonReader::scanEscape() {
    if (at_ == end_) return false;
    switch (*at_++) {
        case '"':
            text_.push_back('"');
            return true;
        case '\\':
            text_.push_back('\\');
            return true;
        case '/':
            text_.push_back('/');
            return true;
        case 'b':
            text_.push_back('\b');
            return true;
        case 'f':
            text_.push_back('\f');
            return true;
        case 'n':
            text_.push_back('\n');
            return true;
        case 'r':
            text_.push_back('\r');
            return true;
        case 't':
            text_.push_back('\t');
            return true;
        case 'u':
            return scanUnicodeEscape();
        default:
            return false;
    }
}

// After `\u`: four hex digits, and for a high surrogate a second `\u` escape of a low one.
bool JsonReader::scanUnicodeEscape() {
    const auto quad = [this]() -> int {
        if (end_ - at_ < 4) return -1;
        const int value = hexQuad(at_);
        at_ += 4;
        return value;
    };
    const int first = quad();
    if (first < 0) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return false;  // a low surrogate with no high one before it
    if (first < 0xD800 || first > 0xDBFF) {
        appendUtf8(text_, static_cast<char32_t>(first));
        return true;
    }
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    const int second = quad();
    if (second < 0xDC00 || second > 0xDFFF) return false;
    appendUtf8(text_, static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    return true;
}

JsonReader::Token JsonReader::scanNumber() {
    const char* const start = at_;
    const char* at = at_;
    const bool negative = *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    if (at == end_ || !isDigit(*at)) return Token::Error;
    if (*at == '0') {
        ++at;  // no digit after a leading zero belongs to this number
    } else {
        while (at != end_ && isDigit(*at)) ++at;
    }
    const char* const wholeEnd = at;
    if (at != end_ && *at == '.') {
        ++at;
        if (at == end_ || !isDigit(*at)) return Token::Error;
        while (at != end_ && isDigit(*at)) ++at;
    }
    if (at != end_ && (*at == 'e' || *at == 'E')) {
        ++at;
        if (at != end_ && (*at == '+' || *at == '-')) ++at;
        if (at == end_ || !isDigit(*at)) return Token::Error;
        while (at != end_ && isDigit(*at)) ++at;
    }
    at_ = at;
    if (at == wholeEnd) {
        // An integer, as strtoull (unsigned) or strtoll (negative) reads it; past their range, a float.
        constexpr auto kMostNegative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        std::uint64_t magnitude = 0;
        if (!negative && wholeNumber(digits, wholeEnd, std::numeric_limits<std::uint64_t>::max(), magnitude)) {
            unsigned_ = magnitude;
            return Token::Unsigned;
        }
        if (negative && wholeNumber(digits, wholeEnd, kMostNegative, magnitude)) {
            integer_ = static_cast<std::int64_t>(0 - magnitude);
            return Token::Integer;
        }
    }
    text_.assign(start, at);
    float_ = nearestDouble(text_);
    return Token::Float;
}

}  // namespace vantorell::platform
