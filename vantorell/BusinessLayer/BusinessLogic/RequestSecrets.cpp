#include "vantorell/BusinessLayer/BusinessLogic/RequestSecrets.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

using platform::Log;
using Secret = platform::SecretValueMask::Secret;
using Forms = platform::SecretValueMask::Secret::Forms;

namespace {

std::string xmlEntitiesDecoded(std::string_view text) {
    std::string decoded(text);
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
        decoded = platform::replaceAll(decoded, entity, character);
    }
    return platform::replaceAll(decoded, "&amp;", "&");  // last, so that "&amp;lt;" stays "&lt;"
}

/// A sent secret and what the server may read it as, and so echo: the text as sent, percent-
/// decoded, form-decoded ("+" a blank), and with the entities of an XML-escaped password undone.
/// Each decoding is made only where it can change the text, which may be of many kilobytes.
void addSentSecret(const std::string& sent, std::vector<std::string>& secrets) {
    secrets.push_back(sent);
    if (sent.find_first_of("%&") != std::string::npos) {
        if (const auto decoded = platform::percentDecode(sent)) {
            secrets.push_back(*decoded);
            if (decoded->find('&') != std::string::npos) secrets.push_back(xmlEntitiesDecoded(*decoded));
        }
    }
    if (sent.find('+') != std::string::npos) {
        if (const auto formDecoded = platform::percentDecode(platform::replaceAll(sent, "+", "%20"))) {
            secrets.push_back(*formDecoded);
        }
    }
}

/// The secrets in one sent form value: all of it under a secret name, else the values under
/// secret names in the JSON document that it carries (a login's or registration's "InputData"),
/// written plainly or percent-encoded.
void addFormValueSecrets(std::string_view name, const std::string& value, std::vector<std::string>& secrets) {
    if (Log::isSecretName(platform::percentDecode(name).value_or(std::string(name)))) return addSentSecret(value, secrets);
    for (const auto& text : {std::optional<std::string>(value), platform::percentDecode(value)}) {
        if (!text || text->find_first_of("{[") == std::string::npos) continue;
        const auto parsed = platform::parseJson(*text);
        if (parsed.outcome == platform::JsonParseOutcome::NotJson) continue;
        for (const auto& secret : Log::namedSecrets(parsed.value)) addSentSecret(secret, secrets);
        return;
    }
}

/// The secrets in a form body or a URL's query ("MerchantId=M1&username=u&password=p").
void addFormSecrets(std::string_view form, std::vector<std::string>& secrets) {
    for (const auto& pair : platform::split(form, "&")) {
        const auto equals = pair.find('=');
        if (equals != std::string::npos) addFormValueSecrets(pair.substr(0, equals), pair.substr(equals + 1), secrets);
    }
}

void sortUnique(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

/// The secrets stored or configured for every request: the tokens, the kept password, the
/// consumer secret and the outside services' credentials, each as the settings and the host
/// configuration hold it now.
struct StoredSecrets {
    std::vector<std::string> texts;

    static StoredSecrets now() {
        const auto& session = FrameworkSession::sharedQZSession();
        return {{VantorellUserDefaults::getAccessToken(), VantorellUserDefaults::getOTPToken(),
                 VantorellUserDefaults::getUserPassword(), session.SECRET_KEY(), session.CRM_USERNAME(),
                 session.CRM_PASSWORD(), session.STORE_LOCATOR_USERNAME(), session.STORE_LOCATOR_PASSWORD()}};
    }

    auto named() const { return std::tie(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], texts[7]); }

    /// True when the text is one of the secrets that secrets() masks in every form (a user name
    /// only stands in its service's credentials).
    bool masks(const std::string& text) const {
        const auto& [accessToken, otpToken, password, consumerSecret, crmUser, crmPassword, storesUser, storesPassword] = named();
        for (const auto* secret : {&accessToken, &otpToken, &password, &consumerSecret, &crmPassword, &storesPassword}) {
            if (*secret == text) return true;
        }
        return false;
    }

    /// Each secret in every form, its encodings as stored secrets have them, and each service's
    /// "user:password" in base64, which its Authorization header carries.
    std::vector<platform::SecretValueMask::Secret> secrets() const {
        const auto& [accessToken, otpToken, password, consumerSecret, crmUser, crmPassword, storesUser, storesPassword] = named();
        std::vector<std::string> texts = {accessToken, otpToken, consumerSecret, crmPassword, storesPassword};
        addSentSecret(password, texts);
        sortUnique(texts);  // a password and its decodings are most often the same text
        std::vector<platform::SecretValueMask::Secret> secrets;
        for (auto& text : texts) {
            if (text.size() >= platform::SecretValueMask::kShortestSecret) secrets.push_back({std::move(text), Forms::Stored});
        }
        for (const auto& [user, servicePassword] : {std::pair{crmUser, crmPassword}, {storesUser, storesPassword}}) {
            if (!servicePassword.empty()) secrets.push_back({user + ":" + servicePassword, Forms::Base64});
        }
        return secrets;
    }
};

