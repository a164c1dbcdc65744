#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/ParserDelegate.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CustomerReply.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShoppingListBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The customer's shopping lists: reading them with their products, creating and deleting a
/// list, and putting products on a list or taking them off. These are the bodies of the
/// ShoppingList service's list operations, which hand their arguments (and, for creation, their
/// delegate slot) on unchanged.
///
/// Every operation returns at once and later calls exactly one of its two callbacks, once, on a
/// library thread. All but the reading of lists need the stored user id, and every operation
/// fails with SERVER_ERROR without sending when it is missing or empty (or when a text that goes
/// into a document is not UTF-8, or a list id is "." or ".."). Nothing is stored.
class ShoppingListOperations {
public:
    /// A created list (the delegate hears of it too), or one that the server already had.
    struct ListCreation {
        std::string message;
        bool created = false;
        bool operator==(const ListCreation&) const = default;
    };

    /// Reads the stored user's lists (of the stored store, "" when none is chosen) from the front
    /// API. successMessage receives the lists with their products, in the server's order;
    /// failureMessage the server's "Message" or SERVER_ERROR.
    static void getGlobalShoppingList(const std::string& shoppinglistId, bool defaultShoppingList,
                                      const std::string& uri, Callback<std::vector<Ref<ShoppingListBO>>> successMessage,
                                      Callback<std::string> failureMessage);

    /// Creates a list. On code 1004 the delegate in `callBack`, when one is set at reply time,
    /// receives the server's "Message" and the tag 1089 through parsingDidFinish, and then
    /// successMessage receives the message as well; a list that exists already ("Already Added
    /// to List") also goes to successMessage. failureMessage receives the server's "Message" or
    /// SERVER_ERROR.
    static void setShoppingList(std::shared_ptr<ParserDelegateSlot> callBack, const std::string& listName,
                                const std::string& refCode, Callback<std::string> successMessage,
                                Callback<std::string> failureMessage);

    /// Deletes a list; the server's "Message" goes to successMessage (code 1004) or
    /// failureMessage (else SERVER_ERROR).
    static void deleteShoppinglistWithId(const std::string& listId, Callback<std::string> successMessage,
                                         Callback<std::string> failureMessage);

    /// Puts one product on a list or takes it off, as `isStatus` tells the server.
    /// successMessage receives "Product added to list successfully" when the server's message
    /// says "successful" (removals included); failureMessage the server's "Message" or
    /// SERVER_ERROR.
    static void addProductToShoppingListsOrDeleteProductInShoppingList(
        const std::string& listId, const std::string& withProductId, const std::string& withVariantId,
        const std::string& withQuantity, const std::string& isStatus, bool IsSelected,
        Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Puts many products on a list or takes them off in one request. successMessage receives
    /// the server's "Message" (code 1004); failureMessage the server's "Message" (code 1009: even
    /// when empty) or SERVER_ERROR.
    static void addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
        const std::vector<Ref<ProductListBO>>& products, const std::string& withShoppingList,
        const std::string& isStatus, Callback<std::string> successMessage, Callback<std::string> failureMessage);

    // ---- reply mapping: pure, reads nothing and writes nothing ----

    static customer_reply::Answer<std::vector<Ref<ShoppingListBO>>> mapGlobalShoppingListReply(const Json& reply);
    static customer_reply::Answer<ListCreation> mapCreateListReply(const Json& reply);
    static customer_reply::Answer<std::string> mapDeleteListReply(const Json& reply);
    static customer_reply::Answer<std::string> mapListItemReply(const Json& reply);
    static customer_reply::Answer<std::string> mapListItemsReply(const Json& reply);

    // ---- request documents (before their "&" become "%26"); nullopt when a text is not UTF-8
    // (or a product record is missing) ----

    static std::optional<std::string> listDocument(const std::string& userId, const std::string& listName,
                                                   const std::string& refCode);
    static std::optional<std::string> itemDocument(const std::string& userId, const std::string& listId,
                                                   const std::string& productId, const std::string& variantId,
                                                   const std::string& quantity, const std::string& status,
                                                   bool isSelected);
    static std::optional<std::string> itemsDocument(const std::string& userId,
                                                    const std::vector<Ref<ProductListBO>>& products,
                                                    const std::string& listId, const std::string& status);
};

}  // namespace vantorell
