#pragma once

#include <optional>
#include <string>

namespace vantorell::platform {

struct TransportResult {
    /// The reply body (decoded when it came compressed), possibly empty, whatever the HTTP
    /// status; nullopt only when no reply arrived (refused, dropped, timed out, invalid URL...).
    std::optional<std::string> data;
    /// The HTTP status of the last reply, 0 when none arrived.
    long status = 0;
    /// The URL that the last reply came from (the request's, or the last redirect's target);
    /// empty when no reply arrived.
    std::string url;
    /// Why the transfer failed; empty when data is set.
    std::string error;
};

}  // namespace vantorell::platform
