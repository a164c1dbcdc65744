#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/Platform/Http/TransportResult.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell {

/// Stores an image in the merchant's blob store, in two calls: a signed upload URL from the
/// developer API, then the image bytes put to an address derived from it.
///
/// Both operations return at once and call exactly one of their two callbacks, once, later, on a
/// library thread (never the caller's). The host may destroy the service right after a call.
class Merchant : public BaseBL {
public:
    /// The signed upload URL of a successful reply.
    struct SignedURL {
        std::string url;
    };
    using SignedURLOutcome = std::variant<SignedURL, std::string>;

    /// Asks the developer API for a signed upload URL. successMessage receives it unchanged;
    /// failureMessage receives the reply's "Message", or SERVER_ERROR when there is no usable
    /// reply.
    void generateImageUploadURL(Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Puts `imageData` (PNG bytes, sent unchanged) to the blob store under a fresh name derived
    /// from `urlString`, the signed URL that generateImageUploadURL handed over. successMessage
    /// receives the stored image's address (without query); failureMessage receives SERVER_ERROR
    /// when the blob store did not accept the image, or, without sending, when `urlString` holds
    /// no signature or the address cannot be formed.
    void uploadImageWithData(std::string imageData, const std::string& urlString, const std::string& imageName,
                             Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Maps the signed-URL reply: "messageCode" the text of 1004 and "Url" a text.
    static SignedURLOutcome mapSignedURLReply(const Json& reply);

    /// The address the image is put to: the signed URL with its signature moved to the end (and
    /// escaped once more, so that it keeps its own escapes), every "Data" replaced by `uuid`,
    /// then "/", the image name and the chunk query, the whole decoded once. nullopt when the
    /// signed URL holds no "&sig=", or the result is no valid http or https URL.
    static std::optional<std::string> imageUploadURL(std::string_view urlString, std::string_view imageName,
                                                     std::string_view uuid);

    /// The stored image's address from the blob store's answer: the URL it answered from, cut at
    /// its first "?"; nullopt unless the answer came with a 2xx status.
    static std::optional<std::string> storedImageURL(const platform::TransportResult& result);
};

}  // namespace vantorell
