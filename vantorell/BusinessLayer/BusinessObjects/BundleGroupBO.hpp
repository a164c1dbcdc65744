#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One group of a bundle: the items among which the customer chooses, with the rules of that
/// choice.
class BundleGroupBO {
public:
    /// Identifier of the group, as decimal text (group key "bundlegroupid", a number).
    std::string bundlegroupid;
    /// Title of the group (group key "title").
    std::string title;
    /// The group is required (group key "isrequired").
    bool isrequired = false;
    /// The group is the bundle's primary group (group key "isprimarygroup").
    bool isprimarygroup = false;
    /// Position of the group, as decimal text (group key "position", a number).
    std::string position;
    /// Minimum quantity of the group, as decimal text (group key "minquantity", a number).
    std::string minquantity;
    /// More than one item of the group may be selected (group key "ismultiselect").
    bool ismultiselect = false;
    /// Input type of the group (group key "inputtype").
    std::string inputtype;
    /// Items of the group: one record for each element of the group's "items" list, in list order.
    std::vector<Ref<BundleProductItemBO>> arrItems;
    /// Opened flag of the group. The service sets it once, after the group's items are in place:
    /// true exactly when `arrItems` holds fewer than 5 records (4 items: true; 5 or more: false;
    /// none: true).
    bool isOpened = false;
    /// Name of the product's level-2 category, the same in every group of the product (product key
    /// "H2CategoryName").
    std::string h2CategoryName;
    /// Stock quantity of the product, the same in every group of the product (product key
    /// "Inventory").
    std::int64_t Inventory = 0;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
