#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One page of products as a product service returns it.
class ProductsBO {
public:
    /// Lowest price (reply key "MinPrice" of a comparison reply).
    std::string minprice;
    /// Highest price (reply key "MaxPrice" of a comparison reply).
    std::string maxprice;
    /// Paging information; filled by no service.
    std::string paging;
    /// Last-page marker, held as text; filled by no service.
    std::string isLastPage;
    /// The products, in reply order (one record per entry of "Products").
    std::vector<Ref<ProductListBO>> arrProductlist;
    /// Total number of products (reply key "TotalRecords").
    std::int64_t productCount = 0;
    /// Level-2 category name; filled by no service.
    std::string H2CatName;
    /// Selection flag; filled by no service.
    bool isSelected = false;
};

}  // namespace vantorell
