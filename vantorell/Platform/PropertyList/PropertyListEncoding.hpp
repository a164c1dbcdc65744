#pragma once

// The text encodings a property-list file may come in, brought to the UTF-8 that the readers
// take.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::platform {

class PropertyListEncoding {
public:
    /// The bytes as UTF-8 text: a UTF-8 byte-order mark is dropped, UTF-16 with a byte-order mark
    /// (either order) is converted; anything else (UTF-8 without a mark, binary lists) is
    /// returned as it is. nullopt for UTF-16 that does not decode (an odd length, an unpaired
    /// surrogate).
    static std::optional<std::string> toUtf8(const std::string& bytes);

    /// UTF-16 code units as UTF-8; nullopt for an unpaired surrogate.
    static std::optional<std::string> utf16ToUtf8(const std::vector<std::uint16_t>& units);
};

}  // namespace vantorell::platform
