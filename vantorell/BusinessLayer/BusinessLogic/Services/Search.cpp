/*
 * Builds product search, autocomplete and filter-refinement requests for the front API's Search
 * endpoints, and turns their JSON replies into business objects or error text. Each public method
 * packs its arguments into a query of text pairs, sends a GET through CatalogueReading, and gives
 * the reply to a static mapper that returns either a result or a message. The search and filter
 * mappers first check for a code of 200. The filter mapper then collects filter groups by kind,
 * plus the product list, into one FilterResult keyed by name. Outcomes reach callers through the
 * success or failure callback, and for search also through the delegate listener.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Search.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using platform::listOfObjectsAt;
using platform::textAt;
using platform::textFormAt;
using platform::wholeAt;
using platform::wholeTextAt;
using Reading = CatalogueReading;

// The reply's message code is compared with this value through codeIs in the search, suggestion
// and filter mappers.
constexpr std::int64_t kSuccessCode = 200;

// ---- filter search ----

Ref<FilterDetailBO> filterEntry(const Json& element) {
    // Reads the four fields shared by a single filter value and a group header, so filterGroup can
    // reuse it for the group's own fields.
    auto entry = std::make_shared<FilterDetailBO>();
    Reading::assign(entry->Name, textAt(element, "Name"));
    Reading::assign(entry->filterId, textAt(element, "Id"));
    Reading::assign(entry->ProductCount, wholeAt(element, "ProductCount"));
    Reading::assign(entry->Rank, wholeAt(element, "Rank"));
    return entry;
}

// Converts each element of the group's "Values" array with filterEntry, giving the selectable
// entries under one group.
std::vector<Ref<FilterDetailBO>> filterValues(const Json& group) {
    return Reading::recordsAt(group, "Values", filterEntry);
}

// A price range group carries PriceMin and PriceMax as floats instead of Name, Id, ProductCount
// and Rank, then attaches its values like any other group.
Ref<FilterDetailBO> priceRangeGroup(const Json& element) {
    auto group = std::make_shared<FilterDetailBO>();
    Reading::assign(group->PriceMin, platform::floatAt(element, "PriceMin"));
    Reading::assign(group->PriceMax, platform::floatAt(element, "PriceMax"));
    group->arrValues = filterValues(element);
    return group;
}

// The group gets its header fields from filterEntry, and its child entries are placed in
// arrValues.
Ref<FilterDetailBO> filterGroup(const Json& element) {
    auto group = filterEntry(element);
    group->arrValues = filterValues(element);
    return group;
}

constexpr std::string_view kPriceRange = "PriceRange";
// Sets the order in which group kinds are read from the reply. Each kind also becomes the key of
// its entry in the result.
constexpr std::array<std::string_view, 8> kGroupKinds = {"Variants",   "Brands",      "PriceRange", "Categories",
                                                         "Attributes", "ProductTags", "Groups",     "Sellers"};

void addFilterGroups(const Json& reply, Search::FilterResult& result) {
    // A kind that is absent from the reply, or is not a list of objects, gets no entry at all.
    for (const auto kind : kGroupKinds) {
        const Json* list = listOfObjectsAt(reply, kind);
        if (list == nullptr) continue;
        // Selects the builder by kind. For example, "Brands" with three objects gives three
        // filterGroup records, while "PriceRange" uses priceRangeGroup.
        auto groups = Reading::recordsOf(*list, kind == kPriceRange ? priceRangeGroup : filterGroup);
        // An empty price range has nothing to offer; the other kinds show their empty lists.
        if (kind == kPriceRange && groups.empty()) continue;
        result.emplace(std::string(kind), std::move(groups));
    }
}

// Maps one product of a filter reply. IDs are read as whole numbers turned into text, and the
// other text fields through textFormAt.
Ref<ProductListBO> filteredProduct(const Json& element) {
    auto product = std::make_shared<ProductListBO>();
    Reading::assign(product->storeid, wholeTextAt(element, "StoreID"));
    Reading::assign(product->productid, wholeTextAt(element, "ID"));
    Reading::assign(product->variantproperty, textFormAt(element, "VariantProperty"));
    Reading::assign(product->smallimage, textFormAt(element, "SmallImage"));
    Reading::assign(product->shortdescription, textFormAt(element, "ShortDescription"));
    Reading::assign(product->producttitle, textFormAt(element, "Title"));
    Reading::assign(product->longDescription, textFormAt(element, "LongDescription"));
    Reading::assign(product->largeimage, textFormAt(element, "LargeImage"));
    Reading::assign(product->inventory, wholeAt(element, "Inventory"));
    Reading::assign(product->cat3, textFormAt(element, "Hierarchy3CategoryID"));
    Reading::assign(product->cat2, textFormAt(element, "Hierarchy2CategoryID"));
    Reading::assign(product->cat1, textFormAt(element, "Hierarchy1CategoryID"));
    Reading::assign(product->deliveryMode, textFormAt(element, "DeliveryMode"));
    Reading::assign(product->brand, textFormAt(element, "Brand"));
    Reading::assign(product->tags, textFormAt(element, "Tags"));
    Reading::assign(product->tagID, textFormAt(element, "TagID"));
    Reading::assign(product->sku, textFormAt(element, "Sku"));
    // Prices keep their cents here as everywhere else in the catalogue.
    Reading::assign(product->mrp, moneyTextAt(element, "MRP"));
    Reading::assign(product->webprice, moneyTextAt(element, "WebPrice"));
    Reading::assign(product->discount, moneyTextAt(element, "Discount"));
    Reading::assign(product->attributeCount, wholeAt(element, "AttributeCount"));
    // These four lists are kept as received and are not converted into records.
    Reading::assign(product->Attributes, Reading::listAsReceived(element, "Attributes"));
    Reading::assign(product->variantProducts, Reading::listAsReceived(element, "VariantProducts"));
    Reading::assign(product->variantProperties, Reading::listAsReceived(element, "VariantProperties"));
    Reading::assign(product->multipleImages, Reading::listAsReceived(element, "MultipleImages"));
    return product;
}

void addProducts(const Json& reply, Search::FilterResult& result) {
    // "Products" is added only when the reply holds a list of objects, and "TotalRecords" only
    // when a whole number can be read, so callers must allow for either key to be missing.
    if (const Json* list = listOfObjectsAt(reply, "Products")) result.emplace("Products", Reading::recordsOf(*list, filteredProduct));
    if (auto total = wholeAt(reply, "TotalRecords")) result.emplace("TotalRecords", *total);
}

}  // namespace

// Sends the text search to Search/Refine/ with the raw filter strings. Unlike getFilterCategories,
// it does not trim them and sends no tagId.
void Search::searchProductsWithText(const std::string& strText, const std::string& categoryId, const std::string& from,
                                    const std::string& brandids, const std::string& limit, bool IsRefine,
                                    const std::string& minprice, const std::string& maxprice,
                                    const std::string& variantpropertyids, const std::string& attributeValueids,
                                    const std::string& supplierids, bool IsExcludeCategories,
                                    const std::string& groupids, Callback<Ref<ProductsBO>> successMessage,
                                    Callback<std::string> failureMessage) {
    // The order sequence is read from the shared session when the call is made, and both booleans
    // are turned into text by Reading::flag.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"query_text", strText},
        {"brandids", brandids},
        {"categoryids", categoryId},
        {"from", from},
        {"limit", limit},
        {"IsRefine", Reading::flag(IsRefine)},
        {"minprice", minprice},
        {"groupids", groupids},
        {"maxprice", maxprice},
        {"variantpropertyids", variantpropertyids},
        {"attributeValueids", attributeValueids},
        {"supplierids", supplierids},
        {"IsExcludeCategories", Reading::flag(IsExcludeCategories)},
        {"orderseq", FrameworkSession::sharedQZSession().order_seq_selected()},
    };
    // The tag is captured so that a parsing failure reported to the listener names the request it
    // came from.
    const auto tag = rawValue(ParsingConstant::getSearch);
    Reading::sendGet(tag, Reading::frontApiUrl("Search/Refine/", query),
                     [tag, delegate = callBack, successMessage = std::move(successMessage),
                      failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
                         // A transport failure, or a reply with no body, ends with SERVER_ERROR
                         // before any parsing.
                         if (!ok || !reply) return failureMessage(SERVER_ERROR);
                         auto outcome = mapSearchReply(*reply);
                         // The mapper yields one of three alternatives: a product page for
                         // success, an UnexpectedMessage, or plain error text.
                         if (auto* page = std::get_if<Ref<ProductsBO>>(&outcome)) return successMessage(std::move(*page));
                         if (auto* unexpected = std::get_if<UnexpectedMessage>(&outcome)) {
                             // The listener is told only if load() yields one. The failure
                             // callback runs either way, with the same message.
                             if (auto listener = delegate->load()) listener->parsingDidFail(unexpected->message, tag);
                             return failureMessage(std::move(unexpected->message));
                         }
                         // The only alternative left here is the plain error string from a non-200
                         // code or an unreadable reply.
                         failureMessage(std::move(std::get<std::string>(outcome)));
                     });
}

// The category id is accepted but not sent. Autocomplete uses Search/Auto/ with the text as
// searchKey.
void Search::autoSearchProductsWithText(const std::string& text, const std::string& /*categoryid*/,
                                        const std::string& limit, bool IsExcludeCategories,
                                        Callback<Json> successMessage, Callback<std::string> failureMessage) {
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"searchKey", text},
        {"limit", limit},
        {"IsExcludeCategories", Reading::flag(IsExcludeCategories)},
    };
    // completion sends either the whole reply JSON or the error text that mapSuggestionsReply
    // returns to the matching callback.
    Reading::sendGet(rawValue(ParsingConstant::getAutoSearch), Reading::frontApiUrl("Search/Auto/", query),
                     Reading::completion<Json>(mapSuggestionsReply, std::move(successMessage), std::move(failureMessage)));
}

