#pragma once

// Why a reader refuses one value of a property list, and how the refusal climbs to the
// dictionary entry that is left out for it. Shared by the XML reader and the conversion of
// what the library reads.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"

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

    /// The entry left out for a refusal, named by the keys of the dictionaries it sits in. The
    /// name is bounded as it is built, so that long keys never build a long name.
    static PropertyList::LeftOutEntry entry(const std::vector<std::string>& outerKeys, const std::string& key,
                                            const PropertyListRefusal& refusal) {
        BoundedName name;
        for (const auto& outer : outerKeys) {
            name.append(outer);
            name.append("/");
        }
        name.append(key);
        return {name.text(), refusal.reason};
    }

private:
    // At most PropertyList::kMaxLeftOutNameBytes of a path, cut on a character boundary and
    // then marked as cut.
    class BoundedName {
    public:
        void append(std::string_view part) {
            if (cut_) return;
            const std::size_t room = PropertyList::kMaxLeftOutNameBytes - text_.size();
            if (part.size() <= room) {
                text_ += part;
                return;
            }
            text_ += part.substr(0, PropertyListEncoding::lengthOnCharacterBoundary(part, room));
            cut_ = true;
        }
        std::string text() const { return cut_ ? text_ + PropertyList::kLeftOutNameCutMark : text_; }

    private:
        std::string text_;
        bool cut_ = false;
    };
};

/// One value as a reader read it: the value, or why it was refused.
using PropertyListReading = std::variant<PropertyValue, PropertyListRefusal>;

}  // namespace vantorell::platform
