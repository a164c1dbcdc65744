#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantorell::platform {

struct HttpHeader {
    std::string name;
    std::string value;  ///< sent even when empty
    /// A credential (a session token, say) is sent only to the host the request was made for:
    /// a redirect to another host drops it. "Authorization" is always treated as one.
    bool credential = false;
};

/// A request as the transport sends it: exactly these bytes, nothing normalised.
struct TransportRequest {
    std::string method = "GET";
    /// An absolute http or https URL, sent as it is (no dot segments removed, no re-encoding).
    std::string url;
    std::vector<HttpHeader> headers;  ///< sent in this order
    /// Sent for any method, GET included. A POST without a body goes out with Content-Length: 0.
    std::optional<std::string> body;
    /// Longest wait for the next bytes, counted from hand-over (waiting for a connection and
    /// connecting included).
    std::chrono::milliseconds requestTimeout{std::chrono::seconds(40)};
    /// Longest time for the whole exchange, counted from hand-over, redirects included.
    std::chrono::milliseconds resourceTimeout{std::chrono::seconds(40)};
    /// A reply body (after decoding) larger than this ends the request as a failure, so that a
    /// broken or hostile server cannot make the process run out of memory.
    std::size_t maxReplyBytes = std::size_t{64} << 20;
};

}  // namespace vantorell::platform
