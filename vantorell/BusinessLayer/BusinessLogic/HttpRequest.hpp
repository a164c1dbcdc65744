#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantorell/Platform/Json.hpp"

namespace vantorell {

class RequestSecrets;

/// The name of the header that the OTP request kind carries.
inline constexpr std::string_view APISessionRequired = "APISessionRequired";

/// One outgoing request and its parsed reply: the single road by which services reach a server.
///
/// A service makes a fresh request (`std::make_shared<HttpRequest>()`), sets the fields it needs
/// and calls `doGetSOAPResponse` once. The request chooses its body, signs developer-API URLs,
/// adds the token header chosen by `tag`, adds the credentials of the two outside endpoints
/// named in the host configuration, sends, and parses the reply into `parsedDataDict`.
class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    /// A list-valued form field, sent as pretty-printed JSON. A value that is not a JSON array
    /// has no form representation and is left out of the body.
    struct JsonArray {
        explicit JsonArray(Json list) : items(std::move(list)) {}
        Json items;
    };
    /// A form field's value: text, or a list.
    using ParamValue = std::variant<std::string, JsonArray>;
    /// Form fields in the order they were added, so that bodies come out the same on every run.
    using Params = std::vector<std::pair<std::string, ParamValue>>;
    /// Called once with true exactly when the reply is a non-empty JSON object, and with the
    /// request's `parsedDataDict` (absent when no reply text arrived). Runs on a transport
    /// worker thread, never on the caller's.
    using Completion = std::function<void(bool, const std::optional<Json>&)>;

    /// The "Content-Type" of developer-API requests.
    std::string contentType = "application/x-www-form-urlencoded";
    /// Not read by any operation.
    std::string methodName = "POST";
    /// Not read by any operation.
    std::string GETMethod = "GET";
    /// Sent as the "APIVersion" header when not empty.
    std::string api_version;
    /// Appended to the URL after a "/" when not empty; "Login", "ResetPasswordWithOTP" and
    /// "ChangePassword" also select the ready-made body.
    std::string serviceName;
    /// The URL as the service built it: a configured base, path, merchant id and any query.
    std::string _serviceURL;
    /// The HTTP method ("GET" or "POST"); also the method word of the signature.
    std::string MethodNamee;
    /// A ready-made body, sent only for the request kinds that take one.
    std::string ServiceBody;
    /// The raw value of the request kind; picks the body source and the token header.
    /// Any number is allowed.
    std::int64_t tag = 0;
    /// Form fields.
    Params params;
    /// Not read by any operation.
    std::optional<Json> headerDict;
    /// The parsed reply: absent until a non-empty reply text has been handled, then an object
    /// (empty when the reply was not a JSON object).
    std::optional<Json> parsedDataDict;

    /// Builds and starts the request and returns at once; the completion runs exactly once.
    /// The request keeps itself alive until the completion has run.
    void doGetSOAPResponse(Completion completion);

    /// The form body: "key=value" pairs joined by "&", nothing escaped (services escape "&" in
    /// their values as "%26"); "" when there are no params.
    std::string doPrepareSOAPEnvelope() const;

    /// The JSON object that a reply text holds. Text that is not JSON gives an empty object (and
    /// the console line "Something went wrong"); valid JSON that is not an object gives nullopt.
    static std::optional<Json> convertStringToDictionary(std::string_view text);

private:
    void handleReply(std::optional<std::string> data, long status, const std::string& replyUrl, bool storeLocatorReply,
                     const RequestSecrets& sentWith, const Completion& completion);

    /// The tokens that the request's headers carried, masked in its reply's Debug lines whatever
    /// the settings hold by the time it arrives and whatever the level was when it was sent.
    std::vector<std::shared_ptr<const std::string>> sentTokens_;
};

}  // namespace vantorell
