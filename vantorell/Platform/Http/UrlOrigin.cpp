/*
 * Parses a URL with libcurl and keeps only its scheme, host and port, lower-casing scheme and
 * host, and answers nothing for any URL that is not absolute http or https with a host.
 */
#include "vantorell/Platform/Http/UrlOrigin.hpp"

#include <curl/curl.h>

#include <memory>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {

std::optional<UrlOrigin> originOf(const std::string& url) {
    // libcurl reads the URL up to its first NUL: the rest would be dropped without a word.
    if (url.find('\0') != std::string::npos) return std::nullopt;
    // The handle is freed by curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    // CURLU_PATH_AS_IS keeps dot segments, so the URL is read as the transport sends it.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty()) return std::nullopt;
    UrlOrigin origin{asciiLowercase(*scheme), asciiLowercase(*host), *port};
    if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
    return origin;
}

}  // namespace vantorell::platform
