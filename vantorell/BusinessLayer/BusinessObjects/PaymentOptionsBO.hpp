#pragma once

#include <string>

namespace vantorell {

/// One payment channel offered once a shipping mode is set.
class PaymentOptionsBO {
public:
    /// Identifier of the payment gateway (reply key "GatewayId").
    std::string GatewayId;
    /// Title of the payment gateway (reply key "GatewayTitle").
    std::string GatewayTitle;
    /// Payment type of the channel (reply key "PaymentType").
    std::string PaymentType;
    /// Payment option of the channel (reply key "Paymentoption").
    std::string Paymentoption;
    /// Identifier of a supplier; not filled by the library.
    std::string SupplierId;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
