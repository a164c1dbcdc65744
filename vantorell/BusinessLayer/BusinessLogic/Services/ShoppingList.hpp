#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShoppingListBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The customer's shopping lists on the merchant's services: the items of a list, the lists with
/// their items, creating and deleting a list, and putting products on a list or taking them off.
///
/// Every operation returns at once and calls exactly one of its two callbacks, once, later, on a
/// library thread (never the caller's). The host may destroy the service right after a call.
class ShoppingList : public BaseBL {
public:
    /// A successful items read, or the failure text for the host.
    using ItemsOutcome = std::variant<Ref<ProductsBO>, std::string>;

    /// The products of the customer's shopping list, as the front API lists them for the stored
    /// store and user. `listType` takes part in nothing. successMessage receives one ProductsBO
    /// (its list possibly empty); failureMessage receives the reply's "Message", or SERVER_ERROR
    /// when there is no usable reply or no signed-in user id.
    void getShoppingListFromFrontAPI(const std::string& listType, bool defaultShoppingList, const std::string& uri,
                                     Callback<Ref<ProductsBO>> successMessage, Callback<std::string> failureMessage);

    /// The customer's shopping lists with their items. successMessage receives the lists
    /// (possibly none); failureMessage receives the reply's "Message" or SERVER_ERROR.
    void getGlobalShoppingList(const std::string& shoppinglistId, bool defaultShoppingList, const std::string& uri,
                               Callback<std::vector<Ref<ShoppingListBO>>> successMessage,
                               Callback<std::string> failureMessage);

    /// Creates a named list. A created list is reported to the delegate; a list that exists
    /// already reaches successMessage with the reply's "Message"; failureMessage receives the
    /// reply's "Message" or SERVER_ERROR.
    void setShoppingList(const std::string& listName, const std::string& refCode, Callback<std::string> successMessage,
                         Callback<std::string> failureMessage);

    /// Deletes a list. successMessage receives the reply's "Message"; failureMessage receives the
    /// reply's "Message" or SERVER_ERROR.
    void deleteShoppinglistWithId(const std::string& listId, Callback<std::string> successMessage,
                                  Callback<std::string> failureMessage);

    /// Puts one product on a list or takes it off, as `isStatus` tells the server. Both
    /// callbacks receive text.
    void addProductToShoppingListsOrDeleteProductInShoppingList(const std::string& listId,
                                                                const std::string& withProductId,
                                                                const std::string& withVariantId,
                                                                const std::string& withQuantity,
                                                                const std::string& isStatus, bool IsSelected,
                                                                Callback<std::string> successMessage,
                                                                Callback<std::string> failureMessage);

    /// Puts the products on a list or takes them off, in one request. The records are only read.
    /// Both callbacks receive text.
    void addAllProductToShoppingListsOrDeleteAllProductInShoppingList(const std::vector<Ref<ProductListBO>>& products,
                                                                      const std::string& withShoppingList,
                                                                      const std::string& isStatus,
                                                                      Callback<std::string> successMessage,
                                                                      Callback<std::string> failureMessage);

    /// Maps the parsed items reply: "messageCode" must be the text of 200 and "Message" a text
    /// that mentions success. Reads nothing and writes nothing.
    static ItemsOutcome mapShoppingListItemsReply(const Json& reply);
};

}  // namespace vantorell
