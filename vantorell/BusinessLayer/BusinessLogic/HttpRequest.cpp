#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/AuthSignature.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/RequestSecrets.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Http/UrlOrigin.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

using platform::Log;

namespace {

/// The pieces of an absolute URL that decide what a request carries. The query never takes
/// part, so that text a user typed into a query cannot attach a token or a password.
struct UrlParts {
    std::string scheme;     ///< lower case
    std::string authority;  ///< host and port, lower case
    std::string host;       ///< lower case
    std::string port;       ///< as written, or the scheme's own (80, 443) when none is
    std::string path;

    /// Scheme, host and port, the same whether the scheme's own port is written or not.
    bool sameOrigin(const UrlParts& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }

    /// nullopt unless the text is an http or https URL with a host.
    static std::optional<UrlParts> parse(std::string_view url) {
        const auto schemeEnd = url.find("://");
        if (schemeEnd == std::string_view::npos) return std::nullopt;
        UrlParts parts;
        parts.scheme = platform::asciiLowercase(url.substr(0, schemeEnd));
        if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;

        const auto rest = url.substr(schemeEnd + 3);
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        auto authority = rest.substr(0, authorityEnd);
        // "user:password@" names no host: the host is what follows it.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        parts.authority = platform::asciiLowercase(authority);
        const auto portColon = parts.authority.rfind(':');
        const bool hasPort = portColon != std::string::npos && parts.authority.find(']', portColon) == std::string::npos;
        parts.host = hasPort ? parts.authority.substr(0, portColon) : parts.authority;
        if (parts.host.empty()) return std::nullopt;
        parts.port = hasPort ? parts.authority.substr(portColon + 1) : (parts.scheme == "https" ? "443" : "80");

        const auto afterAuthority = rest.substr(authorityEnd);
        parts.path = std::string(afterAuthority.substr(0, std::min(afterAuthority.find_first_of("?#"), afterAuthority.size())));
        return parts;
    }
};

enum class TokenHeader { AccessToken, OTPToken, SessionRequired, None };

TokenHeader tokenHeaderFor(std::int64_t tag) {
    switch (tag) {
        case rawValue(ParsingConstant::getLogin):
        case rawValue(ParsingConstant::registerUser):
        case rawValue(ParsingConstant::sendRegToken):
        case rawValue(ParsingConstant::searchMobile):
        case rawValue(ParsingConstant::saveOrderFeedBack):
        case rawValue(ParsingConstant::getOrderFeedBacks):
        case rawValue(ParsingConstant::getAllVouchers):
        case rawValue(ParsingConstant::userVouchers):
            return TokenHeader::None;
        case rawValue(ParsingConstant::resetPassword):
        case rawValue(ParsingConstant::verifySignUpOTP):
            return TokenHeader::OTPToken;
        case rawValue(ParsingConstant::sendOTP):
            return TokenHeader::SessionRequired;
        default:
            return TokenHeader::AccessToken;
    }
}

bool takesReadyMadeBody(std::int64_t tag, std::string_view serviceName) {
    if (serviceName == "Login" || serviceName == "ResetPasswordWithOTP" || serviceName == "ChangePassword") return true;
    switch (tag) {
        case rawValue(ParsingConstant::saveOrderFeedBack):
        case rawValue(ParsingConstant::getOrderFeedBacks):
        case rawValue(ParsingConstant::getAllVouchers):
        case rawValue(ParsingConstant::userVouchers):
        case rawValue(ParsingConstant::verifySignUpOTP):
        case rawValue(ParsingConstant::authoriseOrder):
            return true;
        default:
            return false;
    }
}

/// The developer API gets the access token and the merchant's signature: only a URL on the
/// configured developer-API origin qualifies, so that another host whose path happens to hold
/// the word ("/img/DeveloperAPI-logo.png") receives neither.
bool isDeveloperApi(const std::optional<UrlParts>& url, std::string_view configuredBase) {
    const auto developerApi = UrlParts::parse(configuredBase);
    if (!url || !developerApi || !url->sameOrigin(*developerApi)) return false;
    return platform::asciiLowercase(url->path).find("developerapi") != std::string::npos;
}

/// The CRM host may be configured with a port ("crm.example.com" or "10.0.0.5:8080").
bool isCrmUrl(const std::optional<UrlParts>& url, std::string_view configuredHost) {
    if (!url || configuredHost.empty()) return false;
    const auto host = platform::asciiLowercase(configuredHost);
    return host.find(':') == std::string::npos ? url->host == host : url->authority == host;
}

bool isStoreLocatorUrl(std::string_view url, std::string_view configuredBase) {
    if (configuredBase.empty() || !url.starts_with(configuredBase)) return false;
    // A base without a path ("http://host:80") must not take in another port ("http://host:8080").
    const auto urlParts = UrlParts::parse(url);
    const auto baseParts = UrlParts::parse(configuredBase);
    return urlParts && baseParts && urlParts->authority == baseParts->authority;
}

std::string basicCredentials(const std::string& user, const std::string& password) {
    return platform::base64Encode(user + ":" + password);
}

bool debugLogging() { return Log::level() <= platform::LogLevel::Debug; }

/// Of a Debug line, the most that shows before its note: nobody reads a line of megabytes, and
/// masking all of it would cost far more than the request.
constexpr std::size_t kMostShownBytes = 64 * 1024;

/// What follows the head of a line that shows only the head of a reply, body or URL.
std::string cutNote(std::string_view what, std::size_t bytes) {
    return "\u2026 (cut at " + std::to_string(kMostShownBytes / 1024) + " KB of a " + std::string(what) + " of " +
           std::to_string(bytes) + " bytes)";
}

/// What a line says of a reply or body that holds a known secret in a form that the masks cannot
/// find where the line is made from.
std::string notShownNote(std::size_t bytes) {
    return std::to_string(bytes) + " bytes, not shown: it holds a known secret in a form this log cannot mask";
}

/// What a reply's line says when the secrets that were replaced while it was on its way were more
/// than are kept: any of them may stand in it.
std::string replacedNotKeptNote(std::size_t bytes) {
    return std::to_string(bytes) + " bytes, not shown: the secrets replaced while it was on its way were more than this log keeps";
}

/// Cuts a masked line down to kMostShownBytes (the masking by name may have made it longer than
/// what it was made from: each "pin=a" grows to "pin=<masked>"). True when it was cut.
bool cutToTheMostShown(std::string& line) {
    if (line.size() <= kMostShownBytes) return false;
    line.resize(Log::cutPlace(line, kMostShownBytes));
    return true;
}

/// Appends a reply for the log to `line`. A JSON object shows with its secret fields and the
/// known secrets masked, its first kMostShownBytes only, or by its length alone when it holds a
/// known secret that its dump does not (appendMaskedReply); anything else (a page, a list, plain
/// text) shows only by its length and status, since nothing tells where the secrets in it stand.
void appendLoggableReply(std::string& line, std::string_view text, long status, const platform::JsonParseResult& parsed,
                         const platform::SecretValueMask& knownSecrets) {
    if (parsed.outcome != platform::JsonParseOutcome::Ok) {
        // Appended piece by piece: GCC 12 warns of a false overlap in "(" + text in the Release build.
        line += '(';
        line += std::to_string(text.size());
        line += " bytes, status ";
        line += std::to_string(status);
        line += ')';
        return;
    }
    const std::size_t mostShown = kMostShownBytes - std::min(line.size(), kMostShownBytes);
    const auto shown = Log::appendMaskedReply(line, text, parsed.value, knownSecrets, mostShown);
    if (shown == Log::ReplyShown::Nothing) {
        line += notShownNote(text.size());
    } else if (cutToTheMostShown(line) || shown == Log::ReplyShown::Head) {
        line += cutNote("reply", text.size());
    }
}

/// A form body for the log: secret fields masked, and secrets inside JSON values (the
/// "InputData" of a login, say) masked as well; no pair is cut inside a known secret.
/// `shownMasked` is made false when a JSON value holds a known secret where its dump may write it
/// in a form that the mask does not know (Log::maskJsonText), as a reply's line would fail closed.
std::string loggableForm(std::string_view body, const platform::SecretValueMask& knownSecrets, bool& shownMasked) {
    std::string out;
    const auto maskedValue = [&](std::string_view value) {
        bool valueShownMasked = true;
        std::string masked = Log::maskJsonText(value, knownSecrets, valueShownMasked);
        shownMasked = shownMasked && valueShownMasked;
        return masked;
    };
    for (const auto pair : knownSecrets.split(body, '&')) {
        if (!out.empty()) out += '&';
        const auto equals = knownSecrets.find(pair, '=');
        if (equals == std::string::npos) {
            out += maskedValue(pair);
            continue;
        }
        const auto name = pair.substr(0, equals);
        const auto value = pair.substr(equals + 1);
        out += std::string(name) + "=" + (Log::isSecretName(name) ? Log::mask(value) : maskedValue(value));
    }
    return out;
}

/// Where the head of a text that a Debug line shows ends: at `most` bytes, or past the end of a
/// known secret that stands across it, so that the secret is masked whole.
std::size_t shownEnd(std::string_view text, std::size_t most, const platform::SecretValueMask& knownSecrets) {
    const std::size_t end = Log::cutPlace(text, most);
    if (end == text.size()) return end;
    // A place that begins before the cut ends within a form's length past it, or runs on repeating itself.
    const std::size_t longest = knownSecrets.longestForm();
    const std::size_t searched = longest >= text.size() - end ? text.size() : end + longest;
    for (const auto& [first, second] : knownSecrets.placesIn(text.substr(0, searched))) {
        if (first >= end) break;
        if (end < second) return second;
    }
    return end;
}

/// A form body's Debug line: its head masked by name and by value, then a note of what was cut;
/// or its length alone when a JSON value in its head holds a known secret where the value's dump
/// may write it otherwise (across blanks, in a number that the dump writes in its own form).
std::string loggableBody(std::string_view body, const platform::SecretValueMask& knownSecrets) {
    const std::size_t end = shownEnd(body, kMostShownBytes, knownSecrets);
    const std::string_view head = body.substr(0, end);
    bool shownMasked = true;
    const std::string maskedPairs = loggableForm(head, knownSecrets, shownMasked);
    if (!shownMasked) return "Body: " + notShownNote(body.size());
    std::string line = knownSecrets.maskIn(maskedPairs);
    if (cutToTheMostShown(line) || end < body.size()) line += cutNote("body", body.size());
    return line;
}

/// A URL's Debug line ("Request URL: ..."): the values of secret names and the known secrets
/// masked (a service may put the access token into the path), its first kMostShownBytes only.
std::string loggableUrl(std::string_view label, std::string_view url, const platform::SecretValueMask& knownSecrets) {
    const std::size_t end = shownEnd(url, kMostShownBytes - label.size(), knownSecrets);
    std::string line(label);
    line += Log::maskForm(url.substr(0, end), &knownSecrets);
    if (cutToTheMostShown(line) || end < url.size()) line += cutNote("URL", url.size());
    return line;
}

/// A reply as a warning names it: the server by its origin alone (the path and query may carry a
/// user's id or a token), the status and the length. The content is never quoted, since nothing
/// tells where the secrets in it stand.
std::string replyForTheLog(const std::string& url, long status, std::size_t length) {
    const auto origin = platform::originOf(url);
    return "reply from " + (origin ? origin->text() : std::string("an unreadable URL")) + ": status " +
           std::to_string(status) + ", " + std::to_string(length) + " bytes";
}

/// The one warning for a reply that no operation can use, with what is wrong.
void warnOfUnusableReply(const std::string& url, long status, std::size_t length, std::string_view whatIsWrong) {
    Log::warning(replyForTheLog(url, status, length) + ", " + std::string(whatIsWrong));
}

/// The one warning for a usable reply whose status is not 2xx: the operations read its JSON as
/// a reply of their own and fail with their usual text, so the status is the host's one clue to
/// a merchant's outage or a wrong path.
void warnOfErrorStatus(const std::string& url, long status, std::size_t length) {
    if (status < 200 || status > 299) Log::warning(replyForTheLog(url, status, length));
}

/// The form body: "key=value" pairs joined by "&", lists as pretty-printed JSON.
std::string formBody(const HttpRequest::Params& params) {
    std::string body;
    bool first = true;
    for (const auto& [key, value] : params) {
        std::string text;
        if (const auto* plain = std::get_if<std::string>(&value)) {
            text = *plain;
        } else if (const auto& json = std::get<HttpRequest::JsonArray>(value).items; json.is_array()) {
            try {
                text = json.dump(2);
            } catch (const Json::exception&) {
                continue;  // not serialisable (text that is not UTF-8): the field is left out
            }
        } else {
            continue;
        }
        if (!first) body += '&';
        first = false;
        body += key;
        body += '=';
        body += text;
    }
    return body;
}

}  // namespace

