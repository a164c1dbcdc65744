/*
 * Runs Store against a local TestHttpServer, with service settings that point both APIs at it
 * under merchant 77. The first test checks that geography requests carry the stored AccessToken
 * header and an oauth_signature query. It also checks that their replies reach the success
 * callback, or the failure callback for code 1009. The second test checks that the three store
 * lookups are plain GETs without that header, and that their records are mapped. Every call goes
 * through the default HTTP transport, so the fixture waits for it to go idle before reading
 * recorded requests and at teardown.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

class StoreIntegrationTest : public ::testing::Test {
protected:
    // The token must be in Settings before any call so signed requests can send it.
    void SetUp() override { platform::Settings::shared().setObject("AccessToken", "tok"); }
    // Waiting here keeps a pending callback from running after the fixture's probes are destroyed.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    /// The one request the server saw for the last call.
    testing::RecordedRequest lastRequest() {
        // Without this wait, the request of the call just made might not be recorded yet.
        platform::HttpTransport::defaultTransport()->waitIdle();
        const auto requests = server_.requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? testing::RecordedRequest{} : requests.back();
    }

    TestHttpServer server_;
    // FRONT_API ends in "/" because store URLs append "Stores/"; DEVELOPER_API does not, because
    // geography paths start with "/".
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "77"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    // Shared by every call in a test; the store test finally checks it was never called.
    testing::CallbackProbe<std::string> failure_;
};

TEST_F(StoreIntegrationTest, GeographyRequestsAreSignedAndDeliverWhatTheServerListed) {
    const std::string countries = R"({"messageCode":"1004","Message":"","Countries":[{"Id":"IN"}]})";
    server_.on("/DeveloperAPI/Store/Countries/77", ScriptedReply::json(countries));
    server_.on("/DeveloperAPI/Store/States/77/IN", ScriptedReply::json(R"({"messageCode":"1004","Message":"","State":[{"Id":"MH"}]})"));
    // Code 1009 makes the city lookup fail with "No cities" instead of delivering a list.
    server_.on("/DeveloperAPI/Store/Cities/77/MH", ScriptedReply::json(R"({"messageCode":"1009","Message":"No cities"})"));

    testing::CallbackProbe<Json> countryList;
    Store().getAllCountries(countryList.callback(), failure_.callback());
    ASSERT_TRUE(countryList.waitForCall());
    EXPECT_EQ(countryList.last(), Json::parse(countries));
    EXPECT_EQ(lastRequest().header("AccessToken"), "tok");
    EXPECT_NE(lastRequest().query().find("oauth_signature="), std::string::npos);

    testing::CallbackProbe<std::vector<Json>> states;
    Store().getAllStatesByCountryId("IN", states.callback(), failure_.callback());
    ASSERT_TRUE(states.waitForCall());
    EXPECT_EQ(states.last(), std::vector<Json>{Json::parse(R"({"Id":"MH"})")});
    EXPECT_EQ(lastRequest().path(), "/DeveloperAPI/Store/States/77/IN");

    Store().getAllCitiesByStateId("MH", [](std::vector<Json>) { ADD_FAILURE(); }, failure_.callback());
    ASSERT_TRUE(failure_.waitForCall());
    EXPECT_EQ(failure_.last(), "No cities");
    EXPECT_EQ(lastRequest().path(), "/DeveloperAPI/Store/Cities/77/MH");
}

TEST_F(StoreIntegrationTest, StoreLookupsAreUnsignedFrontApiRequests) {
    // This one route answers all three lookups, whose targets differ only in their query.
    server_.on("/front/Stores/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok",
        "Stores":[{"ID":25,"Name":"Camp","ContactNo":"020123","LocationCode":"PN1","Area":"A1"}]})"));
    const auto call = [&](auto operation) {
        testing::CallbackProbe<Store::Stores> stores;
        operation(stores);
        EXPECT_TRUE(stores.waitForCall());
        const auto sent = lastRequest();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_FALSE(sent.hasHeader("AccessToken"));
        // value_or yields an empty list when no value came, so the size assertions fail instead of
        // dereferencing nothing.
        return std::make_pair(sent.target, stores.last().value_or(Store::Stores{}));
    };

    const auto [allTarget, all] = call([&](auto& probe) { Store().getAllStores(probe.callback(), failure_.callback()); });
    EXPECT_EQ(allTarget, "/front/Stores/77");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->strID, "25");
    EXPECT_EQ(all[0]->strMobile, "+20123");
    EXPECT_EQ(all[0]->strCode, "PN1");

    const auto [pinTarget, byPin] =
        call([&](auto& probe) { Store().getStoresWithPincode("411 001", probe.callback(), failure_.callback()); });
    EXPECT_EQ(pinTarget, "/front/Stores/77?pincode=411%20001");
    ASSERT_EQ(byPin.size(), 1u);
    EXPECT_EQ(byPin[0]->areaName, "A1");
    // The pin-code mapping reads "ID" only as text, and the server sent 25 as a number.
    EXPECT_EQ(byPin[0]->strID, "");

    const auto [nearTarget, nearest] =
        call([&](auto& probe) { Store().getNearestLocations("18.52", "73.85", probe.callback(), failure_.callback()); });
    EXPECT_EQ(nearTarget, "/front/Stores/77?latitude=18.52&longitude=73.85");
    ASSERT_EQ(nearest.size(), 1u);
    // Nearest stores never read "LocationCode".
    EXPECT_EQ(nearest[0]->strCode, "");
    EXPECT_EQ(failure_.calls(), 0);
}

}  // namespace
}  // namespace vantorell
