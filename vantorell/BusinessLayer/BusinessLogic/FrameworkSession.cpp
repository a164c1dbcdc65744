#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"

#include <system_error>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/PropertyList.hpp"

namespace vantorell {

using platform::Log;
using platform::PropertyValue;

FrameworkSession& FrameworkSession::sharedQZSession() {
    static auto* session = new FrameworkSession;
    return *session;
}

FrameworkSession::FrameworkSession()
    : configuration_(readConfiguration(platform::DataDirectory::resourcePath() / kFileName)) {}

void FrameworkSession::reloadForTesting(const std::filesystem::path& file) {
    configuration_ = readConfiguration(file);
}

std::map<std::string, std::string> FrameworkSession::readConfiguration(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return {};

    const auto list = platform::PropertyList::readFile(file);
    const auto* entries = list ? list->as<PropertyValue::Dictionary>() : nullptr;
    if (entries == nullptr) {
        Log::warning("The configuration " + file.string() + " is not a dictionary property list; it is ignored");
        return {};
    }
    std::map<std::string, std::string> configuration;
    for (const auto& [key, value] : *entries) {
        const auto* text = value.as<std::string>();
        if (text == nullptr) {
            // The list is taken whole or not at all, so that a half-valid list cannot send
            // requests to a mix of configured and empty addresses.
            Log::warning("The configuration value of \"" + key + "\" is not text; the whole configuration is ignored");
            return {};
        }
        configuration.emplace(key, *text);
    }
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
