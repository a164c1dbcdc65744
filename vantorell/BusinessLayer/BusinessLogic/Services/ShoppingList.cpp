#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingListOperations.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

void readText(const Json& element, std::string_view key, std::string& field) {
    if (auto text = platform::textAt(element, key)) field = std::move(*text);
}

/// A number's own text: integers as digits, fractions as they stand ("12.5").
void readNumberText(const Json& element, std::string_view key, std::string& field) {
    const auto* value = platform::member(element, key);
    if (value && platform::asNumber(*value)) field = platform::textForm(*value);
}

/// Prices keep their cents: two-decimal money text, never the whole part alone.
void readPrice(const Json& element, std::string_view key, std::string& field) {
    const auto amount = platform::numberAt(element, key);
    if (amount && std::isfinite(*amount)) field = platform::formatMoney(*amount);
}

Ref<ProductListBO> listedProduct(const Json& element) {
    auto product = std::make_shared<ProductListBO>();
    readNumberText(element, "StoreID", product->storeid);
    readNumberText(element, "ID", product->productid);
    readText(element, "VariantProductID", product->variantProductId);
    readText(element, "Sku", product->sku);
    readText(element, "ShortDescription", product->shortdescription);
    readText(element, "Brand", product->brand);
    readPrice(element, "WebPrice", product->webprice);
    readPrice(element, "MRP", product->mrp);
    if (auto inventory = platform::wholeAt(element, "Inventory")) product->inventory = *inventory;
    readText(element, "Title", product->producttitle);
    readText(element, "SmallImage", product->smallimage);
    readText(element, "VariantProperty", product->variantproperty);
    readText(element, "VariantValue", product->variantvalue);
    readText(element, "Hierarchy1CategoryID", product->cat1);
    readText(element, "Hierarchy2CategoryID", product->cat2);
    readText(element, "Hierarchy3CategoryID", product->cat3);
    readText(element, "H1CategoryName", product->HcatName1);
    readText(element, "H2CategoryName", product->HcatName2);
    readText(element, "H3CategoryName", product->HcatName3);
    return product;
}

}  // namespace

void ShoppingList::getShoppingListFromFrontAPI(const std::string& /*listType*/, bool defaultShoppingList,
                                               const std::string& uri, Callback<Ref<ProductsBO>> successMessage,
                                               Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending(std::move(failureMessage));
    // The server answers for a missing store itself, so the pair goes out empty.
    const auto storeId = VantorellUserDefaults::getStoreId().value_or("");
    const TextPairs query = {
        {"storeid", queryValue(storeId)},
        {"defaultShoppingList", defaultShoppingList ? "true" : "false"},
        {"uri", queryValue(uri)},
        {"userId", queryValue(userId)},
    };

    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::getShoppingListItems);
    request->_serviceURL =
        session.FRONT_API() + "ShoppingList/Items/" + session.MERCHANT_ID() + "?" + convertDictionaryToString(query);
    request->MethodNamee = "GET";

    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        auto outcome = mapShoppingListItemsReply(*reply);
        if (auto* message = std::get_if<std::string>(&outcome)) return failureMessage(std::move(*message));
        successMessage(std::get<Ref<ProductsBO>>(std::move(outcome)));
    });
}

ShoppingList::ItemsOutcome ShoppingList::mapShoppingListItemsReply(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    const auto message = platform::textAt(reply, "Message");
    if (!code || !message) return SERVER_ERROR;
    const bool success = platform::parseInteger<std::int64_t>(*code) == 200 &&
                         messageSaysSuccess(platform::asciiLowercase(*message), "success");
    if (!success) return message->empty() ? SERVER_ERROR : *message;

    auto products = std::make_shared<ProductsBO>();
    if (auto total = platform::wholeAt(reply, "TotalRecords")) products->productCount = *total;
    if (const auto* listed = platform::listOfObjectsAt(reply, "Products")) {
        for (const auto& element : *listed) products->arrProductlist.push_back(listedProduct(element));
    }
    return products;
}

// The list operations hand their arguments on unchanged; creation also hands on the service's
// delegate slot, so that the delegate set when the reply arrives hears of the new list.

void ShoppingList::getGlobalShoppingList(const std::string& shoppinglistId, bool defaultShoppingList,
                                         const std::string& uri,
                                         Callback<std::vector<Ref<ShoppingListBO>>> successMessage,
                                         Callback<std::string> failureMessage) {
    ShoppingListOperations::getGlobalShoppingList(shoppinglistId, defaultShoppingList, uri, std::move(successMessage),
                                                  std::move(failureMessage));
}

void ShoppingList::setShoppingList(const std::string& listName, const std::string& refCode,
                                   Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    ShoppingListOperations::setShoppingList(callBack, listName, refCode, std::move(successMessage),
                                            std::move(failureMessage));
}

void ShoppingList::deleteShoppinglistWithId(const std::string& listId, Callback<std::string> successMessage,
                                            Callback<std::string> failureMessage) {
    ShoppingListOperations::deleteShoppinglistWithId(listId, std::move(successMessage), std::move(failureMessage));
}

void ShoppingList::addProductToShoppingListsOrDeleteProductInShoppingList(
    const std::string& listId, const std::string& withProductId, const std::string& withVariantId,
    const std::string& withQuantity, const std::string& isStatus, bool IsSelected,
    Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    ShoppingListOperations::addProductToShoppingListsOrDeleteProductInShoppingList(
        listId, withProductId, withVariantId, withQuantity, isStatus, IsSelected, std::move(successMessage),
        std::move(failureMessage));
}

void ShoppingList::addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
    const std::vector<Ref<ProductListBO>>& products, const std::string& withShoppingList,
    const std::string& isStatus, Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    ShoppingListOperations::addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
        products, withShoppingList, isStatus, std::move(successMessage), std::move(failureMessage));
}

}  // namespace vantorell
