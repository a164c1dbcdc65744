#pragma once

#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailListBO.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// One placed order. Dates, identifiers, statuses and amounts are all text.
class OrderBO {
public:
    /// Date of the order (reply key "OrderDate").
    std::string OrderDate;
    /// Selection flag; not filled by the library.
    bool isSelected = false;
    /// Flag that the order is chosen for ordering again; not filled by the library.
    bool isReOrderSelected = false;
    /// Order number, in decimal digits (reply key "OrderId", given as a number).
    std::string OrderId;
    /// Amount payable, text with two decimals (reply key "AmountPayable").
    std::string AmountPayable;
    /// Billing address, first line (reply key "BillAddress1").
    std::string BillAddress1;
    /// Billing address, second line (reply key "BillAddress2").
    std::string BillAddress2;
    /// Billing city (reply key "BillCity").
    std::string BillCity;
    /// Billing country (reply key "BillCountry").
    std::string BillCountry;
    /// Billing e-mail address (reply key "BillEmail").
    std::string BillEmail;
    /// Billing first name (reply key "BillFirstname").
    std::string BillFirstname;
    /// Billing last name (reply key "BillLastname").
    std::string BillLastname;
    /// Billing mobile number (reply key "BillMobile").
    std::string BillMobile;
    /// Billing telephone number (reply key "BillPhone").
    std::string BillPhone;
    /// Billing postal code (reply key "BillZIP").
    std::string BillZIP;
    /// Billing state (reply key "BillingState").
    std::string BillingState;
    /// Currency conversion factor (reply key "ConversionFactor").
    std::string ConversionFactor;
    /// Delivery option of the order (reply key "DeliveryOption").
    std::string DeliveryOption;
    /// Gift marker, held as text, not as a flag (reply key "IsGift").
    std::string IsGift;
    /// Lead time (reply key "LeadTime").
    std::string LeadTime;
    /// Merchant identifier (reply key "MerchantId").
    std::string MerchantId;
    /// Order line identifier (reply key "OrderLineId", when its value is text).
    std::string OrderLineId;
    /// Promotion discount, text with two decimals (reply key "PromotionDiscount").
    std::string PromotionDiscount;
    /// Rewards of the order (reply key "Rewards").
    std::string Rewards;
    /// Shipping address, first line (reply key "ShipAddress1").
    std::string ShipAddress1;
    /// Shipping address, second line (reply key "ShipAddress2").
    std::string ShipAddress2;
    /// Shipping city (reply key "ShipCity").
    std::string ShipCity;
    /// Shipping country (reply key "ShipCountry").
    std::string ShipCountry;
    /// Shipping e-mail address (reply key "ShipEmail").
    std::string ShipEmail;
    /// Shipping first name (reply key "ShipFirstname").
    std::string ShipFirstname;
    /// Shipping last name (reply key "ShipLastname").
    std::string ShipLastname;
    /// Shipping mobile number (reply key "ShipMobile").
    std::string ShipMobile;
    /// Shipping address, other city (reply key "ShipOtherCity").
    std::string ShipOtherCity;
    /// Shipping telephone number (reply key "ShipPhone").
    std::string ShipPhone;
    /// Shipping state (reply key "ShipState").
    std::string ShipState;
    /// Shipping postal code (reply key "ShipZip").
    std::string ShipZip;
    /// Shipping discount, text with two decimals (reply key "ShippingDiscount").
    std::string ShippingDiscount;
    /// Status of the order (reply key "Status").
    std::string Status;
    /// Supplier identifier (reply key "SupplierID"; `Order.getOrderHistoryWithStatus` and
    /// `Order.lastOrderInfo` only).
    std::string SupplierID;
    /// Total tax, text with two decimals (reply key "TAXTotal").
    std::string TAXTotal;
    /// Voucher discount, text with two decimals (reply key "VoucherDiscount").
    std::string VoucherDiscount = "0.00";
    /// Order total, text with two decimals (reply key "TotalAmount").
    std::string TotalAmount;
    /// Customer's user identifier (reply key "UserId").
    std::string UserId;
    /// A second voucher-discount text, separate from `VoucherDiscount`; not filled by the library.
    std::string VocuherDiscount;
    /// Voucher code used on the order (reply key "VoucherCode").
    std::string VoucherCode;
    /// User identifier under the reply key "cpuserid".
    std::string cpuserid;
    /// Shipping date (reply key "shipdate").
    std::string shipdate;
    /// Stock-keeping unit (reply key "sku").
    std::string sku;
    /// End time of the order's delivery slot (key "EndTime" of the order's "deliveryslots" object;
    /// `Order.GetOrderInfoWithOrderId` only).
    std::string deliverySlotEndTime;
    /// Start time of the order's delivery slot (key "StartTime" of the order's "deliveryslots"
    /// object; `Order.GetOrderInfoWithOrderId` only).
    std::string deliverySlotStartTime;
    /// Summary lines of the order; not filled by the library.
    std::vector<Ref<OrderDetailListBO>> arrOrderProducts;
    /// Lines of the order; `Order.lastOrderInfo` only, in the order of the reply's list.
    std::vector<Ref<OrderDetailBO>> arrOrderLineProducts;
    /// Open flag; not filled by the library.
    bool isOPen = false;
    /// Requested delivery date (reply key "DemandedDeliveryDate"; `Order.GetOrderInfoWithOrderId`
    /// only).
    std::string demandedDate;
    /// Payment option of the order (key "PaymentOption" of an entry of the order's "PaymentDetails"
    /// list).
    std::string PaymentOption;
};

}  // namespace vantorell
