/*
 * Runs getDeliverySlotsFromFrontAPI end to end against a local HTTP server. A scripted reply with
 * one day and one slot must reach the success callback on a thread other than the test's. The
 * server must see exactly one GET that carries the mode, the format and the stored store id, with
 * no AccessToken header.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/DeliverySlot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/FormFields.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

TEST(DeliverySlotIntegrationTest, ReadsTheStoresDaysFromTheFrontAPI) {
    TestHttpServer server;
    // FRONT_API points at the test server and ends in a slash, because the service appends
    // "DeliverySlots/" directly.
    testing::ServiceEnvironment environment{{{"FRONT_API", server.baseUrl() + "/front/"}, {"MERCHANT_ID", "M1"}}};
    VantorellUserDefaults::setStoreId("S1");
    server.on("/front/DeliverySlots/M1",
              ScriptedReply::json(R"({"MessageCode":"200","Message":"","DeliverySlots":[{"SlotDay":"Mon","SlotTime":[{"DeliverySlotId":"7","SlotTime":"9-10"}]}]})"));

    testing::CallbackProbe<std::vector<Ref<DaySlotBO>>> success;
    testing::CallbackProbe<std::string> failure;
    DeliverySlot().getDeliverySlotsFromFrontAPI("Home Delivery", "json", success.callback(), failure.callback());
    ASSERT_TRUE(success.waitForCall());
    // Waiting until the transport is idle makes the failure count and the server's request count
    // final before they are checked.
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(failure.calls(), 0);
    // The callback runs on another thread, so the result arrives asynchronously and not inside the
    // call.
    EXPECT_NE(success.thread(), std::this_thread::get_id());
    const auto days = success.last().value();
    ASSERT_EQ(days.size(), 1u);
    ASSERT_EQ(days[0]->arrTimeSlots.size(), 1u);
    EXPECT_EQ(days[0]->arrTimeSlots[0]->DeliverySlotID, "7");

    // formFields decodes the query into pairs, so "Home Delivery" with its space comes back as a
    // single value.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(testing::formFields(sent.query()),
              (std::map<std::string, std::string>{{"deliverymode", "Home Delivery"}, {"outputformat", "json"}, {"storeid", "S1"}}));
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
}

}  // namespace
}  // namespace vantorell
