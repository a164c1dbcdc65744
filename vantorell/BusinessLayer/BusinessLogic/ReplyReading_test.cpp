/*
 * One table-driven test checks moneyText, moneyTextFromText and moneyTextAt against numbers,
 * texts, members and values of the wrong kind, all while a testing::CommaLocale is held, so each
 * expected text shows the result under that locale.
 */
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing/CommaLocale.hpp"

namespace vantorell {
namespace {

TEST(ReplyReadingTest, ReadsMoneyTextFromNumbersAndFromTexts) {
    const testing::CommaLocale locale;
    struct Case {
        std::string rule;
        std::function<std::optional<std::string>()> read;
        std::optional<std::string> expected;
    };
    // Each helper returns a closure that parses its JSON only when the case is read, so every case
    // builds its own value.
    const auto number = [](const char* json) { return [json] { return moneyText(Json::parse(json)); }; };
    const auto text = [](const char* json) { return [json] { return moneyTextFromText(Json::parse(json)); }; };
    const auto member = [](const char* json) { return [json] { return moneyTextAt(Json::parse(json), "Price"); }; };
    // Only a value built in code can be infinite: the parser refuses such numbers.
    const auto infinite = [] { return moneyText(Json(std::numeric_limits<double>::infinity())); };
    const std::vector<Case> cases = {
        {"number", number("12.5"), "12.50"},
        {"number", number("7"), "7.00"},
        {"number", number("-3"), "-3.00"},
        {"number", number("0.005"), "0.01"},
        {"number", number("\"12.5\""), std::nullopt},
        {"number", number("null"), std::nullopt},
        {"number", number("true"), "1.00"},  // the JSON layer reads a boolean as 1 or 0
        {"number", infinite, std::nullopt},

        {"text", text("\"12.5\""), "12.50"},
        {"text", text("\"-3\""), "-3.00"},
        {"text", text("\"1e2\""), "100.00"},
        {"text", text("12.5"), std::nullopt},
        {"text", text("\"\""), std::nullopt},
        {"text", text("\" 12.5\""), std::nullopt},
        {"text", text("\"12.5 \""), std::nullopt},
        {"text", text("\"12,5\""), std::nullopt},
        {"text", text("\"inf\""), std::nullopt},
        {"text", text("\"nan\""), std::nullopt},
        {"text", text("\"1e999\""), std::nullopt},

        {"member", member(R"({"Price": 4.2})"), "4.20"},
        {"member", member(R"({"Price": "4.2"})"), std::nullopt},
        {"member", member(R"({"Other": 4.2})"), std::nullopt},
        {"member", member("[]"), std::nullopt},
    };
    // The rule text is streamed into a failure message so that the reader under test can be told
    // apart when two cases share an input.
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(), c.expected) << c.rule;
    }
}

}  // namespace
}  // namespace vantorell
