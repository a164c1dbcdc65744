#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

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

/// The failure text of a reply that is not a success (code 1004, "Message" text); nullopt for
/// a success.
std::optional<std::string> failureUnlessSucceeded(const Json& reply) {
    const auto envelope = envelopeOf(reply);
    if (!envelope) return BaseBL::SERVER_ERROR;
    if (envelope->code != kSuccessCode) return BaseBL::messageOrServerError(reply);
    return std::nullopt;
}

/// A successful reply's list under `key` as records, or its failure text. A list holding
/// anything but objects counts as no list, and no list gives no records.
template <class Record>
std::variant<std::vector<Ref<Record>>, std::string> mapRecordList(const Json& reply, std::string_view key,
                                                                  Ref<Record> (*mapOne)(const Json&)) {
    if (auto failure = failureUnlessSucceeded(reply)) return std::move(*failure);
    std::vector<Ref<Record>> records;
    if (const Json* list = platform::listOfObjectsAt(reply, key)) {
        for (const auto& object : *list) records.push_back(mapOne(object));
    }
    return records;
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

/// Whether an operation's usable replies refresh the login date before they are read.
enum class LoginDate { Refreshed, Untouched };

void deliver(Order::TextOutcome outcome, const Callback<std::string>& successMessage,
             const Callback<std::string>& failureMessage) {
    if (auto* success = std::get_if<Order::SuccessText>(&outcome)) return successMessage(std::move(success->text));
    failureMessage(std::move(std::get<std::string>(outcome)));
}

template <class Value>
void deliver(std::variant<Value, std::string> outcome, const Callback<Value>& successMessage,
             const Callback<std::string>& failureMessage) {
    if (auto* value = std::get_if<Value>(&outcome)) return successMessage(std::move(*value));
    failureMessage(std::move(std::get<std::string>(outcome)));
}

/// The completion every order operation hands its request: it owns the callbacks (never the
/// service, which the host may have destroyed), maps a usable reply with the operation's own
/// mapping and calls exactly one callback.
template <class Outcome, class Success>
HttpRequest::Completion replyHandler(Outcome (*map)(const Json&), LoginDate loginDate, Success successMessage,
                                     Callback<std::string> failureMessage) {
    return [map, loginDate, successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
               bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        if (loginDate == LoginDate::Refreshed) VantorellUserDefaults::setLoginDate(platform::Clock::now());
        deliver(map(*reply), successMessage, failureMessage);
    };
}

/// A developer-API request of the given kind to the base followed by `path`.
std::shared_ptr<HttpRequest> developerRequest(ParsingConstant tag, const std::string& method, const std::string& path) {
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(tag);
    request->_serviceURL = FrameworkSession::sharedQZSession().DEVELOPER_API() + path;
    request->MethodNamee = method;
    return request;
}

/// The replies of the order actions: success is one of the operation's codes and hands over the
/// "Message" as it is; a failure hands over a non-empty "Message", else SERVER_ERROR.
Order::TextOutcome mapActionReply(const Json& reply, std::initializer_list<std::int64_t> successCodes) {
    auto envelope = envelopeOf(reply);
    if (!envelope) return BaseBL::SERVER_ERROR;
    for (const auto code : successCodes) {
        if (envelope->code == code) return Order::SuccessText{std::move(envelope->message)};
    }
    return BaseBL::messageOrServerError(reply);
}

/// The feedback replies count only code 1004 with exactly this message as success.
bool feedbackSucceeded(const Envelope& envelope) {
    return envelope.code == kSuccessCode && envelope.message == "Successful";
}

}  // namespace

void Order::placeorder(const std::string& paymentOption, const std::string& paymentType, const std::string& gateWayId,
                       Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::PlaceOrder, "POST", "/Order/PlaceOrder/" + merchantId);
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", merchantId},
        {"PaymentOption", paymentFields(paymentOption, paymentType, gateWayId)},
    };
    request->doGetSOAPResponse(
        replyHandler(mapPlaceOrderReply, LoginDate::Refreshed, std::move(successMessage), std::move(failureMessage)));
}

void Order::lastOrderInfo(Callback<Ref<OrderBO>> successMessage, Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending("lastOrderInfo", kNoUserId, std::move(failureMessage));

    const auto merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::lastOrder, "POST", "/" + std::string("Order/History/") + merchantId);
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", merchantId},
        {"ToDate", dateTextOneDayAhead()},
        {"OutputFields", "ORDERLINES"},
        {"UserId", formValue(userId)},
        {"OrderId", "0"},
        {"Status", "D"},
    };
    request->doGetSOAPResponse(
        replyHandler(mapLastOrderReply, LoginDate::Untouched, std::move(successMessage), std::move(failureMessage)));
}

