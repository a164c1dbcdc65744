/*
 * Builds the product service requests (detail, reviews, category lists, related products,
 * comparison and review posting) and turns the server's JSON replies into business objects. The
 * GET methods build a URL from the session or from a query through CatalogueReading, then hand
 * sendGet a completion made from one of the static map*Reply functions. Each of those returns
 * either the built object for the success callback or a text for the failure callback. The helpers
 * in the anonymous namespace each read one JSON element into a fresh shared object, and
 * readProductFields and readBundleGroups fill one ProductDetailBO in turn. Review posting instead
 * sends a POST through an HttpRequest, and mapSubmitReviewReply decides whether it succeeded.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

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
    // When objectAt finds nothing, the result is empty; otherwise the JSON value is copied into
    // the optional, so it outlives the reply it came from.
    const Json* value = platform::objectAt(object, key);
    if (value == nullptr) return std::nullopt;
    return *value;
}

// Copies the product-level fields into detail. Prices go through moneyTextAt, identifiers through
// wholeTextAt, and Attributes, VariantProperties and MultipleImages are kept as raw lists.
// VariantProducts and Variants are kept as raw objects.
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
    Reading::assign(detail.mrp, moneyTextAt(product, "MRP"));
    Reading::assign(detail.producttitle, textAt(product, "Title"));
    Reading::assign(detail.shortdescription, textAt(product, "ShortDescription"));
    Reading::assign(detail.smallimage, textAt(product, "SmallImage"));
    Reading::assign(detail.webprice, moneyTextAt(product, "WebPrice"));
    Reading::assign(detail.price, moneyTextAt(product, "Price"));
    Reading::assign(detail.discount, moneyTextAt(product, "Discount"));
    Reading::assign(detail.attributes, Reading::listAsReceived(product, "Attributes"));
    Reading::assign(detail.variantProducts, objectAsReceived(product, "VariantProducts"));
    Reading::assign(detail.sku, textAt(product, "Sku"));
    Reading::assign(detail.tags, textAt(product, "Tags"));
    Reading::assign(detail.attributeCount, wholeAt(product, "AttributeCount"));
    Reading::assign(detail.variantProperties, Reading::listAsReceived(product, "VariantProperties"));
    Reading::assign(detail.multipleImages, Reading::listAsReceived(product, "MultipleImages"));
    Reading::assign(detail.varients, objectAsReceived(product, "Variants"));
    Reading::assign(detail.productType, textAt(product, "ProductType"));
}

// productInventory comes from readBundleGroups, so every item of every group carries the same
// stock text.
Ref<BundleProductItemBO> bundleItem(const Json& element, const std::string& productInventory) {
    auto item = std::make_shared<BundleProductItemBO>();
    Reading::assign(item->bundleitemid, wholeTextAt(element, "bundleitemid"));
    Reading::assign(item->title, textFormAt(element, "Title"));
    Reading::assign(item->minquantity, wholeTextAt(element, "minquantity"));
    Reading::assign(item->overriddenprice, Reading::shortPriceTextAt(element, "overriddenprice"));
    Reading::assign(item->isincludedinbundleprice, boolAt(element, "isincludedinbundleprice"));
    Reading::assign(item->position, wholeTextAt(element, "position"));
    Reading::assign(item->mrp, moneyTextAt(element, "MRP"));
    Reading::assign(item->webprice, moneyTextAt(element, "WebPrice"));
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

// Groups holding fewer items than this start opened, and larger ones start closed.
constexpr std::size_t kItemsShownOpen = 5;

// Builds one group from a BundleGroups element. The group also copies two values from the
// enclosing product, which is why product is passed alongside element.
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
    group->arrItems =
        Reading::recordsAt(element, "items", [&](const Json& item) { return bundleItem(item, productInventory); });
    // For example, 4 items give isOpened true, and 5 or 6 items give false.
    group->isOpened = group->arrItems.size() < kItemsShownOpen;
    Reading::assign(group->h2CategoryName, textAt(product, "H2CategoryName"));
    // The group holds the product's stock as a whole number, while its items hold the same stock
    // as text.
    Reading::assign(group->Inventory, wholeAt(product, "Inventory"));
    return group;
}

// Reads the bundle groups after readProductFields has filled the rest of detail. Both functions
// read the same product element.
void readBundleGroups(const Json& product, ProductDetailBO& detail) {
    // The product's stock as text: "0" unless the product says otherwise.
    const std::string productInventory = wholeTextAt(product, "Inventory").value_or("0");
    // product and productInventory are captured by reference. The lambda only turns each element
    // into a group.
    detail.BundleGroups = Reading::recordsAt(product, "BundleGroups", [&](const Json& element) {
        return bundleGroup(element, product, productInventory);
    });
}

// ---- reviews ----

Ref<ReviewBO> review(const Json& element) {
    // Every field is read as text, except Rating, which is read as a whole number.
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

// ---- product lists and comparison ----

Ref<ProductListBO> categoryProduct(const Json& element) {
    // Starts from the common fields read by listedProduct, then adds the third-level category and
    // the variant and image lists kept as raw JSON.
    auto product = Reading::listedProduct(element);
    Reading::assign(product->HcatName3, textAt(element, "H3CategoryName"));
    Reading::assign(product->cat3, textAt(element, "Hierarchy3CategoryID"));
    Reading::assign(product->variantProducts, Reading::listAsReceived(element, "VariantProducts"));
    Reading::assign(product->variantProperties, Reading::listAsReceived(element, "VariantProperties"));
    Reading::assign(product->multipleImages, Reading::listAsReceived(element, "MultipleImages"));
    return product;
}

// One name, value and group triple per entry of a compared product's Attributes list.
Ref<CompareAttribBO> compareAttribute(const Json& element) {
    auto attribute = std::make_shared<CompareAttribBO>();
    Reading::assign(attribute->Name, textAt(element, "Name"));
    Reading::assign(attribute->Value, textAt(element, "Value"));
    Reading::assign(attribute->Group, textAt(element, "Group"));
    return attribute;
}

// Builds the product from scratch instead of through listedProduct. The identifier comes from
// "ID", and the Attributes list becomes CompareAttribBO records instead of a raw list.
Ref<ProductListBO> comparedProduct(const Json& element) {
    auto product = std::make_shared<ProductListBO>();
    Reading::assign(product->storeid, wholeTextAt(element, "StoreID"));
    Reading::assign(product->productid, wholeTextAt(element, "ID"));
    Reading::assign(product->shortdescription, textAt(element, "ShortDescription"));
    Reading::assign(product->brand, textAt(element, "Brand"));
    Reading::assign(product->brandid, textAt(element, "BrandID"));
    Reading::assign(product->producttitle, textAt(element, "Title"));
    Reading::assign(product->smallimage, textAt(element, "SmallImage"));
    Reading::assign(product->webprice, moneyTextAt(element, "WebPrice"));
    Reading::assign(product->mrp, moneyTextAt(element, "MRP"));
    Reading::assign(product->tagID, textAt(element, "TagID"));
    Reading::assign(product->volumetricPricing, Reading::listAsReceived(element, "VolumetricPricing"));
    Reading::assign(product->variantproperty, textAt(element, "VariantProperty"));
    Reading::assign(product->cat1, textAt(element, "Hierarchy1CategoryID"));
    Reading::assign(product->cat2, textAt(element, "Hierarchy2CategoryID"));
    Reading::assign(product->cat3, textAt(element, "Hierarchy3CategoryID"));
    Reading::assign(product->inventory, wholeAt(element, "Inventory"));
    product->compareAttribs = Reading::recordsAt(element, "Attributes", compareAttribute);
    return product;
}

// A comma goes before every id except the first: {12, 7, 30} gives "12,7,30", {5} gives "5" and an
// empty vector gives an empty string.
std::string decimalList(const std::vector<std::int64_t>& ids) {
    std::string list;
    for (const auto id : ids) {
        if (!list.empty()) list += ',';
        list += platform::formatInteger(id);
    }
    return list;
}

// Name of the configuration row that supplies the IsGoLive value of a posted review.
constexpr const char* kGoLiveProperty = "product_reivew_isgolive";

}  // namespace

void Product::getProductReview(const std::string& ProductId, Callback<std::vector<Ref<ReviewBO>>> successMessage,
                               Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    // For example, this gives DEVELOPER_API + "/Product/GetReviews/" + merchant id + "/" + the
    // product id. The product id passes through pathSegment before it is joined.
    const auto url = session.DEVELOPER_API() + "/Product/GetReviews/" + session.MERCHANT_ID() + "/" + pathSegment(ProductId);
    // mapReviewReply decides between the success callback, which gets the review vector, and the
    // failure callback, which gets a text.
    Reading::sendGet(rawValue(ParsingConstant::getReview), url,
                     Reading::completion<std::vector<Ref<ReviewBO>>>(mapReviewReply, std::move(successMessage),
                                                                     std::move(failureMessage)));
}

void Product::getProductDetail(const std::string& productid, Callback<Ref<ProductDetailBO>> successMessage,
                               Callback<std::string> failureMessage) {
    // hsid is always "0" here, and outputformat asks for the object form that
    // mapProductDetailReply reads.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"outputformat", "object"},
        {"productid", productid},
        {"hsid", "0"},
    };
    Reading::sendGet(rawValue(ParsingConstant::getProductDetail), Reading::frontApiUrl("Products/", query),
                     Reading::completion<Ref<ProductDetailBO>>(mapProductDetailReply, std::move(successMessage),
                                                               std::move(failureMessage)));
}

void Product::getAllProducts(const Ref<CategoryBO>& catBO, std::int64_t from, const std::string& brandId,
                             const std::string& tag, std::int64_t to, Callback<Ref<ProductsBO>> successMessage,
                             Callback<std::string> failureMessage) {
    // A null catBO is allowed: the four category levels then come from a default-constructed
    // CategoryBO.
    const CategoryBO category = catBO ? *catBO : CategoryBO{};
    // from and to are sent as decimal text, and the sort order comes from the session's selected
    // order sequence.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"tagid", tag},
        {"orderseq", FrameworkSession::sharedQZSession().order_seq_selected()},
        {"brandid", brandId},
        {"outputformat", "object"},
        {"to", platform::formatInteger(to)},
        {"from", platform::formatInteger(from)},
        {"h1cat", category.level1_Id},
        {"h2cat", category.level2_Id},
        {"h3cat", category.level3_Id},
        {"h4cat", category.level4_Id},
    };
    // The same list mapping serves this request and the related-products request.
    Reading::sendGet(rawValue(ParsingConstant::getallCategory), Reading::frontApiUrl("Products/", query),
                     Reading::completion<Ref<ProductsBO>>(mapProductListReply, std::move(successMessage), std::move(failureMessage)));
}

void Product::submitReviewWithProductid(const std::string& productId, std::int64_t rating, const std::string& strTitle,
                                        const std::string& strMessage, Callback<std::string> successMessage,
                                        Callback<std::string> failureMessage) {
    // The review is posted in the customer's name: without one, nothing is sent.
    const auto userId = VantorellUserDefaults::getUserId();
    const auto row = data_layer->getConfigurationWithName(kGoLiveProperty);
    // A missing row, or a row without a value, makes the review go out with "False".
    const auto goLive = row && row->propertyValue ? *row->propertyValue : std::string("False");
    // The input is built before the checks, but both checks return before any request object
    // exists.
    auto inputData = reviewInputData(rating, strTitle, strMessage, goLive);
    if (userId.empty()) return failWithoutSending("submitReviewWithProductid", kNoUserId, std::move(failureMessage));
    // inputData is empty when jsonText rejects the title, the message or the go-live value.
    if (!inputData) {
        return failWithoutSending("submitReviewWithProductid", "the title or the message is not UTF-8 text",
                                  std::move(failureMessage));
    }

    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::submitReview);
    request->MethodNamee = "POST";
    // The user id and the product id each pass through pathSegment before they are joined into the
    // path.
    request->_serviceURL = session.DEVELOPER_API() + "/Product/AddReview/" + session.MERCHANT_ID() + "/" +
                           pathSegment(userId) + "/" + pathSegment(productId);
    // InputData carries the form-encoded review JSON from reviewInputData.
    request->params = {{"InputFormat", std::string("application/xml")},
                       {"MerchantId", session.MERCHANT_ID()},
                       {"InputData", std::move(*inputData)}};
    // Both callbacks are moved into the lambda so that they stay alive until the reply arrives.
    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        // A failed call or a missing body reports SERVER_ERROR and leaves the login date
        // unchanged.
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        // Any answer of the server shows that the session is alive.
        VantorellUserDefaults::setLoginDate(platform::Clock::now());
        // mapSubmitReviewReply returns a text only on failure, and its empty result means success.
        if (auto failure = mapSubmitReviewReply(*reply)) return failureMessage(std::move(*failure));
        successMessage("success");
    });
}

void Product::compareCategories(const std::vector<std::int64_t>& arrProductIds, Callback<Ref<ProductsBO>> successMessage,
                                Callback<std::string> failureMessage) {
    // For example, ids {3, 9} are sent as productids=3,9.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"productids", decimalList(arrProductIds)},
    };
    Reading::sendGet(rawValue(ParsingConstant::getCompare), Reading::frontApiUrl("Products/Compare/", query),
                     Reading::completion<Ref<ProductsBO>>(mapCompareReply, std::move(successMessage), std::move(failureMessage)));
}

void Product::getRelatedProductsOrSimilarForProductWithID(const std::string& productID, const std::string& withTag,
                                                          Callback<Ref<ProductsBO>> successMessage,
                                                          Callback<std::string> failureMessage) {
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"productid", productID},
        {"hsid", "0"},
    };
    Reading::sendGet(rawValue(ParsingConstant::getRelatedProducts),
                     Reading::frontApiUrl("Products/" + pathSegment(withTag) + "/", query),
                     Reading::completion<Ref<ProductsBO>>(mapProductListReply, std::move(successMessage), std::move(failureMessage)));
}

// The checks run in this order: a missing Message gives SERVER_ERROR, a message that is not a
// success returns the message itself, a missing MessageCode gives SERVER_ERROR, and a code other
// than 200 returns the message.
std::variant<Ref<ProductDetailBO>, std::string> Product::mapProductDetailReply(const Json& reply) {
    // The message is tested before the code: a refusal keeps the server's words.
    auto message = textAt(reply, "Message");
    if (!message) return SERVER_ERROR;
    // Lowercasing first makes the success test ignore the message's case.
    if (!messageSaysSuccess(platform::asciiLowercase(*message))) return std::move(*message);
    const auto code = textAt(reply, "MessageCode");
    if (!code) return SERVER_ERROR;
    if (!Reading::codeIs(*code, 200)) return std::move(*message);

    auto detail = std::make_shared<ProductDetailBO>();
    const Json* product = platform::member(reply, "Product");
    // A successful reply without a "Product" member still succeeds, with an empty detail object.
    if (product == nullptr) return detail;
    readProductFields(*product, *detail);
    readBundleGroups(*product, *detail);
    return detail;
}

std::variant<std::vector<Ref<ReviewBO>>, std::string> Product::mapReviewReply(const Json& reply) {
    // This reply uses the lowercase key "messagecode" and counts 1004 as success, unlike the 200
    // tested by the other list replies.
    const auto code = textAt(reply, "messagecode");
    if (!code || !Reading::codeIs(*code, 1004)) {
        auto message = textAt(reply, "Message");
        // Any failure, including a missing code, returns the server's Message when there is one
        // and SERVER_ERROR otherwise.
        return message ? std::move(*message) : SERVER_ERROR;
    }
    std::vector<Ref<ReviewBO>> reviews;
    // A reply without a Reviews list still succeeds, with an empty vector.
    if (const Json* list = listOfObjectsAt(reply, "Reviews")) {
        for (const Json& element : *list) {
            // Only a review whose publication state is given is shown.
            if (textAt(element, "IsGoLive")) reviews.push_back(review(element));
        }
    }
    return reviews;
}

std::variant<Ref<ProductsBO>, std::string> Product::mapProductListReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    // An empty reading gives SERVER_ERROR before the code is looked at.
    if (!reading) return SERVER_ERROR;
    if (!Reading::codeIs(reading->code, 200)) return Reading::messageOrServerError(std::move(reading->message));
    // productPage builds the page, and categoryProduct reads each listed product.
    return Reading::productPage(reply, categoryProduct);
}

std::variant<Ref<ProductsBO>, std::string> Product::mapCompareReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    if (!reading) return SERVER_ERROR;
    const Json* products = listOfObjectsAt(reply, "Products");
    // Nothing to compare is no comparison, whatever made the list unusable.
    if (!Reading::codeIs(reading->code, 200) || products == nullptr || products->empty()) {
        return Reading::messageOrServerError(std::move(reading->message));
    }
    auto page = std::make_shared<ProductsBO>();
    // productCount is set only when TotalRecords is present, and then from its integer parse.
    if (auto total = textAt(reply, "TotalRecords")) Reading::assign(page->productCount, platform::parseInteger<std::int64_t>(*total));
    Reading::assign(page->maxprice, textAt(reply, "MaxPrice"));
    Reading::assign(page->minprice, textAt(reply, "MinPrice"));
    // The list is already known to be non-empty here, and each element becomes a comparedProduct.
    page->arrProductlist = Reading::recordsOf(*products, comparedProduct);
    return page;
}

std::optional<std::string> Product::reviewInputData(std::int64_t rating, const std::string& strTitle,
                                                    const std::string& strMessage, const std::string& goLive) {
    // Special characters are converted before jsonText, and the result of jsonText is inserted as
    // a whole JSON value.
    const auto title = jsonText(convertSpecialCharactersFromStringForAddress(strTitle));
    const auto message = jsonText(convertSpecialCharactersFromStringForAddress(strMessage));
    const auto live = jsonText(goLive);
    if (!title || !message || !live) return std::nullopt;
    // Rating is the one value quoted by hand: a rating of 4 gives
    // {"Review":{"Rating":"4","Title":...,"Message":...,"IsGoLive":...}}.
    const std::string review = R"({"Review":{"Rating":")" + platform::formatInteger(rating) + R"(","Title":)" + *title +
                               R"(,"Message":)" + *message + R"(,"IsGoLive":)" + *live + "}}";
    // formValue encodes the whole JSON text so that it can travel as the InputData form parameter.
    return formValue(review);
}

// An empty result means success. That needs messageCode 1004 and a Message of exactly "Success";
// no lowercasing is done here, unlike the detail reply.
std::optional<std::string> Product::mapSubmitReviewReply(const Json& reply) {
    auto code = textAt(reply, "messageCode");
    auto message = textAt(reply, "Message");
    // A reply missing either the code or the message is reported as SERVER_ERROR.
    if (!code || !message) return SERVER_ERROR;
    if (Reading::codeIs(*code, 1004) && *message == "Success") return std::nullopt;
    // Any other pair reports the server's message, falling back to SERVER_ERROR through
    // messageOrServerError.
    return Reading::messageOrServerError(std::move(*message));
}

}  // namespace vantorell
