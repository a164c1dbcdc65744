/*
 * Tests DeliverySlot in two ways. The first two tests run mapDeliverySlotsReply on parsed JSON
 * alone, checking which replies fail and how fields are read. The fixture-based test sends calls
 * through a RecordingTransport to check the URL, query, headers and body. It then checks that a
 * front-API success leaves the login date untouched.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/DeliverySlot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/FormFields.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;

// Alias for BaseBL::SERVER_ERROR, the expected failure text for replies that cannot be read.
const std::string& serverError = BaseBL::SERVER_ERROR;

// Turns an outcome into comparable text: the failure message, or the marker "<success>" when the
// outcome holds the day list.
std::string failureOf(const DeliverySlot::DaySlotsOutcome& outcome) {
    const auto* failure = std::get_if<std::string>(&outcome);
    return failure ? *failure : "<success>";
}

// Each row pairs a reply with its expected outcome. Numeric 200, a missing Message and the key
// "messageCode" all fail the text read. Code 200 without DeliverySlots falls to SERVER_ERROR for
// an empty Message and to "none" otherwise. [{},"x"] is no list of objects, giving "bad". 1004 is
// not 200, giving "wrong API".
TEST(DeliverySlotMappingTest, NeedsCode200AndAListOfDays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"MessageCode":"200","Message":"","DeliverySlots":[]})", "<success>"},
        {R"({"MessageCode":200,"Message":"ok","DeliverySlots":[]})", serverError},
        {R"({"MessageCode":"200","DeliverySlots":[]})", serverError},
        {R"({"messageCode":"200","Message":"ok","DeliverySlots":[]})", serverError},
        {R"({"MessageCode":"200","Message":""})", serverError},
        {R"({"MessageCode":"200","Message":"none"})", "none"},
        {R"({"MessageCode":"200","Message":"bad","DeliverySlots":[{},"x"]})", "bad"},
        {R"({"MessageCode":"1004","Message":"wrong API","DeliverySlots":[]})", "wrong API"},
    };
    for (const auto& [reply, failure] : cases) {
        // The reply is streamed into the failure message, so a failing row names itself.
        EXPECT_EQ(failureOf(DeliverySlot::mapDeliverySlotsReply(Json::parse(reply))), failure) << reply;
    }
}

// Shows how tolerant the mapping is: a numeric id or time becomes "", and a string SlotTime gives
// no slots. A numeric SlotDay gives "", and a slot list holding a non-object is dropped whole.
// Days keep reply order, including a repeated "Mon".
TEST(DeliverySlotMappingTest, MapsOneDayPerEntryWithItsSlots) {
    const auto outcome = DeliverySlot::mapDeliverySlotsReply(Json::parse(R"({"MessageCode":"200","Message":"ok","DeliverySlots":[
        {"SlotDay":"Mon","SlotTime":[{"DeliverySlotId":"7","SlotTime":"09:00-10:00","StartTime":"09:00"},
                                     {"DeliverySlotId":8,"SlotTime":5}]},
        {"SlotDay":"Mon","SlotTime":"09:00"},
        {"SlotDay":3,"SlotTime":[{},1]}]})"));
    ASSERT_TRUE(std::holds_alternative<std::vector<Ref<DaySlotBO>>>(outcome)) << failureOf(outcome);
    const auto& days = std::get<std::vector<Ref<DaySlotBO>>>(outcome);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0]->Day, "Mon");
    ASSERT_EQ(days[0]->arrTimeSlots.size(), 2u);
    const auto& slot = *days[0]->arrTimeSlots[0];
    EXPECT_EQ(slot.DeliverySlotID, "7");
    EXPECT_EQ(slot.DeliverySlotDate, "09:00-10:00");
    // StartTime is in the reply but the mapper never reads it, so it stays empty and Status stays
    // false.
    EXPECT_EQ(slot.StartTime, "");
    EXPECT_FALSE(slot.Status);
    EXPECT_EQ(days[0]->arrTimeSlots[1]->DeliverySlotID, "");
    EXPECT_EQ(days[0]->arrTimeSlots[1]->DeliverySlotDate, "");
    EXPECT_EQ(days[1]->Day, "Mon");
    EXPECT_TRUE(days[1]->arrTimeSlots.empty());
    EXPECT_EQ(days[2]->Day, "");
    EXPECT_TRUE(days[2]->arrTimeSlots.empty());
}

// Installs the recording transport as the default for each test, then waits for it and resets the
// default to null. This way no request outlives its test or reaches the next one.
class DeliverySlotRequestTest : public ::testing::Test {
protected:
    void SetUp() override { platform::HttpTransport::setDefault(transport_); }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // A FRONT_API with a trailing slash and merchant M1 give the base URL checked below.
    testing::ServiceEnvironment environment_{{{"FRONT_API", "http://127.0.0.1:8080/front/"}, {"MERCHANT_ID", "M1"}}};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

// An access token is stored first, so a missing AccessToken header shows that this request leaves
// it out, not that there was no token to send.
TEST_F(DeliverySlotRequestTest, AsksTheFrontAPIWithValuesThatCannotAddPairsAndKeepsTheLoginDate) {
    platform::Settings::shared().setObject("AccessToken", "access-tok");
    // "S 1" checks a space, and "A&storeid=9" checks that an ampersand cannot add a second storeid
    // pair. nullopt checks that a missing store id is sent as an empty storeid.
    for (const auto& [storeId, deliveryMode, query] : std::vector<std::tuple<std::optional<std::string>, std::string, std::map<std::string, std::string>>>{
             {std::string("S1"), "Home", {{"deliverymode", "Home"}, {"outputformat", "json"}, {"storeid", "S1"}}},
             {std::string("S 1"), "A&storeid=9", {{"deliverymode", "A&storeid=9"}, {"outputformat", "json"}, {"storeid", "S 1"}}},
             {std::nullopt, "Home", {{"deliverymode", "Home"}, {"outputformat", "json"}, {"storeid", ""}}},
         }) {
        if (storeId) {
            VantorellUserDefaults::setStoreId(*storeId);
        } else {
            // With the setting removed there is no store id, so value_or("") sends storeid as
            // empty.
            platform::Settings::shared().removeObject("storeId");
        }
        testing::CallbackProbe<std::vector<Ref<DaySlotBO>>> success;
        testing::CallbackProbe<std::string> failure;
        DeliverySlot().getDeliverySlotsFromFrontAPI(deliveryMode, "json", success.callback(), failure.callback());
        ASSERT_TRUE(failure.waitForCall());  // "{}" is no usable reply
        // Waiting for the transport makes lastRequest the request this pass just sent.
        transport_->waitIdle();
        EXPECT_EQ(success.calls(), 0);
        EXPECT_EQ(failure.last(), serverError);

        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        // Split at the first '?': the part before it is the base URL, and the rest is decoded into
        // pairs by formFields.
        const auto mark = sent.url.find('?');
        EXPECT_EQ(sent.url.substr(0, mark), "http://127.0.0.1:8080/front/DeliverySlots/M1");
        EXPECT_EQ(testing::formFields(sent.url.substr(mark + 1)), query);
        EXPECT_TRUE(sent.headers.empty() || std::none_of(sent.headers.begin(), sent.headers.end(),
                                                         [](const auto& header) { return header.name == "AccessToken"; }));
        // A GET carries no body.
        EXPECT_EQ(sent.body, std::nullopt);
    }

    // Unlike the developer API's replies, the front API's leave the login date as it was.
    transport_->respondWith(RecordingTransport::reply(R"({"MessageCode":"200","Message":"","DeliverySlots":[]})"));
    // Now the transport answers with a valid empty day list, so this call succeeds.
    testing::CallbackProbe<std::vector<Ref<DaySlotBO>>> success;
    testing::CallbackProbe<std::string> failure;
    DeliverySlot().getDeliverySlotsFromFrontAPI("Home", "json", success.callback(), failure.callback());
    ASSERT_TRUE(success.waitForCall());
    transport_->waitIdle();
    EXPECT_EQ(failure.calls(), 0);
    // The login date is still the empty Date{}, so this success did not stamp it.
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

}  // namespace
}  // namespace vantorell