void Order::GetOrderInfoWithBundleItems(std::int64_t strOrderId,
                                        Callback<std::vector<Ref<OrderDetailBO>>> successMessage,
                                        Callback<std::string> failureMessage) {
    sendOrderInfoRequest(strOrderId, ParsingConstant::OrderDeatils,
                         replyHandler(mapOrderLinesReply, LoginDate::Untouched, std::move(successMessage),
                                      std::move(failureMessage)));
}

void Order::GetOrderInfoWithOrderId(std::int64_t strOrderId, Callback<std::vector<Ref<OrderBO>>> successMessage,
                                    Callback<std::string> failureMessage) {
    sendOrderInfoRequest(strOrderId, ParsingConstant::OrderInfo,
                         replyHandler(mapOrderInfoReply, LoginDate::Untouched, std::move(successMessage),
                                      std::move(failureMessage)));
}

void Order::GetOrderDetailWithOrderID(std::int64_t strOrderId, Callback<std::vector<Ref<OrderDetailBO>>> successMessage,
                                      Callback<std::string> failureMessage) {
    const auto path = "/Order/Details/" + FrameworkSession::sharedQZSession().MERCHANT_ID() + "/" +
                      platform::formatInteger(strOrderId);
    auto request = developerRequest(ParsingConstant::orderHistory, "GET", path);
    request->api_version = "3";
    request->doGetSOAPResponse(
        replyHandler(mapOrderDetailReply, LoginDate::Untouched, std::move(successMessage), std::move(failureMessage)));
}

void Order::getOrderHistoryWithStatus(const std::string& /*Status*/, std::int64_t /*from*/, std::int64_t /*To*/,
                                      const std::string& todate, Callback<std::vector<Ref<OrderBO>>> successMessage,
                                      Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending("getOrderHistoryWithStatus", kNoUserId, std::move(failureMessage));

    const auto merchantId = FrameworkSession::sharedQZSession().MERCHANT_ID();
    auto request = developerRequest(ParsingConstant::OrderHistory, "POST", "/" + std::string("Order/History/") + merchantId);
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", merchantId},
        {"ToDate", formValue(todate)},
        {"UserId", formValue(userId)},
    };
    request->doGetSOAPResponse(
        replyHandler(mapOrderHistoryReply, LoginDate::Untouched, std::move(successMessage), std::move(failureMessage)));
}

void Order::AuthoriseOrder(const std::string& orderId, const std::string& dateTime, Callback<std::string> successMessage,
                           Callback<std::string> failureMessage) {
    auto request = developerRequest(ParsingConstant::authoriseOrder, "POST", "/Order");
    request->serviceName = "Authorize";
    request->ServiceBody = "MerchantId=" + FrameworkSession::sharedQZSession().MERCHANT_ID() +
                           "&OrderId=" + formValue(orderId) + "&Date=" + formValue(dateTime) +
                           "&Comment=&PaymentType=&BankInstrumentNumber=&BankName=";
    request->doGetSOAPResponse(
        replyHandler(mapAuthoriseOrderReply, LoginDate::Refreshed, std::move(successMessage), std::move(failureMessage)));
}

void Order::cancelOrderWithOrderID(const std::string& orderId, const std::string& pgResponce,
                                   Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    auto request = developerRequest(ParsingConstant::cancelOrder, "POST", "/Order/Cancel");
    request->params = {
        {"InputFormat", "application/json"},
        {"MerchantId", FrameworkSession::sharedQZSession().MERCHANT_ID()},
        {"OrderId", formValue(orderId)},
        // The payment gateway's response goes on as it came: the server reads the gateway's own
        // pairs from it.
        {"PGResponse", pgResponce},
    };
    request->doGetSOAPResponse(
        replyHandler(mapCancelOrderReply, LoginDate::Refreshed, std::move(successMessage), std::move(failureMessage)));
}

void Order::saveOrderFeedBack(const std::string& orderId, std::int64_t rating, const std::string& strComment,
                              Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending("saveOrderFeedBack", kNoUserId, std::move(failureMessage));

    const auto path =
        "/Order/SaveFeedback/" + FrameworkSession::sharedQZSession().MERCHANT_ID() + "/" + pathSegment(orderId);
    auto request = developerRequest(ParsingConstant::saveOrderFeedBack, "POST", path);
    // The comment's markup characters become entities, then the whole is form-encoded, as the
    // server expects.
    const auto comment = formValue(convertSpecialCharactersFromStringForAddress(strComment));
    request->ServiceBody =
        "UserId=" + formValue(userId) + "&Raing=" + platform::formatInteger(rating) + "&Comments=" + comment;
    request->doGetSOAPResponse(
        replyHandler(mapSaveFeedbackReply, LoginDate::Refreshed, std::move(successMessage), std::move(failureMessage)));
}

