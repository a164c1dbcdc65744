#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vantorell/Platform/Json.hpp"

namespace vantorell {

/// A host's listener that hears of results beside a service's own callbacks. The library never
/// adopts it and never sets it; a host assigns one to a service's `callBack`.
/// Its operations are called on the thread that handles the reply.
class ParserDelegate {
public:
    virtual ~ParserDelegate() = default;

    /// A result that a service reports; `tag` is the raw value of the request kind.
    virtual void parsingDidFinish(const Json& result, std::int64_t tag) = 0;
    /// A failure that a service reports; `tag` is the raw value of the request kind.
    virtual void parsingDidFail(const std::optional<std::string>& message, std::int64_t tag) = 0;
};

/// Where a service keeps its delegate. It is shared with the service's pending replies, so a
/// reply handler sees the delegate that is set when the reply arrives without touching a service
/// that the host may already have destroyed; set and read it from any thread.
using ParserDelegateSlot = std::atomic<std::shared_ptr<ParserDelegate>>;

}  // namespace vantorell
