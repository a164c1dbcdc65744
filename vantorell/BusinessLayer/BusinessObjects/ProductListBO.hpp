#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/CompareAttribBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One product of a list: a search result, a category listing or comparison entry, a shopping-list
/// line or a device-cart line. The local store and `ShoppingList` read it back.
class ProductListBO {
public:
    // The copy constructor is the constructor from another record: a real field-wise copy.

    /// A new record holding a field-wise copy of this one: texts, numbers, lists and JSON values
    /// are copied, while the `CompareAttribBO` records in `compareAttribs` are shared.
    Ref<ProductListBO> copy() const;

    /// Quantity of the product as a shopping-list item (sent as "Quantity").
    std::int64_t listQunatity = 1;
    /// Quantity in the device cart (`CartTable.quantity`, both ways).
    std::int64_t cartCount = 0;
    /// Product type (reply key "ProductType"; `CartTable.type`, both ways).
    std::string productType;
    /// Store id (reply key "StoreID").
    std::string storeid;
    /// Web price (reply key "WebPrice"; `CartTable.webPrice`, both ways).
    std::string webprice;
    /// Deal id; filled by no service.
    std::string dealId;
    /// Parent id (`CartTable.parentId`, both ways). A plain product's parentId is its productid
    /// (set both before CoreDataAccessLayer::insertProductIntoCartTable); a bundle item's is its
    /// bundle's id. A cart line with an empty parentId is left out of the cart upload.
    std::string parentId;
    /// Product id (reply key "ID"; `CartTable.productId`, both ways; sent as "ProductId").
    std::string productid;
    /// Filled by no service.
    std::int64_t hsid = 0;
    /// Brand name (reply key "Brand").
    std::string brand;
    /// Brand id (reply key "BrandID").
    std::string brandid;
    /// Stock quantity (reply key "Inventory"; `CartTable.inventory`, both ways).
    std::int64_t inventory = 0;
    /// Maximum retail price (reply key "MRP"; `CartTable.mrp`, both ways).
    std::string mrp;
    /// Product title (reply key "Title"; `CartTable.productTitle`, both ways).
    std::string producttitle;
    /// Small image (reply key "SmallImage"; `CartTable.smallImage`, both ways).
    std::string smallimage;
    /// Variant property (reply key "VariantProperty").
    std::string variantproperty;
    /// Variant value (reply key "VariantValue").
    std::string variantvalue;
    /// Filled by no service.
    std::string relatedVariantProductID;
    /// Number of attributes (reply key "AttributeCount").
    std::int64_t attributeCount = 0;
    /// Variant product id (reply key "VariantProductID"; written to `CartTable.varientProductId`;
    /// sent as "VarProductId").
    std::string variantProductId = "0";
    /// Level-1 category name (reply key "H1CategoryName").
    std::string HcatName1;
    /// Level-2 category name (reply key "H2CategoryName").
    std::string HcatName2;
    /// Level-3 category name (reply key "H3CategoryName").
    std::string HcatName3;
    /// Level-1 category id (reply key "Hierarchy1CategoryID").
    std::string cat1;
    /// Level-2 category id (reply key "Hierarchy2CategoryID").
    std::string cat2;
    /// Level-3 category id (reply key "Hierarchy3CategoryID").
    std::string cat3;
    /// Discount (reply key "Discount").
    std::string discount;
    /// Short description (reply key "ShortDescription").
    std::string shortdescription;
    /// Long description (reply key "LongDescription").
    std::string longDescription;
    /// Large image (reply key "LargeImage").
    std::string largeimage;
    /// Key of the device-cart line (`CartTable.localReferenceKey`, both ways).
    std::string localReferenceKey;
    /// Level-2 category name, kept in the device cart as the parent category title
    /// (`CartTable.parentCatTitle`, both ways).
    std::string h2catname;
    /// Filled by no service.
    std::string h1catname;
    /// Filled by no service.
    bool isExpress = false;
    /// Filled by no service.
    bool isCartSelected = false;
    /// Filled by no service.
    bool isCheckMarkSelected = false;
    /// Stock-keeping unit (reply key "Sku").
    std::string sku;
    /// Tag id (reply key "TagID").
    std::string tagID;
    /// Tags (reply key "Tags").
    std::string tags;
    /// Offer text (reply key "OfferDescription").
    std::string offerDescription;
    /// Server cart line key (filled from `CartTable.cartReferenceKey`).
    std::string CartReferenceKey;
    /// Shopping list (reply key "ShoppingList").
    std::string shoppingList;
    /// Volumetric pricing entries as received (reply key "VolumetricPricing"); the only optional
    /// field.
    std::optional<Json> volumetricPricing;
    /// Comparison attributes (one record per entry of the product's "Attributes" in a comparison
    /// reply).
    std::vector<Ref<CompareAttribBO>> compareAttribs;
    /// Filled by no service.
    std::string margin;
    /// Delivery mode (reply key "DeliveryMode").
    std::string deliveryMode;
    /// Product attributes as received (reply key "Attributes").
    Json Attributes = Json::array();
    /// Further images as received (reply key "MultipleImages").
    Json multipleImages = Json::array();
    /// Variant products as received (reply key "VariantProducts").
    Json variantProducts = Json::array();
    /// Variant properties as received (reply key "VariantProperties").
    Json variantProperties = Json::array();
    /// Selection flag (sent as "IsSelected").
    bool isSelected = false;
};

}  // namespace vantorell
