/*
 * Runs getAllVouchers for the signed-in user against a local HTTP server that answers with one
 * voucher, then checks both the callback and the single request the server received. The success
 * callback must fire exactly once, on a thread other than the test's. The request must be a POST
 * signed with an oauth_signature query field, carry no AccessToken header although one is stored,
 * and name "U1" in its form body.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Voucher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/FormFields.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

TEST(VoucherIntegrationTest, ListsTheUsersVouchersWithoutASessionToken) {
    TestHttpServer server;
    testing::ServiceEnvironment environment{{{"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"}, {"MERCHANT_ID", "M1"}}};
    platform::Settings::shared().setObject("AccessToken", "access-tok");
    VantorellUserDefaults::setUserId("U1");
    server.on("/DeveloperAPI/Voucher/GetAvailableVouchers/M1",
              ScriptedReply::json(R"({"messageCode":"1004","Message":"ok","VoucherDetails":[{"RuleId":"7","VoucherCode":"SPRING"}]})"));

    testing::CallbackProbe<std::vector<Ref<CouponsBO>>> success;
    testing::CallbackProbe<std::string> failure;
    Voucher().getAllVouchers(false, success.callback(), failure.callback());
    ASSERT_TRUE(success.waitForCall());
    // Success can be reported before the transport is done, so the test waits for idle before it
    // counts failure calls and server requests.
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(failure.calls(), 0);
    EXPECT_NE(success.thread(), std::this_thread::get_id());
    ASSERT_EQ(success.last()->size(), 1u);
    EXPECT_EQ(success.last()->front()->VoucherCode, "SPRING");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_NE(sent.query().find("oauth_signature="), std::string::npos);
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    EXPECT_EQ(testing::formFields(sent.body).at("UserId"), "U1");
}

}  // namespace
}  // namespace vantorell