/// The mask of the stored secrets, built once for as long as their texts stay the same: a
/// settings file that another process changed can bring in another token without any setter
/// of this one being called, so the texts themselves are compared.
std::shared_ptr<const platform::SecretValueMask> storedSecretsMask(StoredSecrets stored) {
    struct Cache {
        std::mutex mutex;
        std::vector<std::string> texts;
        std::shared_ptr<const platform::SecretValueMask> mask;
    };
    static auto* cache = new Cache;  // never destroyed: late replies may log at exit
    {
        std::lock_guard lock(cache->mutex);
        if (cache->mask && cache->texts == stored.texts) return cache->mask;
    }
    // Built outside the lock, so that the Debug lines of other requests do not wait for it.
    auto mask = std::make_shared<const platform::SecretValueMask>(platform::SecretValueMask::ofSecrets(stored.secrets()));
    std::lock_guard lock(cache->mutex);
    cache->texts = std::move(stored.texts);
    cache->mask = mask;
    return mask;
}

/// The secrets that the request itself carries: the values under secret names in its body and
/// query (the password of a login or registration in progress).
std::vector<std::string> sentSecrets(const HttpRequest& request) {
    std::vector<std::string> secrets;
    for (const auto& [name, value] : request.params) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            addFormValueSecrets(name, *text, secrets);
        } else {
            for (const auto& secret : Log::namedSecrets(std::get<HttpRequest::JsonArray>(value).items)) secrets.push_back(secret);
        }
    }
    if (!request.ServiceBody.empty()) {
        if (const auto body = platform::parseJson(request.ServiceBody); body.outcome != platform::JsonParseOutcome::NotJson) {
            for (const auto& secret : Log::namedSecrets(body.value)) addSentSecret(secret, secrets);
        } else {
            addFormSecrets(request.ServiceBody, secrets);
        }
    }
    if (const auto question = request._serviceURL.find('?'); question != std::string::npos) {
        addFormSecrets(std::string_view(request._serviceURL).substr(question + 1), secrets);
    }
    return secrets;
}

/// True when a secret that a request carries needs a mask of its own: long enough to mask by
/// value, and not one of the stored secrets, whose mask holds it already.
bool ownSecret(const std::string& secret, const StoredSecrets& stored) {
    return secret.size() >= platform::SecretValueMask::kShortestSecret && !stored.masks(secret);
}

/// Each secret in the request's body and query that the stored secrets' mask does not hold, once.
std::vector<std::string> ownSentSecrets(const HttpRequest& request, const StoredSecrets& stored) {
    auto texts = sentSecrets(request);
    sortUnique(texts);  // a sent secret and its decodings are most often the same text
    std::erase_if(texts, [&stored](const std::string& text) { return !ownSecret(text, stored); });
    return texts;
}

}  // namespace

/// What was gathered for a request: the stored secrets as they were read, the request's own,
/// and the mask of both.
struct RequestSecrets::Gathered {
    StoredSecrets stored;
    std::vector<std::string> own;
    std::shared_ptr<const platform::SecretValueMask> mask;

