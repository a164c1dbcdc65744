#pragma once

// Why a reader refuses one value of a property list, and how the refusal climbs to the
// dictionary entry that is left out for it. Shared by the XML reader and the conversion of
// what the library reads.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEntryName.hpp"

namespace vantorell::platform {

class PropertyListRefusal {
public:
    static constexpr const char* kBeyond64Bits = "its integer lies outside the 64-bit range";

    std::string reason;

    /// A list is left out whole when one of its values is refused: dropping only the value
    /// would move the ones after it.
    static PropertyListRefusal ofListHolding(const PropertyListRefusal& element) {
        return {"a value in its list was refused (" + element.reason + ")"};
    }

    /// The entry left out for a refusal, named by the keys of the dictionaries it sits in.
    static PropertyList::LeftOutEntry entry(const std::vector<std::string>& outerKeys, const std::string& key,
                                            const PropertyListRefusal& refusal) {
        PropertyListEntryName name;
        for (const auto& outer : outerKeys) name.appendKey(outer);
        name.appendKey(key);
        return {name.text(), refusal.reason};
    }
};

/// One value as a reader read it: the value, or why it was refused.
using PropertyListReading = std::variant<PropertyValue, PropertyListRefusal>;

}  // namespace vantorell::platform
