#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One entry of a side menu, for the host application's own use.
class SideMenuBO {
public:
    /// Type of the menu entry.
    std::string strType;
    /// Value of the menu entry.
    std::string strValue;
    /// Selection mark for the host application.
    bool isSelected = false;
    /// Id of the menu entry.
    std::string strID;
    /// Display sequence number of the entry.
    std::int64_t displaySequence = 0;
    /// The entry's sub-categories, each as a product list record.
    std::vector<Ref<ProductListBO>> arrSubCategories;
};

}  // namespace vantorell
