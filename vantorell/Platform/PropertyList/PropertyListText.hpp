#pragma once

// The old-style text form of property lists, as hosts still write configuration files by hand:
//   { MERCHANT_ID = M1; DEVELOPER_API = "http://example.com/DeveloperAPI"; /* a comment */ }

#include <optional>
#include <string_view>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListText {
public:
    /// Reads UTF-8 text holding one value: a dictionary `{ key = value; ... }`, an array
    /// `( value, ... )`, or a string, quoted ("a \"b\"\n", with the escapes \\ \" \a \b \f \n \r
    /// \t \v, octal \101 and \U00e9) or unquoted (letters, digits and _ $ + / : . -). Comments
    /// (// to the end of the line, /* ... */) count as blanks. nullopt for anything else,
    /// trailing text included, and for trees deeper than PropertyList::kMaxDepth.
    static std::optional<PropertyValue> parse(std::string_view text);
};

}  // namespace vantorell::platform
