/*
 * Turns money values in a reply into formatted text, whether the value comes as a number, as a
 * number written in text, or as an object member, and yields nothing when no finite amount can be
 * read.
 */
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"

#include <cmath>

#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

// NaN and infinities give no text instead of being formatted.
std::optional<std::string> finiteMoneyText(std::optional<double> amount) {
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    return platform::formatMoney(*amount);
}

}  // namespace

std::optional<std::string> moneyText(const Json& value) {
    return finiteMoneyText(platform::asNumber(value));
}

// A reply that sends "12.5" as a string formats the same as the number 12.5.
std::optional<std::string> moneyTextFromText(const Json& value) {
    const auto text = platform::asText(value);
    if (!text) return std::nullopt;
    return finiteMoneyText(platform::parseDouble(*text));
}

std::optional<std::string> moneyTextAt(const Json& object, std::string_view key) {
    const Json* value = platform::member(object, key);
    if (!value) return std::nullopt;
    return moneyText(*value);
}

}  // namespace vantorell
