#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The full detail of one product, with the bundle groups of a bundle product.
class ProductDetailBO {
public:
    /// Identifier of the store, as decimal text (product key "StoreID", a number).
    std::string storeid;
    /// Identifier of the product; not filled by the library.
    std::string productid;
    /// Numeric identifier (hs id) of the product; not filled by the library.
    std::int64_t hsid = 0;
    /// Brand of the product; not filled by the library.
    std::string brand;
    /// Identifier of the brand; not filled by the library.
    std::string brandid;
    /// Delivery mode of the product; not filled by the library.
    std::string deliverymode;
    /// Name of the product's category at level 1 of the category tree; not filled by the library.
    std::string hierarchy1category;
    /// Name of the level-2 category; not filled by the library.
    std::string hierarchy2category;
    /// Name of the level-3 category; not filled by the library.
    std::string hierarchy3category;
    /// Name of the level-4 category; not filled by the library.
    std::string hierarchy4category;
    /// Identifier of the level-1 category (product key "Hierarchy1CategoryID").
    std::string hierarchy1categoryID;
    /// Identifier of the level-2 category (product key "Hierarchy2CategoryID").
    std::string hierarchy2categoryID;
    /// Identifier of the level-3 category (product key "Hierarchy3CategoryID").
    std::string hierarchy3categoryID;
    /// Identifier of the level-4 category (product key "Hierarchy4CategoryID").
    std::string hierarchy4categoryID;
    /// Stock quantity of the product; not filled by the library (the reply's stock goes into the
    /// bundle records: `BundleGroupBO.Inventory`, `BundleProductItemBO.inventory`).
    std::int64_t inventory = 0;
    /// Address of the product's large image (product key "LargeImage").
    std::string largeimage;
    /// Long description of the product (product key "LongDescription").
    std::string longdescription;
    /// Maximum retail price, as text.
    std::string mrp;
    /// Title of the product (product key "Title").
    std::string producttitle;
    /// Short description of the product (product key "ShortDescription").
    std::string shortdescription;
    /// Address of the product's small image (product key "SmallImage").
    std::string smallimage;
    /// Variant property of the product; not filled by the library.
    std::string variantproperty;
    /// Link for sharing the product; not filled by the library.
    std::string sharelink;
    /// Value of the variant property; not filled by the library.
    std::string variantvalue;
    /// Identifier of the variant; not filled by the library.
    std::string variantID;
    /// Web (selling) price, as text.
    std::string webprice;
    /// Hs id of a related product; not filled by the library.
    std::string relatedhsid;
    /// Identifier of a related product; not filled by the library.
    std::string relatedproductid;
    /// Name of the level-3 category (product key "H3CategoryName").
    std::string h3catname;
    /// Name of the level-2 category (product key "H2CategoryName").
    std::string h2catname;
    /// Name of the level-1 category (product key "H1CategoryName").
    std::string h1catname;
    /// Variants of the product as product list records; not filled by the library.
    std::vector<Ref<ProductListBO>> arrVarients;
    /// Express flag of the product; not filled by the library.
    bool isExpress = false;
    /// Count of the product in the cart; not filled by the library.
    std::int64_t cartCount = 0;
    /// Discount, as text.
    std::string discount;
    /// Price, as text.
    std::string price;
    /// Stock-keeping unit (product key "Sku").
    std::string sku;
    /// Images of the product: the product's "MultipleImages" list as received.
    Json multipleImages = Json::array();
    /// Attributes of the product: the product's "Attributes" list as received.
    Json attributes = Json::array();
    /// Variant properties: the product's "VariantProperties" list as received.
    Json variantProperties = Json::array();
    /// Type of the product (product key "ProductType").
    std::string productType;
    /// Description of an offer on the product; not filled by the library.
    std::string offerDescription;
    /// Tags of the product (product key "Tags").
    std::string tags;
    /// Number of attributes (product key "AttributeCount").
    std::int64_t attributeCount = 0;
    /// Bundle groups: one record for each element of the product's "BundleGroups" list, in list
    /// order; empty when the reply has none.
    std::vector<Ref<BundleGroupBO>> BundleGroups;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
    /// Variants of the product: the product's "Variants" object as received.
    Json varients = Json::object();
    /// Variant products: the product's "VariantProducts" object as received.
    Json variantProducts = Json::object();
};

}  // namespace vantorell
