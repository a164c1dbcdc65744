#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// A summary line of an order that can carry the lines of a bundle; the element type of
/// `OrderBO::arrOrderProducts`. The library never fills it; it is there for the host application.
class OrderDetailListBO {
public:
    /// Identifier of the order line.
    std::string OrderLineId;
    /// Identifier of the order the line belongs to.
    std::string OrderId;
    /// Identifier of the product.
    std::string ProductId;
    /// Title of the product.
    std::string ProductTitle;
    /// Address of the product's image.
    std::string ImageUrl;
    /// The line is a bundle product.
    bool IsBundleProduct = false;
    /// Lines of the products in the bundle.
    std::vector<Ref<OrderDetailBO>> arrBundleProducts;
    /// Description of the product.
    std::string Description;
    /// Quantity ordered.
    std::string Quantity;
    /// Shipping cost of the line.
    std::string ShippingCost;
    /// Web price of the product.
    std::string WebPrice;
    /// Maximum retail price of the product.
    std::string MRP;
    /// Location code of the line.
    std::string locationCode;
    /// Selection flag.
    bool isSelected = false;
};

}  // namespace vantorell
