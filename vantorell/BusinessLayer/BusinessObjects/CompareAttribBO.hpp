#pragma once

#include <string>


namespace vantorell {

/// One attribute row of a product comparison, held by `ProductListBO::compareAttribs`.
class CompareAttribBO {
public:
    /// Attribute name (reply key "Name").
    std::string Name;
    /// Attribute value (reply key "Value").
    std::string Value;
    /// Attribute group (reply key "Group").
    std::string Group;
    /// Selection flag; `Product.compareCategories` leaves it false.
    bool isSelected = false;
};

}  // namespace vantorell
