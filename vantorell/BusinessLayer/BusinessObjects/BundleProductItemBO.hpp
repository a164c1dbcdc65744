#pragma once

#include <string>

#include "vantorell/Platform/Json.hpp"

namespace vantorell {

/// One selectable item of a bundle group.
class BundleProductItemBO {
public:
    /// Identifier of the bundle item, as decimal text (item key "bundleitemid", a number).
    std::string bundleitemid;
    /// Title of the item (item key "Title").
    std::string title;
    /// Minimum quantity of the item, as decimal text (item key "minquantity", a number).
    std::string minquantity;
    /// Overridden price of the item, the reply's number as the plain text of a 32-bit float, for
    /// example 12.5 or 12.0 (item key "overriddenprice").
    std::string overriddenprice;
    /// The item's price is included in the bundle price (item key "isincludedinbundleprice").
    bool isincludedinbundleprice = false;
    /// Position of the item, as decimal text (item key "position", a number).
    std::string position;
    /// Maximum retail price, the reply's number written with two decimals (item key "MRP").
    std::string mrp;
    /// Web price, the reply's number written with two decimals (item key "WebPrice").
    std::string webprice;
    /// Stock quantity as decimal text. For each item whose element carries an "Inventory" entry,
    /// the service stores here the stock of the product that offers the bundle (product key
    /// "Inventory"; "0" when the product object has none), not the item's own value; for any other
    /// item the field stays empty.
    std::string inventory;
    /// Address of the item's large image (item key "LargeImage").
    std::string largeimage;
    /// Address of the item's small image (item key "SmallImage").
    std::string smallimage;
    /// Description of the item (item key "Description").
    std::string description1;
    /// The item is a default item of its group (item key "IsDefault").
    bool isdefault = false;
    /// Variant products of the item, as text; not filled by the library.
    std::string variantProducts;
    /// Identifier of the item's product, as decimal text (item key "ProductID", a number).
    std::string productid;
    /// Identifier of the item's variant product, as decimal text (item key "variantproductid", a
    /// number).
    std::string variantproductid;
    /// The item's quantity is user-defined (item key "isuserdefinedqty").
    bool isuserdefinedqty = false;
    /// Variants of the item; not filled by the library.
    Json variants = Json::array();
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
