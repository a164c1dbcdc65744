/*
 * Runs getLocationCodeFromDeveloperAPI against a local HTTP server. The request must be one POST
 * to the Search path, carrying an oauth_signature in the query, the stored AccessToken header and
 * the form body. The 1004 reply's two locations must then reach the success callback in order.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Location.hpp"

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

TEST(LocationIntegrationTest, PostsASignedSearchAndDeliversTheLocations) {
    TestHttpServer server;
    testing::ServiceEnvironment environment{{{"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"},
                                             {"MERCHANT_ID", "77"},
                                             {"PUBLIC_KEY", "pk"},
                                             {"SECRET_KEY", "sk"}}};
    // The stored token is what the AccessToken header must carry.
    platform::Settings::shared().setObject("AccessToken", "tok");
    // The text code "1004" is this reply's success code, and the second location has only a name.
    server.on("/DeveloperAPI/Location/77/Search", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Locations":[{"LocationName":"Main","LocationCode":"MS"},{"LocationName":"Annex"}]})"));
    testing::CallbackProbe<std::vector<Ref<LocationBO>>> success;
    testing::CallbackProbe<std::string> failure;
    Location().getLocationCodeFromDeveloperAPI(success.callback(), failure.callback());

    ASSERT_TRUE(success.waitForCall());
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(failure.calls(), 0);
    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Location/77/Search");
    // PUBLIC_KEY and SECRET_KEY are set so the request can be signed, and only the presence of the
    // signature parameter is checked.
    EXPECT_NE(sent.query().find("oauth_signature="), std::string::npos);
    EXPECT_EQ(sent.header("AccessToken"), "tok");
    EXPECT_EQ(sent.body, "InputFormat=application/xml&MerchantId=77");
    const auto locations = success.last().value();
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0]->strCode, "MS");
    // The second record's name is still read even though the element lacks a code.
    EXPECT_EQ(locations[1]->strName, "Annex");
}

}  // namespace
}  // namespace vantorell
