/*
 * Runs getAllBanners against a local HTTP server scripted with one success reply. It checks that
 * exactly one GET goes to the front API's Banners path with the merchant id appended and carries
 * no AccessToken header. It also checks that the records arrive in reply order with their mapped
 * fields.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Banner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

TEST(BannerIntegrationTest, FetchesTheMerchantsBannersInReplyOrder) {
    TestHttpServer server;
    testing::ServiceEnvironment environment{{{"FRONT_API", server.baseUrl() + "/front/"}, {"MERCHANT_ID", "77"}}};
    server.on("/front/Banners/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"Banners fetched successfully",
        "Banners":[{"Name":"Summer","ContentUrl":"https://img.example.com/s.png","StoreID":12},{"Name":"Winter"}]})"));
    testing::CallbackProbe<std::vector<Ref<BannersBO>>> success;
    testing::CallbackProbe<std::string> failure;
    Banner().getAllBanners(success.callback(), failure.callback());

    ASSERT_TRUE(success.waitForCall());
    // Waits for the transport to settle, so the request count and the failure count are final
    // rather than read while work is still in flight.
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(failure.calls(), 0);
    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/front/Banners/77");
    // The banners request carries no access token, unlike calls that need a signed-in user.
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    const auto banners = success.last().value();
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0]->itemtype, "Summer");
    EXPECT_EQ(banners[0]->ContentUrl, "https://img.example.com/s.png");
    EXPECT_EQ(banners[0]->StoreID, 12);
    EXPECT_EQ(banners[1]->itemtype, "Winter");
}

}  // namespace
}  // namespace vantorell
