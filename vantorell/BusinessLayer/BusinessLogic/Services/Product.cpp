#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"

namespace vantorell {

void Product::getProductReview(const std::string& /*ProductId*/, Callback<std::vector<Ref<ReviewBO>>> /*successMessage*/,
                               Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::getProductDetail(const std::string& /*productid*/, Callback<Ref<ProductDetailBO>> /*successMessage*/,
                               Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::getAllProducts(const Ref<CategoryBO>& /*catBO*/, std::int64_t /*from*/, const std::string& /*brandId*/,
                             const std::string& /*tag*/, std::int64_t /*to*/, Callback<Ref<ProductsBO>> /*successMessage*/,
                             Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::submitReviewWithProductid(const std::string& /*productId*/, std::int64_t /*rating*/,
                                        const std::string& /*strTitle*/, const std::string& /*strMessage*/,
                                        Callback<std::string> /*successMessage*/, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::compareCategories(const std::vector<std::int64_t>& /*arrProductIds*/,
                                Callback<Ref<ProductsBO>> /*successMessage*/, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Product::getRelatedProductsOrSimilarForProductWithID(const std::string& /*productID*/,
                                                          const std::string& /*withTag*/,
                                                          Callback<Ref<ProductsBO>> /*successMessage*/,
                                                          Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
