#pragma once

// Writes property-list XML in the layout the platform writes, in time linear in the size of the
// tree (the library's own writer builds dictionaries whose cost grows with the square of their
// size).

#include <string>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListXmlWriter {
public:
    /// The whole document. Dates are written to the second, in UTC; data as base64; "&", "<",
    /// ">" and the carriage return as references, every other character as it is.
    static std::string write(const PropertyValue& value);
};

}  // namespace vantorell::platform
