#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vantorell::platform {

/// One attribute value as the store holds it. std::monostate is "absent" (SQL NULL), which is
/// not the same as the empty text.
using StoreValue = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool isAbsent(const StoreValue& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace vantorell::platform
