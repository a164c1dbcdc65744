#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/OrderDetailBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The order service: places, authorises and cancels orders, reads the last order, the order
/// history, one order's header and lines, and handles order feedback.
///
/// Every operation sends one request to the developer API and returns at once; later exactly one
/// of its two callbacks is called, once, on a transport thread (never on the caller's). The
/// service may be destroyed right after a call: the reply still reaches the callbacks.
class Order : public BaseBL {
public:
    /// The text that an operation hands to successMessage.
    struct SuccessText {
        std::string text;
        bool operator==(const SuccessText&) const = default;
    };
    /// A success text, or the failure text for the host.
    using TextOutcome = std::variant<SuccessText, std::string>;
    using LastOrderOutcome = std::variant<Ref<OrderBO>, std::string>;
    using OrderLinesOutcome = std::variant<std::vector<Ref<OrderDetailBO>>, std::string>;
    using OrdersOutcome = std::variant<std::vector<Ref<OrderBO>>, std::string>;

    /// Places an order for the signed-in customer from the server cart, with the payment option,
    /// type and gateway chosen; the server empties its cart, the device cart is left as it is.
    /// `paymentOption`, `paymentType` and `gateWayId` are the `Paymentoption`, `PaymentType` and
    /// `GatewayId` of one of the PaymentOptionsBO that Cart::setShippingOptionsWithModeId hands
    /// over. Before that, the server cart needs its lines (Cart::addCartProductsToServer), and a
    /// merchant may refuse the order, with its "ValidationMessage", until the cart has a delivery
    /// address (Cart::updateCartAddressWithObject) and a delivery slot (Cart::setDeliverySlot).
    /// successMessage receives the new order's id in decimal; failureMessage the server's
    /// "ValidationMessage" or "Message" (passed on even when empty), or SERVER_ERROR when there is
    /// no usable reply. Every usable reply refreshes the login date.
    void placeorder(const std::string& paymentOption, const std::string& paymentType, const std::string& gateWayId,
                    Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Reads the signed-in customer's most recent order, with its lines. successMessage receives
    /// the order; failureMessage the server's non-empty "Message", else SERVER_ERROR (also, without
    /// sending anything, when no user id is stored).
    void lastOrderInfo(Callback<Ref<OrderBO>> successMessage, Callback<std::string> failureMessage);

    /// Reads the lines of one order, parent and bundle-item lines side by side in the server's
    /// order. successMessage receives the lines (none when the order has none or is not found);
    /// failureMessage the server's non-empty "Message", else SERVER_ERROR.
    void GetOrderInfoWithBundleItems(std::int64_t strOrderId, Callback<std::vector<Ref<OrderDetailBO>>> successMessage,
                                     Callback<std::string> failureMessage);

    /// Reads the header of one order. successMessage receives the orders of the reply (possibly
    /// none); failureMessage the server's non-empty "Message", else SERVER_ERROR.
    void GetOrderInfoWithOrderId(std::int64_t strOrderId, Callback<std::vector<Ref<OrderBO>>> successMessage,
                                 Callback<std::string> failureMessage);

    /// Reads the lines of one order in detail. successMessage receives the lines (possibly none);
    /// failureMessage the server's non-empty "Message", else SERVER_ERROR.
    void GetOrderDetailWithOrderID(std::int64_t strOrderId, Callback<std::vector<Ref<OrderDetailBO>>> successMessage,
                                   Callback<std::string> failureMessage);

    /// Reads the signed-in customer's orders up to `todate` (sent as given, "MM-dd-yyyy" for the
    /// server); `Status`, `from` and `To` have no effect. Whether the day `todate` names counts is
    /// the server's rule; lastOrderInfo sends the day after today so that today's orders are in,
    /// and a host that wants today's orders does the same. successMessage receives the orders
    /// (possibly none), without lines; failureMessage the server's non-empty "Message", else
    /// SERVER_ERROR (also, without sending anything, when no user id is stored).
    void getOrderHistoryWithStatus(const std::string& Status, std::int64_t from, std::int64_t To,
                                   const std::string& todate, Callback<std::vector<Ref<OrderBO>>> successMessage,
                                   Callback<std::string> failureMessage);

    /// Authorises an order on the given date (sent as given). successMessage receives the
    /// server's "Message"; failureMessage the server's non-empty "Message", else SERVER_ERROR.
    /// Every usable reply refreshes the login date.
    void AuthoriseOrder(const std::string& orderId, const std::string& dateTime, Callback<std::string> successMessage,
                        Callback<std::string> failureMessage);

    /// Cancels an order, forwarding the payment gateway's response unchanged. successMessage
    /// receives the server's "Message"; failureMessage the server's non-empty "Message", else
    /// SERVER_ERROR. Every usable reply refreshes the login date.
    void cancelOrderWithOrderID(const std::string& orderId, const std::string& pgResponce,
                                Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Saves the signed-in customer's rating and comment for an order. successMessage receives
    /// "success"; failureMessage the server's non-empty "Message", else SERVER_ERROR (also,
    /// without sending anything, when no user id is stored). Every usable reply refreshes the
    /// login date.
    void saveOrderFeedBack(const std::string& orderId, std::int64_t rating, const std::string& strComment,
                           Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Finds the signed-in customer's latest order that awaits feedback, over the last three
    /// months up to one day ahead; `fromDate` and `toDate` have no effect. successMessage receives
    /// that order's id; failureMessage the server's non-empty "Message" (also when no order awaits
    /// feedback), else SERVER_ERROR (also, without sending anything, when no user id is stored).
    /// Every usable reply refreshes the login date.
    void getOrdersForFeedBack(const std::string& fromDate, const std::string& toDate,
                              Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Maps the place-order reply: "messageCode" and "Message" must be text; 1004 gives the id
    /// of "OrderCreationResponse"."OrderID", 1016 its "ValidationMessage". Reads and writes nothing.
    static TextOutcome mapPlaceOrderReply(const Json& reply);

    /// Maps the last-order reply: code 1004 gives the first of "Orders". Reads and writes nothing.
    static LastOrderOutcome mapLastOrderReply(const Json& reply);

    /// Maps the order reply read for its lines: code 1004 gives the lines of the first of
    /// "Orders", none when there is no order or no list of lines. Reads and writes nothing.
    static OrderLinesOutcome mapOrderLinesReply(const Json& reply);

    /// Maps the order-info reply: code 1004 gives one record per order of "Orders" (none when
    /// the list is missing or holds anything but orders). Reads and writes nothing.
    static OrdersOutcome mapOrderInfoReply(const Json& reply);

    /// Maps the order-history reply: code 1004 gives one record per order of "Orders" (none when
    /// the list is missing or holds anything but orders). Reads and writes nothing.
    static OrdersOutcome mapOrderHistoryReply(const Json& reply);

    /// Maps the order-details reply: code 1004 gives one record per line of "OrderLines" (none
    /// when the list is missing or holds anything but lines). Reads and writes nothing.
    static OrderLinesOutcome mapOrderDetailReply(const Json& reply);

    /// Maps the authorisation reply: code 1005 gives the "Message". Reads and writes nothing.
    static TextOutcome mapAuthoriseOrderReply(const Json& reply);

    /// Maps the cancellation reply: code 1004 or 1002 gives the "Message". Reads and writes nothing.
    static TextOutcome mapCancelOrderReply(const Json& reply);

    /// Maps the save-feedback reply: code 1004 with the "Message" "Successful" gives "success".
    /// Reads and writes nothing.
    static TextOutcome mapSaveFeedbackReply(const Json& reply);

    /// Maps the orders-for-feedback reply: code 1004 with the "Message" "Successful" gives the
    /// "OrderId" of the last of "FeedbackOrders"; no such order gives the "Message" as failure.
    /// Reads and writes nothing.
    static TextOutcome mapOrdersForFeedbackReply(const Json& reply);

private:
    /// The one request of the two order reads by order number; only the tag and the reading of
    /// the reply differ between them.
    static void sendOrderInfoRequest(std::int64_t strOrderId, ParsingConstant tag, HttpRequest::Completion replyHandler);
};

}  // namespace vantorell
