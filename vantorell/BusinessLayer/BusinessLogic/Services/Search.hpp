#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/FilterDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// Product search on the front API: one page of products for a search text and the refinements
/// chosen so far, suggestions while the customer types, and the filter groups of a result list.
class Search : public BaseBL {
public:
    /// A code 200 whose message is not "success": the delegate hears of it before the failure
    /// callback does.
    struct UnexpectedMessage {
        std::string message;
    };
    using SearchOutcome = std::variant<Ref<ProductsBO>, std::string, UnexpectedMessage>;

    /// One entry of the filter-search result: filter groups, the page of products, or the total.
    using FilterEntry = std::variant<std::vector<Ref<FilterDetailBO>>, std::vector<Ref<ProductListBO>>, std::int64_t>;
    /// The filter-search result under the reply's own keys: "Variants", "Brands", "PriceRange",
    /// "Categories", "Attributes", "ProductTags", "Groups", "Sellers" (filter groups), "Products"
    /// (products) and "TotalRecords" (the total). A key is present only when the reply held a
    /// usable value for it; an empty "PriceRange" is left out, the other empty lists are kept.
    using FilterResult = std::map<std::string, FilterEntry>;

    /// Searches the products. successMessage receives the page (its products and "TotalRecords"
    /// as productCount); failureMessage receives the server's message or SERVER_ERROR. A code 200
    /// with a message other than "success" is told to the delegate (parsingDidFail with that
    /// message, or SERVER_ERROR when it is empty, and the tag getSearch) and then to
    /// failureMessage with the same text. Exactly one callback is called, once, on a transport
    /// thread. Every text goes into the query as one value, an empty one included. `from` and
    /// `limit` are the page window, decimal text passed on as it is: where the page starts in the
    /// whole result and how many products it holds at most. The store is the stored one
    /// (VantorellUserDefaults::getStoreId()). A plain search, the first ten matches for "rice":
    ///
    ///     search.searchProductsWithText("rice", "", "0", "", "10", false, "", "", "", "", "", false, "",
    ///                                   onPage, onFailure);
    void searchProductsWithText(const std::string& strText, const std::string& categoryId, const std::string& from,
                                const std::string& brandids, const std::string& limit, bool IsRefine,
                                const std::string& minprice, const std::string& maxprice,
                                const std::string& variantpropertyids, const std::string& attributeValueids,
                                const std::string& supplierids, bool IsExcludeCategories, const std::string& groupids,
                                Callback<Ref<ProductsBO>> successMessage, Callback<std::string> failureMessage);

    /// Suggestions for the text typed so far. successMessage receives the whole reply object;
    /// failureMessage a text. `categoryid` is not sent.
    void autoSearchProductsWithText(const std::string& text, const std::string& categoryid, const std::string& limit,
                                    bool IsExcludeCategories, Callback<Json> successMessage,
                                    Callback<std::string> failureMessage);

    /// The filter groups, products and total of a result list. `brandids`, `categoryid`,
    /// `variantsString` and `attributeString` are lists that end in a separator: each is sent
    /// without its last character. `variantsString` fills "variantpropertyids"; the
    /// `variantpropertyids` argument is not sent. `isSeachText` is sent as "tagId".
    /// successMessage receives the result; failureMessage the server's message as it came (an
    /// empty one included) or SERVER_ERROR.
    void getFilterCategories(const std::string& categoryid, const std::string& from, const std::string& brandids,
                             const std::string& maxPrice, const std::string& minPrice, const std::string& queryText,
                             bool isRefine, const std::string& isSeachText, const std::string& attributeString,
                             const std::string& variantsString, const std::string& supplierids,
                             const std::string& groupids, const std::string& variantpropertyids,
                             const std::string& limit, bool IsExcludeCategories,
                             Callback<FilterResult> successMessage, Callback<std::string> failureMessage);

    /// Maps a product-search reply: "messagecode" and "message" must be text; code 200 with the
    /// message "success" is the page.
    static SearchOutcome mapSearchReply(const Json& reply);
    /// Maps a suggestions reply: code 200 with a message that says "success" is the whole reply.
    static std::variant<Json, std::string> mapSuggestionsReply(const Json& reply);
    /// Maps a filter-search reply: code 200 is success, whatever the message says.
    static std::variant<FilterResult, std::string> mapFilterReply(const Json& reply);
};

}  // namespace vantorell
