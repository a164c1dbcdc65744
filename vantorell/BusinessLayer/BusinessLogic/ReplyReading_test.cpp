#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantorell {
namespace {

/// A locale with a decimal comma for the life of a test, where the machine has one, so that a
/// locale-dependent formatting would show.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) return;
        }
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
};

TEST(ReplyReadingTest, ReadsMoneyTextFromNumbersAndFromTexts) {
    const CommaLocale locale;
    struct Case {
        std::string rule;
        std::function<std::optional<std::string>()> read;
        std::optional<std::string> expected;
    };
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
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(), c.expected) << c.rule;
    }
}

}  // namespace
}  // namespace vantorell
