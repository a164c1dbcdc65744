#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ReviewBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One product's detail and reviews, product lists by category, related products, comparison and
/// review submission. Every operation calls exactly one of its callbacks, once, on a library
/// thread; failureMessage always receives a text.
class Product : public BaseBL {
public:
    /// A product's reviews from the developer API (a signed request carrying the access token);
    /// successMessage receives every review that carries an "IsGoLive" text, in reply order;
    /// failureMessage receives the server's "Message" as it came (an empty one included), or
    /// SERVER_ERROR when there is none. The product id is one path segment.
    void getProductReview(const std::string& ProductId, Callback<std::vector<Ref<ReviewBO>>> successMessage,
                          Callback<std::string> failureMessage);

    /// The full record of one product in the stored store, with its bundle groups.
    /// successMessage receives the record (at its defaults when the reply has no "Product");
    /// failureMessage receives the server's "Message" or SERVER_ERROR.
    void getProductDetail(const std::string& productid, Callback<Ref<ProductDetailBO>> successMessage,
                          Callback<std::string> failureMessage);

    /// One page (from .. to) of the products of the category that `catBO` names (its level ids),
    /// optionally of one brand and tag.
    void getAllProducts(const Ref<CategoryBO>& catBO, std::int64_t from, const std::string& brandId,
                        const std::string& tag, std::int64_t to, Callback<Ref<ProductsBO>> successMessage,
                        Callback<std::string> failureMessage);

    /// Submits the signed-in customer's review of a product; successMessage receives "success".
    void submitReviewWithProductid(const std::string& productId, std::int64_t rating, const std::string& strTitle,
                                   const std::string& strMessage, Callback<std::string> successMessage,
                                   Callback<std::string> failureMessage);

    /// The products side by side, each with its comparison attributes.
    void compareCategories(const std::vector<std::int64_t>& arrProductIds, Callback<Ref<ProductsBO>> successMessage,
                           Callback<std::string> failureMessage);

    /// The products related to a product; `withTag` names the relation ("Similar", ...).
    void getRelatedProductsOrSimilarForProductWithID(const std::string& productID, const std::string& withTag,
                                                     Callback<Ref<ProductsBO>> successMessage,
                                                     Callback<std::string> failureMessage);

    /// Maps a product-detail reply: "Message" must say "success" (in any letter case), then
    /// "MessageCode" must be the text of 200.
    static std::variant<Ref<ProductDetailBO>, std::string> mapProductDetailReply(const Json& reply);
    /// Maps a review reply: "messagecode" must be the text of 1004.
    static std::variant<std::vector<Ref<ReviewBO>>, std::string> mapReviewReply(const Json& reply);
};

}  // namespace vantorell
