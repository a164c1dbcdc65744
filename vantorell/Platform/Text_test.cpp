/*
 * Checks the text helpers against tables of inputs and expected outputs. The helpers cover
 * percent-encoding per character set and decoding, UTF-8 checks and appending, Base64, integer and
 * float parsing, number formatting, splitting, replacing, lowercasing, trimming the last
 * character, white-space detection and repeated runs. Each table-driven test loops over its rows
 * and streams the input into the failure message, so a failing row names itself. The tests share
 * no state and need no order.
 */
#include "vantorell/Platform/Text.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantorell::platform {
namespace {

// One percent-encoding row: with keepValidEscapes set, a "%" followed by two hex digits passes
// through untouched; otherwise every "%" becomes "%25".
struct EncodeCase {
    std::string input;
    CharacterSet set;
    bool keepValidEscapes;
    std::string expected;
};

TEST(TextTest, PercentEncodeUsesEachSetExactly) {
    // A space and every ASCII punctuation mark, so each set's row shows exactly which of them that
    // set leaves bare.
    const std::string ascii = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    // The sets differ by a few bytes: UrlQueryValue also encodes "&", "=" and "+" (%26, %3D, %2B)
    // that UrlQuery keeps, and UrlPathSegment encodes "/" as %2F where UrlPath keeps it. Bytes of
    // multibyte UTF-8 and control bytes are each encoded alone with uppercase hex. In the
    // kept-escape row, "%2F" and "%2f" stay, "%zz" gives "%25zz" and the trailing "%4%" gives
    // "%254%25".
    const std::vector<EncodeCase> cases = {
        {ascii, CharacterSet::UrlQuery, false,
         "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {ascii, CharacterSet::UrlPath, false,
         "%20!%22%23$%25&'()*+,-./:%3B%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {ascii, CharacterSet::Signing, false,
         "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40[%5C]%5E_%60%7B%7C%7D~"},
        {ascii, CharacterSet::Unreserved, false,
         "%20%21%22%23%24%25%26%27%28%29%2A%2B%2C-.%2F%3A%3B%3C%3D%3E%3F%40[%5C]%5E_%60%7B%7C%7D~"},
        {ascii, CharacterSet::UrlQueryValue, false,
         "%20!%22%23$%25%26'()*%2B,-./:;%3C%3D%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {ascii, CharacterSet::UrlPathSegment, false,
         "%20!%22%23$%25&'()*+,-.%2F:%3B%3C=%3E%3F@%5B%5C%5D%5E_%60%7B%7C%7D~"},
        {"AZaz09", CharacterSet::Signing, false, "AZaz09"},
        {"caf\xC3\xA9 \xE2\x82\xAC", CharacterSet::UrlQuery, false, "caf%C3%A9%20%E2%82%AC"},
        {std::string("\x00\x1F\x7F", 3), CharacterSet::UrlQuery, false, "%00%1F%7F"},
        {"", CharacterSet::UrlQuery, false, ""},
        // A valid triplet stays (either case), a lone or broken "%" is encoded.
        {"a%2Fb%2fc%zz%4%", CharacterSet::UrlQuery, true, "a%2Fb%2fc%25zz%254%25"},
        {"a%2Fb", CharacterSet::UrlQuery, false, "a%252Fb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentEncode(c.input, c.set, c.keepValidEscapes), c.expected) << c.input;
    }
}

// With valid escapes kept, a second pass over the output must find nothing more to encode.
TEST(TextTest, EncodingTwiceWithKeptEscapesChangesNothing) {
    const std::string once = percentEncode("a b%c/\xC3\xA9", CharacterSet::UrlQuery, true);
    EXPECT_EQ(percentEncode(once, CharacterSet::UrlQuery, true), once);
}

// Malformed escapes stay literal, but when the decoded bytes are not valid UTF-8 the whole result
// is nullopt: "%C0%AF" decodes to an overlong two-byte form.
TEST(TextTest, PercentDecode) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a%20b%2Bc", "a b+c"},
        {"%c3%A9", "\xC3\xA9"},
        {"100%", "100%"},          // malformed escapes stay as they are
        {"%zz%4", "%zz%4"},
        {"%2", "%2"},
        {"", ""},
        {"%FF", std::nullopt},     // not UTF-8 once decoded
        {"%C3", std::nullopt},     // cut sequence
        {"%C0%AF", std::nullopt},  // overlong
        {"%ED%A0%80", std::nullopt},  // surrogate
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(percentDecode(input), expected) << input;
    }
}

// F4 8F BF BF is the highest valid code point, and F4 90 80 80 is just past it. A lone
// continuation byte and a four-byte sequence cut after three bytes both fail.
TEST(TextTest, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xE0\x80\x80"));      // overlong
    EXPECT_FALSE(isValidUtf8("\x80"));
    EXPECT_FALSE(isValidUtf8("\xF0\x9F\x98"));
}

