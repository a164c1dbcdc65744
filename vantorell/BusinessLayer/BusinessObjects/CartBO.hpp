#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The server cart as the cart service reports it after a cart operation.
class CartBO {
public:
    /// First line of the billing address (reply key "Bill_Address1").
    std::string Bill_Address1;
    /// Second line of the billing address (reply key "Bill_Address2").
    std::string Bill_Address2;
    /// City of the billing address; not filled by the library.
    std::string Bill_CityName;
    /// Country code of the billing address (reply key "Bill_CountryCode").
    std::string Bill_CountryCode;
    /// E-mail address for billing (reply key "Bill_Email").
    std::string Bill_Email;
    /// First name of the billed customer (reply key "Bill_FirstName").
    std::string Bill_FirstName;
    /// Last name of the billed customer (reply key "Bill_LastName").
    std::string Bill_LastName;
    /// State code of the billing address (reply key "_Bill_StateCode", with the leading
    /// underscore).
    std::string Bill_StateCode;
    /// Telephone number for billing (reply key "Bill_Telephone").
    std::string Bill_Telephone;
    /// Errors reported for the cart; not filled by the library.
    std::string ErrorCollection;
    /// Gift message of the order (reply key "GiftMsg").
    std::string GiftMsg;
    /// Marker that the shipping address differs from the billing address, held as text, not as a
    /// flag; not filled by the library.
    std::string IsShippingAddressDiffernt;
    /// Merchant the cart belongs to (reply key "MerchantId").
    std::string MerchantId;
    /// Total to pay for the cart (reply key "OrderTotal").
    std::string OrderTotal;
    /// Cost of the products in the cart (reply key "ProductCost").
    std::string ProductCost;
    /// Discount from promotions (reply key "PromotionDiscount").
    std::string PromotionDiscount;
    /// City of the shipping address (reply key "Ship_City").
    std::string Ship_CityName;
    /// Second line of the shipping address (reply key "Ship_Address2").
    std::string Ship_Address2;
    /// Country code of the shipping address (reply key "Ship_CountryCode").
    std::string Ship_CountryCode;
    /// First line of the shipping address (reply key "Ship_Address1").
    std::string Ship_Address1;
    /// E-mail address for shipping (reply key "Ship_Email").
    std::string Ship_Email;
    /// First name of the recipient (reply key "Ship_FirstName").
    std::string Ship_FirstName;
    /// Last name of the recipient (reply key "Ship_LastName").
    std::string Ship_LastName;
    /// Postal code of the shipping address (reply key "Ship_PostCode").
    std::string Ship_PostCode;
    /// State code of the shipping address (reply key "Ship_StateCode").
    std::string Ship_StateCode;
    /// Telephone number for shipping (reply keys "Ship_Mobile" and "Ship_Telephone").
    std::string Ship_Telephone;
    /// Shipping cost of the cart (reply key "ShippingCost").
    std::string ShippingCost;
    /// Shipping modes of the cart; not filled by the library.
    std::string ShippingModes;
    /// Tax on the cart (reply key "TaxAmount").
    std::string TaxAmount;
    /// Code of the voucher applied to the cart (reply key "VoucherCode").
    std::string VoucherCode;
    /// Discount from the voucher (reply key "VoucherDiscount").
    std::string VoucherDiscount;
    /// Country of the cart; not filled by the library.
    std::string Country;
    /// Currency chosen for the cart (reply key "UserSelectedCurrency").
    std::string UserSelectedCurrency;
    /// The cart's supplier entries as the reply gives them (reply key "Suppliers").
    Json arrSuppliers = Json::array();
    /// The cart's lines, in reply order (reply key "CartItems").
    std::vector<Ref<CartItemBO>> arrCartItem;
    /// Payment options offered for the cart, as the reply gives them (reply key
    /// "PaymentOptionsChannel").
    Json arrPaymentOptions = Json::array();
    /// Shipping options offered for the cart, as the reply gives them (reply key
    /// "ShippingOptions").
    Json arrShipingOptions = Json::array();
    /// Lines that the server did not take, in reply order (reply key "FailedItems" or
    /// "FailedProducts", by operation).
    std::vector<Ref<CartItemBO>> arrFailedProducts;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
};

}  // namespace vantorell
