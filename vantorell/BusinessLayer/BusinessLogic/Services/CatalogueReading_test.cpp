/*
 * Checks, in one table-driven test, how CatalogueReading and ReplyReading's moneyText read codes,
 * prices, number texts and titles. Each case pairs a rule name with a lambda that produces an
 * optional text and the text it should give. The whole table runs under a decimal-comma locale
 * when one is installed, so any locale-dependent formatting would show as a comma in the price
 * texts.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"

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

using Reading = CatalogueReading;

/// Sets a locale with a decimal comma for the life of a test, where the machine has one, so that
/// a locale-dependent formatting would show.
class CommaLocale {
public:
    CommaLocale() {
        // Names are tried in turn and the first the system accepts wins; if none is installed the
        // locale stays as it was.
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
            if (std::setlocale(LC_ALL, name) != nullptr) return;
        }
    }
    // Restores "C" rather than the locale in force before, so every test that follows runs in C.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
};

TEST(CatalogueReadingTest, ReadsCodesPricesNumbersAndTitlesAsTheServicesWriteThem) {
    // Held for the whole test so that every case below reads under the comma locale.
    const CommaLocale locale;
    struct Case {
        std::string rule;
        std::function<std::optional<std::string>()> read;
        std::optional<std::string> expected;
    };
    const auto code = [](std::string text) {
        // codeIs gives a bool; mapping it to "200" or "other" gives code cases the same
        // optional-text shape as the rest.
        return [text] { return std::optional<std::string>(Reading::codeIs(text, 200) ? "200" : "other"); };
    };
    // moneyText comes from ReplyReading; its cases show two-decimal text and that a Boolean true
    // reads as "1.00" while a quoted number gives nullopt.
    const auto price = [](const char* json) { return [json] { return moneyText(Json::parse(json)); }; };
    const auto shortPrice = [](const char* json) { return [json] { return Reading::shortPriceText(Json::parse(json)); }; };
    // Only a value built in code can be infinite: the parser refuses such numbers.
    const auto infinite = [](auto read) { return [read] { return read(Json(std::numeric_limits<double>::infinity())); }; };
    // Each object is read under the key "n", so "{}" checks the missing-key case.
    const auto numberText = [](const char* object) {
        return [object] { return Reading::numberTextAt(Json::parse(object), "n"); };
    };
    const auto title = [](std::string text) {
        return [text] { return std::optional<std::string>(Reading::titleWithLineBreak(text)); };
    };
    const std::vector<Case> cases = {
        {"code", code("200"), "200"},
        {"code", code("+200"), "200"},
        {"code", code("0200"), "200"},
        {"code", code(" 200"), "other"},
        {"code", code("200 "), "other"},
        {"code", code("2.0e2"), "other"},
        {"code", code("200.0"), "other"},
        {"code", code(""), "other"},
        {"code", code("-"), "other"},
        {"code", code("99999999999999999999200"), "other"},

        {"price", price("12.5"), "12.50"},
        {"price", price("7"), "7.00"},
        {"price", price("199.99"), "199.99"},
        {"price", price("999999.99"), "999999.99"},  // no single-precision rounding
        {"price", price("123456789"), "123456789.00"},
        {"price", price("-3"), "-3.00"},
        {"price", price("true"), "1.00"},
        {"price", price("\"12.5\""), std::nullopt},
        {"price", price("null"), std::nullopt},
        {"price", price("[1]"), std::nullopt},
        {"price", infinite(moneyText), std::nullopt},

        {"short price", shortPrice("150"), "150.0"},
        {"short price", shortPrice("12.5"), "12.5"},
        {"short price", shortPrice("99.99"), "99.99"},
        {"short price", shortPrice("0"), "0.0"},
        {"short price", shortPrice("2000000"), "2000000.0"},
        {"short price", shortPrice("0.00001"), "0.00001"},
        {"short price", shortPrice("\"150\""), std::nullopt},
        {"short price", infinite(Reading::shortPriceText), std::nullopt},

        {"number text", numberText(R"({"n":25})"), "25"},
        {"number text", numberText(R"({"n":12.5})"), "12.5"},
        {"number text", numberText(R"({"n":-3})"), "-3"},
        {"number text", numberText(R"({"n":"25"})"), std::nullopt},
        {"number text", numberText(R"({"n":null})"), std::nullopt},
        {"number text", numberText(R"({})"), std::nullopt},

        {"title", title("Shirt"), "Shirt"},
        {"title", title("Shirt (red)"), "Shirt \n(red)"},
        {"title", title("(abc"), "\n(abc"},
        {"title", title("Shirt (red) (XL)"), "Shirt \n(red) (XL)"},
        {"title", title(""), ""},
    };
    // Rule names repeat, so the row index, taken by pointer arithmetic, names the failing case.
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.rule << " case " << (&c - cases.data());
}

}  // namespace
}  // namespace vantorell
