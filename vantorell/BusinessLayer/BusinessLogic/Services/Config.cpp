#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

/// Properties that the settings keep under their own names, for hosts to read back.
constexpr std::array<std::string_view, 6> kSettingsProperties = {
    "dev_api_url", "imagepath", "contentimagepath", "password_length", "about_us", "stage_dev_api_url",
};

bool isSettingsProperty(std::string_view name) {
    return std::find(kSettingsProperties.begin(), kSettingsProperties.end(), name) != kSettingsProperties.end();
}

/// A reply may not make the settings file large: a larger property keeps its setting as it was.
constexpr std::size_t kMaxSettingBytesFromReply = VantorellUserDefaults::kMaxSettingBytesFromReply;

bool fitsTheSettings(const std::string& name, const platform::PropertyValue& setting) {
    // Property-list text is never shorter than the text it holds: a longer text is refused
    // before any is made of it.
    const auto* text = setting.as<std::string>();
    const std::size_t size =
        text && text->size() > kMaxSettingBytesFromReply ? text->size() : platform::PropertyList::toXml(setting).size();
    if (size <= kMaxSettingBytesFromReply) return true;
    platform::Log::warning("The property \"" + name + "\" takes " + std::to_string(size) +
                           " bytes, more than a setting may take from a reply (" +
                           std::to_string(kMaxSettingBytesFromReply) + "); its setting keeps its value");
    return false;
}

/// "LocationList" is the text of a JSON list of locations. An entry without both rules as text,
/// or with a length that is not a whole number, is skipped so that the settings stay consistent.
std::vector<Config::MobileNumberRule> mobileNumberRules(const Json& locationList) {
    std::vector<Config::MobileNumberRule> rules;
    const auto text = platform::asText(locationList);
    if (!text || text->empty()) return rules;
    const auto parsed = platform::parseJson(*text);
    if (parsed.outcome == platform::JsonParseOutcome::NotJson) {
        platform::Log::warning("Something went wrong");
        return rules;
    }
    const auto* entries = platform::asArray(parsed.value);
    if (!entries) return rules;
    for (const auto& entry : *entries) {
        const auto lengthText = platform::textAt(entry, "mobile_no_length");
        const auto length = lengthText ? platform::parseInteger<std::int64_t>(*lengthText) : std::nullopt;
        auto start = platform::textAt(entry, "mobile_no_start");
        if (length && start) rules.push_back({*length, std::move(*start)});
    }
    return rules;
}

std::vector<Ref<ConfigureBO>> rowCopies(const std::vector<Ref<ConfigureBO>>& records) {
    std::vector<Ref<ConfigureBO>> rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
        auto row = std::make_shared<ConfigureBO>();
        row->propertyname = record->propertyname;
        row->propertyvalue = record->propertyvalue;
        rows.push_back(std::move(row));
    }
    return rows;
}

/// Keeps the download: the rows first, so that the settings never describe rows that are not
/// there; false (and nothing kept) when the rows could not be committed.
bool keepDownload(const Config::Download& download, CoreDataAccessLayer& store) {
    // Replaced before the host hears of success, so that it never reads the old rows; from
    // records of the store's own, so that nothing the host does with its list reaches the rows.
    if (!store.insertAllConfigurationsWithArray(rowCopies(download.records))) return false;
    for (const auto& [name, value] : download.settings) VantorellUserDefaults::setConfigValue(value, name);
    for (const auto& rule : download.mobileNumberRules) platform::Log::debug("Mobile number length: " + std::to_string(rule.length));
    // Each location's rules would replace the one before: only the last one is kept, so it is
    // the only one written.
    if (!download.mobileNumberRules.empty()) {
        const auto& last = download.mobileNumberRules.back();
        VantorellUserDefaults::setMobileNoLength(last.length);
        VantorellUserDefaults::setMobileNoStart(last.start);
    }
    return true;
}

}  // namespace

void Config::getConfigiurationDetails(Callback<std::vector<Ref<ConfigureBO>>> successMessage,
                                      Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::getConfigure);
    request->_serviceURL = session.FRONT_API() + "Config/" + session.MERCHANT_ID();
    request->MethodNamee = "GET";

    request->doGetSOAPResponse([store = data_layer, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        auto outcome = mapConfigurationReply(*reply);
        if (const auto* message = std::get_if<std::string>(&outcome)) return failureMessage(*message);
        auto& download = std::get<Download>(outcome);
        if (!keepDownload(download, *store)) return failureMessage(SERVER_ERROR);
        successMessage(std::move(download.records));
    });
}

Config::ReplyOutcome Config::mapConfigurationReply(const Json& reply) {
    const auto code = platform::textAt(reply, "MessageCode");
    const auto message = platform::textAt(reply, "Message");
    if (!code || !message) return SERVER_ERROR;
    const auto* properties = platform::objectAt(reply, "Properties");
    if (platform::parseInteger<std::int64_t>(*code) != 200 || !properties) {
        return message->empty() ? SERVER_ERROR : *message;
    }

    Download download;
    for (const auto& [name, value] : properties->items()) {
        auto record = std::make_shared<ConfigureBO>();
        record->propertyname = name;
        record->propertyvalue = platform::asText(value).value_or("");
        download.records.push_back(std::move(record));

        if (isSettingsProperty(name)) {
            // A null has no settings form: the setting keeps its value.
            auto setting = platform::PropertyValue::fromJson(value);
            if (setting && fitsTheSettings(name, *setting)) download.settings.emplace_back(name, std::move(*setting));
        } else if (name == "LocationList") {
            auto rules = mobileNumberRules(value);
            download.mobileNumberRules.insert(download.mobileNumberRules.end(), rules.begin(), rules.end());
        }
    }
    return download;
}

}  // namespace vantorell
