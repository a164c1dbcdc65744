#include "vantorell/Platform/JsonReader.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/JsonEventRecorder.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell::platform {
namespace {

using vantorell::testing::JsonEventRecorder;

struct ReadCase {
    std::string text;
    std::string events;  // as JsonEventRecorder writes them, joined by "; "
    bool read;
};

std::string joined(const std::vector<std::string>& events) {
    std::string all;
    for (const auto& event : events) all += (all.empty() ? "" : "; ") + event;
    return all;
}

// Edges that a drawn text meets seldom: the numbers at the ends of the ranges, the bytes at the
// ends of UTF-8's, a byte order mark, a NUL where a token would start. Each row also holds the
// library's reader to the same events.
TEST(JsonReaderTest, EdgesGiveTheLibraryReadersEvents) {
    using namespace std::string_literals;
    const std::vector<ReadCase> cases = {
        {"18446744073709551615", "unsigned 18446744073709551615", true},
        {"18446744073709551616", "float 1.8446744073709552e+19 (bits 43f0000000000000) token \"18446744073709551616\"", true},
        {"-9223372036854775808", "integer -9223372036854775808", true},
        {"-9223372036854775809", "float -9.2233720368547758e+18 (bits c3e0000000000000) token \"-9223372036854775809\"", true},
        {"-0", "integer 0", true},
        {"-0.0", "float -0 (bits 8000000000000000) token \"-0.0\"", true},
        {"1.7976931348623158e308", "float 1.7976931348623157e+308 (bits 7fefffffffffffff) token \"1.7976931348623158e308\"", true},
        {"1.7976931348623159e308", "", false},  // rounds to infinity
        {"[1" + std::string(400, '0') + "]", "[ 18446744073709551615", false},
        {"4.9e-324", "float 4.9406564584124654e-324 (bits 0000000000000001) token \"4.9e-324\"", true},
        {"2.4703282292062327e-324", "float 0 (bits 0000000000000000) token \"2.4703282292062327e-324\"", true},
        {"-1e-400", "float -0 (bits 8000000000000000) token \"-1e-400\"", true},
        {"01", "unsigned 0", false},
        {"[1.]", "[ 18446744073709551615", false},
        {"1E+2", "float 100 (bits 4059000000000000) token \"1E+2\"", true},
        {"\xEF\xBB\xBF null", "null", true},
        {"\xEF\xBB null", "", false},
        {"{}\0garbage"s, "{ 18446744073709551615; }", true},
        {"\0"s, "", false},
        {"\f1", "", false},  // a form feed is no blank
        {"\"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"", "text \"\\xE0\\xA0\\x80\\xED\\x9F\\xBF\\xF4\\x8F\\xBF\\xBF\"", true},
        {"\"\xE0\x9F\xBF\"", "", false},      // overlong
        {"\"\xED\xA0\x80\"", "", false},      // a surrogate
        {"\"\xF4\x90\x80\x80\"", "", false},  // past U+10FFFF
        {"\"\\uD83D\\uDE00\\u00e9\"", "text \"\\xF0\\x9F\\x98\\x80\\xC3\\xA9\"", true},
        {"\"\\uDE00\"", "", false},
        {"\"\\uD83D\\n\"", "", false},
        {"\"\\u0000\"", "text \"\\x00\"", true},
        {"[tru]", "[ 18446744073709551615", false},
        {"{\"a\":1,\"a\":2,}", "{ 18446744073709551615; key \"a\"; unsigned 1; key \"a\"; unsigned 2", false},
    };
    for (const auto& row : cases) {
        JsonEventRecorder expected;
        const bool expectedRead = Json::sax_parse(row.text.data(), row.text.data() + row.text.size(), &expected);
        JsonEventRecorder recorded;
        const bool read = JsonReader(row.text).read(recorded);
        SCOPED_TRACE(JsonEventRecorder::escaped(row.text));
        EXPECT_EQ(joined(recorded.events()), row.events);
        EXPECT_EQ(read, row.read);
        EXPECT_EQ(recorded.events(), expected.events());
        EXPECT_EQ(read, expectedRead);
    }
}

}  // namespace
}  // namespace vantorell::platform
