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
    /// Why the transfer failed; empty when data is set.
    std::string error;
};

}  // namespace vantorell::platform
