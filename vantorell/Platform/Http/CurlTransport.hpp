#pragma once

// The libcurl transport. One I/O thread drives the requests in flight through libcurl's multi
// interface, at most connectionLimit at a time; the others wait their turn in the transport, their
// time-outs running from when they were handed over. Completions never run on the I/O thread but
// on a worker pool that starts small and adds a thread when a completion has waited behind busy
// ones (a host callback that blocks, say, on another request), so no completion waits for long
// behind another, while ordinary load keeps the thread count low.
//
// Each request is its own ephemeral session: a handle fresh or reset to libcurl's defaults, no
// cookies, no cache, no TLS session from an earlier request, and a new connection that is closed
// afterwards. Redirects are followed here (http and https only, at
// most ten), so that credential headers can be kept from another host, and a 307 or 308, which
// sends the body again, only within the request's origin.

#include <cstddef>
#include <memory>
#include <string>

#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell::platform {

class CurlTransport final : public HttpTransport {
public:
    /// Requests (and so connections) handed to libcurl at once.
    static constexpr std::size_t connectionLimit = 64;

    CurlTransport();
    /// Requests still in flight or waiting end with a "cancelled" failure; their completions still run.
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    void send(TransportRequest request, TransportCompletion completion) override;
    void waitIdle() override;

    /// Tests only, before the first send(): requests trust this PEM certificate in place of the
    /// system's trust store.
    void trustForTesting(std::string certificatePem);
    /// Tests only: finished requests whose memory the I/O thread has not freed yet.
    std::size_t finishedRequestsHeldForTesting() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorell::platform
