#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantorell/Platform/Json.hpp"

namespace vantorell {

// Reads of reply values that several services share. Each read is pure and never fails: a value
// of another kind, or one that is not a finite number, gives nullopt so the caller keeps its field.

/// Two-decimal money text of a JSON number ("12.50", "7.00"), from its double value, locale-free
/// (a boolean reads as 1 or 0, as platform::asNumber reads it); nullopt for anything else.
std::optional<std::string> moneyText(const Json& value);

/// Two-decimal money text of a JSON text that is a decimal number and nothing else ("12.5" gives
/// "12.50"); nullopt for anything else ("inf", "nan", blanks and out-of-range numbers included).
std::optional<std::string> moneyTextFromText(const Json& value);

/// moneyText of the member under `key`; nullopt when the member is missing.
std::optional<std::string> moneyTextAt(const Json& object, std::string_view key);

}  // namespace vantorell
