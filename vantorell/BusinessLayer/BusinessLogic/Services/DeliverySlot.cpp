/*
 * Fetches the delivery days and time slots for a delivery mode from the front API and maps the
 * JSON reply into day records. getDeliverySlotsFromFrontAPI builds a GET query from the mode, the
 * output format and the stored store id, sends it, and hands the reply to mapDeliverySlotsReply
 * through mappedReplyCompletion. That completion passes the outcome to one of the two callbacks.
 * mapDeliverySlotsReply is static and reads only its argument, so tests can run it on parsed JSON
 * without sending anything.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/DeliverySlot.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/MappedReplyCompletion.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

void DeliverySlot::getDeliverySlotsFromFrontAPI(const std::string& deliveryMode, const std::string& outputformat,
                                                Callback<std::vector<Ref<DaySlotBO>>> successMessage,
                                                Callback<std::string> failureMessage) {
    const auto& session = FrameworkSession::sharedQZSession();
    // Without a selected store the server answers for the empty store id.
    const std::string query = convertDictionaryToString({
        {"deliverymode", queryValue(deliveryMode)},
        {"outputformat", queryValue(outputformat)},
        {"storeid", queryValue(VantorellUserDefaults::getStoreId().value_or(""))},
    });
    // Each value in the query above goes through queryValue before the pairs are joined. A mode
    // such as "A&storeid=9" therefore arrives as one value and cannot add a second storeid pair,
    // which the request test checks.
    auto request = std::make_shared<HttpRequest>();
    request->tag = rawValue(ParsingConstant::GetDeliverySlot);
    request->MethodNamee = "GET";
    // No slash is added between FRONT_API and "DeliverySlots/", so FRONT_API must end in one, as
    // the tests' ".../front/" does. With merchant M1 the result is ".../front/DeliverySlots/M1?"
    // followed by the query.
    request->_serviceURL = session.FRONT_API() + "DeliverySlots/" + session.MERCHANT_ID() + "?" + query;
    // LoginDate::kept means a front-API reply leaves the stored login date as it was. No
    // AccessToken header is set on this request, and both test files check that none is sent.
    request->doGetSOAPResponse(
        mappedReplyCompletion(&mapDeliverySlotsReply, LoginDate::kept, std::move(successMessage), std::move(failureMessage)));
}

// "MessageCode" and "Message" must both be text: a numeric 200, a missing Message or a wrong-case
// key gives SERVER_ERROR. After that the code must parse to 200 and "DeliverySlots" must be a list
// of objects; otherwise messageOrServerError returns the Message, or SERVER_ERROR when it is
// empty. An empty list is a success with no days.
DeliverySlot::DaySlotsOutcome DeliverySlot::mapDeliverySlotsReply(const Json& reply) {
    const auto code = platform::textAt(reply, "MessageCode");
    const auto message = platform::textAt(reply, "Message");
    if (!code || !message) return SERVER_ERROR;
    // A list that holds a non-object, such as [{},"x"], counts as no list here, so that reply
    // fails with its Message.
    const auto* days = platform::listOfObjectsAt(reply, "DeliverySlots");
    if (platform::parseInteger<std::int64_t>(*code) != 200 || !days) return messageOrServerError(reply);
    std::vector<Ref<DaySlotBO>> records;
    for (const auto& day : *days) {
        auto record = std::make_shared<DaySlotBO>();
        // A missing or non-text SlotDay becomes "" rather than dropping the entry, so each reply
        // entry yields exactly one day, in reply order.
        record->Day = platform::textAt(day, "SlotDay").value_or("");
        // "SlotTime" is the day's list of slots, and inside a slot its time text.
        if (const auto* slots = platform::listOfObjectsAt(day, "SlotTime")) {
            // A SlotTime that is not a list of objects, such as "09:00" or [{},1], leaves the day
            // with no slots.
            for (const auto& slot : *slots) {
                auto timeSlot = std::make_shared<TimeSlotsBO>();
                // Only the id and the time text are read, and a non-text value such as the numeric
                // id 8 becomes "". Other slot fields keep their defaults.
                timeSlot->DeliverySlotID = platform::textAt(slot, "DeliverySlotId").value_or("");
                timeSlot->DeliverySlotDate = platform::textAt(slot, "SlotTime").value_or("");
                record->arrTimeSlots.push_back(std::move(timeSlot));
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace vantorell
