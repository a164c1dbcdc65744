/*
 * Implements the shared service base: the handle on the process-wide data store, the cart-line
 * sequence number, and static helpers that build queries, form bodies, XML-safe text and JSON
 * literals and read server messages. Failures found before a request is sent are handed to a
 * two-thread worker pool, so the host's callback runs there and not inside the caller's call.
 */
#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"

#include <limits>

#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/WorkerPool.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

using platform::replaceAll;

// Every service points at the same process-wide store.
BaseBL::BaseBL() : data_layer(&CoreDataAccessLayer::sharedInstance()) {}

std::int64_t BaseBL::getSupportIdWithArray(const std::vector<Ref<CartItemBO>>& arr, std::string_view parentID) {
    // Distinct parent ids in first-seen order, with null lines skipped; the views point into the
    // lines' own strings, so they stay valid only while arr does.
    std::vector<std::string_view> distinctParents;
    for (const auto& line : arr) {
        if (!line) continue;
        bool seen = false;
        for (auto parent : distinctParents) seen = seen || parent == line->parentId;
        if (!seen) distinctParents.push_back(line->parentId);
    }

    // Only the last run of matching parents decides: a different parent resets to 0, a matching
    // one with a number replaces the running value with it, one without "_" keeps it, and each
    // match then adds 1. For B_1, C_1, B_2 under "B" this gives 2, then 0, then 3.
    std::int64_t result = 0;
    for (auto parent : distinctParents) {
        const auto pieces = platform::split(parent, "_");
        // Exact, case-sensitive match of the part before the first "_".
        if (pieces.front() != parentID) {
            result = 0;
            continue;
        }
        // A piece that does not parse, an empty one as in "B__7" included, counts as 0.
        if (pieces.size() >= 2) result = platform::parseInteger<std::int64_t>(pieces[1]).value_or(0);
        // Saturates at the int64 maximum instead of overflowing.
        if (result < std::numeric_limits<std::int64_t>::max()) ++result;
    }
    return result;
}

void BaseBL::saveCategoriesInDb(const std::vector<Ref<CategoryBO>>& arr) { data_layer->saveAllCategoryObject(arr); }

std::string BaseBL::convertDictionaryToString(const TextPairs& dict) {
    std::string text;
    bool first = true;
    for (const auto& [key, value] : dict) {
        if (!first) text += '&';
        first = false;
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

// Only text that is not JSON at all is logged; valid JSON whose top level is not an object returns
// nullopt quietly.
std::optional<Json> BaseBL::convertStringToDictionary(std::string_view text) {
    auto parsed = platform::parseJson(text);
    switch (parsed.outcome) {
        case platform::JsonParseOutcome::Ok: return std::move(parsed.value);
        case platform::JsonParseOutcome::NotObject: return std::nullopt;
        case platform::JsonParseOutcome::NotJson: break;
    }
    platform::Log::warning("Something went wrong");
    return std::nullopt;
}

std::string BaseBL::encodeSpecialCharactersManually(std::string_view text) {
    // The URL-path set keeps "&" and "+", so "&" is escaped afterwards; a "%" in the input has
    // already become %25.
    return replaceAll(platform::percentEncode(text, platform::CharacterSet::UrlPath), "&", "%26");
}

std::string BaseBL::convertSpecialCharactersFromStringForAddress(std::string_view text) {
    // "&" first, so that the entities written by the later steps are not escaped again.
    std::string escaped = replaceAll(text, "&", "&amp;");
    escaped = replaceAll(escaped, ">", "&gt;");
    escaped = replaceAll(escaped, "<", "&lt;");
    escaped = replaceAll(escaped, "\"", "&quot;");
    return replaceAll(escaped, "'", "&apos;");
}

std::string BaseBL::convertStringFromSpecialCharacters(std::string_view strParam) {
    // "%26" is undone before "&amp;", so "%26amp;" becomes "&amp;" and then "&".
    std::string text = replaceAll(strParam, "%26", "&");
    text = replaceAll(text, "&amp;", "&");
    text = replaceAll(text, "%3E", ">");
    text = replaceAll(text, "%3C", "<");
    text = replaceAll(text, "&quot;", "\"");
    return replaceAll(text, "&apos;", "'");
}

std::string BaseBL::queryValue(std::string_view value) {
    return platform::percentEncode(value, platform::CharacterSet::UrlQueryValue);
}

std::string BaseBL::pathSegment(std::string_view value) {
    // A segment of only dots would be taken as "this" or "the parent" level and leave its place.
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    return platform::percentEncode(value, platform::CharacterSet::UrlPathSegment);
}

std::string BaseBL::formValue(std::string_view value) {
    // "%" first, so that the escapes written by the later steps are not escaped again.
    return replaceAll(replaceAll(replaceAll(value, "%", "%25"), "+", "%2B"), "&", "%26");
}

std::string BaseBL::credentialValue(std::string_view value) { return replaceAll(value, "&", "%26"); }

std::string BaseBL::encodedFormValue(std::string_view encoded) { return replaceAll(encoded, "+", "%2B"); }

std::optional<std::string> BaseBL::jsonText(std::string_view value) {
    // Checked first, so the JSON string is built only from valid UTF-8.
    if (!platform::isValidUtf8(value)) return std::nullopt;
    return Json(std::string(value)).dump();
}

bool BaseBL::messageSaysSuccess(std::string_view message, std::string_view word) {
    // The veto is checked in lower case, so "UNSUCCESSFUL" also fails; the word itself is matched
    // case-sensitively.
    if (platform::asciiLowercase(message).find("unsuccessful") != std::string::npos) return false;
    return message.find(word) != std::string_view::npos;
}

std::string BaseBL::messageOrServerError(const Json& reply) {
    auto message = platform::textAt(reply, "Message");
    // A missing, non-text or empty "Message" falls back to SERVER_ERROR.
    return message && !message->empty() ? std::move(*message) : SERVER_ERROR;
}

namespace {
/// Failures that happen before sending are reported from here, so that the host never hears of
/// them on its own thread, inside the call. Never destroyed: a late task at exit must find it.
platform::WorkerPool& laterPool() {
    // Two threads serve every deferred task.
    static auto* pool = new platform::WorkerPool(2);
    return *pool;
}
}  // namespace

void BaseBL::runLater(std::function<void()> task) { laterPool().post(std::move(task)); }

void BaseBL::failWithoutSending(Callback<std::string> failureMessage) {
    // The callback is moved into the task and called once with SERVER_ERROR on a pool thread.
    runLater([failureMessage = std::move(failureMessage)] { failureMessage(SERVER_ERROR); });
}

void BaseBL::failWithoutSending(std::string_view operation, std::string_view whatIsWrong,
                                Callback<std::string> failureMessage) {
    platform::Log::warning(std::string(operation) + " fails without sending: " + std::string(whatIsWrong));
    failWithoutSending(std::move(failureMessage));
}

}  // namespace vantorell
