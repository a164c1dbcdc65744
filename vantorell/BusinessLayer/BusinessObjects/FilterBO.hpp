#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/FilterDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductDetailBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// A filter set: one list of entries per filter group. The library never fills it; it is there for
/// the host application.
class FilterBO {
public:
    /// Number of products.
    std::int64_t ProductCount = 0;
    /// Rank.
    std::int64_t Rank = 0;
    /// Name.
    std::string Name;
    /// Filter id.
    std::string filterId;
    /// Selection flag.
    bool isSelected = false;
    /// Highest price.
    float PriceMax = 0.0f;
    /// Lowest price.
    float PriceMin = 0.0f;
    /// Brand entries.
    std::vector<Ref<FilterDetailBO>> arrBrands;
    /// Category entries.
    std::vector<Ref<FilterDetailBO>> arrCategories;
    /// Price-range entries.
    std::vector<Ref<FilterDetailBO>> arrPriceRange;
    /// Attribute entries.
    std::vector<Ref<FilterDetailBO>> arrAttributes;
    /// Group entries.
    std::vector<Ref<FilterDetailBO>> arrGroups;
    /// Product-tag entries.
    std::vector<Ref<FilterDetailBO>> arrProductTags;
    /// Seller entries.
    std::vector<Ref<FilterDetailBO>> arrSellers;
    /// Variant entries.
    std::vector<Ref<FilterDetailBO>> arrVariants;
    /// Products.
    std::vector<Ref<ProductDetailBO>> arrProducts;
};

}  // namespace vantorell
