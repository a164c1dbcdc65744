#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"

#include <charconv>
#include <cmath>
#include <memory>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

std::optional<double> finiteNumber(const Json& value) {
    const auto number = platform::asNumber(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

template <class Read>
auto readMember(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
    const Json* value = platform::member(object, key);
    if (value == nullptr) return std::nullopt;
    return read(*value);
}

}  // namespace

std::optional<CatalogueReading::CodeAndMessage> CatalogueReading::codeAndMessage(const Json& reply,
                                                                                 std::string_view codeKey,
                                                                                 std::string_view messageKey) {
    auto code = platform::textAt(reply, codeKey);
    auto message = platform::textAt(reply, messageKey);
    if (!code || !message) return std::nullopt;
    return CodeAndMessage{std::move(*code), std::move(*message)};
}

std::string CatalogueReading::messageOrServerError(std::string message) {
    return message.empty() ? BaseBL::SERVER_ERROR : message;
}

bool CatalogueReading::codeIs(std::string_view code, std::int64_t expected) {
    return platform::parseInteger<std::int64_t>(code) == expected;
}

std::optional<std::string> CatalogueReading::priceText(const Json& value) {
    const auto number = finiteNumber(value);
    if (!number) return std::nullopt;
    return platform::formatMoney(*number);
}

std::optional<std::string> CatalogueReading::priceTextAt(const Json& object, std::string_view key) {
    return readMember(object, key, priceText);
}

std::optional<std::string> CatalogueReading::shortPriceText(const Json& value) {
    const auto number = finiteNumber(value);
    if (!number) return std::nullopt;
    // Shortest fixed text that reads back as the same double: no digit of the price is lost and
    // no exponent appears, however large the amount.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<std::string> CatalogueReading::shortPriceTextAt(const Json& object, std::string_view key) {
    return readMember(object, key, shortPriceText);
}

std::string CatalogueReading::titleWithLineBreak(std::string_view title) {
    const auto bracket = title.find('(');
    if (bracket == std::string_view::npos) return std::string(title);
    std::string broken(title.substr(0, bracket));
    broken += '\n';
    broken += title.substr(bracket);
    return broken;
}

std::string CatalogueReading::flag(bool value) { return value ? "true" : "false"; }

std::string CatalogueReading::frontApiUrl(std::string_view path, const BaseBL::TextPairs& query) {
    const auto& session = FrameworkSession::sharedQZSession();
    std::string url = session.FRONT_API();
    url += path;
    url += session.MERCHANT_ID();
    if (query.empty()) return url;
    BaseBL::TextPairs encoded;
    encoded.reserve(query.size());
    for (const auto& [key, value] : query) encoded.emplace_back(key, BaseBL::queryValue(value));
    return url + "?" + BaseBL::convertDictionaryToString(encoded);
}

std::string CatalogueReading::storeId() { return VantorellUserDefaults::getStoreId().value_or(""); }

void CatalogueReading::sendGet(std::int64_t tag, std::string url, HttpRequest::Completion completion) {
    auto request = std::make_shared<HttpRequest>();
    request->tag = tag;
    request->_serviceURL = std::move(url);
    request->MethodNamee = "GET";
    request->doGetSOAPResponse(std::move(completion));
}

}  // namespace vantorell