void Search::getFilterCategories(const std::string& categoryid, const std::string& from, const std::string& brandids,
                                 const std::string& maxPrice, const std::string& minPrice,
                                 const std::string& queryText, bool isRefine, const std::string& isSeachText,
                                 const std::string& attributeString, const std::string& variantsString,
                                 const std::string& supplierids, const std::string& groupids,
                                 const std::string& /*variantpropertyids*/, const std::string& limit,
                                 bool IsExcludeCategories, Callback<FilterResult> successMessage,
                                 Callback<std::string> failureMessage) {
    using platform::dropLastCharacter;
    // The brand, category, variant and attribute strings have their final character removed, so
    // "12,15," would go out as "12,15". The other parameters are sent unchanged, and isSeachText
    // is sent as tagId.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"query_text", queryText},
        {"brandids", dropLastCharacter(brandids)},
        {"categoryids", dropLastCharacter(categoryid)},
        {"from", from},
        {"limit", limit},
        {"IsRefine", Reading::flag(isRefine)},
        {"minprice", minPrice},
        {"groupids", groupids},
        {"maxprice", maxPrice},
        {"variantpropertyids", dropLastCharacter(variantsString)},
        {"attributeValueids", dropLastCharacter(attributeString)},
        {"supplierids", supplierids},
        {"IsExcludeCategories", Reading::flag(IsExcludeCategories)},
        {"orderseq", FrameworkSession::sharedQZSession().order_seq_selected()},
        {"tagId", isSeachText},
    };
    Reading::sendGet(rawValue(ParsingConstant::getFilterProducts), Reading::frontApiUrl("Search/Refine/", query),
                     Reading::completion<FilterResult>(mapFilterReply, std::move(successMessage), std::move(failureMessage)));
}

