/*
 * Carries out the shopping-list requests. Each operation checks its inputs and builds a URL, or a
 * compact JSON document sent as an application/json form value. A pure static mapper then turns
 * the parsed reply into Succeeded or Failed, and that picks the success or the failure callback.
 * The developer API address and merchant id are read from the shared FrameworkSession on each
 * request. Adding and removing items share one POST endpoint built by itemRequest, and the status
 * of each item tells the server which is meant. Reply records are filled through key-to-member
 * tables, so a key that is absent or not text leaves its member at the default.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingListOperations.hpp"

#include <array>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

using namespace customer_reply;

namespace {

// Codes the mappers compare messageCodeOf against. kListSuccessCode serves the list read and the
// already-existing list on create. kSuccessCode serves create and the single and bulk item
// changes. kNotFoundCode is used only by the bulk mapper.
constexpr std::int64_t kListSuccessCode = 200;
constexpr std::int64_t kSuccessCode = 1004;
constexpr std::int64_t kNotFoundCode = 1009;

// Read from the shared session at each call rather than kept, so a changed session reaches the
// next request.
std::string developerApi() { return FrameworkSession::sharedQZSession().DEVELOPER_API(); }
std::string merchantId() { return FrameworkSession::sharedQZSession().MERCHANT_ID(); }

/// The request of the item operations, which share their endpoint.
std::shared_ptr<HttpRequest> itemRequest(const std::string& document) {
    // Tagged addProductToShoppingList whether items are added or removed. The whole document
    // becomes the one application/json form value after BaseBL::formValue.
    auto request = makeRequest(ParsingConstant::addProductToShoppingList, "POST",
                               developerApi() + "/Shoppinglist/Items/Add/" + merchantId());
    request->params = inputForm("application/json", BaseBL::formValue(document));
    return request;
}

/// "messageCode" and "Message" as text, or nullopt when either is missing or not text.
std::optional<std::string> replyMessage(const Json& reply) {
    // Only the presence of messageCode as text is checked here; each mapper reads its value again
    // through messageCodeOf.
    if (!platform::textAt(reply, "messageCode")) return std::nullopt;
    return platform::textAt(reply, "Message");
}

// The plain text fields of a list entry. listFrom copies each key found as text into the member
// its row points at. The 10 in the type must grow with each row added.
constexpr std::array<std::pair<const char*, std::string ShoppingListBO::*>, 10> kListTexts = {{
    {"Name", &ShoppingListBO::listName},
    {"PrivacyLevel", &ShoppingListBO::privacyLevel},
    {"UserID", &ShoppingListBO::userId},
    {"MerchantID", &ShoppingListBO::merchantId},
    {"CreatedDate", &ShoppingListBO::createdDate},
    {"ModifiedDate", &ShoppingListBO::modifiedDate},
    {"AllowUserToAddItems", &ShoppingListBO::allowUserToAddItems},
    {"DisplayinMyAccount", &ShoppingListBO::displayingMyAccount},
    {"CreatedBy", &ShoppingListBO::createdBy},
    {"RefCode", &ShoppingListBO::refCode},
}};

// The plain text fields of an item entry. ID, Inventory and the two prices are missing from it
// because itemFrom reads them in their own forms.
constexpr std::array<std::pair<const char*, std::string ProductListBO::*>, 21> kItemTexts = {{
    {"VariantProductID", &ProductListBO::variantProductId},
    {"ShortDescription", &ProductListBO::shortdescription},
    {"LongDescription", &ProductListBO::longDescription},
    {"Brand", &ProductListBO::brand},
    {"BrandID", &ProductListBO::brandid},
    {"DeliveryMode", &ProductListBO::deliveryMode},
    {"Title", &ProductListBO::producttitle},
    {"SmallImage", &ProductListBO::smallimage},
    {"LargeImage", &ProductListBO::largeimage},
    {"Sku", &ProductListBO::sku},
    {"TagID", &ProductListBO::tagID},
    {"ShoppingList", &ProductListBO::shoppingList},
    {"OfferDescription", &ProductListBO::offerDescription},
    {"VariantProperty", &ProductListBO::variantproperty},
    {"VariantValue", &ProductListBO::variantvalue},
    {"Hierarchy1CategoryID", &ProductListBO::cat1},
    {"Hierarchy2CategoryID", &ProductListBO::cat2},
    {"Hierarchy3CategoryID", &ProductListBO::cat3},
    {"H1CategoryName", &ProductListBO::HcatName1},
    {"H2CategoryName", &ProductListBO::HcatName2},
    {"H3CategoryName", &ProductListBO::HcatName3},
}};

Ref<ProductListBO> itemFrom(const Json& entry) {
    auto item = std::make_shared<ProductListBO>();
    // The ID counts only when it is a JSON number, and it is stored in textForm's text rendering.
    // An ID sent as a string leaves productid at its default.
    if (const auto* id = platform::member(entry, "ID"); id && platform::asNumber(*id)) {
        item->productid = platform::textForm(*id);
    }
    for (const auto& [key, field] : kItemTexts) {
        // Writes through the member pointer, into whichever ProductListBO member the table row
        // names.
        if (auto text = platform::textAt(entry, key)) (*item).*field = std::move(*text);
    }
    // Inventory and the prices are set only when they read successfully; otherwise the defaults
    // stay.
    if (auto inventory = platform::wholeAt(entry, "Inventory")) item->inventory = *inventory;
    if (auto price = moneyTextAt(entry, "WebPrice")) item->webprice = std::move(*price);
    if (auto price = moneyTextAt(entry, "MRP")) item->mrp = std::move(*price);
    return item;
}

Ref<ShoppingListBO> listFrom(const Json& entry) {
    auto list = std::make_shared<ShoppingListBO>();
    // The list id is read through wholeTextAt, unlike an item's ID, which must be a JSON number.
    if (auto id = platform::wholeTextAt(entry, "ID")) list->shopingListId = std::move(*id);
    for (const auto& [key, field] : kListTexts) {
        if (auto text = platform::textAt(entry, key)) (*list).*field = std::move(*text);
    }
    if (auto group = platform::wholeAt(entry, "UserGroupID")) list->userGroupId = *group;
    // Items keep the server's order. A missing Items member gives a list with no items rather than
    // a failure.
    if (const auto* items = platform::listOfObjectsAt(entry, "Items")) {
        for (const auto& item : *items) list->items.push_back(itemFrom(item));
    }
    return list;
}

Json itemObject(const std::string& listId, const std::string& productId, const std::string& variantId,
                const std::string& quantity, const std::string& status, bool isSelected) {
    // Every value goes out as a JSON string, IsSelected included: true gives "IsSelected": "true",
    // not the JSON boolean.
    Json item = Json::object();
    item["ShoppingListId"] = listId;
    item["ProductId"] = productId;
    item["VarProductId"] = variantId;
    item["Quantity"] = quantity;
    item["IsSelected"] = isSelected ? "true" : "false";
    item["Status"] = status;
    return item;
}

// Wraps the item as {"ShoppingListView": {"UserId": ..., "Item": ...}}. Item is one object for a
// single product and an array for many, on the same endpoint. A nullopt from compactJson reaches
// the caller, which then fails without sending.
std::optional<std::string> itemView(const std::string& userId, Json item) {
    Json view = Json::object();
    view["UserId"] = userId;
    view["Item"] = std::move(item);
    return compactJson(Json{{"ShoppingListView", std::move(view)}});
}

}  // namespace

// ---- operations ----

void ShoppingListOperations::getGlobalShoppingList(const std::string& shoppinglistId, bool defaultShoppingList,
                                                   const std::string& uri,
                                                   Callback<std::vector<Ref<ShoppingListBO>>> successMessage,
                                                   Callback<std::string> failureMessage) {
    // This read also requires the stored user id; when it is empty, the failure callback runs and
    // nothing is sent.
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) {
        return BaseBL::failWithoutSending("getGlobalShoppingList", BaseBL::kNoUserId, std::move(failureMessage));
    }
    // Every value but the flag passes through queryValue before the pairs are joined. A store that
    // was never chosen goes out as an empty storeid.
    const auto query = BaseBL::convertDictionaryToString({
        {"storeid", BaseBL::queryValue(VantorellUserDefaults::getStoreId().value_or(""))},
        {"defaultShoppingList", defaultShoppingList ? "true" : "false"},
        {"shoppinglistId", BaseBL::queryValue(shoppinglistId)},
        {"uri", BaseBL::queryValue(uri)},
        {"userId", BaseBL::queryValue(userId)},
    });
    auto request =
        makeRequest(ParsingConstant::getGlobalShoppingList, "GET",
                    FrameworkSession::sharedQZSession().FRONT_API() + "ShoppingList/" + merchantId() + "?" + query);
    // The mapper's Succeeded or Failed picks which callback sendAndDeliver calls.
    sendAndDeliver(request, &mapGlobalShoppingListReply, std::move(successMessage), std::move(failureMessage));
}

void ShoppingListOperations::setShoppingList(std::shared_ptr<ParserDelegateSlot> callBack, const std::string& listName,
                                             const std::string& refCode, Callback<std::string> successMessage,
                                             Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    // The document is built before the user-id check, but the checks run in this order. So an
    // empty user id is reported as kNoUserId even when the document also failed.
    const auto document = listDocument(userId, listName, refCode);
    if (userId.empty()) {
        return BaseBL::failWithoutSending("setShoppingList", BaseBL::kNoUserId, std::move(failureMessage));
    }
    if (!document) {
        return BaseBL::failWithoutSending("setShoppingList",
                                          "the list name, the reference code or the stored user id is not UTF-8 text",
                                          std::move(failureMessage));
    }
    auto request =
        makeRequest(ParsingConstant::addShoppingList, "POST", developerApi() + "/Shoppinglist/Add/" + merchantId());
    request->params = inputForm("application/json", BaseBL::formValue(*document));

    // The lambda owns the slot and both callbacks, so the reply does not depend on the service
    // object still existing.
    request->doGetSOAPResponse([callBack = std::move(callBack), successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        // A failed transfer or an unparsed reply never reaches the mapper.
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        auto answer = mapCreateListReply(*reply);
        // Once the Failed case has returned, the only case left is read as Succeeded.
        if (auto* failed = std::get_if<Failed<std::string>>(&answer)) return failureMessage(std::move(failed->value));
        auto& creation = std::get<Succeeded<ListCreation>>(answer).value;
        // The delegate is the one set when the reply arrives; a host without one still hears.
        if (const auto delegate = callBack ? callBack->load() : nullptr; delegate && creation.created) {
            delegate->parsingDidFinish(Json(creation.message), rawValue(ParsingConstant::addShoppingList));
        }
        successMessage(std::move(creation.message));
    });
}

void ShoppingListOperations::deleteShoppinglistWithId(const std::string& listId, Callback<std::string> successMessage,
                                                      Callback<std::string> failureMessage) {
    // pathSegmentOf refuses "." and ".."; its result, not listId itself, goes into the URL.
    // Deleting does not need the stored user id.
    const auto listSegment = pathSegmentOf(listId);
    if (!listSegment) {
        return BaseBL::failWithoutSending("deleteShoppinglistWithId", "the list id is \".\" or \"..\"",
                                          std::move(failureMessage));
    }
    // Deletion is a GET on the developer API that names only the merchant and the list.
    auto request = makeRequest(ParsingConstant::deleteShoppingList, "GET",
                               developerApi() + "/ShoppingList/Delete/" + merchantId() + "/" + *listSegment);
    sendAndDeliver(request, &mapDeleteListReply, std::move(successMessage), std::move(failureMessage));
}

void ShoppingListOperations::addProductToShoppingListsOrDeleteProductInShoppingList(
    const std::string& listId, const std::string& withProductId, const std::string& withVariantId,
    const std::string& withQuantity, const std::string& isStatus, bool IsSelected, Callback<std::string> successMessage,
    Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    // As in setShoppingList, the document is built first, but a missing user id is what gets
    // reported when both fail.
    const auto document =
        itemDocument(userId, listId, withProductId, withVariantId, withQuantity, isStatus, IsSelected);
    if (userId.empty()) {
        return BaseBL::failWithoutSending("addProductToShoppingListsOrDeleteProductInShoppingList",
                                          BaseBL::kNoUserId, std::move(failureMessage));
    }
    if (!document) {
        return BaseBL::failWithoutSending("addProductToShoppingListsOrDeleteProductInShoppingList",
                                          "a value of the item or the stored user id is not UTF-8 text",
                                          std::move(failureMessage));
    }
    sendAndDeliver(itemRequest(*document), &mapListItemReply, std::move(successMessage), std::move(failureMessage));
}

void ShoppingListOperations::addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
    const std::vector<Ref<ProductListBO>>& products, const std::string& withShoppingList, const std::string& isStatus,
    Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    // One null product makes the document nullopt. An empty vector still gives a document with an
    // empty Item array, and the request is sent.
    const auto document = itemsDocument(userId, products, withShoppingList, isStatus);
    if (userId.empty()) {
        return BaseBL::failWithoutSending("addAllProductToShoppingListsOrDeleteAllProductInShoppingList",
                                          BaseBL::kNoUserId, std::move(failureMessage));
    }
    if (!document) {
        return BaseBL::failWithoutSending("addAllProductToShoppingListsOrDeleteAllProductInShoppingList",
                                          "a product is null, or a value of the products, the list id or the "
                                          "stored user id is not UTF-8 text",
                                          std::move(failureMessage));
    }
    sendAndDeliver(itemRequest(*document), &mapListItemsReply, std::move(successMessage), std::move(failureMessage));
}

// ---- reply mapping ----

Answer<std::vector<Ref<ShoppingListBO>>> ShoppingListOperations::mapGlobalShoppingListReply(const Json& reply) {
    const auto message = replyMessage(reply);
    if (!message) return Failed<std::string>{BaseBL::SERVER_ERROR};
    // Both must hold: code kListSuccessCode, and a lowercased message that mentions "success". For
    // example, code 200 with "Error" fails and passes "Error" on.
    if (messageCodeOf(reply) != kListSuccessCode ||
        !BaseBL::messageSaysSuccess(platform::asciiLowercase(*message), "success")) {
        return Failed<std::string>{orServerError(*message)};
    }
    std::vector<Ref<ShoppingListBO>> lists;
    // A successful reply without ShoppingLists gives an empty vector, still as a success.
    if (const auto* entries = platform::listOfObjectsAt(reply, "ShoppingLists")) {
        for (const auto& entry : *entries) lists.push_back(listFrom(entry));
    }
    return Succeeded<std::vector<Ref<ShoppingListBO>>>{std::move(lists)};
}

Answer<ShoppingListOperations::ListCreation> ShoppingListOperations::mapCreateListReply(const Json& reply) {
    const auto message = replyMessage(reply);
    if (!message) return Failed<std::string>{BaseBL::SERVER_ERROR};
    const auto code = messageCodeOf(reply);
    // Code kSuccessCode means a new list: the message is passed on with created set to true.
    if (code == kSuccessCode) return Succeeded<ListCreation>{{*message, true}};
    // The existing-list message is compared exactly, letter case included. Code 200 with "already
    // added to list" falls through to failure.
    if (code == kListSuccessCode && *message == "Already Added to List") {
        return Succeeded<ListCreation>{{*message, false}};
    }
    return Failed<std::string>{orServerError(*message)};
}

// No checks of its own: plainMessageAnswer alone decides success or failure and the text.
Answer<std::string> ShoppingListOperations::mapDeleteListReply(const Json& reply) { return plainMessageAnswer(reply); }

Answer<std::string> ShoppingListOperations::mapListItemReply(const Json& reply) {
    const auto message = replyMessage(reply);
    if (!message) return Failed<std::string>{BaseBL::SERVER_ERROR};
    // Needs code kSuccessCode and a lowercased message that mentions "successful". The text passed
    // on is fixed and speaks of adding, even when the status asked for removal.
    if (messageCodeOf(reply) == kSuccessCode &&
        BaseBL::messageSaysSuccess(platform::asciiLowercase(*message), "successful")) {
        return Succeeded<std::string>{"Product added to list successfully"};
    }
    return Failed<std::string>{orServerError(*message)};
}

Answer<std::string> ShoppingListOperations::mapListItemsReply(const Json& reply) {
    const auto message = replyMessage(reply);
    if (!message) return Failed<std::string>{BaseBL::SERVER_ERROR};
    const auto code = messageCodeOf(reply);
    // The message is not checked here. kSuccessCode passes the server's text on as success.
    // kNotFoundCode sends it to failure as is, without orServerError. Any other code goes through
    // orServerError.
    if (code == kSuccessCode) return Succeeded<std::string>{*message};
    if (code == kNotFoundCode) return Failed<std::string>{*message};
    return Failed<std::string>{orServerError(*message)};
}

// ---- request documents ----

std::optional<std::string> ShoppingListOperations::listDocument(const std::string& userId, const std::string& listName,
                                                                const std::string& refCode) {
    Json list = Json::object();
    list["UserId"] = userId;
    // Only the list name goes through convertSpecialCharactersFromStringForAddress; the user id
    // and reference code go in as given.
    list["ShoppingListName"] = BaseBL::convertSpecialCharactersFromStringForAddress(listName);
    list["RefCode"] = refCode;
    // Gives {"ShoppingList": {"UserId", "ShoppingListName", "RefCode"}}, or nullopt from
    // compactJson.
    return compactJson(Json{{"ShoppingList", std::move(list)}});
}

std::optional<std::string> ShoppingListOperations::itemDocument(const std::string& userId, const std::string& listId,
                                                                const std::string& productId,
                                                                const std::string& variantId,
                                                                const std::string& quantity, const std::string& status,
                                                                bool isSelected) {
    // One item object under the shared ShoppingListView wrapper.
    return itemView(userId, itemObject(listId, productId, variantId, quantity, status, isSelected));
}

std::optional<std::string> ShoppingListOperations::itemsDocument(const std::string& userId,
                                                                 const std::vector<Ref<ProductListBO>>& products,
                                                                 const std::string& listId, const std::string& status) {
    Json items = Json::array();
    for (const auto& product : products) {
        // A single null record voids the whole document instead of being skipped.
        if (!product) return std::nullopt;
        // All items share the list id and status, while isSelected comes from each product.
        // Quantity is listQunatity through to_string: 3 gives "3".
        items.push_back(itemObject(listId, product->productid, product->variantProductId,
                                   std::to_string(product->listQunatity), status, product->isSelected));
    }
    return itemView(userId, std::move(items));
}

}  // namespace vantorell
