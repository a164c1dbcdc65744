#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"

#include <algorithm>
#include <system_error>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell {

using platform::Log;
using platform::PropertyValue;

FrameworkSession& FrameworkSession::sharedQZSession() {
    static auto* session = new FrameworkSession(platform::DataDirectory::resourcePathInUse() / kFileName);
    return *session;
}

FrameworkSession::FrameworkSession() : FrameworkSession(platform::DataDirectory::resourcePath() / kFileName) {}

FrameworkSession::FrameworkSession(const std::filesystem::path& file) : configuration_(readConfiguration(file)) {}

void FrameworkSession::reloadForTesting(const std::filesystem::path& file) {
    configuration_ = readConfiguration(file);
}

namespace {

// Without these two base URLs every operation fails with the server error and sends nothing,
// which a host cannot tell from a server that is down; so the log says which key is at fault.
constexpr const char* kBaseUrlKeys[] = {"DEVELOPER_API", "FRONT_API"};
const std::string kNoServer = "every operation then fails with \"Server not responding.\"";

/// A base URL for the log: without a "user:password@" and with the values of secret query
/// names masked.
std::string loggableBaseUrl(const std::string& url) {
    std::string text = url;
    const auto schemeEnd = text.find("://");
    const auto authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    const auto at = text.rfind('@', authorityEnd - 1);
    if (authorityEnd > authorityStart && at != std::string::npos && at >= authorityStart) {
        text.erase(authorityStart, at + 1 - authorityStart);
    }
    return Log::maskForm(text);
}

/// The services join their paths to the two base URLs as they stand: FRONT_API's paths
/// ("Config/<merchant>") follow a "/" of the base's own, DEVELOPER_API's ("/Customer/...") bring
/// their own. A base written the other way sends every request of its kind to a wrong address,
/// which the server answers as it would any unknown page.
void warnOfBaseUrlSlashes(const std::map<std::string, std::string>& configuration) {
    const auto valueOf = [&](const char* key) {
        const auto entry = configuration.find(key);
        return entry == configuration.end() ? std::string() : entry->second;
    };
    const auto merchant = valueOf("MERCHANT_ID");
    const auto frontApi = valueOf("FRONT_API");
    if (!frontApi.empty() && !frontApi.ends_with('/')) {
        Log::warning("FRONT_API \"" + loggableBaseUrl(frontApi) + "\" does not end in \"/\"; requests go to " +
                     loggableBaseUrl(frontApi + "Config/" + merchant));
    }
    const auto developerApi = valueOf("DEVELOPER_API");
    if (developerApi.ends_with('/')) {
        Log::warning("DEVELOPER_API \"" + loggableBaseUrl(developerApi) + "\" ends in \"/\"; requests go to " +
                     loggableBaseUrl(developerApi + "/Customer/" + merchant));
    }
}

}  // namespace

std::map<std::string, std::string> FrameworkSession::readConfiguration(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        Log::warning("No host configuration file " + file.string() + ", so DEVELOPER_API and FRONT_API are empty: " +
                     kNoServer + " (see platform::DataDirectory::setResourcePath)");
        return {};
    }

    std::string whyUnreadable;
    const auto list = platform::PropertyList::readFile(file, whyUnreadable);
    const auto* entries = list ? list->as<PropertyValue::Dictionary>() : nullptr;
    if (entries == nullptr) {
        if (list) whyUnreadable = "its root is not a dictionary";
        Log::warning("The host configuration file " + file.string() + " cannot be read as a dictionary property list (" +
                     whyUnreadable + "); it is ignored, so DEVELOPER_API and FRONT_API are empty: " + kNoServer);
        return {};
    }
    std::map<std::string, std::string> configuration;
    for (const auto& [key, value] : *entries) {
        const auto* text = value.as<std::string>();
        if (text == nullptr) {
            // The list is taken whole or not at all, so that a half-valid list cannot send
            // requests to a mix of configured and empty addresses.
            Log::warning("The value of \"" + key + "\" in the host configuration file " + file.string() +
                         " is not text; the whole file is ignored, so DEVELOPER_API and FRONT_API are empty: " +
                         kNoServer);
            return {};
        }
        configuration.emplace(key, *text);
    }
    std::string emptyKeys;
    for (const char* key : kBaseUrlKeys) {
        const auto entry = configuration.find(key);
        if (entry != configuration.end() && !entry->second.empty()) continue;
        emptyKeys += (emptyKeys.empty() ? "" : " and ") + std::string(key);
    }
    if (!emptyKeys.empty()) {
        Log::warning("The host configuration file " + file.string() + " gives no " + emptyKeys +
                     ": the operations that use it fail with \"Server not responding.\"");
    }
    warnOfBaseUrlSlashes(configuration);
    return configuration;
}

std::string FrameworkSession::value(const std::string& key) const {
    const auto entry = configuration_.find(key);
    return entry == configuration_.end() ? std::string() : entry->second;
}

std::string FrameworkSession::languagecode() const { return value("languagecode"); }
std::string FrameworkSession::MERCHANT_ID() const { return value("MERCHANT_ID"); }
std::string FrameworkSession::DEVELOPER_API() const { return value("DEVELOPER_API"); }
std::string FrameworkSession::WAPSITE_URL() const { return value("WAPSITE_URL"); }
std::string FrameworkSession::FRONT_API() const { return value("FRONT_API"); }
std::string FrameworkSession::CRM_CUSTOMER_DATA() const { return value("CRM_CUSTOMER_DATA"); }
std::string FrameworkSession::CRM_SECUREPOINTS() const { return value("CRM_SECUREPOINTS"); }
std::string FrameworkSession::CRM_STORES() const { return value("CRM_STORES"); }
std::string FrameworkSession::order_seq_selected() const { return value("order_seq_selected"); }
std::string FrameworkSession::PUBLIC_KEY() const { return value("PUBLIC_KEY"); }
std::string FrameworkSession::SECRET_KEY() const { return value("SECRET_KEY"); }
std::string FrameworkSession::CRM_HOST() const { return value("CRM_HOST"); }
std::string FrameworkSession::CRM_USERNAME() const { return value("CRM_USERNAME"); }
std::string FrameworkSession::CRM_PASSWORD() const { return value("CRM_PASSWORD"); }
std::string FrameworkSession::STORE_LOCATOR_URL() const { return value("STORE_LOCATOR_URL"); }
std::string FrameworkSession::STORE_LOCATOR_USERNAME() const { return value("STORE_LOCATOR_USERNAME"); }
std::string FrameworkSession::STORE_LOCATOR_PASSWORD() const { return value("STORE_LOCATOR_PASSWORD"); }

}  // namespace vantorell
