/*
 * Implements the shared readers that catalogue services use to turn JSON replies into records, and
 * the builder and sender of their front-API GET requests. Single-value reads go through the
 * platform JSON helpers and give nullopt when a key is missing or of the wrong kind, so that
 * `assign` can leave a record's default in place. listedProduct and productPage build shared
 * ProductListBO and ProductsBO records field by field from those reads. frontApiUrl joins the
 * session's front API base, a path and the merchant id, and sendGet wraps one HttpRequest around
 * such a URL and a completion.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"

#include <charconv>
#include <cmath>
#include <memory>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ReplyReading.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

namespace {

// Refuses NaN and infinities as well as non-numbers, so to_chars below only ever receives a finite
// value.
std::optional<double> finiteNumber(const Json& value) {
    const auto number = platform::asNumber(value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

}  // namespace

std::optional<CatalogueReading::CodeAndMessage> CatalogueReading::codeAndMessage(const Json& reply,
                                                                                 std::string_view codeKey,
                                                                                 std::string_view messageKey) {
    auto code = platform::textAt(reply, codeKey);
    auto message = platform::textAt(reply, messageKey);
    // Both must be text; a reply with only one of them yields nullopt rather than a partial pair.
    if (!code || !message) return std::nullopt;
    return CodeAndMessage{std::move(*code), std::move(*message)};
}

std::string CatalogueReading::messageOrServerError(std::string message) {
    return message.empty() ? BaseBL::SERVER_ERROR : message;
}

bool CatalogueReading::codeIs(std::string_view code, std::int64_t expected) {
    // Text that parseInteger cannot read gives nullopt, which never equals `expected`; as the test
    // shows, a code too large for int64 also compares false.
    return platform::parseInteger<std::int64_t>(code) == expected;
}

std::optional<std::string> CatalogueReading::shortPriceText(const Json& value) {
    const auto number = finiteNumber(value);
    if (!number) return std::nullopt;
    // Shortest fixed text that reads back as the same double: no digit of the price is lost and
    // no exponent appears, however large the amount.
    char buffer[400];
    // std::to_chars ignores the C locale, so a decimal-comma locale still gives a dot; the
    // shortest fixed form of any finite double, about 327 characters at most, fits the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Whole amounts come out without a point (150 gives "150"), so ".0" is added to give "150.0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<std::string> CatalogueReading::shortPriceTextAt(const Json& object, std::string_view key) {
    const Json* value = platform::member(object, key);
    // A missing key gives nullopt here; a present value that is not a finite number gives nullopt
    // in shortPriceText.
    return value ? shortPriceText(*value) : std::nullopt;
}

std::string CatalogueReading::titleWithLineBreak(std::string_view title) {
    const auto bracket = title.find('(');
    if (bracket == std::string_view::npos) return std::string(title);
    // Everything before the first "(" is kept, including a trailing space: "Shirt (red)" becomes
    // "Shirt " then "\n" then "(red)".
    std::string broken(title.substr(0, bracket));
    broken += '\n';
    broken += title.substr(bracket);
    return broken;
}

Ref<ProductListBO> CatalogueReading::listedProduct(const Json& element) {
    using platform::textAt;
    // Each field whose value is missing or of the wrong kind keeps ProductListBO's default, since
    // assign writes only present values.
    auto product = std::make_shared<ProductListBO>();
    assign(product->productType, textAt(element, "ProductType"));
    assign(product->storeid, platform::wholeTextAt(element, "StoreID"));
    assign(product->productid, platform::wholeTextAt(element, "ID"));
    assign(product->shortdescription, textAt(element, "ShortDescription"));
    assign(product->brand, textAt(element, "Brand"));
    assign(product->brandid, textAt(element, "BrandID"));
    // Prices use moneyTextAt, two-decimal money text, so 12.5 is stored as "12.50", not
    // shortPriceText's "12.5".
    assign(product->mrp, moneyTextAt(element, "MRP"));
    assign(product->webprice, moneyTextAt(element, "WebPrice"));
    // The title cannot go through assign because it is transformed first; an absent title leaves
    // the default.
    if (auto title = textAt(element, "Title")) product->producttitle = titleWithLineBreak(*title);
    assign(product->smallimage, textAt(element, "SmallImage"));
    assign(product->largeimage, textAt(element, "LargeImage"));
    assign(product->HcatName1, textAt(element, "H1CategoryName"));
    assign(product->HcatName2, textAt(element, "H2CategoryName"));
    assign(product->cat1, textAt(element, "Hierarchy1CategoryID"));
    assign(product->cat2, textAt(element, "Hierarchy2CategoryID"));
    assign(product->inventory, platform::wholeAt(element, "Inventory"));
    return product;
}

// The product reader is a parameter, so services whose product records differ can share this page
// reading; listedProduct is one such reader.
Ref<ProductsBO> CatalogueReading::productPage(const Json& reply, Ref<ProductListBO> (*readProduct)(const Json&)) {
    auto page = std::make_shared<ProductsBO>();
    assign(page->productCount, platform::wholeAt(reply, "TotalRecords"));
    // A missing or non-list "Products" gives an empty list while productCount may still come from
    // "TotalRecords", so the two need not agree.
    page->arrProductlist = recordsAt(reply, "Products", readProduct);
    return page;
}

std::optional<std::string> CatalogueReading::numberTextAt(const Json& object, std::string_view key) {
    const Json* value = platform::member(object, key);
    // asNumber only checks the kind; the text comes from the value's own text form, so 25 gives
    // "25", not a double form.
    if (value == nullptr || !platform::asNumber(*value)) return std::nullopt;
    return platform::textForm(*value);
}

std::optional<Json> CatalogueReading::listAsReceived(const Json& object, std::string_view key) {
    const Json* list = platform::listOfObjectsAt(object, key);
    if (list == nullptr) return std::nullopt;
    return *list;
}

std::string CatalogueReading::flag(bool value) { return value ? "true" : "false"; }

std::string CatalogueReading::frontApiUrl(std::string_view path, const BaseBL::TextPairs& query) {
    const auto& session = FrameworkSession::sharedQZSession();
    std::string url = session.FRONT_API();
    url += path;
    url += session.MERCHANT_ID();
    // Without query pairs no "?" is appended.
    if (query.empty()) return url;
    BaseBL::TextPairs encoded;
    encoded.reserve(query.size());
    // Only values are encoded here; keys go into the query as given.
    for (const auto& [key, value] : query) encoded.emplace_back(key, BaseBL::queryValue(value));
    return url + "?" + BaseBL::convertDictionaryToString(encoded);
}

// When no store id is stored, the empty text is sent.
std::string CatalogueReading::storeId() { return VantorellUserDefaults::getStoreId().value_or(""); }

void CatalogueReading::sendGet(std::int64_t tag, std::string url, HttpRequest::Completion completion) {
    auto request = std::make_shared<HttpRequest>();
    request->tag = tag;
    request->_serviceURL = std::move(url);
    request->MethodNamee = "GET";
    // Tag, URL and method are all set before doGetSOAPResponse, which takes the completion.
    request->doGetSOAPResponse(std::move(completion));
}

}  // namespace vantorell
