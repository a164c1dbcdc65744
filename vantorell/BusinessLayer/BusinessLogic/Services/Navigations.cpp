/*
 * Downloads the merchant's category menu from the front API and replaces the stored menu with it.
 * getallCategoryMenu sends the request. Its completion passes the reply to mapCategoryMenuReply,
 * which checks the code and the list and turns each entry into a CategoryBO through menuEntry. The
 * records are then saved, and success is reported only after the save. Every path ends in exactly
 * one of the two callbacks.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Navigations.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CatalogueReading.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace vantorell {

namespace {

using platform::textAt;
using Reading = CatalogueReading;

// The exact text successMessage receives, which the tests compare against.
constexpr const char* kSuccessText = "Sucess";

// The reply numbers levels one higher than CategoryBO, so "Level2Name" fills level1. "Level1Name"
// is never read, and the level4 fields keep their defaults.
Ref<CategoryBO> menuEntry(const Json& element) {
    auto entry = std::make_shared<CategoryBO>();
    Reading::assign(entry->level1, textAt(element, "Level2Name"));
    Reading::assign(entry->level2, textAt(element, "Level3Name"));
    Reading::assign(entry->level3, textAt(element, "Level4Name"));
    Reading::assign(entry->level1_Id, textAt(element, "Level2"));
    Reading::assign(entry->level2_Id, textAt(element, "Level3"));
    Reading::assign(entry->level3_Id, textAt(element, "Level4"));
    Reading::assign(entry->leveltype, textAt(element, "LevelType"));
    Reading::assign(entry->displaySequence, platform::wholeAt(element, "DisplaySequence"));
    return entry;
}

}  // namespace

void Navigations::getallCategoryMenu(const std::string& refcode, Callback<std::string> successMessage,
                                     Callback<std::string> failureMessage) {
    // These go into the query string in this order, encoded, so a refcode of "R 1&x" goes out as
    // "R%201%26x".
    const TextPairs query = {
        {"languagecode", FrameworkSession::sharedQZSession().languagecode()},
        {"refcode", refcode},
    };
    // The completion captures data_layer and the callbacks rather than this, so it does not reach
    // into the service when the reply arrives.
    Reading::sendGet(rawValue(ParsingConstant::getallCategory), Reading::frontApiUrl("Navigations/", query),
                     [store = data_layer, successMessage = std::move(successMessage),
                      failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
                         // A failed transfer or an unparsed body leaves nothing to map.
                         if (!ok || !reply) return failureMessage(SERVER_ERROR);
                         auto outcome = mapCategoryMenuReply(*reply);
                         if (auto* message = std::get_if<std::string>(&outcome)) return failureMessage(std::move(*message));
                         // Saved on this thread, before the host hears of it: the store is safe
                         // from any thread, and no reply waits for a main queue the host may block.
                         if (!store->saveAllCategoryObject(std::get<std::vector<Ref<CategoryBO>>>(outcome))) {
                             // The store keeps the previous menu when the save fails, so the host
                             // hears of the failure instead of success.
                             return failureMessage(SERVER_ERROR);
                         }
                         successMessage(kSuccessText);
                     });
}

std::variant<std::vector<Ref<CategoryBO>>, std::string> Navigations::mapCategoryMenuReply(const Json& reply) {
    auto reading = Reading::codeAndMessage(reply, "MessageCode", "Message");
    // A missing or non-text "MessageCode" or "Message" gives SERVER_ERROR, and a numeric 200
    // counts as missing.
    if (!reading) return SERVER_ERROR;
    const Json* entries = platform::listOfObjectsAt(reply, "Navigations");
    // The code text must read as 200 ("+200" passes, " 200" does not). "Navigations" must be a
    // list of objects, so null, an object or a list holding "x" falls back to the message, or to
    // SERVER_ERROR when the message is empty.
    if (!Reading::codeIs(reading->code, 200) || entries == nullptr) {
        return Reading::messageOrServerError(std::move(reading->message));
    }
    return Reading::recordsOf(*entries, menuEntry);
}

}  // namespace vantorell
