/*
 * Handles the shopping-list calls of the ShoppingList service. It reads the items of a list itself
 * and hands the other list operations to ShoppingListOperations. For the items read, it first
 * checks for a stored user id. It then sends a front API GET whose query holds the stored store
 * and user. The completion runs mapShoppingListItemsReply on the parsed reply. That reply's code
 * and message decide between failure text and a product page. Each product entry of the page is
 * built by listedProduct.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingListOperations.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

// Builds one product record from one entry of the items reply. Each field is read under its own
// key: the store and product ids through numberTextAt, the two prices through moneyTextAt,
// inventory as a whole number, and the rest as plain text. Each result then goes through
// Reading::assign into the new record. It is handed to Reading::productPage as the way to build
// each product.
Ref<ProductListBO> listedProduct(const Json& element) {
    auto product = std::make_shared<ProductListBO>();
    Reading::assign(product->storeid, Reading::numberTextAt(element, "StoreID"));
    Reading::assign(product->productid, Reading::numberTextAt(element, "ID"));
    Reading::assign(product->variantProductId, textAt(element, "VariantProductID"));
    Reading::assign(product->sku, textAt(element, "Sku"));
    Reading::assign(product->shortdescription, textAt(element, "ShortDescription"));
    Reading::assign(product->brand, textAt(element, "Brand"));
    Reading::assign(product->webprice, moneyTextAt(element, "WebPrice"));
    Reading::assign(product->mrp, moneyTextAt(element, "MRP"));
    Reading::assign(product->inventory, platform::wholeAt(element, "Inventory"));
    Reading::assign(product->producttitle, textAt(element, "Title"));
    Reading::assign(product->smallimage, textAt(element, "SmallImage"));
    Reading::assign(product->variantproperty, textAt(element, "VariantProperty"));
    Reading::assign(product->variantvalue, textAt(element, "VariantValue"));
    Reading::assign(product->cat1, textAt(element, "Hierarchy1CategoryID"));
    Reading::assign(product->cat2, textAt(element, "Hierarchy2CategoryID"));
    Reading::assign(product->cat3, textAt(element, "Hierarchy3CategoryID"));
    Reading::assign(product->HcatName1, textAt(element, "H1CategoryName"));
    Reading::assign(product->HcatName2, textAt(element, "H2CategoryName"));
    Reading::assign(product->HcatName3, textAt(element, "H3CategoryName"));
    return product;
}

}  // namespace

// listType is never read. With no stored user id, the failure callback is called and no request
// goes out. The four query pairs are joined by frontApiUrl under "ShoppingList/Items/", with the
// default flag rendered by Reading::flag.
void ShoppingList::getShoppingListFromFrontAPI(const std::string& /*listType*/, bool defaultShoppingList,
                                               const std::string& uri, Callback<Ref<ProductsBO>> successMessage,
                                               Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending("getShoppingListFromFrontAPI", kNoUserId, std::move(failureMessage));
    // The server answers for a missing store itself, so the pair goes out empty.
    const TextPairs query = {
        {"storeid", Reading::storeId()},
        {"defaultShoppingList", Reading::flag(defaultShoppingList)},
        {"uri", uri},
        {"userId", userId},
    };
    // The request is tagged getShoppingListItems. The completion wraps the static mapper, so its
    // result picks the callback: a Ref<ProductsBO> goes to successMessage and a text goes to
    // failureMessage.
    Reading::sendGet(rawValue(ParsingConstant::getShoppingListItems), Reading::frontApiUrl("ShoppingList/Items/", query),
                     Reading::completion<Ref<ProductsBO>>(mapShoppingListItemsReply, std::move(successMessage),
                                                          std::move(failureMessage)));
}

// Pure, so it can be checked on a parsed reply alone. It returns either the product page or the
// text the failure callback should get.
ShoppingList::ItemsOutcome ShoppingList::mapShoppingListItemsReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    // When no code and message can be read at all, the answer is SERVER_ERROR rather than any
    // server text.
    if (!reading) return SERVER_ERROR;
    // Both checks must pass: the code must be 200, and the message, lowercased first, must satisfy
    // messageSaysSuccess. Code 200 with a message that fails the check, or any other code, sends
    // the message on as a failure.
    if (!Reading::codeIs(reading->code, 200) || !messageSaysSuccess(platform::asciiLowercase(reading->message))) {
        // messageOrServerError picks between the server's own message and SERVER_ERROR for the
        // failure callback.
        return Reading::messageOrServerError(std::move(reading->message));
    }
    // Only a reply that passed both checks has its product page read, with listedProduct building
    // each product.
    return Reading::productPage(reply, listedProduct);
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
    // callBack is the service's own slot, passed as the shared pointer, so the reply reads
    // whichever delegate it holds at that moment.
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