std::string HttpRequest::doPrepareSOAPEnvelope() const {
    if (params.empty()) return {};
    auto body = formBody(params);
    if (debugLogging()) Log::write(platform::LogLevel::Debug, loggableBody(body, RequestSecrets::whileSending(*this).mask()));
    return body;
}

std::optional<Json> HttpRequest::convertStringToDictionary(std::string_view text) {
    auto parsed = platform::parseJson(text);
    switch (parsed.outcome) {
        case platform::JsonParseOutcome::Ok: return std::move(parsed.value);
        case platform::JsonParseOutcome::NotObject: return std::nullopt;
        case platform::JsonParseOutcome::NotJson: break;
    }
    Log::warning("Something went wrong");
    return Json::object();
}

void HttpRequest::doGetSOAPResponse(Completion completion) {
    // The reply handler holds the request; one made outside a shared_ptr is sent as a copy.
    auto self = weak_from_this().lock();
    if (!self) self = std::make_shared<HttpRequest>(*this);
    const auto& session = FrameworkSession::sharedQZSession();

    // Read once for all of this request's Debug lines, its reply's too (with the stored secrets that
    // stand when it comes, where they changed in between); none is written while it is read.
    auto secrets = RequestSecrets::whileSending(*this);
    const auto& mask = secrets.mask();
    const auto debug = [&mask](std::string_view line) {
        if (debugLogging()) Log::debug(mask.maskIn(line));
    };

    platform::TransportRequest request;
    request.method = MethodNamee.empty() ? "GET" : MethodNamee;

    if (takesReadyMadeBody(tag, serviceName) && !ServiceBody.empty()) {
        request.body = ServiceBody;
    } else if (!params.empty()) {
        request.body = formBody(params);
        if (debugLogging()) Log::write(platform::LogLevel::Debug, loggableBody(*request.body, mask));
    }

    std::string url = _serviceURL;
    if (!serviceName.empty()) url += "/" + serviceName;

    const AuthSignature signer;
    const auto nonce = std::to_string(platform::Random::uniformBelow(9876600) + 123400);
    const auto timestamp = std::to_string(signer.getTimeStamp());
    // Escapes that a service already made ("%20") stay as they are; a lone "%" becomes "%25".
    const auto encodedUrl = platform::percentEncode(url, platform::CharacterSet::UrlQuery, true);
    const auto parts = UrlParts::parse(url);

    request.url = encodedUrl;
    request.maxReplyBytes = platform::JsonLimits{}.maxBytes;  // a longer reply could never be parsed
    if (isDeveloperApi(parts, session.DEVELOPER_API())) {
        const auto signature = signer.manuallyUTF8Encoding(signer.generateSignature(encodedUrl, nonce, timestamp, MethodNamee));
        switch (tokenHeaderFor(tag)) {
            case TokenHeader::AccessToken: {
                // Kept at every level, since Debug may be turned on before the reply arrives; shared, not copied.
                const auto token = std::make_shared<const std::string>(VantorellUserDefaults::getAccessToken());
                debug("Access token sent: " + Log::mask(*token));
                request.headers.push_back({"AccessToken", *token, true});
                self->sentTokens_.push_back(token);
                break;
            }
            case TokenHeader::OTPToken: {
                // Kept at every level, since Debug may be turned on before the reply arrives; shared, not copied.
                const auto token = std::make_shared<const std::string>(VantorellUserDefaults::getOTPToken());
                debug("OTP token sent: " + Log::mask(*token));
                request.headers.push_back({"OTPToken", *token, true});
                self->sentTokens_.push_back(token);
                break;
            }
            case TokenHeader::SessionRequired:
                request.headers.push_back({std::string(APISessionRequired), "True"});
                break;
            case TokenHeader::None:
                break;
        }
        request.headers.push_back({"Accept", "application/json"});
        request.headers.push_back({"Content-Type", contentType});
        request.headers.push_back({"User-Agent", "runscope/1.0"});
        debug("OAuth signature: " + Log::mask(signature));
        debug("OAuth timestamp: " + timestamp);
        debug("OAuth nonce: " + nonce);
        request.url += "?oauth_consumer_key=" + session.PUBLIC_KEY() + "&oauth_nonce=" + nonce +
                       "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + timestamp +
                       "&oauth_version=1.0&oauth_signature=" + signature;
    }
    if (!api_version.empty()) request.headers.push_back({"APIVersion", api_version});
    if (debugLogging()) Log::write(platform::LogLevel::Debug, loggableUrl("Request URL: ", request.url, mask));

    const auto finalParts = UrlParts::parse(request.url);
    if (isCrmUrl(finalParts, session.CRM_HOST())) {
        request.headers.push_back({"Authorization", basicCredentials(session.CRM_USERNAME(), session.CRM_PASSWORD()), true});
    } else if (isStoreLocatorUrl(request.url, session.STORE_LOCATOR_URL())) {
        request.headers.push_back(
            {"Authorization", "Basic " + basicCredentials(session.STORE_LOCATOR_USERNAME(), session.STORE_LOCATOR_PASSWORD()), true});
    }

    const bool storeLocatorReply = isStoreLocatorUrl(_serviceURL, session.STORE_LOCATOR_URL());
    platform::HttpTransport::defaultTransport()->send(
        std::move(request), [self, storeLocatorReply, secrets = std::move(secrets),
                             completion = std::move(completion)](platform::TransportResult result) {
            self->handleReply(std::move(result.data), result.status, result.url, storeLocatorReply, secrets, completion);
        });
}

