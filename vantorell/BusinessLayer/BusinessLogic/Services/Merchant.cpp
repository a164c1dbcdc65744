#include "vantorell/BusinessLayer/BusinessLogic/Services/Merchant.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

namespace {

using Reading = CatalogueReading;

constexpr std::string_view kSignatureMarker = "&sig=";

// The blob store is reached like any other web address, not through the service request: the
// usual idle limit of a minute, and as long as a large image needs.
constexpr std::chrono::minutes kUploadIdleTimeout{1};
constexpr std::chrono::hours kUploadTotalTimeout{24 * 7};

/// A random (version 4) UUID in upper-case hex with hyphens: 36 characters.
std::string newUUIDString() {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (int index = 0; index < 16; ++index) {
        auto byte = static_cast<std::uint8_t>(platform::Random::uniformBelow(256));
        if (index == 6) byte = static_cast<std::uint8_t>((byte & 0x0F) | 0x40);
        if (index == 8) byte = static_cast<std::uint8_t>((byte & 0x3F) | 0x80);
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

/// An absolute http or https URL with a host, made only of the characters a URL may hold and
/// with every "%" starting an escape.
bool isValidWebURL(std::string_view url) {
    constexpr std::string_view allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    for (std::size_t index = 0; index < url.size(); ++index) {
        if (allowed.find(url[index]) == std::string_view::npos) return false;
        if (url[index] == '%' && (index + 2 >= url.size() || !isHexDigit(url[index + 1]) || !isHexDigit(url[index + 2]))) {
            return false;
        }
    }
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const auto scheme = platform::asciiLowercase(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") return false;
    const auto rest = url.substr(schemeEnd + 3);
    return !rest.empty() && std::string_view("/?#").find(rest.front()) == std::string_view::npos;
}

}  // namespace

void Merchant::generateImageUploadURL(Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    Reading::sendGet(rawValue(ParsingConstant::GenerateImageUploadURL),
                     session.DEVELOPER_API() + "/Merchant/GetSignedUrl/" + session.MERCHANT_ID(),
                     Reading::completion<SignedURL>(
                         mapSignedURLReply,
                         [successMessage = std::move(successMessage)](SignedURL signedURL) {
                             successMessage(std::move(signedURL.url));
                         },
                         std::move(failureMessage)));
}

Merchant::SignedURLOutcome Merchant::mapSignedURLReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "messageCode", "Message");
    if (!reading) return SERVER_ERROR;
    auto url = platform::textAt(reply, "Url");
    if (Reading::codeIs(reading->code, 1004) && url) return SignedURL{std::move(*url)};
    return Reading::messageOrServerError(std::move(reading->message));
}

void Merchant::uploadImageWithData(std::string imageData, const std::string& urlString, const std::string& imageName,
                                   Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    auto url = imageUploadURL(urlString, imageName, newUUIDString());
    if (!url) {
        // The signed address is a secret: the line says only what is wrong with it.
        return failWithoutSending("uploadImageWithData",
                                  "the upload address holds no signature (\"&sig=\") or makes no valid web address "
                                  "with the image name",
                                  std::move(failureMessage));
    }

    platform::TransportRequest request;
    request.method = "PUT";
    request.url = std::move(*url);
    request.headers = {{"Content-Type", "image/png"}, {"x-ms-blob-type", "BlockBlob"}};
    request.body = std::move(imageData);
    request.requestTimeout = kUploadIdleTimeout;
    request.resourceTimeout = kUploadTotalTimeout;

    platform::HttpTransport::defaultTransport()->send(
        std::move(request), [successMessage = std::move(successMessage),
                             failureMessage = std::move(failureMessage)](platform::TransportResult result) {
            auto address = storedImageURL(result);
            if (!address) return failureMessage(SERVER_ERROR);
            platform::Log::info("****** Image URL  = " + *address);
            successMessage(std::move(*address));
        });
}

std::optional<std::string> Merchant::imageUploadURL(std::string_view urlString, std::string_view imageName,
                                                    std::string_view uuid) {
    const auto pieces = platform::split(urlString, kSignatureMarker);
    if (pieces.size() < 2) return std::nullopt;
    const auto& signature = pieces[1];

    // The signature goes to the end, escaped once more so that the single decoding below gives
    // back its own escapes, which the blob store checks byte for byte.
    auto text = platform::replaceAll(urlString, signature, "");
    text += platform::percentEncode(signature, platform::CharacterSet::UrlQuery);
    text = platform::replaceAll(text, "Data", uuid);
    // The host's image name is one query value: encoded so that it adds no pair or fragment, and
    // its escapes escaped once more so that the decoding below leaves them in place.
    const auto name = platform::replaceAll(queryValue(imageName), "%", "%25");
    const TextPairs chunkQuery = {{"name", name}, {"chunk", "0"}, {"chunks", "1"}};
    text += "/" + name + convertDictionaryToString(chunkQuery);

    auto decoded = platform::percentDecode(text);
    if (!decoded || !isValidWebURL(*decoded)) return std::nullopt;
    return decoded;
}

std::optional<std::string> Merchant::storedImageURL(const platform::TransportResult& result) {
    // Only a 2xx means that the blob exists; any other answer would hand out a dead address.
    if (!result.data || result.status < 200 || result.status > 299 || result.url.empty()) return std::nullopt;
    return result.url.substr(0, result.url.find('?'));
}

}  // namespace vantorell
