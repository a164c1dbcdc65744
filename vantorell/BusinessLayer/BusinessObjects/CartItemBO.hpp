#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One line of a cart, from a cart reply or from a device-cart row. `Cart`, the local store and
/// `BaseBL` read its fields back, so they keep the text forms described here.
class CartItemBO {
public:
    /// Quantity of the line as decimal text (reply key "Quantity"; from a device-cart row, the
    /// row's quantity).
    std::string Quantity;
    /// Description of the line's product (reply key "description").
    std::string descriptionn;
    /// Brand of the product; not filled by the library.
    std::string brand;
    /// Quantity of the line in the device cart (the row's quantity); the quantity that the `Cart`
    /// operations send.
    std::int64_t cartCount = 0;
    /// Earlier price of the line; not filled by the library.
    float cartOldPrice = 0.0f;
    /// The server cart's reference key of the line (reply key "CartReferenceKey"; from a
    /// device-cart row, the row's cart reference key). The nil GUID marks a line that the server
    /// does not know yet.
    std::string CartReferenceKey;
    /// First category text of the product; not filled by the library.
    std::string cat1;
    /// Second category text of the product; not filled by the library.
    std::string cat2;
    /// Third category text of the product; not filled by the library.
    std::string cat3;
    /// Catalogue promotion discount on the line (reply key "CatalogpromotionDiscount").
    std::string catalogpromotionDiscount;
    /// Catalogue sequence of the product; not filled by the library.
    std::string catalogSequence;
    /// Promotion discount amount on the item; not filled by the library.
    float ItemPromotionDiscountAmount = 0.0f;
    /// Stock of the product as the device-cart row records it.
    std::int64_t inventory = 0;
    /// Label display flag; not filled by the library.
    bool isLabelShow = false;
    /// Synchronisation flag; not filled by the library.
    bool isSynced = false;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
    /// Maximum retail price of the line (reply key "MRP").
    std::string MRP;
    /// Identifier of the product (reply key "ProductId").
    std::string ProductId;
    /// Title of the line's product (reply key "description"; from a device-cart row, the row's
    /// title).
    std::string productTitle;
    /// Small image of the product, from the device-cart row.
    std::string smallImage;
    /// Store of the line; not filled by the library.
    std::string storeId;
    /// Supplier of the line (reply key "SupplierId").
    std::string SupplierId;
    /// Identifier of the variant (reply key "VariantProductId").
    std::string variantProductId;
    /// Variant property of the line; not filled by the library.
    std::string variantProperty;
    /// Value of the variant property; not filled by the library.
    std::string variantValue;
    /// Selling price of the line (reply key "WebPrice").
    std::string WebPrice;
    /// Deal of the line; not filled by the library.
    std::string dealId;
    /// Parent identifier under which the device cart groups its rows: a parent product's
    /// identifier, optionally followed by "_" and a decimal number.
    std::string parentId;
    /// Title of the product's parent category, from the device-cart row.
    std::string parentCatTitle;
    /// Type of the line as the device-cart row records it.
    std::string productType;
    /// Items of the bundle that the line stands for; not filled by the library.
    std::vector<Ref<BundleProductItemBO>> arrBundleItem;
    /// Local reference key of the line's device-cart rows (from a device-cart row, the row's local
    /// reference key). For a bundle line the `Cart` service builds it as the product identifier
    /// followed, for each bundle item, by "_" and the item's variant product identifier as decimal
    /// text, the identifiers in ascending text order; for a line without bundle items it leaves it
    /// empty.
    std::string localCartReferenceKey;
};

}  // namespace vantorell
