#pragma once

#include <optional>
#include <string>

#include "testing/TestHttpServer.hpp"

namespace vantorell::examples {

/// The stand-in merchant's check of a developer-API request, done as the merchant's server does
/// it: the base string is rebuilt from the method, the address the request went to and the
/// OAuth pairs it carries, and its HMAC-SHA1 under the secret of the named consumer must equal
/// the signature sent. The hash and the encodings are computed here, apart from the library,
/// so that a fault in the library's signing shows as a refused request.
class SignatureCheck {
public:
    SignatureCheck(std::string consumerKey, std::string secret);

    /// Why the request is refused, or nullopt when its signature holds.
    std::optional<std::string> refusal(const testing::RecordedRequest& request) const;

private:
    std::string consumerKey_;
    std::string secret_;
};

}  // namespace vantorell::examples
