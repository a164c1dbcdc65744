#pragma once

#include <cstdint>
#include <optional>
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

    /// The full record of one product in the stored store (the store id of
    /// VantorellUserDefaults::getStoreId(), sent empty when none is stored), with its bundle
    /// groups.
    /// successMessage receives the record (at its defaults when the reply has no "Product");
    /// failureMessage receives the server's "Message" or SERVER_ERROR.
    void getProductDetail(const std::string& productid, Callback<Ref<ProductDetailBO>> successMessage,
                          Callback<std::string> failureMessage);

    /// One page (from .. to) of the products of the category that `catBO` names (its four level
    /// ids; none when there is no record), of the brand `brandId` and the product tag `tag`.
    /// successMessage receives the page; failureMessage the server's "Message" or SERVER_ERROR.
    void getAllProducts(const Ref<CategoryBO>& catBO, std::int64_t from, const std::string& brandId,
                        const std::string& tag, std::int64_t to, Callback<Ref<ProductsBO>> successMessage,
                        Callback<std::string> failureMessage);

    /// Submits the signed-in customer's review of a product; successMessage receives "success".
    /// Without a stored user id nothing is sent and failureMessage receives SERVER_ERROR, as it
    /// does for a title or message that is not UTF-8 text.
    void submitReviewWithProductid(const std::string& productId, std::int64_t rating, const std::string& strTitle,
                                   const std::string& strMessage, Callback<std::string> successMessage,
                                   Callback<std::string> failureMessage);

    /// The products side by side, each with its comparison attributes. A reply without products
    /// is a failure with the server's "Message" (or SERVER_ERROR).
    void compareCategories(const std::vector<std::int64_t>& arrProductIds, Callback<Ref<ProductsBO>> successMessage,
                           Callback<std::string> failureMessage);

    /// The products related to a product; `withTag` names the relation ("Similar", ...) and is
    /// one path segment. Replies are read as for getAllProducts.
    void getRelatedProductsOrSimilarForProductWithID(const std::string& productID, const std::string& withTag,
                                                     Callback<Ref<ProductsBO>> successMessage,
                                                     Callback<std::string> failureMessage);

    /// Maps a product-detail reply: "Message" must say "success" (in any letter case), then
    /// "MessageCode" must be the text of 200.
    static std::variant<Ref<ProductDetailBO>, std::string> mapProductDetailReply(const Json& reply);
    /// Maps a review reply: "messagecode" must be the text of 1004.
    static std::variant<std::vector<Ref<ReviewBO>>, std::string> mapReviewReply(const Json& reply);
    /// Maps a product-list reply (by category or related): "MessageCode" the text of 200 and a
    /// "Message" text.
    static std::variant<Ref<ProductsBO>, std::string> mapProductListReply(const Json& reply);
    /// Maps a comparison reply: code 200 and at least one product.
    static std::variant<Ref<ProductsBO>, std::string> mapCompareReply(const Json& reply);
    /// The review as the server reads it from "InputData": the title and message with their
    /// markup escaped, every value a JSON string, then the whole text form-encoded
    /// (BaseBL::formValue); nullopt when a text is not UTF-8.
    static std::optional<std::string> reviewInputData(std::int64_t rating, const std::string& strTitle,
                                                      const std::string& strMessage, const std::string& goLive);
    /// Maps a review-submission reply: nullopt when "messageCode" is the text of 1004 and
    /// "Message" is exactly "Success", else the failure text.
    static std::optional<std::string> mapSubmitReviewReply(const Json& reply);
};

}  // namespace vantorell
