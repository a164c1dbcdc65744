#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One shopping list with its products.
class ShoppingListBO {
public:
    /// Id of the shopping list; from the reply's "ID".
    std::string shopingListId;
    /// Name of the list; from "Name".
    std::string listName;
    /// Privacy level of the list; from "PrivacyLevel".
    std::string privacyLevel;
    /// User id; from "UserID".
    std::string userId;
    /// Merchant id; from "MerchantID".
    std::string merchantId;
    /// Creation date, as text; from "CreatedDate".
    std::string createdDate;
    /// Date of the last change, as text; from "ModifiedDate".
    std::string modifiedDate;
    /// User group id; from "UserGroupID".
    std::int64_t userGroupId = 0;
    /// Whether users may add items, as text; from "AllowUserToAddItems".
    std::string allowUserToAddItems;
    /// Display-in-my-account indication, as text; from "DisplayinMyAccount".
    std::string displayingMyAccount;
    /// Creator of the list; from "CreatedBy".
    std::string createdBy;
    /// Reference code; from "RefCode".
    std::string refCode;
    /// Products on the list, one product list record per entry of "Items".
    std::vector<Ref<ProductListBO>> items;
    /// Selection mark for the host application; the library never sets or reads it.
    bool isSelected = false;
};

}  // namespace vantorell
