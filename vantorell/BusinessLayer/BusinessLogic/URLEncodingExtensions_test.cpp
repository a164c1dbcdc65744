/*
 * Pins the encoder's kept and escaped bytes, the decoder's handling of "+", of lower-case hex, of
 * broken escapes and of invalid UTF-8, and that encoding then decoding gives every sample back.
 */
#include "vantorell/BusinessLayer/BusinessLogic/URLEncodingExtensions.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantorell {
namespace {

TEST(URLEncodingExtensionsTest, Encode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b&c", "a%20b%26c"},
        {"[x].y", "[x].y"},
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {":/?&=;+!@#$()',*", "%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A"},
        {"%\"<>\\^`{|}\n", "%25%22%3C%3E%5C%5E%60%7B%7C%7D%0A"},
        {"caf\xC3\xA9", "caf%C3%A9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(doURLEncodedString(input), expected) << input;
    }
}

TEST(URLEncodingExtensionsTest, Decode) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a+b%2Bc", "a b+c"},
        {"", ""},
        {"a%20b%26c", "a b&c"},
        {"caf%c3%a9", "caf\xC3\xA9"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%FF", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(getURLDecodedString(input), expected) << input;
    }
}

TEST(URLEncodingExtensionsTest, DecodingTheEncodingGivesTheTextBack) {
    // Each sample holds a "+", a "%", reserved characters or a multi-byte character, and the
    // encoder escapes all of them, so no "+" survives to be read as a space.
    for (const std::string text : {"a+b c", "100% [sure]?", "x=1&y=2#f", "\xE2\x82\xAC 5+5", "%2B", ""}) {
        EXPECT_EQ(getURLDecodedString(doURLEncodedString(text)), text) << text;
    }
}

}  // namespace
}  // namespace vantorell