// Uses the lowercase "messagecode" and "message" keys. A code of 200 with any message other than
// exactly "success" is flagged as unexpected, so the caller also reports it as a parsing failure.
Search::SearchOutcome Search::mapSearchReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messagecode", "message");
    if (!reading) return SERVER_ERROR;
    if (!Reading::codeIs(reading->code, kSuccessCode)) return Reading::messageOrServerError(std::move(reading->message));
    if (reading->message != "success") return UnexpectedMessage{Reading::messageOrServerError(std::move(reading->message))};
    // On success, each listed product is built with Reading::listedProduct into a ProductsBO page.
    return Reading::productPage(reply, Reading::listedProduct);
}

std::variant<Json, std::string> Search::mapSuggestionsReply(const Json& reply) {
    // A reply with exactly one member is treated as an error body, and its message is returned
    // instead of suggestions.
    if (reply.size() == 1) return messageOrServerError(reply);
    // Suggestion replies use capitalized "MessageCode" and "Message" keys, unlike the other two
    // endpoints.
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    if (!reading) return SERVER_ERROR;
    if (!Reading::codeIs(reading->code, kSuccessCode)) return Reading::messageOrServerError(std::move(reading->message));
    // A success code is still not enough: unless messageSaysSuccess accepts the message, the
    // message itself is returned as the failure.
    if (!messageSaysSuccess(reading->message)) return std::move(reading->message);
    // On success the reply is passed through whole, with no mapping into business objects.
    return reply;
}

std::variant<Search::FilterResult, std::string> Search::mapFilterReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messagecode", "message");
    if (!reading) return SERVER_ERROR;
    // Here a non-200 code returns the server's message directly, without the SERVER_ERROR fallback
    // the other mappers apply through messageOrServerError.
    if (!Reading::codeIs(reading->code, kSuccessCode)) return std::move(reading->message);
    FilterResult result;
    // Filter groups are added first and products second, both into the same result, so a caller
    // reads facets and products from one map.
    addFilterGroups(reply, result);
    addProducts(reply, result);
    return result;
}

}  // namespace vantorell
