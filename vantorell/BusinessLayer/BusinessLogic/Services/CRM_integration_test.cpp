/*
 * Runs the CRM service against two local HTTP servers, one answering as the CRM and one as the
 * store locator. Each test checks both what reaches the callbacks and the request that actually
 * went out. The fixture points every CRM and store-locator setting at those servers. A test
 * scripts a reply with on(), calls one service method, waits in await(), then reads the recorded
 * requests. TearDown drains the default transport so that no request of one test is still running
 * when its servers go away.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

// Members are built in declaration order: crm_ and storeLocator_ must come before environment_,
// whose settings read their base URLs and port.
class CRMIntegrationTest : public ::testing::Test {
protected:
    // Waiting for the default transport to go idle keeps a late reply from running after the
    // servers and the environment are destroyed.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    template <class Outcome>
    void await(Outcome& outcome) {
        // The first callback must arrive before anything else is checked; ASSERT stops the test
        // here if it never does.
        ASSERT_TRUE(outcome.waitForOne());
        // Draining the transport after the first callback gives a second callback time to arrive,
        // so the count below catches a method that calls back twice.
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
    }

    TestHttpServer crm_;
    TestHttpServer storeLocator_;
    // Both customer settings end in "?mobile=" because the service appends the number straight
    // after them; CRM_HOST is the local server's host and port.
    testing::ServiceEnvironment environment_{{
        {"CRM_CUSTOMER_DATA", crm_.baseUrl() + "/v1.1/customer/get?mobile="},
        {"CRM_SECUREPOINTS", crm_.baseUrl() + "/v1.1/customer/get?mobile="},
        {"CRM_HOST", "127.0.0.1:" + std::to_string(crm_.port())},
        {"CRM_USERNAME", "crm-user"},
        {"CRM_PASSWORD", "0123456789abcdef0123456789abcdef"},
        {"CRM_STORES", storeLocator_.baseUrl() + "/Velto-Stores/all"},
        {"STORE_LOCATOR_URL", storeLocator_.baseUrl() + "/Velto-Stores"},
        {"STORE_LOCATOR_USERNAME", "locator-user"},
        {"STORE_LOCATOR_PASSWORD", "fedcba9876543210fedcba9876543210"},
    }};
    // The CRM's Authorization header is the bare base64 of user:password, without the "Basic "
    // word that the store-locator check below expects.
    const std::string crmCredentials_ = platform::base64Encode("crm-user:0123456789abcdef0123456789abcdef");
};

TEST_F(CRMIntegrationTest, LooksUpACustomerWithTheCrmCredentials) {
    // With extension code "+65" and number "9123+4567", the target becomes "mobile=659123%2B4567":
    // the code loses its plus sign and the number's plus is percent-encoded.
    VantorellUserDefaults::setExtensionCode("+65");
    crm_.on("/v1.1/customer/get", ScriptedReply::json(R"({"response":{"status":{"success":"true"},
        "customers":{"customer":[{"firstname":"Asha","email":"asha@example.com"}]}}})"));

    testing::ServiceOutcome<Ref<UserProfileBO>> outcome;
    auto service = std::make_unique<CRM>();
    service->getCustomerDataFromCRMWithMobileNumber("9123+4567", outcome.success.callback(), outcome.failure.callback());
    // Destroying the service before waiting shows that the request still completes and calls back
    // after the CRM object is gone.
    service.reset();
    await(outcome);

    ASSERT_EQ(outcome.success.calls(), 1);
    EXPECT_EQ(outcome.success.last().value()->FirstName, "Asha");
    // UserName is filled from the customer's email, not from a user-name member.
    EXPECT_EQ(outcome.success.last().value()->UserName, "asha@example.com");
    ASSERT_EQ(crm_.requestCount(), 1u);
    const auto sent = crm_.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/v1.1/customer/get?mobile=659123%2B4567");
    EXPECT_EQ(sent.header("Authorization"), crmCredentials_);
    // Only the CRM credentials go out; no developer-API AccessToken header is added.
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    EXPECT_EQ(storeLocator_.requestCount(), 0u);
}

TEST_F(CRMIntegrationTest, ReadsTheStoreLocatorsBareList) {
    // The locator answers with a bare JSON list, and "lattitide" is the server's spelling that
    // fills the lattitude field; an is24hrs of 1 reads as true.
    storeLocator_.on("/Velto-Stores/all",
                     ScriptedReply::json(R"([{"store_name":"North","lattitide":"1.5","is24hrs":1},{"store_name":"South"}])"));

    testing::ServiceOutcome<std::vector<Ref<StoresBO>>> outcome;
    CRM().getStoresDataFromCRM(outcome.success.callback(), outcome.failure.callback());
    await(outcome);

    ASSERT_EQ(outcome.success.calls(), 1);
    const auto stores = outcome.success.last().value();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0]->store_name, "North");
    EXPECT_EQ(stores[0]->lattitude, "1.5");
    EXPECT_TRUE(stores[0]->is24hrs);
    EXPECT_EQ(stores[1]->store_name, "South");
    ASSERT_EQ(storeLocator_.requestCount(), 1u);
    EXPECT_EQ(storeLocator_.requests().front().header("Authorization"),
              "Basic " + platform::base64Encode("locator-user:fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(crm_.requestCount(), 0u);

    // Scripting the same path again replaces the earlier reply; a single object where a list is
    // expected is refused with STORES_ERROR.
    storeLocator_.on("/Velto-Stores/all", ScriptedReply::json(R"({"store_name":"North"})"));
    testing::ServiceOutcome<std::vector<Ref<StoresBO>>> refused;
    CRM().getStoresDataFromCRM(refused.success.callback(), refused.failure.callback());
    await(refused);
    EXPECT_EQ(refused.failure.last(), CRM::STORES_ERROR);
}

TEST_F(CRMIntegrationTest, ReadsThePointsOfTheStoredCustomer) {
    UserProfileBO profile;
    // The stored number "91-234-567" goes out as "91234567": its dashes are stripped and no
    // extension code is put before it.
    profile.MobileNo = "91-234-567";
    VantorellUserDefaults::setUserProfile(profile);
    // "True" with a capital letter is accepted; the points lookup adds points_summary=true to the
    // query.
    crm_.on("/v1.1/customer/get", ScriptedReply::json(R"({"response":{"status":{"success":"True"},
        "customers":{"customer":[{"lifetime_points":120,"loyalty_points":80,
        "points_summary":{"expired":5,"redeemed":30,"adjusted":5}}]}}})"));

    testing::ServiceOutcome<Ref<VeltoSecureBO>> outcome;
    CRM().getSecurePoints(outcome.success.callback(), outcome.failure.callback());
    await(outcome);

    ASSERT_EQ(outcome.success.calls(), 1);
    const auto points = outcome.success.last().value();
    // The record's loyalty_points is filled from lifetime_points (120), and fltReturned from
    // loyalty_points (80).
    EXPECT_EQ(points->loyalty_points, 120);
    EXPECT_EQ(points->fltReturned, 80);
    // The three summary counters come through as they are: 5 + 30 + 5 = 40.
    EXPECT_EQ(points->fltExpired + points->fltRedeemed + points->fltAdjusted, 40);
    ASSERT_EQ(crm_.requestCount(), 1u);
    const auto sent = crm_.requests().front();
    EXPECT_EQ(sent.target, "/v1.1/customer/get?mobile=91234567&points_summary=true");
    EXPECT_EQ(sent.header("Authorization"), crmCredentials_);
}

}  // namespace
}  // namespace vantorell
