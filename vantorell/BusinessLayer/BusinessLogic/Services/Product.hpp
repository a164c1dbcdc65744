#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ReviewBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One product's detail and reviews, product lists by category, related products, comparison and
/// review submission. Every operation calls exactly one of its callbacks, once, on a library
/// thread; failureMessage always receives a text.
class Product : public BaseBL {
public:
    /// The reviews of a product that are live; successMessage receives them in reply order.
    void getProductReview(const std::string& ProductId, Callback<std::vector<Ref<ReviewBO>>> successMessage,
                          Callback<std::string> failureMessage);

    /// The full record of one product, with its bundle groups.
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
};

}  // namespace vantorell
