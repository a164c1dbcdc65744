#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantorell/Platform/Json.hpp"

namespace vantorell {

/// One configuration property of the merchant, as a name and a text value.
/// Like every record it has no locking of its own: whoever shares one across threads synchronises.
class ConfigureBO {
public:
    /// Name of the property: a key of the reply's "Properties"; stored as the Configuration row's
    /// propertyName, by which the local store looks properties up.
    std::string propertyname;
    /// Value of the property as text; the configuration service turns list-valued properties such
    /// as "LocationList" into text; stored as the row's propertyValue.
    std::string propertyvalue;
    /// Row key; no code of the library fills or stores it.
    std::string pk;
    /// A shared, mutable list of objects of any kind; no code of the library fills or reads it.
    /// Held by reference: assigning a list stores that very list, so a change made through any of
    /// its holders shows here. Null (no list at all) until someone assigns one.
    std::shared_ptr<std::vector<Json>> locationList;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
