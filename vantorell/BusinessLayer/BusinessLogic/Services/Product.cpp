#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using platform::boolAt;
using platform::listOfObjectsAt;
using platform::textAt;
using platform::textFormAt;
using platform::wholeAt;
using platform::wholeTextAt;
using Reading = CatalogueReading;

// ---- product detail ----

std::optional<Json> objectAsReceived(const Json& object, std::string_view key) {
    const Json* value = platform::objectAt(object, key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

std::optional<Json> listAsReceived(const Json& object, std::string_view key) {
    const Json* value = listOfObjectsAt(object, key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

void readProductFields(const Json& product, ProductDetailBO& detail) {
    Reading::assign(detail.storeid, wholeTextAt(product, "StoreID"));
    Reading::assign(detail.h1catname, textAt(product, "H1CategoryName"));
    Reading::assign(detail.h2catname, textAt(product, "H2CategoryName"));
    Reading::assign(detail.h3catname, textAt(product, "H3CategoryName"));
    Reading::assign(detail.hierarchy1categoryID, textAt(product, "Hierarchy1CategoryID"));
    Reading::assign(detail.hierarchy2categoryID, textAt(product, "Hierarchy2CategoryID"));
    Reading::assign(detail.hierarchy3categoryID, textAt(product, "Hierarchy3CategoryID"));
    Reading::assign(detail.hierarchy4categoryID, textAt(product, "Hierarchy4CategoryID"));
    Reading::assign(detail.largeimage, textAt(product, "LargeImage"));
    Reading::assign(detail.longdescription, textAt(product, "LongDescription"));
    Reading::assign(detail.mrp, Reading::priceTextAt(product, "MRP"));
    Reading::assign(detail.producttitle, textAt(product, "Title"));
    Reading::assign(detail.shortdescription, textAt(product, "ShortDescription"));
    Reading::assign(detail.smallimage, textAt(product, "SmallImage"));
    Reading::assign(detail.webprice, Reading::priceTextAt(product, "WebPrice"));
    Reading::assign(detail.price, Reading::priceTextAt(product, "Price"));
    Reading::assign(detail.discount, Reading::priceTextAt(product, "Discount"));
    Reading::assign(detail.attributes, listAsReceived(product, "Attributes"));
    Reading::assign(detail.variantProducts, objectAsReceived(product, "VariantProducts"));
    Reading::assign(detail.sku, textAt(product, "Sku"));
    Reading::assign(detail.tags, textAt(product, "Tags"));
    Reading::assign(detail.attributeCount, wholeAt(product, "AttributeCount"));
    Reading::assign(detail.variantProperties, listAsReceived(product, "VariantProperties"));
    Reading::assign(detail.multipleImages, listAsReceived(product, "MultipleImages"));
    Reading::assign(detail.varients, objectAsReceived(product, "Variants"));
    Reading::assign(detail.productType, textAt(product, "ProductType"));
}

Ref<BundleProductItemBO> bundleItem(const Json& element, const std::string& productInventory) {
    auto item = std::make_shared<BundleProductItemBO>();
    Reading::assign(item->bundleitemid, wholeTextAt(element, "bundleitemid"));
    Reading::assign(item->title, textFormAt(element, "Title"));
    Reading::assign(item->minquantity, wholeTextAt(element, "minquantity"));
    Reading::assign(item->overriddenprice, Reading::shortPriceTextAt(element, "overriddenprice"));
    Reading::assign(item->isincludedinbundleprice, boolAt(element, "isincludedinbundleprice"));
    Reading::assign(item->position, wholeTextAt(element, "position"));
    Reading::assign(item->mrp, Reading::priceTextAt(element, "MRP"));
    Reading::assign(item->webprice, Reading::priceTextAt(element, "WebPrice"));
    // An item shows the product's stock, whatever its own "Inventory" holds.
    if (platform::hasMember(element, "Inventory")) item->inventory = productInventory;
    Reading::assign(item->largeimage, textFormAt(element, "LargeImage"));
    Reading::assign(item->smallimage, textFormAt(element, "SmallImage"));
    Reading::assign(item->description1, textFormAt(element, "Description"));
    Reading::assign(item->isdefault, boolAt(element, "IsDefault"));
    Reading::assign(item->productid, wholeTextAt(element, "ProductID"));
    Reading::assign(item->variantproductid, wholeTextAt(element, "variantproductid"));
    Reading::assign(item->isuserdefinedqty, boolAt(element, "isuserdefinedqty"));
    return item;
}

constexpr std::size_t kItemsShownOpen = 5;

Ref<BundleGroupBO> bundleGroup(const Json& element, const Json& product, const std::string& productInventory) {
    auto group = std::make_shared<BundleGroupBO>();
    Reading::assign(group->bundlegroupid, wholeTextAt(element, "bundlegroupid"));
    Reading::assign(group->title, textFormAt(element, "title"));
    Reading::assign(group->isrequired, boolAt(element, "isrequired"));
    Reading::assign(group->isprimarygroup, boolAt(element, "isprimarygroup"));
    Reading::assign(group->position, wholeTextAt(element, "position"));
    Reading::assign(group->minquantity, wholeTextAt(element, "minquantity"));
    Reading::assign(group->ismultiselect, boolAt(element, "ismultiselect"));
    Reading::assign(group->inputtype, textFormAt(element, "inputtype"));
    if (const Json* items = listOfObjectsAt(element, "items")) {
        for (const Json& item : *items) group->arrItems.push_back(bundleItem(item, productInventory));
    }
    group->isOpened = group->arrItems.size() < kItemsShownOpen;
    Reading::assign(group->h2CategoryName, textAt(product, "H2CategoryName"));
    Reading::assign(group->Inventory, wholeAt(product, "Inventory"));
    return group;
}

void readBundleGroups(const Json& product, ProductDetailBO& detail) {
    // The product's stock as text: "0" unless the product says otherwise.
    const std::string productInventory = wholeTextAt(product, "Inventory").value_or("0");
    const Json* groups = listOfObjectsAt(product, "BundleGroups");
    if (groups == nullptr) return;
    for (const Json& element : *groups) detail.BundleGroups.push_back(bundleGroup(element, product, productInventory));
}

// ---- reviews ----

Ref<ReviewBO> review(const Json& element) {
    auto entry = std::make_shared<ReviewBO>();
    Reading::assign(entry->UserId, textAt(element, "UserId"));
    Reading::assign(entry->UserName, textAt(element, "UserName"));
    Reading::assign(entry->ProductTitle, textAt(element, "ProductTitle"));
    Reading::assign(entry->ReviewTitle, textAt(element, "ReviewTitle"));
    Reading::assign(entry->ReviewDescription, textAt(element, "ReviewDescription"));
    Reading::assign(entry->CreatedDateTime, textAt(element, "CreatedDateTime"));
    Reading::assign(entry->Rating, wholeAt(element, "Rating"));
    Reading::assign(entry->IsGoLive, textAt(element, "IsGoLive"));
    return entry;
}

}  // namespace

void Product::getProductReview(const std::string& ProductId, Callback<std::vector<Ref<ReviewBO>>> successMessage,
                               Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    const auto url = session.DEVELOPER_API() + "/Product/GetReviews/" + session.MERCHANT_ID() + "/" + pathSegment(ProductId);
    Reading::sendGet(rawValue(ParsingConstant::getReview), url,
                     [successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                         bool ok, const std::optional<Json>& reply) {
                         if (!ok || !reply) return failureMessage(SERVER_ERROR);
                         auto outcome = mapReviewReply(*reply);
                         if (auto* reviews = std::get_if<std::vector<Ref<ReviewBO>>>(&outcome)) {
                             return successMessage(std::move(*reviews));
                         }
                         failureMessage(std::move(std::get<std::string>(outcome)));
                     });
}

void Product::getProductDetail(const std::string& productid, Callback<Ref<ProductDetailBO>> successMessage,
                               Callback<std::string> failureMessage) {
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"outputformat", "object"},
        {"productid", productid},
        {"hsid", "0"},
    };
    Reading::sendGet(rawValue(ParsingConstant::getProductDetail), Reading::frontApiUrl("Products/", query),
                     [successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                         bool ok, const std::optional<Json>& reply) {
                         if (!ok || !reply) return failureMessage(SERVER_ERROR);
                         auto outcome = mapProductDetailReply(*reply);
                         if (auto* detail = std::get_if<Ref<ProductDetailBO>>(&outcome)) {
                             return successMessage(std::move(*detail));
                         }
                         failureMessage(std::move(std::get<std::string>(outcome)));
                     });
}

void Product::getAllProducts(const Ref<CategoryBO>& /*catBO*/, std::int64_t /*from*/, const std::string& /*brandId*/,
                             const std::string& /*tag*/, std::int64_t /*to*/, Callback<Ref<ProductsBO>> /*successMessage*/,
                             Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::submitReviewWithProductid(const std::string& /*productId*/, std::int64_t /*rating*/,
                                        const std::string& /*strTitle*/, const std::string& /*strMessage*/,
                                        Callback<std::string> /*successMessage*/, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::compareCategories(const std::vector<std::int64_t>& /*arrProductIds*/,
                                Callback<Ref<ProductsBO>> /*successMessage*/, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::getRelatedProductsOrSimilarForProductWithID(const std::string& /*productID*/,
                                                          const std::string& /*withTag*/,
                                                          Callback<Ref<ProductsBO>> /*successMessage*/,
                                                          Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

std::variant<Ref<ProductDetailBO>, std::string> Product::mapProductDetailReply(const Json& reply) {
    // The message is tested before the code: a refusal keeps the server's words.
    auto message = textAt(reply, "Message");
    if (!message) return SERVER_ERROR;
    if (!messageSaysSuccess(platform::asciiLowercase(*message))) return std::move(*message);
    const auto code = textAt(reply, "MessageCode");
    if (!code) return SERVER_ERROR;
    if (!Reading::codeIs(*code, 200)) return std::move(*message);

    auto detail = std::make_shared<ProductDetailBO>();
    const Json* product = platform::member(reply, "Product");
    if (product == nullptr) return detail;
    readProductFields(*product, *detail);
    readBundleGroups(*product, *detail);
    return detail;
}

std::variant<std::vector<Ref<ReviewBO>>, std::string> Product::mapReviewReply(const Json& reply) {
    const auto code = textAt(reply, "messagecode");
    if (!code || !Reading::codeIs(*code, 1004)) {
        auto message = textAt(reply, "Message");
        return message ? std::move(*message) : SERVER_ERROR;
    }
    std::vector<Ref<ReviewBO>> reviews;
    if (const Json* list = listOfObjectsAt(reply, "Reviews")) {
        for (const Json& element : *list) {
            // Only a review whose publication state is given is shown.
            if (textAt(element, "IsGoLive")) reviews.push_back(review(element));
        }
    }
    return reviews;
}

}  // namespace vantorell