TEST(TextTest, AppendsEachCodePointAsUtf8AtTheEdgesOfItsLength) {
    const std::vector<std::pair<char32_t, std::string>> cases = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    // Each code point sits at the first or last value of a one- to four-byte encoding.
    for (const auto& [codePoint, expected] : cases) {
        // The text starts non-empty to prove the bytes are appended rather than replacing it.
        std::string text = "x";
        appendUtf8(text, codePoint);
        EXPECT_EQ(text, "x" + expected) << static_cast<unsigned>(codePoint);
    }
}

// One input byte gives two characters plus "==", and two give three plus "=". "\xFB\xFF\xBF"
// proves the standard alphabet with "+" and "/".
TEST(TextTest, Base64StandardWithPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
        {"user:pa ss", "dXNlcjpwYSBzcw=="},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(base64Encode(input), expected) << input;
    }
    // A 20-byte digest always gives 28 characters with one "=" and no line breaks.
    const std::string digest(20, '\xAB');
    const std::string encoded = base64Encode(digest);
    EXPECT_EQ(encoded.size(), 28u);
    EXPECT_EQ(encoded.back(), '=');
    EXPECT_EQ(base64Encode(std::string(100, 'x')).find('\n'), std::string::npos);
}

// At most one sign, then digits only: leading zeros pass, while spaces, a decimal point, hex and
// exponents fail. One past INT64_MAX gives nullopt rather than wrapping.
TEST(TextTest, ParseIntegerTakesOneSignThenDigitsOnly) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1004", 1004},
        {"+1004", 1004},
        {"01004", 1004},
        {"-5", -5},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"--5", std::nullopt},
        {" 1004", std::nullopt},
        {"1004 ", std::nullopt},
        {"1004.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parseInteger<std::int64_t>(input), expected) << input;
    }
}

// The template type sets the range: "40000" exceeds int16's 32767, and INT32_MIN parses although
// its magnitude alone would not fit.
TEST(TextTest, ParseIntegerChecksTheTypesRange) {
    EXPECT_EQ(parseInteger<std::int16_t>("+5"), 5);
    EXPECT_EQ(parseInteger<std::int16_t>("007"), 7);
    EXPECT_EQ(parseInteger<std::int16_t>("32767"), 32767);
    EXPECT_EQ(parseInteger<std::int16_t>("-32768"), -32768);
    EXPECT_EQ(parseInteger<std::int16_t>("40000"), std::nullopt);
    EXPECT_EQ(parseInteger<std::int32_t>("2147483648"), std::nullopt);
    EXPECT_EQ(parseInteger<std::int32_t>("-2147483648"), INT32_MIN);
}