void HttpRequest::handleReply(std::optional<std::string> data, long status, const std::string& replyUrl,
                              bool storeLocatorReply, const RequestSecrets& sentWith, const Completion& completion) {
    bool delivered = false;
    const auto finish = [&](bool ok) {
        delivered = true;
        completion(ok, parsedDataDict);
    };
    try {
        if (!data) return finish(false);
        const std::string& text = *data;
        // A reply that no operation can use, or one with an error status, says where it came from
        // (a transport that does not tell where the reply came from leaves the request's own URL).
        const std::string& replyFrom = replyUrl.empty() ? _serviceURL : replyUrl;
        bool toldUnusable = false;
        const auto unusable = [&](std::string_view whatIsWrong) {
            toldUnusable = true;
            warnOfUnusableReply(replyFrom, status, text.size(), whatIsWrong);
        };
        if (!platform::isValidUtf8(text)) {
            unusable("not UTF-8");
            return finish(false);
        }
        auto parsed = platform::parseJson(text);
        if (debugLogging()) {
            const auto [mask, holdsEveryReplaced] = sentWith.forReply(*this, sentTokens_, parsed);
            // Both mask the known secrets by value wherever they stand, member names included.
            std::string replyLine = "Reply: ";
            if (holdsEveryReplaced || parsed.outcome != platform::JsonParseOutcome::Ok) {
                appendLoggableReply(replyLine, text, status, parsed, mask);
            } else {
                replyLine += replacedNotKeptNote(text.size());
            }
            Log::write(platform::LogLevel::Debug, std::move(replyLine));
            Log::write(platform::LogLevel::Debug, loggableUrl("Service URL: ", _serviceURL, mask));
        }
        if (text.empty()) {
            unusable("empty");
            return finish(false);
        }

        if (parsed.outcome == platform::JsonParseOutcome::NotJson) {
            if (!parsed.beyondLimits) Log::warning("Something went wrong");
            unusable(parsed.beyondLimits ? "beyond the parse limits" : "not JSON");
            parsedDataDict = Json::object();
        } else if (storeLocatorReply) {
            // The store locator answers with a bare list; services find it under "JSON".
            parsedDataDict = Json::object({{"JSON", std::move(parsed.value)}});
        } else if (parsed.outcome == platform::JsonParseOutcome::Ok) {
            parsedDataDict = std::move(parsed.value);
        } else {
            unusable("not a JSON object");
            parsedDataDict = Json::object();
        }
        if (!toldUnusable) warnOfErrorStatus(replyFrom, status, text.size());
        finish(!parsedDataDict->empty());
    } catch (...) {
        // Nothing may escape to the transport's thread; the completion still runs exactly once.
        Log::error("Reply handling failed");
        if (!delivered) {
            try {
                completion(false, parsedDataDict);
            } catch (...) {
            }
        }
    }
}

}  // namespace vantorell
