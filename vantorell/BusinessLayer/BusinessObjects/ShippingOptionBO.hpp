#pragma once

#include <string>

namespace vantorell {

/// One shipping mode offered for the cart.
class ShippingOptionBO {
public:
    /// Name of the shipping mode (reply key "ShippingMode").
    std::string ShippingMode;
    /// Identifier of the shipping mode (reply key "ShippingModeId").
    std::string ShippingModeId;
    /// Identifier of the mode's supplier (reply key "SupplierId").
    std::string SupplierId;
    /// Marks the mode selected for the cart, as the reply gives it (reply key "isselected").
    bool isselected = false;
};

}  // namespace vantorell