// A leading "." and an exponent are accepted, a comma is not. "1e50" is beyond float's range, so
// parseFloat gives nullopt while parseDouble accepts it.
TEST(TextTest, ParseFloat) {
    const std::vector<std::pair<std::string, std::optional<float>>> cases = {
        {"12.5", 12.5f},
        {"+12.5", 12.5f},
        {"-0.25", -0.25f},
        {"1e3", 1000.0f},
        {"+1E-2", 0.01f},
        {".5", 0.5f},
        {"7", 7.0f},
        {"12,5", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5x", std::nullopt},
        {"1e50", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(parseFloat(input), expected) << input;
    }
    EXPECT_EQ(parseDouble("+0.1"), 0.1);
    EXPECT_EQ(parseDouble("1e50"), 1e50);
    EXPECT_EQ(parseDouble("abc"), std::nullopt);
}

TEST(TextTest, FormatMoneyMatchesTwoDecimalPrintf) {
    const std::vector<double> amounts = {0.0,        7.0,         12.5,       -3.0,     0.005,
                                         0.015,      2.675,       -0.001,     1e20,     123456792.0,
                                         999999.99,  333333.34375, 1.0 / 3.0,  -12.345};
    for (double amount : amounts) {
        char expected[512];
        // The printf result is the reference, so each amount rounds as "%.2f" rounds its binary
        // value: 2.675 is stored slightly below, giving "2.67".
        std::snprintf(expected, sizeof expected, "%.2f", amount);
        EXPECT_EQ(formatMoney(amount), expected) << amount;
    }
    EXPECT_EQ(formatMoney(12.5), "12.50");
    // A tiny negative amount keeps its sign after rounding to zero.
    EXPECT_EQ(formatMoney(-0.001), "-0.00");
    // float has a 24-bit significand, so near 123456789 the representable values are 8 apart and
    // the nearest is 123456792.
    EXPECT_EQ(formatMoney(static_cast<double>(static_cast<float>(123456789.0))), "123456792.00");
}

// Six significant digits as with "%g", except that a whole number keeps ".0": 123456 stays plain,
// while 1234567 and 2e6 switch to exponent form.
TEST(TextTest, FormatShortFloat) {
    const std::vector<std::pair<float, std::string>> cases = {
        {150.0f, "150.0"},   {12.5f, "12.5"},     {99.99f, "99.99"},   {0.0f, "0.0"},
        {2e6f, "2e+06"},     {1e-5f, "1e-05"},    {-4.0f, "-4.0"},     {123456.0f, "123456.0"},
        {1234567.0f, "1.23457e+06"}, {0.1f, "0.1"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(formatShortFloat(value), expected) << expected;
    }
}

// formatNumber drops the ".0" of whole values. INT64_MIN's magnitude cannot be negated within
// int64, so it is the edge case for formatInteger.
TEST(TextTest, FormatNumberAndInteger) {
    EXPECT_EQ(formatNumber(5.0), "5");
    EXPECT_EQ(formatNumber(12.5), "12.5");
    EXPECT_EQ(formatNumber(0.1), "0.1");
    EXPECT_EQ(formatNumber(-7.0), "-7");
    EXPECT_EQ(formatInteger(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(formatInteger(0), "0");
}

// n separators always give n+1 pieces, empties included. An empty separator leaves the text whole
// as one piece.
TEST(TextTest, SplitKeepsEmptyPieces) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(split("a__b", "_"), (Pieces{"a", "", "b"}));
    EXPECT_EQ(split("", "_"), (Pieces{""}));
    EXPECT_EQ(split("_", "_"), (Pieces{"", ""}));
    EXPECT_EQ(split("(abc", "("), (Pieces{"", "abc"}));
    EXPECT_EQ(split("12:30:05", ":"), (Pieces{"12", "30", "05"}));
    EXPECT_EQ(split("a<>b<>", "<>"), (Pieces{"a", "b", ""}));
    EXPECT_EQ(split("abc", ""), (Pieces{"abc"}));
}

TEST(TextTest, ReplaceAll) {
    EXPECT_EQ(replaceAll("a+b+c", "+", "%20"), "a%20b%20c");
    // After a match the search resumes past it: "aa" matches at 0, and the last "a" is left alone.
    EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");  // left to right, no overlap
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    // The search resumes after the inserted replacement, so a replacement that contains the
    // pattern is not replaced again.
    EXPECT_EQ(replaceAll("x}]", "}]", "}]}"), "x}]}");  // replacement contains the pattern
    // Matching is case-sensitive.
    EXPECT_EQ(replaceAll("ABC", "b", "x"), "ABC");
}

TEST(TextTest, AsciiLowercaseLeavesOtherBytes) {
    // Only A–Z change; the UTF-8 bytes of "É" stay as they are.
    EXPECT_EQ(asciiLowercase("DeveloperAPI \xC3\x89"), "developerapi \xC3\x89");
}

// The whole last UTF-8 sequence goes, and "\r\n" goes as one unit.
TEST(TextTest, DropLastCharacterNeverCutsASequence) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc,", "abc"},
        {"a\xC3\xA9", "a"},
        {"a\xE2\x82\xAC", "a"},
        {"a\xF0\x9F\x98\x80", "a"},
        {"a\r\n", "a"},
        {"a\x80", "a"},          // a stray continuation byte goes alone
        {"\xC3\xA9\x80", "\xC3\xA9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(dropLastCharacter(input), expected) << input;
    }
}

// Empty text counts as only white space. Invalid UTF-8 and the zero-width space make it false.
TEST(TextTest, OnlyWhiteSpaceIsEveryUnicodeWhiteSpaceCharacterAndNothingElse) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {" \t\r\n", true},
        {"\xC2\xA0", true},                  // no-break space
        {"\xC2\x85\xE2\x80\xA8", true},      // next line, line separator
        {"\xE3\x80\x80\xE2\x80\x8A", true},  // ideographic space, hair space
        {"\xE2\x80\x8B", false},             // the zero-width space is not White_Space
        {" a ", false},
        {"\xC2", false},                     // a cut sequence
        {"\xA0", false},                     // Latin-1's no-break space is not UTF-8
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(isOnlyWhiteSpace(input), expected) << input;
    }
}

TEST(TextTest, ARunOfATextThatRepeatsItselfEndsWhereTheLineStopsRepeatingIt) {
    // The smallest p with text[i] == text[i+p] wherever both exist: "aabaa" has period 3, and
    // empty text has 0.
    const std::vector<std::pair<std::string, std::size_t>> periods = {
        {"", 0}, {"a", 1}, {"aaa", 1}, {"abab", 2}, {"abcab", 3}, {"abc", 3}, {"aabaa", 3},
    };
    for (const auto& [text, period] : periods) EXPECT_EQ(shortestPeriod(text), period) << text;
    // "abcab" found at 0 in "abcabcabcaX": the run goes on while the line repeats "abc", and
    // "abcab" stands at 3 as well.
    EXPECT_EQ(endOfRepetition("abcabcabcaX", 0, 5, 3), 8u);
    // The repetition starts at 1 and "X" breaks it at 6, so only the occurrence at 1 fits: 1+5 =
    // 6.
    EXPECT_EQ(endOfRepetition("-abcabX", 1, 5, 3), 6u);
    EXPECT_EQ(endOfRepetition("abcabc", 0, 3, 3), 3u);  // a text that does not repeat itself, twice: two places
}

}  // namespace
}  // namespace vantorell::platform
