#pragma once

// What the account and list services share when they read a reply and lay out a request
// document: the answer a reply maps to (a value for one of the two callbacks), the reading of
// "messageCode", and compact JSON documents that no value can break.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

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

}  // namespace vantorell
