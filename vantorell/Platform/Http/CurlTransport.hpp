#pragma once

// The libcurl transport. One I/O thread drives every request in flight through libcurl's multi
// interface; completions run on a small fixed pool of worker threads, so two completions may run
// at once while the thread count stays the same however many requests are in flight.
//
// Each request is its own ephemeral session: a fresh handle, no cookies, no cache, and a new
// connection that is closed afterwards. Redirects are followed here (http and https only, at
// most ten), so that credential headers can be kept from another host.

#include <memory>

#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell::platform {

class CurlTransport final : public HttpTransport {
public:
    CurlTransport();
    /// Requests still in flight end with a "cancelled" failure; their completions still run.
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    void send(TransportRequest request, TransportCompletion completion) override;
    void waitIdle() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorell::platform
