// Initial values of the catalogue, cart and order records, and the product-list copy operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CompareAttribBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/FeedbackOrderBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/FilterBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/FilterDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"

namespace vantorell {
namespace {

// Always false, but it depends on the type, so the static_assert in describe's last branch fires
// only when a field of an unhandled type is actually described, not for every instantiation.
template <class>
inline constexpr bool unsupportedFieldType = false;

// Describes a field as "<kind> <value>", so that one comparison checks both the declared type
// (a count held as float or a price held as a number shows up) and the initial value.
template <class V>
std::string describe(const V& value) {
    // Branches are tried in order, and only the one that matches V is compiled. Text is checked
    // first, so a string never reaches the list test, whose value_type check would otherwise look
    // at char.
    if constexpr (std::is_same_v<V, std::string>) {
        // The value is wrapped in quotes so that an empty string and a missing value cannot look
        // alike: an empty name gives text "" and "0" gives text "0".
        return "text \"" + value + "\"";
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
        return "int " + std::to_string(value);
    } else if constexpr (std::is_same_v<V, float>) {
        // Floats are reported only as zero or non-zero, so no printed digits or rounding enter the
        // comparison. For example, 0.0f gives "float 0" and 1.5f gives "float non-zero".
        return value == 0.0f ? "float 0" : "float non-zero";
    } else if constexpr (std::is_same_v<V, bool>) {
        // A bool field becomes "flag true" or "flag false". A marker held as text instead of a
        // flag would show up as text "" against the expected "flag false".
        return value ? "flag true" : "flag false";
    } else if constexpr (std::is_same_v<V, Json>) {
        // The JSON value is serialised with dump, so an empty array gives "json []" and an empty
        // object gives "json {}". This is how an initial list is told apart from an initial
        // object.
        return "json " + value.dump();
    } else if constexpr (std::is_same_v<V, std::optional<Json>>) {
        // An empty optional is reported as absent. A present one is reported with its JSON text,
        // so a present empty list gives "optional []", which does not match absent.
        return value ? "optional " + value->dump() : "optional absent";
    } else if constexpr (requires { typename V::value_type::element_type; }) {
        static_assert(std::is_same_v<V, std::vector<Ref<typename V::value_type::element_type>>>);
        // Only the element count is described, so record lists can be compared by size alone. A
        // new record gives "list 0".
        return "list " + std::to_string(value.size());
    } else {
        static_assert(unsupportedFieldType<V>, "no description for this field type");
    }
}

// Builds expected text through describe itself, so the quoting in the expected values always
// matches the actual values. For example, text("0.00") gives text "0.00".
std::string text(const char* value) { return describe(std::string(value)); }

// These constants must spell exactly what describe produces for each initial value. If describe's
// wording changes, they have to change with it, or every field will fail.
const std::string emptyText = text("");
// This is describe's output for an std::int64_t of 0. A count declared as float would produce
// "float 0" and fail against it.
const std::string zero = "int 0";
const std::string zeroFloat = "float 0";
const std::string off = "flag false";
// An empty JSON object, as opposed to emptyJsonList. Some ProductDetailBO members start as objects
// and others as lists.
const std::string emptyJsonObject = "json {}";
const std::string emptyJsonList = "json []";
const std::string noRecords = "list 0";
// The expected value for an optional JSON field that starts with no value at all.
const std::string absent = "optional absent";

// One checked member. name is the member's spelling as written in the FIELD entry, actual is
// describe of the freshly built record's value, and expected is the wanted description.
struct Field {
    std::string name;
    std::string actual;
    std::string expected;
};

// The test parameter: the record's type name, used in test names and messages, and its field
// checks in declaration order.
struct RecordDefaults {
    std::string record;
    std::vector<Field> fields;
};

// GoogleTest calls this to print the parameter. It prints only the record name, so failure output
// is not flooded with every field.
void PrintTo(const RecordDefaults& defaults, std::ostream* out) { *out << defaults.record; }

// Needs a local named r in scope. #name turns the member into the label, and describe(r.name)
// fails to compile if the member is missing or has a type describe does not handle.
#define FIELD(name, expected) Field{#name, describe(r.name), expected}

// Each defaults function builds one record with its default constructor and lists every member
// with its wanted initial value.
RecordDefaults productListDefaults() {
    // The record is const, so describe sees it exactly as construction left it.
    const ProductListBO r;
    return {"ProductListBO", {
        FIELD(listQunatity, "int 1"),
        FIELD(cartCount, zero),
        FIELD(productType, emptyText),
        FIELD(storeid, emptyText),
        FIELD(webprice, emptyText),
        FIELD(dealId, emptyText),
        FIELD(parentId, emptyText),
        FIELD(productid, emptyText),
        FIELD(hsid, zero),
        FIELD(brand, emptyText),
        FIELD(brandid, emptyText),
        FIELD(inventory, zero),
        FIELD(mrp, emptyText),
        FIELD(producttitle, emptyText),
        FIELD(smallimage, emptyText),
        FIELD(variantproperty, emptyText),
        FIELD(variantvalue, emptyText),
        FIELD(relatedVariantProductID, emptyText),
        FIELD(attributeCount, zero),
        FIELD(variantProductId, text("0")),
        FIELD(HcatName1, emptyText),
        FIELD(HcatName2, emptyText),
        FIELD(HcatName3, emptyText),
        FIELD(cat1, emptyText),
        FIELD(cat2, emptyText),
        FIELD(cat3, emptyText),
        FIELD(discount, emptyText),
        FIELD(shortdescription, emptyText),
        FIELD(longDescription, emptyText),
        FIELD(largeimage, emptyText),
        FIELD(localReferenceKey, emptyText),
        FIELD(h2catname, emptyText),
        FIELD(h1catname, emptyText),
        FIELD(isExpress, off),
        FIELD(isCartSelected, off),
        FIELD(isCheckMarkSelected, off),
        FIELD(sku, emptyText),
        FIELD(tagID, emptyText),
        FIELD(tags, emptyText),
        FIELD(offerDescription, emptyText),
        FIELD(CartReferenceKey, emptyText),
        FIELD(shoppingList, emptyText),
        FIELD(volumetricPricing, absent),
        FIELD(compareAttribs, noRecords),
        FIELD(margin, emptyText),
        FIELD(deliveryMode, emptyText),
        FIELD(Attributes, emptyJsonList),
        FIELD(multipleImages, emptyJsonList),
        FIELD(variantProducts, emptyJsonList),
        FIELD(variantProperties, emptyJsonList),
        FIELD(isSelected, off),
    }};
}

// The compared-attribute record starts as three empty texts and a cleared flag.
RecordDefaults compareAttribDefaults() {
    const CompareAttribBO r;
    return {"CompareAttribBO", {
        FIELD(Name, emptyText),
        FIELD(Value, emptyText),
        FIELD(Group, emptyText),
        FIELD(isSelected, off),
    }};
}

// In ProductDetailBO, varients and variantProducts start as empty JSON objects, while
// multipleImages, attributes and variantProperties start as empty JSON lists. The json {} versus
// json [] distinction checks this.
RecordDefaults productDetailDefaults() {
    const ProductDetailBO r;
    return {"ProductDetailBO", {
        FIELD(storeid, emptyText),
        FIELD(productid, emptyText),
        FIELD(hsid, zero),
        FIELD(brand, emptyText),
        FIELD(brandid, emptyText),
        FIELD(deliverymode, emptyText),
        FIELD(hierarchy1category, emptyText),
        FIELD(hierarchy2category, emptyText),
        FIELD(hierarchy3category, emptyText),
        FIELD(hierarchy4category, emptyText),
        FIELD(hierarchy1categoryID, emptyText),
        FIELD(hierarchy2categoryID, emptyText),
        FIELD(hierarchy3categoryID, emptyText),
        FIELD(hierarchy4categoryID, emptyText),
        FIELD(inventory, zero),
        FIELD(largeimage, emptyText),
        FIELD(longdescription, emptyText),
        FIELD(mrp, emptyText),
        FIELD(producttitle, emptyText),
        FIELD(shortdescription, emptyText),
        FIELD(smallimage, emptyText),
        FIELD(variantproperty, emptyText),
        FIELD(sharelink, emptyText),
        FIELD(variantvalue, emptyText),
        FIELD(variantID, emptyText),
        FIELD(webprice, emptyText),
        FIELD(relatedhsid, emptyText),
        FIELD(relatedproductid, emptyText),
        FIELD(h3catname, emptyText),
        FIELD(h2catname, emptyText),
        FIELD(h1catname, emptyText),
        FIELD(arrVarients, noRecords),
        FIELD(isExpress, off),
        FIELD(cartCount, zero),
        FIELD(discount, emptyText),
        FIELD(price, emptyText),
        FIELD(sku, emptyText),
        FIELD(multipleImages, emptyJsonList),
        FIELD(attributes, emptyJsonList),
        FIELD(variantProperties, emptyJsonList),
        FIELD(productType, emptyText),
        FIELD(offerDescription, emptyText),
        FIELD(tags, emptyText),
        FIELD(attributeCount, zero),
        FIELD(BundleGroups, noRecords),
        FIELD(isSelected, off),
        FIELD(varients, emptyJsonObject),
        FIELD(variantProducts, emptyJsonObject),
    }};
}

// In BundleGroupBO, position and minquantity are text while Inventory is an integer, so their
// expected descriptions differ in kind.
RecordDefaults bundleGroupDefaults() {
    const BundleGroupBO r;
    return {"BundleGroupBO", {
        FIELD(bundlegroupid, emptyText),
        FIELD(title, emptyText),
        FIELD(isrequired, off),
        FIELD(isprimarygroup, off),
        FIELD(position, emptyText),
        FIELD(minquantity, emptyText),
        FIELD(ismultiselect, off),
        FIELD(inputtype, emptyText),
        FIELD(arrItems, noRecords),
        FIELD(isOpened, off),
        FIELD(h2CategoryName, emptyText),
        FIELD(Inventory, zero),
        FIELD(isSelected, off),
    }};
}

// In BundleProductItemBO, inventory is text, not a count as in the product records.
// variantProducts is text too, while variants is a JSON list.
RecordDefaults bundleProductItemDefaults() {
    const BundleProductItemBO r;
    return {"BundleProductItemBO", {
        FIELD(bundleitemid, emptyText),
        FIELD(title, emptyText),
        FIELD(minquantity, emptyText),
        FIELD(overriddenprice, emptyText),
        FIELD(isincludedinbundleprice, off),
        FIELD(position, emptyText),
        FIELD(mrp, emptyText),
        FIELD(webprice, emptyText),
        FIELD(inventory, emptyText),
        FIELD(largeimage, emptyText),
        FIELD(smallimage, emptyText),
        FIELD(description1, emptyText),
        FIELD(isdefault, off),
        FIELD(variantProducts, emptyText),
        FIELD(productid, emptyText),
        FIELD(variantproductid, emptyText),
        FIELD(isuserdefinedqty, off),
        FIELD(variants, emptyJsonList),
        FIELD(isSelected, off),
    }};
}

// In CartBO, arrSuppliers, arrPaymentOptions and arrShipingOptions are JSON lists described as
// json [], while arrCartItem and arrFailedProducts are record lists described as list 0.
RecordDefaults cartDefaults() {
    const CartBO r;
    return {"CartBO", {
        FIELD(Bill_Address1, emptyText),
        FIELD(Bill_Address2, emptyText),
        FIELD(Bill_CityName, emptyText),
        FIELD(Bill_CountryCode, emptyText),
        FIELD(Bill_Email, emptyText),
        FIELD(Bill_FirstName, emptyText),
        FIELD(Bill_LastName, emptyText),
        FIELD(Bill_StateCode, emptyText),
        FIELD(Bill_Telephone, emptyText),
        FIELD(ErrorCollection, emptyText),
        FIELD(GiftMsg, emptyText),
        FIELD(IsShippingAddressDiffernt, emptyText),
        FIELD(MerchantId, emptyText),
        FIELD(OrderTotal, emptyText),
        FIELD(ProductCost, emptyText),
        FIELD(PromotionDiscount, emptyText),
        FIELD(Ship_CityName, emptyText),
        FIELD(Ship_Address2, emptyText),
        FIELD(Ship_CountryCode, emptyText),
        FIELD(Ship_Address1, emptyText),
        FIELD(Ship_Email, emptyText),
        FIELD(Ship_FirstName, emptyText),
        FIELD(Ship_LastName, emptyText),
        FIELD(Ship_PostCode, emptyText),
        FIELD(Ship_StateCode, emptyText),
        FIELD(Ship_Telephone, emptyText),
        FIELD(ShippingCost, emptyText),
        FIELD(ShippingModes, emptyText),
        FIELD(TaxAmount, emptyText),
        FIELD(VoucherCode, emptyText),
        FIELD(VoucherDiscount, emptyText),
        FIELD(Country, emptyText),
        FIELD(UserSelectedCurrency, emptyText),
        FIELD(arrSuppliers, emptyJsonList),
        FIELD(arrCartItem, noRecords),
        FIELD(arrPaymentOptions, emptyJsonList),
        FIELD(arrShipingOptions, emptyJsonList),
        FIELD(arrFailedProducts, noRecords),
        FIELD(isSelected, off),
    }};
}

// In CartItemBO, cartOldPrice and ItemPromotionDiscountAmount are floats that start at zero,
// Quantity is text, and cartCount and inventory are integers.
RecordDefaults cartItemDefaults() {
    const CartItemBO r;
    return {"CartItemBO", {
        FIELD(Quantity, emptyText),
        FIELD(descriptionn, emptyText),
        FIELD(brand, emptyText),
        FIELD(cartCount, zero),
        FIELD(cartOldPrice, zeroFloat),
        FIELD(CartReferenceKey, emptyText),
        FIELD(cat1, emptyText),
        FIELD(cat2, emptyText),
        FIELD(cat3, emptyText),
        FIELD(catalogpromotionDiscount, emptyText),
        FIELD(catalogSequence, emptyText),
        FIELD(ItemPromotionDiscountAmount, zeroFloat),
        FIELD(inventory, zero),
        FIELD(isLabelShow, off),
        FIELD(isSynced, off),
        FIELD(isSelected, off),
        FIELD(MRP, emptyText),
        FIELD(ProductId, emptyText),
        FIELD(productTitle, emptyText),
        FIELD(smallImage, emptyText),
        FIELD(storeId, emptyText),
        FIELD(SupplierId, emptyText),
        FIELD(variantProductId, emptyText),
        FIELD(variantProperty, emptyText),
        FIELD(variantValue, emptyText),
        FIELD(WebPrice, emptyText),
        FIELD(dealId, emptyText),
        FIELD(parentId, emptyText),
        FIELD(parentCatTitle, emptyText),
        FIELD(productType, emptyText),
        FIELD(arrBundleItem, noRecords),
        FIELD(localCartReferenceKey, emptyText),
    }};
}

// In ProductsBO, paging and isLastPage are held as text, so an empty string is expected rather
// than a flag.
RecordDefaults productsDefaults() {
    const ProductsBO r;
    return {"ProductsBO", {
        FIELD(minprice, emptyText),
        FIELD(maxprice, emptyText),
        FIELD(paging, emptyText),
        FIELD(isLastPage, emptyText),
        FIELD(arrProductlist, noRecords),
        FIELD(productCount, zero),
        FIELD(H2CatName, emptyText),
        FIELD(isSelected, off),
    }};
}

// FilterBO starts like FilterDetailBO for the shared scalar members, and all nine of its record
// lists start empty.
RecordDefaults filterDefaults() {
    const FilterBO r;
    return {"FilterBO", {
        FIELD(ProductCount, zero),
        FIELD(Rank, zero),
        FIELD(Name, emptyText),
        FIELD(filterId, emptyText),
        FIELD(isSelected, off),
        FIELD(PriceMax, zeroFloat),
        FIELD(PriceMin, zeroFloat),
        FIELD(arrBrands, noRecords),
        FIELD(arrCategories, noRecords),
        FIELD(arrPriceRange, noRecords),
        FIELD(arrAttributes, noRecords),
        FIELD(arrGroups, noRecords),
        FIELD(arrProductTags, noRecords),
        FIELD(arrSellers, noRecords),
        FIELD(arrVariants, noRecords),
        FIELD(arrProducts, noRecords),
    }};
}

// FilterDetailBO starts with no child values in arrValues, and both key names are empty.
RecordDefaults filterDetailDefaults() {
    const FilterDetailBO r;
    return {"FilterDetailBO", {
        FIELD(ProductCount, zero),
        FIELD(Rank, zero),
        FIELD(Name, emptyText),
        FIELD(filterId, emptyText),
        FIELD(isSelected, off),
        FIELD(PriceMax, zeroFloat),
        FIELD(PriceMin, zeroFloat),
        FIELD(variantKeyName, emptyText),
        FIELD(attributeKeyName, emptyText),
        FIELD(arrValues, noRecords),
    }};
}

// Every OrderDetailBO member is text except cartCount and the three selection flags.
RecordDefaults orderDetailDefaults() {
    const OrderDetailBO r;
    return {"OrderDetailBO", {
        FIELD(OrderLineId, emptyText),
        FIELD(OrderId, emptyText),
        FIELD(ProductId, emptyText),
        FIELD(variantProductId, emptyText),
        FIELD(IsParentProduct, emptyText),
        FIELD(Description, emptyText),
        FIELD(Quantity, emptyText),
        FIELD(ShippingCost, emptyText),
        FIELD(ProductPrice, emptyText),
        FIELD(TotalPromotionDiscount, emptyText),
        FIELD(ReturnReason, emptyText),
        FIELD(ReturnQty, emptyText),
        FIELD(IsBackOrder, emptyText),
        FIELD(TotalVoucherDiscount, emptyText),
        FIELD(TotalTaxAmount, emptyText),
        FIELD(DeliveryMode, emptyText),
        FIELD(ShippingVoucherDiscount, emptyText),
        FIELD(variantMasterProductId, emptyText),
        FIELD(ShippingStatus, emptyText),
        FIELD(VendorId, emptyText),
        FIELD(SKU, emptyText),
        FIELD(variantSku, emptyText),
        FIELD(ProductTitle, emptyText),
        FIELD(smallimage, emptyText),
        FIELD(variantValue, emptyText),
        FIELD(cartCount, zero),
        FIELD(isCartSelected, off),
        FIELD(isCheckMarkSelected, off),
        FIELD(isSelected, off),
        FIELD(ItemStatus, emptyText),
        FIELD(ImageUrl, emptyText),
        FIELD(LocationCode, emptyText),
        FIELD(BundleProductId, emptyText),
        FIELD(ParentReDetailsId, emptyText),
        FIELD(Portion, emptyText),
        FIELD(MRP, emptyText),
    }};
}

// OrderDetailListBO's IsBundleProduct is a real flag, unlike the text markers in OrderDetailBO.
RecordDefaults orderDetailListDefaults() {
    const OrderDetailListBO r;
    return {"OrderDetailListBO", {
        FIELD(OrderLineId, emptyText),
        FIELD(OrderId, emptyText),
        FIELD(ProductId, emptyText),
        FIELD(ProductTitle, emptyText),
        FIELD(ImageUrl, emptyText),
        FIELD(IsBundleProduct, off),
        FIELD(arrBundleProducts, noRecords),
        FIELD(Description, emptyText),
        FIELD(Quantity, emptyText),
        FIELD(ShippingCost, emptyText),
        FIELD(WebPrice, emptyText),
        FIELD(MRP, emptyText),
        FIELD(locationCode, emptyText),
        FIELD(isSelected, off),
    }};
}

// VoucherDiscount is the only OrderBO text that starts non-empty, at "0.00". The similarly named
// VocuherDiscount starts empty.
RecordDefaults orderDefaults() {
    const OrderBO r;
    return {"OrderBO", {
        FIELD(OrderDate, emptyText),
        FIELD(isSelected, off),
        FIELD(isReOrderSelected, off),
        FIELD(OrderId, emptyText),
        FIELD(AmountPayable, emptyText),
        FIELD(BillAddress1, emptyText),
        FIELD(BillAddress2, emptyText),
        FIELD(BillCity, emptyText),
        FIELD(BillCountry, emptyText),
        FIELD(BillEmail, emptyText),
        FIELD(BillFirstname, emptyText),
        FIELD(BillLastname, emptyText),
        FIELD(BillMobile, emptyText),
        FIELD(BillPhone, emptyText),
        FIELD(BillZIP, emptyText),
        FIELD(BillingState, emptyText),
        FIELD(ConversionFactor, emptyText),
        FIELD(DeliveryOption, emptyText),
        FIELD(IsGift, emptyText),
        FIELD(LeadTime, emptyText),
        FIELD(MerchantId, emptyText),
        FIELD(OrderLineId, emptyText),
        FIELD(PromotionDiscount, emptyText),
        FIELD(Rewards, emptyText),
        FIELD(ShipAddress1, emptyText),
        FIELD(ShipAddress2, emptyText),
        FIELD(ShipCity, emptyText),
        FIELD(ShipCountry, emptyText),
        FIELD(ShipEmail, emptyText),
        FIELD(ShipFirstname, emptyText),
        FIELD(ShipLastname, emptyText),
        FIELD(ShipMobile, emptyText),
        FIELD(ShipOtherCity, emptyText),
        FIELD(ShipPhone, emptyText),
        FIELD(ShipState, emptyText),
        FIELD(ShipZip, emptyText),
        FIELD(ShippingDiscount, emptyText),
        FIELD(Status, emptyText),
        FIELD(SupplierID, emptyText),
        FIELD(TAXTotal, emptyText),
        FIELD(VoucherDiscount, text("0.00")),
        FIELD(TotalAmount, emptyText),
        FIELD(UserId, emptyText),
        FIELD(VocuherDiscount, emptyText),
        FIELD(VoucherCode, emptyText),
        FIELD(cpuserid, emptyText),
        FIELD(shipdate, emptyText),
        FIELD(sku, emptyText),
        FIELD(deliverySlotEndTime, emptyText),
        FIELD(deliverySlotStartTime, emptyText),
        FIELD(arrOrderProducts, noRecords),
        FIELD(arrOrderLineProducts, noRecords),
        FIELD(isOPen, off),
        FIELD(demandedDate, emptyText),
        FIELD(PaymentOption, emptyText),
    }};
}

// Every FeedbackOrderBO member except isSelected is text, including ItemsCount.
RecordDefaults feedbackOrderDefaults() {
    const FeedbackOrderBO r;
    return {"FeedbackOrderBO", {
        FIELD(OrderId, emptyText),
        FIELD(OrderStatus, emptyText),
        FIELD(OrderDate, emptyText),
        FIELD(UserId, emptyText),
        FIELD(LocationCode, emptyText),
        FIELD(LocationId, emptyText),
        FIELD(ItemsCount, emptyText),
        FIELD(isSelected, off),
    }};
}

#undef FIELD

// Parameterised fixture. Each RecordDefaults value becomes one test instance.
class RecordStartsWithDefaults : public ::testing::TestWithParam<RecordDefaults> {};

// Uses EXPECT, not ASSERT, so one run reports every field with a wrong initial value, not just the
// first.
TEST_P(RecordStartsWithDefaults, EveryFieldHasItsInitialValue) {
    for (const Field& field : GetParam().fields) {
        // The message names the member as Record::field, for example OrderBO::VoucherDiscount.
        EXPECT_EQ(field.actual, field.expected) << GetParam().record << "::" << field.name;
    }
}

// The defaults functions run when the parameter list is built. The name generator turns each
// record name into the instance suffix, for example .../OrderBO, so record names must stay unique
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    ProductAndOrderRecords, RecordStartsWithDefaults,
    ::testing::Values(productListDefaults(), compareAttribDefaults(), productDetailDefaults(),
                      bundleGroupDefaults(), bundleProductItemDefaults(), cartDefaults(),
                      cartItemDefaults(), productsDefaults(), filterDefaults(),
                      filterDetailDefaults(), orderDetailDefaults(), orderDetailListDefaults(),
                      orderDefaults(), feedbackOrderDefaults()),
    [](const ::testing::TestParamInfo<RecordDefaults>& info) { return info.param.record; });

// Sets values that differ from the initial ones, so a copy that dropped a field would be caught.
// listQunatity 3 differs from 1, variantProductId "12" from "0", and volumetricPricing becomes
// present although empty.
ProductListBO filledProduct(const Ref<CompareAttribBO>& attribute) {
    ProductListBO product;
    // 3 is chosen because a copy falling back to the default 1 would not match.
    product.listQunatity = 3;
    product.productid = "1004";
    product.variantProductId = "12";
    product.inventory = 7;
    product.isSelected = true;
    product.volumetricPricing = Json::array();
    product.Attributes = Json::array({Json{{"Name", "Colour"}}});
    // Adds one shared attribute record, so the copy tests can check whether the copy holds the
    // same record.
    product.compareAttribs.push_back(attribute);
    return product;
}

// Both ways of copying a product must give a separate record with the same content.
std::vector<std::pair<const char*, Ref<ProductListBO> (*)(const ProductListBO&)>> copyOperations() {
    // Each entry pairs a label for SCOPED_TRACE with one copy path, so the same assertions cover
    // both the copy method and the copy constructor wrapped in make_shared.
    return {
        {"copy", [](const ProductListBO& source) { return source.copy(); }},
        {"constructor",
         [](const ProductListBO& source) { return std::make_shared<ProductListBO>(source); }},
    };
}

// For both copy paths, checks scalar fields, the present-but-empty optional, the JSON attributes
// and the compared-attribute list.
TEST(ProductListCopy, CopiesEveryFieldAndSharesTheComparedAttributes) {
    const auto attribute = std::make_shared<CompareAttribBO>();
    const ProductListBO source = filledProduct(attribute);
    for (const auto& [name, makeCopy] : copyOperations()) {
        // Tags any failure with "copy" or "constructor", so it is clear which path broke.
        SCOPED_TRACE(name);
        const Ref<ProductListBO> copy = makeCopy(source);
        // The copy must be a distinct object. Returning the source's own address would pass every
        // field check below.
        ASSERT_NE(copy.get(), &source);
        EXPECT_EQ(copy->listQunatity, 3);
        EXPECT_EQ(copy->productid, "1004");
        EXPECT_EQ(copy->variantProductId, "12");
        EXPECT_EQ(copy->inventory, 7);
        EXPECT_TRUE(copy->isSelected);
        // An empty volumetric price list stays a present, empty list, not an absent one.
        ASSERT_TRUE(copy->volumetricPricing.has_value());
        EXPECT_EQ(*copy->volumetricPricing, Json::array());
        EXPECT_EQ(copy->Attributes, source.Attributes);
        ASSERT_EQ(copy->compareAttribs.size(), 1u);
        // Compares the stored reference with the one from filledProduct, so the copy must refer to
        // the same attribute record rather than a fresh duplicate.
        EXPECT_EQ(copy->compareAttribs[0], attribute);
    }
}

// Changes four kinds of member on the copy: text, the optional JSON list, a nested JSON value and
// the record list. Then it checks that none of these changes reach the source.
TEST(ProductListCopy, ChangingTheCopyLeavesTheSourceAlone) {
    const auto attribute = std::make_shared<CompareAttribBO>();
    const ProductListBO source = filledProduct(attribute);
    for (const auto& [name, makeCopy] : copyOperations()) {
        SCOPED_TRACE(name);
        const Ref<ProductListBO> copy = makeCopy(source);
        // Must hold before the push_back below, which dereferences the optional.
        ASSERT_TRUE(copy->volumetricPricing.has_value());
        copy->productid = "2000";
        copy->volumetricPricing->push_back(Json{{"Quantity", 5}});
        copy->Attributes[0]["Name"] = "Size";
        // Only the copy's list grows. Its vector is separate from the source's even though the
        // element it started with is shared.
        copy->compareAttribs.push_back(std::make_shared<CompareAttribBO>());

        EXPECT_EQ(source.productid, "1004");
        EXPECT_EQ(*source.volumetricPricing, Json::array());
        EXPECT_EQ(source.Attributes[0]["Name"], "Colour");
        // The source still has one element, so the two lists are separate vectors.
        EXPECT_EQ(source.compareAttribs.size(), 1u);
    }
}

// Covers the other state of the optional: a copy of an absent value must stay absent, not become
// an empty list.
TEST(ProductListCopy, AbsentVolumetricPricingStaysAbsent) {
    ProductListBO source;
    source.volumetricPricing = Json::array({Json{{"Quantity", 2}}});
    // The value is set and then reset, so the field is genuinely empty after having held a list,
    // not just untouched.
    source.volumetricPricing.reset();
    EXPECT_FALSE(source.copy()->volumetricPricing.has_value());
}

// Shows the ownership rule for cart records: copying a list gives a new vector, but its elements
// are the same records. A change through any holder is seen by all of them.
TEST(CartRecords, ListsAreValuesWhileTheRecordsInThemAreShared) {
    auto item = std::make_shared<BundleProductItemBO>();
    auto group = std::make_shared<BundleGroupBO>();
    auto line = std::make_shared<CartItemBO>();
    group->arrItems.push_back(item);
    // The same bundle item is put in both the group and the cart line, so a change made through
    // the group should appear through the cart.
    line->arrBundleItem.push_back(item);
    CartBO cart;
    cart.arrCartItem.push_back(line);

    // The vector is copied, so adding to lines leaves cart.arrCartItem at one element.
    std::vector<Ref<CartItemBO>> lines = cart.arrCartItem;
    lines.push_back(std::make_shared<CartItemBO>());
    // This line record is shared with the cart, so the change appears in cart.arrCartItem[0].
    lines[0]->Quantity = "2";
    // The change is written through the group's list and read back below through the cart line's
    // arrBundleItem.
    group->arrItems[0]->variantproductid = "12";

    EXPECT_EQ(cart.arrCartItem.size(), 1u);
    EXPECT_EQ(cart.arrCartItem[0]->Quantity, "2");
    // Passes only because the group and the cart line hold the same item record.
    EXPECT_EQ(cart.arrCartItem[0]->arrBundleItem[0]->variantproductid, "12");
}

}  // namespace
}  // namespace vantorell
