#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

/// Whether a reply that arrives records the time of the exchange as the login date.
enum class LoginDate { kept, refreshed };

/// The completion of a request whose reply maps, by `mapping`, to a value or a failure text and
/// changes nothing else: SERVER_ERROR without a usable reply, the login date where the operation
/// keeps it, then exactly one callback. It holds no service, only copies.
template <class Value, class Mapping>
HttpRequest::Completion mappedReplyCompletion(Mapping mapping, LoginDate loginDate, Callback<Value> successMessage,
                                              Callback<std::string> failureMessage) {
    return [mapping = std::move(mapping), loginDate, successMessage = std::move(successMessage),
            failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
        if (loginDate == LoginDate::refreshed) VantorellUserDefaults::setLoginDate(platform::Clock::now());
        auto outcome = mapping(*reply);
        if (const auto* failure = std::get_if<std::string>(&outcome)) return failureMessage(*failure);
        successMessage(std::move(std::get<Value>(outcome)));
    };
}

}  // namespace vantorell