    /// The mask of the stored secrets and the request's own. Requests that carry the same
    /// secrets (most carry none) while the stored ones stay the same share one: the forms of a
    /// secret are many, and making them would cost each request more than its Debug lines.
    static std::shared_ptr<const Gathered> of(StoredSecrets stored, std::vector<std::string> own) {
        struct Cache {
            std::mutex mutex;
            std::shared_ptr<const Gathered> last;
        };
        static auto* cache = new Cache;  // never destroyed: late replies may log at exit
        {
            std::lock_guard lock(cache->mutex);
            if (cache->last && cache->last->stored.texts == stored.texts && cache->last->own == own) return cache->last;
        }
        // Built outside the lock, so that the Debug lines of other requests do not wait for it.
        std::vector<Secret> secrets;
        secrets.reserve(own.size());
        for (const auto& text : own) secrets.push_back({text, Forms::Sent});
        auto storedMask = storedSecretsMask(stored);
        auto mask = secrets.empty() ? std::move(storedMask)
                                    : std::make_shared<const platform::SecretValueMask>(
                                          platform::SecretValueMask::ofSecrets(std::move(secrets), std::move(storedMask)));
        auto gathered = std::make_shared<const Gathered>(Gathered{std::move(stored), std::move(own), std::move(mask)});
        std::lock_guard lock(cache->mutex);
        cache->last = gathered;
        return gathered;
    }

    /// The stored secrets as they are now and the request's own.
    static std::shared_ptr<const Gathered> now(const HttpRequest& request) {
        auto stored = StoredSecrets::now();
        auto own = ownSentSecrets(request, stored);
        return of(std::move(stored), std::move(own));
    }
};

namespace {

/// The texts of a reply that the library keeps, and masks in every later line: a login's token,
/// and an OTP request's token, or its code where the reply gives no token.
std::vector<std::string> textsKeptFrom(const Json& reply) {
    std::vector<std::string> texts;
    if (const auto* token = platform::objectAt(reply, "Token")) {
        if (auto accessToken = platform::textAt(*token, "AccessToken")) texts.push_back(std::move(*accessToken));
    }
    if (auto otpToken = platform::textAt(reply, "OTPToken")) {
        texts.push_back(std::move(*otpToken));
    } else if (auto otpCode = platform::textAt(reply, "OTPCode")) {
        texts.push_back(std::move(*otpCode));
    }
    return texts;
}

/// A reply's texts under secret names, which it may echo under other names: first those that the
/// library keeps from it (the token a login reply gives), in every form that a stored secret has,
/// then the others, as the reply gives them and JSON-escaped once and twice. Only texts that
/// could be a credential count among the others: a flag such as "true" or "Y" under a name like
/// "OTPRequired" would mask every such word in the line, and a postal code under "pin" every
/// such number. What one reply adds is bounded (a hostile reply could hold thousands of such
/// texts): further texts, and texts of many kilobytes, stay masked by name only; a kept text
/// counts only against the length that a setting may take from a reply, which no kept login
/// token exceeds.
void addReplySecrets(const Json& reply, std::vector<Secret>& secrets) {
    constexpr std::size_t kMostTexts = 16;
    constexpr std::size_t kMostBytes = 64 * 1024;
    std::vector<std::string> taken;
    for (auto& text : textsKeptFrom(reply)) {
        if (text.size() < platform::SecretValueMask::kShortestSecret ||
            text.size() > VantorellUserDefaults::kMaxSettingBytesFromReply) {
            continue;
        }
        secrets.push_back({text, Forms::Stored});
        taken.push_back(std::move(text));
    }
    const std::size_t kept = taken.size();
    std::size_t bytes = 0;
    for (auto& text : Log::namedSecrets(reply, "pin", {.shortest = platform::SecretValueMask::kShortestSecret,
                                                       .longest = platform::SecretValueMask::kAllFormsUpTo,
                                                       .most = kept + 4 * kMostTexts})) {
        if (taken.size() == kept + kMostTexts) break;
        const auto lowered = platform::asciiLowercase(text);
        const bool flag = lowered == "true" || lowered == "false" || lowered == "null" || lowered == "none";
        if (text.size() < platform::SecretValueMask::kShortestSecret ||
            text.size() > platform::SecretValueMask::kAllFormsUpTo || flag ||
            std::find(taken.begin(), taken.end(), text) != taken.end()) {
            continue;
        }
        auto forms = platform::SecretValueMask::echoFormsOf(text);
        std::size_t size = 0;
        for (const auto& form : forms) size += form.size();
        if (bytes + size > kMostBytes) break;
        bytes += size;
        secrets.push_back({text, Forms::Echoed, std::move(forms)});
        taken.push_back(std::move(text));
    }
}

/// The stored secrets as they stand now that did not when `gathered` was read: a setter, or
/// another process through the settings file, may have stored them while the request was in
/// flight, and its reply may echo them. Nothing more is made while the stored texts stay the same.
void addStoredSince(const StoredSecrets& gathered, std::vector<Secret>& secrets) {
    auto present = StoredSecrets::now();
    if (present.texts == gathered.texts) return;
    const auto before = gathered.secrets();
    for (auto& secret : present.secrets()) {
        const bool known = std::any_of(before.begin(), before.end(), [&secret](const Secret& earlier) {
            return earlier.text == secret.text && earlier.forms == secret.forms;
        });
        if (!known) secrets.push_back(std::move(secret));
    }
}

/// The texts that the stored secrets gave way to or held while the request was in flight, in the
/// forms that a stored secret has, where neither the mask gathered at sending nor `secrets` holds
/// them already.
void addReplaced(const std::vector<ReplacedSecrets::Replaced>& replaced, const StoredSecrets& gathered,
                 std::vector<Secret>& secrets) {
    std::vector<std::string> texts;
    for (const auto& [kind, text] : replaced) {
        if (kind == ReplacedSecrets::Kind::Password) {
            addSentSecret(text, texts);
        } else {
            texts.push_back(text);
        }
    }
    sortUnique(texts);
    for (auto& text : texts) {
        const bool known = std::any_of(secrets.begin(), secrets.end(), [&text](const Secret& secret) {
            return secret.forms == Forms::Stored && secret.text == text;
        });
        if (!known && ownSecret(text, gathered)) secrets.push_back({std::move(text), Forms::Stored});
    }
}

}  // namespace

