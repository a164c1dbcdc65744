/*
 * Rebuilds and checks the OAuth 1.0 HMAC-SHA1 signature of a recorded developer-API request,
 * independently of the library's own signing. `refusal` splits the target at the last
 * "?oauth_consumer_key=", reads the pairs after it with `oauthPairs`, and checks the consumer key,
 * method and version. It then rebuilds the base string from the request method, the Host header
 * and the part of the target before the pairs, using `expectedSignature`, `encodeForBaseString`
 * and `base64`. The request passes only when the sent signature equals that result.
 */
#include "examples/SignatureCheck.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <string_view>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::examples {
namespace {

// The leading '?' is part of the marker, so the search finds where the library appended its pairs
// even when the address already has a query of its own.
constexpr std::string_view kOAuthStart = "?oauth_consumer_key=";

// The server's own encoding of the base string: unreserved characters and "[" "]" stay,
// every other byte becomes an upper-case escape.
std::string encodeForBaseString(std::string_view text) {
    // Letters and digits are tested separately below; these are the other bytes left as they are.
    constexpr std::string_view kept = "-._~[]";
    constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Taking the byte as unsigned keeps bytes above 0x7F from giving negative nibble indexes.
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // For example '/' (0x2F) becomes "%2F" and a space becomes "%20", while "a[1]" passes
            // through unchanged.
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string base64(const unsigned char* bytes, int length) {
    // Base-64 needs four characters per started group of three bytes; a 20-byte SHA1 digest gives
    // 4 * 7 = 28 characters.
    std::string text(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, length);
    // The string is cut to the count EVP_EncodeBlock reports, so the result has no trailing NUL
    // padding.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

// The OAuth pairs of the query, values decoded once.
std::optional<std::map<std::string, std::string>> oauthPairs(std::string_view query) {
    std::map<std::string, std::string> pairs;
    // Any piece without '=' or with a value that cannot be percent-decoded makes the whole query
    // unreadable. A repeated name keeps its last value.
    for (const auto& pair : platform::split(query, "&")) {
        const auto equals = pair.find('=');
        if (equals == std::string::npos) return std::nullopt;
        auto value = platform::percentDecode(pair.substr(equals + 1));
        if (!value) return std::nullopt;
        pairs[pair.substr(0, equals)] = std::move(*value);
    }
    return pairs;
}

// The base-64 HMAC-SHA1 signature of a request, as the server computes it.
std::string expectedSignature(const std::string& secret, const std::string& method, const std::string& address,
                              const std::string& consumerKey, const std::string& nonce, const std::string& timestamp) {
    // Only the five unsigned OAuth pairs are signed, in sorted name order, and oauth_signature is
    // left out. The library's own query travels inside the address instead.
    const std::string parameters = "oauth_consumer_key=" + consumerKey + "&oauth_nonce=" + nonce +
                                   "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + timestamp +
                                   "&oauth_version=1.0";
    // The method is used as sent; the address and the parameter string are each encoded once more,
    // so the '&' and '=' inside the parameters become "%26" and "%3D".
    const std::string baseString = method + "&" + encodeForBaseString(address) + "&" + encodeForBaseString(parameters);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(baseString.data()), baseString.size(), mac, &length);
    return base64(mac, static_cast<int>(length));
}

}  // namespace

SignatureCheck::SignatureCheck(std::string consumerKey, std::string secret)
    : consumerKey_(std::move(consumerKey)), secret_(std::move(secret)) {}

std::optional<std::string> SignatureCheck::refusal(const testing::RecordedRequest& request) const {
    // The OAuth pairs come last: whatever precedes them is the address the client signed.
    const auto start = request.target.rfind(kOAuthStart);
    // A request without the marker, including one whose pairs were stripped off, is refused before
    // anything else is read.
    if (start == std::string::npos) return "the request is not signed";
    const auto pairs = oauthPairs(std::string_view(request.target).substr(start + 1));
    if (!pairs) return "the OAuth pairs cannot be read";
    // A missing pair reads as an empty string. A missing signature therefore never equals a
    // computed one, and a missing key never equals a non-empty consumer key.
    const auto value = [&](const std::string& name) {
        const auto entry = pairs->find(name);
        return entry == pairs->end() ? std::string() : entry->second;
    };
    if (value("oauth_consumer_key") != consumerKey_) return "unknown consumer key";
    if (value("oauth_signature_method") != "HMAC-SHA1" || value("oauth_version") != "1.0") {
        return "unsupported signature method";
    }
    const auto host = request.header("Host");
    if (!host) return "no Host header";
    const auto address = "http://" + *host + request.target.substr(0, start);
    const auto expected =
        expectedSignature(secret_, request.method, address, value("oauth_consumer_key"), value("oauth_nonce"), value("oauth_timestamp"));
    if (value("oauth_signature") != expected) return "the signature does not match the request";
    return std::nullopt;
}


}  // namespace vantorell::examples
