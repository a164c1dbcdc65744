#pragma once

// What the Debug lines of one request must not show, under whatever name a server echoes it.

#include <memory>
#include <string>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell {

class HttpRequest;

/// The tokens that a request's headers carried, shared with the texts that were sent rather than copied.
using SentTokens = std::vector<std::shared_ptr<const std::string>>;

/// The secrets that the Debug lines of one request mask by value: the stored ones, whose mask is
/// built once and shared by every request for as long as their texts stay the same, and the
/// request's own.
class RequestSecrets {
public:
    /// For the lines logged while the request is made: the stored secrets and those that the
    /// request's body and query carry. Nothing to mask when nothing is logged at Debug level, so
    /// that the settings are not read for it.
    static platform::SecretValueMask whileSending(const HttpRequest& request);
    /// For the lines of its reply: the stored secrets as they are when the reply arrives (a login
    /// may have finished since the request left), the request's own with the tokens that its
    /// headers carried (`sentTokens`: the stored ones may have changed since), and the texts that
    /// the reply gives under secret names, those that the library keeps in every form that a
    /// stored secret has.
    static platform::SecretValueMask forReply(const HttpRequest& request, const SentTokens& sentTokens,
                                              const platform::JsonParseResult& reply);
};

}  // namespace vantorell
