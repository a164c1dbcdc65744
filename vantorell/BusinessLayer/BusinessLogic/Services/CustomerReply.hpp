#pragma once

// What the account and list services share: the answer a reply maps to (a value for one of the
// two callbacks), the reading of "messageCode" and of plain-message replies, and the pieces of
// their requests (a new request, the document form, path segments, compact JSON documents that no
// value can break).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Platform/Types.hpp"

// In a namespace of their own, so that the generic names meet no service's own helpers.
namespace vantorell::customer_reply {

/// The value that a reply hands to the success callback.
template <class T>
struct Succeeded {
    T value;
    bool operator==(const Succeeded&) const = default;
};

/// The value that a reply hands to the failure callback.
template <class T>
struct Failed {
    T value;
    bool operator==(const Failed&) const = default;
};

/// What one reply tells the host: exactly one of the two callbacks, with its value.
template <class Success, class Failure = std::string>
using Answer = std::variant<Succeeded<Success>, Failed<Failure>>;

/// Calls the callback that the answer names, once.
template <class Success, class Failure>
void deliver(Answer<Success, Failure> answer, const Callback<Success>& successMessage,
             const Callback<Failure>& failureMessage) {
    if (auto* succeeded = std::get_if<Succeeded<Success>>(&answer)) return successMessage(std::move(succeeded->value));
    failureMessage(std::move(std::get<Failed<Failure>>(answer).value));
}

/// Sends the request; a usable reply runs `beforeReading` (when given), is mapped, and its answer
/// goes to one callback; no usable reply fails with SERVER_ERROR. The completion holds the
/// callbacks only, never the service.
template <class Success, class Failure>
void sendAndDeliver(const std::shared_ptr<HttpRequest>& request, Answer<Success, Failure> (*mapping)(const Json&),
                    Callback<Success> successMessage, Callback<Failure> failureMessage,
                    void (*beforeReading)() = nullptr) {
    request->doGetSOAPResponse([mapping, beforeReading, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        if (beforeReading) beforeReading();
        deliver(mapping(*reply), successMessage, failureMessage);
    });
}

/// The reply's "messageCode" as a number: only JSON text counts, parsed as a whole decimal
/// integer (sign allowed, nothing else); nullopt when missing, not text, or not a number.
inline std::optional<std::int64_t> messageCodeOf(const Json& reply) {
    const auto code = platform::textAt(reply, "messageCode");
    return code ? platform::parseInteger<std::int64_t>(*code) : std::nullopt;
}

/// The message when it is not empty, else SERVER_ERROR.
inline std::string orServerError(const std::string& message) {
    return message.empty() ? BaseBL::SERVER_ERROR : message;
}

/// The plain-message reply: "messageCode" and "Message" must both be text; code 1004 hands the
/// message (even empty) to success, any other code the message or SERVER_ERROR to failure.
inline Answer<std::string> plainMessageAnswer(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{BaseBL::SERVER_ERROR};
    if (messageCodeOf(reply) == 1004) return Succeeded<std::string>{*message};
    return Failed<std::string>{orServerError(*message)};
}

/// A new request of this kind, method and URL.
inline std::shared_ptr<HttpRequest> makeRequest(ParsingConstant kind, std::string method, std::string url) {
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(kind);
    request->MethodNamee = std::move(method);
    request->_serviceURL = std::move(url);
    return request;
}

/// The form of the services that take a document: its format, the merchant and the document.
inline HttpRequest::Params inputForm(std::string format, std::string inputData) {
    return {{"InputFormat", std::move(format)},
            {"MerchantId", FrameworkSession::sharedQZSession().MERCHANT_ID()},
            {"InputData", std::move(inputData)}};
}

/// An outside value as one path segment, percent-encoded once; nullopt for "." and "..", which
/// would address another resource whatever their encoding.
inline std::optional<std::string> pathSegmentOf(std::string_view value) {
    if (value == "." || value == "..") return std::nullopt;
    return BaseBL::pathSegment(value);
}

/// A document as one line of JSON ("{"a":"b"}"), values escaped by the JSON library; nullopt
/// when a text in it is not valid UTF-8 (the operation then fails without sending).
inline std::optional<std::string> compactJson(const Json& document) {
    try {
        return document.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace vantorell::customer_reply
