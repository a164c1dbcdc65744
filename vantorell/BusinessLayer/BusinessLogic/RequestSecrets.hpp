#pragma once

// What the Debug lines of one request must not show, under whatever name a server echoes it.

#include <memory>
#include <string>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"
#include "vantorell/Utilities/ReplacedSecrets.hpp"

namespace vantorell {

class HttpRequest;

/// The tokens that a request's headers carried, shared with the texts that were sent rather than copied.
using SentTokens = std::vector<std::shared_ptr<const std::string>>;

/// The secrets that the Debug lines of one request mask by value: the stored ones, whose mask is
/// built once and shared by every request for as long as their texts stay the same, and the
/// request's own. Gathered once a request: what is gathered when it is sent serves its reply too,
/// with the stored secrets as they stand when the reply comes where they changed in between, and
/// every text that they held and gave way to meanwhile (ReplacedSecrets).
class RequestSecrets {
public:
    /// Nothing gathered: masks nothing.
    RequestSecrets();

    /// For the lines logged while the request is made: the stored secrets and those that the
    /// request's body and query carry. Nothing is gathered when nothing is logged at Debug level,
    /// so that the settings are not read for it; the texts that the stored secrets give way to
    /// are watched from now on at every level, since Debug may be switched on before the reply.
    static RequestSecrets whileSending(const HttpRequest& request);

    /// What the lines logged while the request is made mask.
    const platform::SecretValueMask& mask() const { return *mask_; }

    /// What the lines of a reply mask.
    struct ReplyMask {
        platform::SecretValueMask mask;
        /// False when the texts that the stored secrets held while the request was in flight were
        /// more than ReplacedSecrets keeps: the mask may lack one that the reply echoes, and the
        /// reply's line shows nothing of it.
        bool holdsEveryReplaced = true;
    };

    /// For the lines of its reply: what was gathered when the request was sent, the stored
    /// secrets as they stand now where their texts changed since (one comparison; nothing more
    /// when they did not) and every text that they gave way to or held in between, or (when it
    /// was sent with Debug off) the stored secrets as they are now and the request's own,
    /// gathered now, with the texts given way to since it was sent; and besides, the tokens that
    /// its headers carried (`sentTokens`: the stored ones may have changed before they were read
    /// for them) and the texts that the reply gives under secret names, those that the library
    /// keeps in every form that a stored secret has.
    ReplyMask forReply(const HttpRequest& request, const SentTokens& sentTokens, const platform::JsonParseResult& reply) const;

private:
    struct Gathered;
    RequestSecrets(std::shared_ptr<const Gathered> gathered, std::shared_ptr<const ReplacedSecrets::Watch> watch);

    std::shared_ptr<const Gathered> gathered_;  // null when nothing was gathered
    std::shared_ptr<const platform::SecretValueMask> mask_;
    std::shared_ptr<const ReplacedSecrets::Watch> watch_;  // null for no request
};

}  // namespace vantorell