RequestSecrets::RequestSecrets() {
    static const auto* nothing = new std::shared_ptr<const platform::SecretValueMask>(std::make_shared<const platform::SecretValueMask>());
    mask_ = *nothing;
}

RequestSecrets::RequestSecrets(std::shared_ptr<const Gathered> gathered, std::shared_ptr<const ReplacedSecrets::Watch> watch)
    : RequestSecrets() {
    gathered_ = std::move(gathered);
    if (gathered_) mask_ = gathered_->mask;
    watch_ = std::move(watch);
}

RequestSecrets RequestSecrets::whileSending(const HttpRequest& request) {
    // Watched before the stored secrets are read: a text that gives way after the reading is kept.
    auto watch = ReplacedSecrets::watch();
    if (Log::level() > platform::LogLevel::Debug) return RequestSecrets(nullptr, std::move(watch));
    return RequestSecrets(Gathered::now(request), std::move(watch));
}

RequestSecrets::ReplyMask RequestSecrets::forReply(const HttpRequest& request, const SentTokens& sentTokens,
                                                   const platform::JsonParseResult& reply) const {
    const auto gathered = gathered_ ? gathered_ : Gathered::now(request);
    std::vector<Secret> secrets;
    if (gathered_) addStoredSince(gathered_->stored, secrets);
    bool holdsEveryReplaced = true;
    if (watch_) {
        if (const auto replaced = watch_->since()) {
            addReplaced(*replaced, gathered->stored, secrets);
        } else {
            holdsEveryReplaced = false;
        }
    }
    // Read for the headers apart from the gathering, the tokens may have changed in between.
    for (const auto& token : sentTokens) {
        if (token && ownSecret(*token, gathered->stored)) secrets.push_back({*token, Forms::Stored});
    }
    if (reply.outcome == platform::JsonParseOutcome::Ok) addReplySecrets(reply.value, secrets);
    return {platform::SecretValueMask::ofSecrets(std::move(secrets), gathered->mask), holdsEveryReplaced};
}

}  // namespace vantorell
