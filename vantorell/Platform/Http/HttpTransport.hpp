#pragma once

// The seam between the library and the network: a prepared request goes in, the reply bytes or
// a transport failure come back on a worker thread. Tests install a recording transport here.

#include <functional>
#include <memory>

#include "vantorell/Platform/Http/TransportRequest.hpp"
#include "vantorell/Platform/Http/TransportResult.hpp"

namespace vantorell::platform {

using TransportCompletion = std::function<void(TransportResult)>;

class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    /// Starts the request and returns at once. The completion runs exactly once, on a thread of
    /// the transport, never inline on the caller's thread, even for a request that cannot be sent.
    virtual void send(TransportRequest request, TransportCompletion completion) = 0;

    /// Waits until every request sent so far has completed and its completion has returned.
    /// Must not be called from inside a completion.
    virtual void waitIdle() = 0;

    /// The transport the library sends through: the libcurl transport, created on first use and
    /// never destroyed (late replies at exit must find it), unless a test has installed another.
    static std::shared_ptr<HttpTransport> defaultTransport();
    /// Installs a transport for the whole process; nullptr brings back the libcurl transport.
    static void setDefault(std::shared_ptr<HttpTransport> transport);
};

}  // namespace vantorell::platform
