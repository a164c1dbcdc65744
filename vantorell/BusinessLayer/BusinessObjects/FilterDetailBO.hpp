#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One entry of a filter group, or one value of such an entry; entries form a tree through
/// `arrValues`.
class FilterDetailBO {
public:
    /// Number of products that match the entry (reply key "ProductCount").
    std::int64_t ProductCount = 0;
    /// Rank of the entry (reply key "Rank").
    std::int64_t Rank = 0;
    /// Name of the entry (reply key "Name").
    std::string Name;
    /// Id of the entry (reply key "Id").
    std::string filterId;
    /// Selection flag; `Search.getFilterCategories` sets it false.
    bool isSelected = false;
    /// Highest price of a price-range entry (reply key "PriceMax").
    float PriceMax = 0.0f;
    /// Lowest price of a price-range entry (reply key "PriceMin").
    float PriceMin = 0.0f;
    /// Variant key name; filled by no service.
    std::string variantKeyName;
    /// Attribute key name; filled by no service.
    std::string attributeKeyName;
    /// The entry's values (one record per element of "Values").
    std::vector<Ref<FilterDetailBO>> arrValues;
};

}  // namespace vantorell