void Order::getOrdersForFeedBack(const std::string& /*fromDate*/, const std::string& /*toDate*/,
                                 Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return failWithoutSending("getOrdersForFeedBack", kNoUserId, std::move(failureMessage));

    auto request = developerRequest(ParsingConstant::getOrderFeedBacks, "POST",
                                    "/Order/OrdersForFeedback/" + FrameworkSession::sharedQZSession().MERCHANT_ID());
    request->ServiceBody = "UserId=" + formValue(userId) + "&ToDate=" + dateTextOneDayAhead() + "&Status=D&Months=3";
    request->doGetSOAPResponse(replyHandler(mapOrdersForFeedbackReply, LoginDate::Refreshed, std::move(successMessage),
                                            std::move(failureMessage)));
}

void Order::sendOrderInfoRequest(std::int64_t strOrderId, ParsingConstant tag, HttpRequest::Completion replyHandler) {
    const auto path =
        "/Order/" + FrameworkSession::sharedQZSession().MERCHANT_ID() + "/" + platform::formatInteger(strOrderId);
    auto request = developerRequest(tag, "GET", path);
    request->api_version = "3";
    request->doGetSOAPResponse(std::move(replyHandler));
}

Order::TextOutcome Order::mapPlaceOrderReply(const Json& reply) {
    auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    // Anything but an object here counts as no response at all.
    const Json* response = platform::objectAt(reply, "OrderCreationResponse");

    if (envelope->code == kSuccessCode) {
        if (!response) return std::move(envelope->message);
        if (auto id = platform::wholeTextAt(*response, "OrderID")) return SuccessText{std::move(*id)};
        // The order exists even when its id comes as decimal text; reporting a failure would
        // make the host place it a second time.
        const auto idText = platform::textAt(*response, "OrderID");
        if (const auto id = idText ? platform::parseInteger<std::int64_t>(*idText) : std::nullopt) {
            return SuccessText{platform::formatInteger(*id)};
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
    if (auto failure = failureUnlessSucceeded(reply)) return std::move(*failure);
    // A list holding anything but orders counts as no list.
    const Json* orders = platform::listOfObjectsAt(reply, "Orders");
    if (!orders || orders->empty()) return messageOrServerError(reply);
    return OrderMapping::lastOrder(orders->front());
}

Order::OrderLinesOutcome Order::mapOrderLinesReply(const Json& reply) {
    if (auto failure = failureUnlessSucceeded(reply)) return std::move(*failure);
    const Json* orders = platform::listOfObjectsAt(reply, "Orders");
    if (!orders || orders->empty()) return std::vector<Ref<OrderDetailBO>>{};
    // An order without a usable list of lines has no lines to show.
    const Json* lines = platform::listOfObjectsAt(orders->front(), "OrderLineId");
    if (!lines) return std::vector<Ref<OrderDetailBO>>{};
    return OrderMapping::orderLines(*lines);
}

Order::OrdersOutcome Order::mapOrderInfoReply(const Json& reply) {
    return mapRecordList(reply, "Orders", OrderMapping::orderInfo);
}

Order::OrdersOutcome Order::mapOrderHistoryReply(const Json& reply) {
    return mapRecordList(reply, "Orders", OrderMapping::historyOrder);
}

Order::OrderLinesOutcome Order::mapOrderDetailReply(const Json& reply) {
    return mapRecordList(reply, "OrderLines", OrderMapping::orderLineDetail);
}

Order::TextOutcome Order::mapAuthoriseOrderReply(const Json& reply) { return mapActionReply(reply, {1005}); }

Order::TextOutcome Order::mapCancelOrderReply(const Json& reply) { return mapActionReply(reply, {1004, 1002}); }

Order::TextOutcome Order::mapSaveFeedbackReply(const Json& reply) {
    const auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    if (!feedbackSucceeded(*envelope)) return messageOrServerError(reply);
    return SuccessText{"success"};
}

Order::TextOutcome Order::mapOrdersForFeedbackReply(const Json& reply) {
    auto envelope = envelopeOf(reply);
    if (!envelope) return SERVER_ERROR;
    if (!feedbackSucceeded(*envelope)) return messageOrServerError(reply);
    const Json* orders = platform::listOfObjectsAt(reply, "FeedbackOrders");
    // Without an order awaiting feedback the host hears the server's message, "Successful".
    if (!orders || orders->empty()) return std::move(envelope->message);
    // The id comes as text or as a number; anything else leaves it empty.
    auto orderId = platform::textAt(orders->back(), "OrderId");
    if (!orderId) orderId = platform::wholeTextAt(orders->back(), "OrderId");
    return SuccessText{orderId.value_or("")};
}

}  // namespace vantorell

