#pragma once

// How entity attributes move between their C++ types and the store's values. Shared by the
// five entity classes only.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "vantorell/Platform/Store/StoreRow.hpp"

namespace vantorell::entity_value {

inline platform::StoreValue toStore(const std::optional<std::string>& text) {
    return text ? platform::StoreValue(*text) : platform::StoreValue();
}

inline platform::StoreValue toStore(const std::optional<std::int64_t>& number) {
    return number ? platform::StoreValue(*number) : platform::StoreValue();
}

inline platform::StoreValue toStore(std::int16_t value) { return static_cast<std::int64_t>(value); }

inline platform::StoreValue toStore(bool value) { return std::int64_t{value ? 1 : 0}; }

inline std::optional<std::string> text(const platform::StoreRow& row, std::string_view attribute) {
    return row.text(attribute);
}

inline std::optional<std::int64_t> number(const platform::StoreRow& row, std::string_view attribute) {
    return row.integer(attribute);
}

/// Absent reads 0. The library writes only 16-bit values, but a host writing the file itself can
/// store any number: one out of range reads as the nearest end of the range rather than wrapping
/// (a quantity of 65,537 must not come back as 1).
inline std::int16_t int16(const platform::StoreRow& row, std::string_view attribute) {
    const std::int64_t stored = row.integer(attribute).value_or(0);
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(stored, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

/// Absent reads false.
inline bool boolean(const platform::StoreRow& row, std::string_view attribute) {
    return row.integer(attribute).value_or(0) != 0;
}

}  // namespace vantorell::entity_value
