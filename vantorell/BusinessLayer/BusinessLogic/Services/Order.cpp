#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/OrderMapping.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

constexpr std::int64_t kSuccessCode = 1004;
constexpr std::int64_t kValidationFailedCode = 1016;

/// What every order reply must carry as text: the code (a decimal integer, or none when the text
/// is not one) and the message.
struct Envelope {
    std::optional<std::int64_t> code;
    std::string message;
};

/// nullopt when "messageCode" or "Message" is missing or not text.
std::optional<Envelope> envelopeOf(const Json& reply) {
    auto code = platform::textAt(reply, "messageCode");
    auto message = platform::textAt(reply, "Message");
    if (!code || !message) return std::nullopt;
    return Envelope{platform::parseInteger<std::int64_t>(*code), std::move(*message)};
}

/// The local date one day (86,400 seconds, not one calendar day) from now as "MM-dd-yyyy",
/// Gregorian, ASCII digits, whatever the process locale.
std::string dateTextOneDayAhead() {
    const auto moment = platform::Clock::now() + std::chrono::seconds(86400);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

/// The payment choice as one form value that carries the further fields the server reads with
/// it; the host's values cannot add fields of their own.
std::string paymentFields(const std::string& paymentOption, const std::string& paymentType,
                          const std::string& gateWayId) {
    return BaseBL::formValue(paymentOption) + "&PaymentType=" + BaseBL::formValue(paymentType) +
           "&GateWayId=" + BaseBL::formValue(gateWayId) + "&ClearCart=true&Transaction=False";
}

void refreshLoginDate() { VantorellUserDefaults::setLoginDate(platform::Clock::now()); }

}  // namespace

void Order::placeorder(const std::string& paymentOption, const std::string& paymentType, const std::string& gateWayId,
                       Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::PlaceOrder);
    request->_serviceURL = session.DEVELOPER_API() + "/Order/PlaceOrder/" + session.MERCHANT_ID();
    request->MethodNamee = "POST";
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", session.MERCHANT_ID()},
        {"PaymentOption", paymentFields(paymentOption, paymentType, gateWayId)},
    };

    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        refreshLoginDate();
        auto outcome = mapPlaceOrderReply(*reply);
        if (auto* placed = std::get_if<PlacedOrder>(&outcome)) return successMessage(std::move(placed->orderId));
        failureMessage(std::move(std::get<std::string>(outcome)));
    });
}

void Order::lastOrderInfo(Callback<Ref<OrderBO>> successMessage, Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending(std::move(failureMessage));

    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::lastOrder);
    request->_serviceURL = session.DEVELOPER_API() + "/" + "Order/History/" + session.MERCHANT_ID();
    request->MethodNamee = "POST";
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", session.MERCHANT_ID()},
        {"ToDate", dateTextOneDayAhead()},
        {"OutputFields", "ORDERLINES"},
        {"UserId", formValue(userId)},
        {"OrderId", "0"},
        {"Status", "D"},
    };

    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        auto outcome = mapLastOrderReply(*reply);
        if (auto* order = std::get_if<Ref<OrderBO>>(&outcome)) return successMessage(std::move(*order));
        failureMessage(std::move(std::get<std::string>(outcome)));
    });
}

void Order::GetOrderInfoWithBundleItems(std::int64_t strOrderId,
                                        Callback<std::vector<Ref<OrderDetailBO>>> successMessage,
                                        Callback<std::string> failureMessage) {
    sendOrderInfoRequest(strOrderId, ParsingConstant::OrderDeatils,
                         [successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                             bool ok, const std::optional<Json>& reply) {
                             if (!ok || !reply) return failureMessage(SERVER_ERROR);
                             auto outcome = mapOrderLinesReply(*reply);
                             if (auto* lines = std::get_if<std::vector<Ref<OrderDetailBO>>>(&outcome)) {
                                 return successMessage(std::move(*lines));
                             }
                             failureMessage(std::move(std::get<std::string>(outcome)));
                         });
}

void Order::GetOrderInfoWithOrderId(std::int64_t, Callback<std::vector<Ref<OrderBO>>>,
                                    Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::GetOrderDetailWithOrderID(std::int64_t, Callback<std::vector<Ref<OrderDetailBO>>>,
                                      Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::getOrderHistoryWithStatus(const std::string&, std::int64_t, std::int64_t, const std::string&,
                                      Callback<std::vector<Ref<OrderBO>>>, Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::AuthoriseOrder(const std::string&, const std::string&, Callback<std::string>,
                           Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::cancelOrderWithOrderID(const std::string&, const std::string&, Callback<std::string>,
                                   Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::saveOrderFeedBack(const std::string&, std::int64_t, const std::string&, Callback<std::string>,
                              Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::getOrdersForFeedBack(const std::string&, const std::string&, Callback<std::string>,
                                 Callback<std::string> failureMessage) {
    failWithoutSending(std::move(failureMessage));
}

void Order::sendOrderInfoRequest(std::int64_t strOrderId, ParsingConstant tag, HttpRequest::Completion replyHandler) {
    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(tag);
    request->_serviceURL =
        session.DEVELOPER_API() + "/Order/" + session.MERCHANT_ID() + "/" + platform::formatInteger(strOrderId);
    request->MethodNamee = "GET";
    request->api_version = "3";
    request->doGetSOAPResponse(std::move(replyHandler));
}

Order::PlaceOrderOutcome Order::mapPlaceOrderReply(const Json& reply) {
    auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    // Anything but an object here counts as no response at all.
    const Json* response = platform::objectAt(reply, "OrderCreationResponse");

    if (envelope->code == kSuccessCode) {
        if (!response) return std::move(envelope->message);
        if (auto id = platform::wholeTextAt(*response, "OrderID")) return PlacedOrder{std::move(*id)};
        // The order exists even when its id comes as decimal text; reporting a failure would
        // make the host place it a second time.
        const auto idText = platform::textAt(*response, "OrderID");
        if (const auto id = idText ? platform::parseInteger<std::int64_t>(*idText) : std::nullopt) {
            return PlacedOrder{platform::formatInteger(*id)};
        }
        return std::move(envelope->message);
    }
    if (envelope->code == kValidationFailedCode && response) {
        if (auto validation = platform::textAt(*response, "ValidationMessage")) return std::move(*validation);
    }
    // Passed on even when empty: the host shows the server's own words.
    return std::move(envelope->message);
}

Order::LastOrderOutcome Order::mapLastOrderReply(const Json& reply) {
    const auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    if (envelope->code != kSuccessCode) return messageOrServerError(reply);
    // A list holding anything but orders counts as no list.
    const Json* orders = platform::listOfObjectsAt(reply, "Orders");
    if (!orders || orders->empty()) return messageOrServerError(reply);
    return OrderMapping::lastOrder(orders->front());
}

Order::OrderLinesOutcome Order::mapOrderLinesReply(const Json& reply) {
    const auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    if (envelope->code != kSuccessCode) return messageOrServerError(reply);
    const Json* orders = platform::listOfObjectsAt(reply, "Orders");
    if (!orders || orders->empty()) return std::vector<Ref<OrderDetailBO>>{};
    // An order without a usable list of lines has no lines to show.
    const Json* lines = platform::listOfObjectsAt(orders->front(), "OrderLineId");
    if (!lines) return std::vector<Ref<OrderDetailBO>>{};
    return OrderMapping::orderLines(*lines);
}

}  // namespace vantorell
