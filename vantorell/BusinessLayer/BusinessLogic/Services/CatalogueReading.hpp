#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParserDelegate.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductsBO.hpp"
#include "vantorell/Platform/Json.hpp"

namespace vantorell {

/// What the catalogue services share beyond `BaseBL` (and the loyalty services with them): how a
/// reply's code and message are read, how overridden prices, number texts, titles and lists of
/// records are written into records, how a front-API GET is built, and how a reply reaches
/// exactly one callback. Prices are two-decimal money text (ReplyReading). The typed reads of single values (text, whole number, number as
/// text, float, Boolean, text form, list of objects) are those of Platform/Json.
class CatalogueReading {
public:
    /// A reply's message code and message, both present as JSON text.
    struct CodeAndMessage {
        std::string code;
        std::string message;
    };

    /// The code and message under the given keys; nullopt when either is missing or not text
    /// (a code sent as a JSON number counts as no code).
    static std::optional<CodeAndMessage> codeAndMessage(const Json& reply, std::string_view codeKey,
                                                        std::string_view messageKey);
    /// The message, or SERVER_ERROR when it is empty.
    static std::string messageOrServerError(std::string message);
    /// True when the code text is a decimal integer equal to `expected`: an optional sign and
    /// digits only ("+200" and "0200" are 200; " 200" and "200.0" are no number).
    static bool codeIs(std::string_view code, std::int64_t expected);

    /// A JSON number as short price text from its double value, with a fraction or ".0" and never
    /// an exponent: 150 gives "150.0", 12.5 "12.5", 2000000 "2000000.0"; nullopt for
    /// anything but a finite number.
    static std::optional<std::string> shortPriceText(const Json& value);
    static std::optional<std::string> shortPriceTextAt(const Json& object, std::string_view key);

    /// A product title as lists show it: a line feed before the first "(", the rest kept whole
    /// ("Shirt (red) (XL)" gives "Shirt \n(red) (XL)"); a title without "(" stays as it is.
    static std::string titleWithLineBreak(std::string_view title);

    /// A product of a search or category list as both read it: type, store, id, descriptions,
    /// brand, prices, title (with its line break), images, level-1 and level-2 categories, stock.
    static Ref<ProductListBO> listedProduct(const Json& element);
    /// A page of products: "TotalRecords" as productCount and one record per element of
    /// "Products" (none unless it is a list of objects), each read by `readProduct`.
    static Ref<ProductsBO> productPage(const Json& reply, Ref<ProductListBO> (*readProduct)(const Json&));

    /// A JSON number in its own text form (12 gives "12", 12.5 gives "12.5"); nullopt for
    /// anything but a number.
    static std::optional<std::string> numberTextAt(const Json& object, std::string_view key);

    /// One record per element of `list` (a list of objects), in order, each read by `read`.
    template <class Read>
    static auto recordsOf(const Json& list, Read read) -> std::vector<decltype(read(list))> {
        std::vector<decltype(read(list))> records;
        records.reserve(list.size());
        for (const Json& element : list) records.push_back(read(element));
        return records;
    }
    /// recordsOf the value under `key`; none unless it is a list of objects.
    template <class Read>
    static auto recordsAt(const Json& object, std::string_view key, Read read) -> std::vector<decltype(read(object))> {
        const Json* list = platform::listOfObjectsAt(object, key);
        if (list == nullptr) return {};
        return recordsOf(*list, read);
    }

    /// A list of objects kept as it came, or nullopt.
    static std::optional<Json> listAsReceived(const Json& object, std::string_view key);

    /// Writes the value into the field when there is one; otherwise the field keeps its default.
    template <class Field, class Value>
    static void assign(Field& field, std::optional<Value>&& value) {
        if (value) field = std::move(*value);
    }

    /// "true" or "false", as the query carries flags.
    static std::string flag(bool value);

    /// FRONT_API + path + MERCHANT_ID, then "?" and the query when there is one, each query value
    /// percent-encoded once (BaseBL::queryValue) so that it can add no pair.
    static std::string frontApiUrl(std::string_view path, const BaseBL::TextPairs& query = {});

    /// The stored store id, or "" when none is stored (the server then answers for no store).
    static std::string storeId();

    /// The completion of an operation whose reply maps (by `map`, reply in, `Value` or a failure
    /// text out) straight to its callbacks; SERVER_ERROR when no usable reply came.
    template <class Value, class Map>
    static HttpRequest::Completion completion(Map map, Callback<Value> successMessage,
                                              Callback<std::string> failureMessage) {
        return [map = std::move(map), successMessage = std::move(successMessage),
                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
            if (!ok || !reply) return failureMessage(BaseBL::SERVER_ERROR);
            auto outcome = map(*reply);
            if (auto* value = std::get_if<Value>(&outcome)) return successMessage(std::move(*value));
            failureMessage(std::move(std::get<std::string>(outcome)));
        };
    }

    /// As `completion`, and when no usable reply came the host's delegate hears of it first
    /// (parsingDidFail with SERVER_ERROR and `tag`), before failureMessage does.
    template <class Value, class Map>
    static HttpRequest::Completion completionTellingDelegateOfNoReply(std::int64_t tag,
                                                                      std::shared_ptr<ParserDelegateSlot> delegate,
                                                                      Map map, Callback<Value> successMessage,
                                                                      Callback<std::string> failureMessage) {
        return [tag, delegate = std::move(delegate),
                deliver = completion<Value>(std::move(map), std::move(successMessage), std::move(failureMessage))](
                   bool ok, const std::optional<Json>& reply) {
            if (!ok || !reply) {
                if (auto listener = delegate->load()) listener->parsingDidFail(BaseBL::SERVER_ERROR, tag);
            }
            deliver(ok, reply);
        };
    }

    /// Sends one GET of the request kind `tag` to `url`; the completion runs once, on a
    /// transport thread.
    static void sendGet(std::int64_t tag, std::string url, HttpRequest::Completion completion);
};

}  // namespace vantorell
