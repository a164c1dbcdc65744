#pragma once

// Where a URL goes: its scheme, host and port, read as libcurl reads the URL. The transport
// compares origins to keep credentials from another host, and a log line names a server by its
// origin alone, since the path and query may carry a user's id or a token.

#include <optional>
#include <string>

namespace vantorell::platform {

struct UrlOrigin {
    std::string scheme;  ///< "http" or "https"
    std::string host;    ///< lower case, without any "user:password@"
    std::string port;    ///< as written, or the scheme's own (80, 443) when none is
    bool operator==(const UrlOrigin&) const = default;

    /// "scheme://host:port", the port always written: what a log line may say of a URL.
    std::string text() const { return scheme + "://" + host + ":" + port; }
};

/// The origin of an absolute http or https URL with a host, or nothing (another scheme, a
/// relative URL such as "Banners/77", a NUL byte, a URL libcurl cannot read).
std::optional<UrlOrigin> originOf(const std::string& url);

}  // namespace vantorell::platform
