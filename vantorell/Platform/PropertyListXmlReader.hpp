#pragma once

// Reads the property-list XML that the platform writes, in time linear in the size of the
// document (the library's own reader builds every dictionary at a cost that grows with the
// square of its size).

#include <optional>
#include <string_view>

#include "vantorell/Platform/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListXmlReader {
public:
    /// Reads a UTF-8 document: an optional XML declaration, comments and DOCTYPE, then
    /// <plist> holding one value. Text may use the five named entities, character references
    /// and CDATA sections; dates are "YYYY-MM-DDTHH:MM:SSZ"; data is base64. nullopt for
    /// anything else, including what a more lenient reader might still take, and for trees
    /// deeper than PropertyList::kMaxDepth.
    static std::optional<PropertyValue> read(std::string_view text);
};

}  // namespace vantorell::platform
