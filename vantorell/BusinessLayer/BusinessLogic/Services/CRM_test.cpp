/*
 * Tests the CRM service in two ways. The static mappers get parsed JSON directly, so each reply
 * shape can be checked without a network. CRMRequestTest puts a RecordingTransport in place of the
 * default HTTP transport, so the URL, headers and body of each outgoing request can be read back.
 * Failures are compared as text: failureOf turns a success outcome into "<success>", so one
 * expectation covers both results. envelope builds the CRM's response/status wrapper for the
 * mapper tests.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CRM.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;

// Gives the outcome's failure text, or "<success>" when the variant holds the success value, so
// success and failure compare in one EXPECT_EQ.
template <class Outcome>
std::string failureOf(const Outcome& outcome) {
    const auto* message = std::get_if<std::string>(&outcome);
    return message ? *message : "<success>";
}

// success is spliced in raw, so callers quote it to get a JSON string; customers follows after a
// comma only when non-empty. For example, envelope("\"true\"", "") gives
// {"response":{"status":{"success":"true"}}}.
std::string envelope(const std::string& success, const std::string& customers) {
    return R"({"response":{"status":{"success":)" + success + "}" + (customers.empty() ? "" : "," + customers) + "}}";
}

TEST(CRMCustomerMappingTest, SucceedsOnlyWhenTheCrmSaysTrueAsText) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    const auto& serverError = BaseBL::SERVER_ERROR;
    // Only a JSON string equal to "true" in any letter case succeeds, even with an empty customer
    // list. A JSON boolean, an empty string, a leading space, a status that is not an object, a
    // response that is not an object and a missing response all give SERVER_ERROR.
    const std::vector<Case> cases = {
        {envelope(R"("true")", ""), "<success>"},
        {envelope(R"("TRUE")", ""), "<success>"},
        {envelope(R"("True")", R"("customers":{"customer":[]})"), "<success>"},
        {envelope(R"("false")", R"("customers":{"customer":[{"firstname":"A"}]})"), serverError},
        {envelope("true", ""), serverError},
        {envelope(R"("")", ""), serverError},
        {envelope(R"(" true")", ""), serverError},
        {R"({"response":{"status":"true"}})", serverError},
        {R"({"response":[]})", serverError},
        {R"({"status":{"success":"true"}})", serverError},
    };
    // Streaming the reply into the failure message names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(failureOf(CRM::mapCustomerReply(Json::parse(c.reply))), c.failure) << c.reply;
}

TEST(CRMCustomerMappingTest, FillsTheProfileFromTheFirstCustomerOnly) {
    // Only the first customer is read. A mobile given as the number 98 leaves MobileNo empty,
    // because only text values are taken. Custom fields are kept as raw JSON objects in their
    // order, even when a value is not text.
    const auto outcome = CRM::mapCustomerReply(Json::parse(envelope(R"("true")", R"("customers":{"customer":[
        {"firstname":"Asha","lastname":"Rao","mobile":98,"gender":"F","email":"asha@example.com",
         "custom_fields":{"field":[{"name":"tier","value":"gold"},{"name":"since","value":2019}]}},
        {"firstname":"Other","mobile":"1"}]})")));
    ASSERT_TRUE(std::holds_alternative<Ref<UserProfileBO>>(outcome)) << failureOf(outcome);
    const auto& profile = *std::get<Ref<UserProfileBO>>(outcome);
    EXPECT_EQ(profile.FirstName, "Asha");
    EXPECT_EQ(profile.LastName, "Rao");
    EXPECT_EQ(profile.MobileNo, "");  // a number is no text
    EXPECT_EQ(profile.Gender, "F");
    EXPECT_EQ(profile.UserName, "asha@example.com");
    EXPECT_EQ(profile.AlternateEmail, "");
    ASSERT_EQ(profile.arrcustomFields.size(), 2u);
    EXPECT_EQ(profile.arrcustomFields[0], Json::parse(R"({"name":"tier","value":"gold"})"));
    EXPECT_EQ(profile.arrcustomFields[1], Json::parse(R"({"name":"since","value":2019})"));
}

TEST(CRMCustomerMappingTest, MissingOrMalformedCustomerDataGivesAnEmptyProfile) {
    // Each of these shapes still succeeds but leaves the profile empty. They are: no customers,
    // customers as a list, customer as a single object, an empty list, and a list with one
    // non-object entry. In the last case the whole list is dropped, not just the bad entry.
    const std::vector<std::string> customers = {
        "",
        R"("customers":[])",
        R"("customers":{"customer":{"firstname":"A"}})",
        R"("customers":{"customer":[{"firstname":"A"},1]})",
        R"("customers":{"customer":[]})",
    };
    for (const auto& c : customers) {
        const auto outcome = CRM::mapCustomerReply(Json::parse(envelope(R"("true")", c)));
        ASSERT_TRUE(std::holds_alternative<Ref<UserProfileBO>>(outcome)) << c;
        EXPECT_EQ(std::get<Ref<UserProfileBO>>(outcome)->FirstName, "") << c;
    }
    // A "field" that is a single object instead of a list gives no custom fields, but the rest of
    // the customer is still read.
    const auto oneField = CRM::mapCustomerReply(Json::parse(envelope(
        R"("true")", R"("customers":{"customer":[{"firstname":"A","custom_fields":{"field":{"name":"tier"}}}]})")));
    EXPECT_TRUE(std::get<Ref<UserProfileBO>>(oneField)->arrcustomFields.empty());
    EXPECT_EQ(std::get<Ref<UserProfileBO>>(oneField)->FirstName, "A");
}

TEST(CRMStoresMappingTest, MapsEveryStoreOrFailsForAnythingButAListOfStores) {
    // The store list is read from the "JSON" member. The request tests answer with a bare list and
    // still succeed, so the list reaches this mapper under that key.
    const auto outcome = CRM::mapStoresReply(Json::parse(R"({"JSON":[
        {"address1":"a1","address2":"a2","address3":"a3","address4":"a4","area_code":"ac","area_name":"an",
         "city_code":"cc","city_name":"cn","country_code":"kc","country_name":"kn","email":"e@x","is24hrs":true,
         "longitude":"77.1","lattitide":"1.5","mobile":"m","phone":"p","state_code":"sc","state":"st","store_name":"S"},
        {"is24hrs":"1","latitude":"2","lattitude":"3","state_name":"x","longitude":77.1,"phone":null},
        {"is24hrs":2},
        {}]})"));
    ASSERT_TRUE((std::holds_alternative<std::vector<Ref<StoresBO>>>(outcome))) << failureOf(outcome);
    const auto& stores = std::get<std::vector<Ref<StoresBO>>>(outcome);
    ASSERT_EQ(stores.size(), 4u);
    const auto& first = *stores[0];
    EXPECT_EQ(first.address1 + first.address2 + first.address3 + first.address4, "a1a2a3a4");
    EXPECT_EQ(first.area_code + first.area_name + first.city_code + first.city_name, "acancccn");
    EXPECT_EQ(first.country_code + first.country_name + first.email, "kckne@x");
    EXPECT_TRUE(first.is24hrs);
    EXPECT_EQ(first.longitude, "77.1");
    EXPECT_EQ(first.lattitude, "1.5");
    EXPECT_EQ(first.mobile + first.phone + first.state_code + first.state_name + first.store_name, "mpscstS");

    const auto& second = *stores[1];
    EXPECT_FALSE(second.is24hrs);
    EXPECT_EQ(second.lattitude, "");
    EXPECT_EQ(second.state_name, "");
    EXPECT_EQ(second.longitude, "");
    EXPECT_EQ(second.phone, "");
    EXPECT_TRUE(stores[2]->is24hrs);  // any non-zero number
    // A store with no members keeps the defaults: distance 0 and isSelected false.
    EXPECT_EQ(stores[3]->distance, 0.0);
    EXPECT_FALSE(stores[3]->isSelected);

    // A null entry in the list, an object in place of the list, or a missing "JSON" member fails
    // the whole reply with STORES_ERROR. An empty list is a success with no stores.
    for (const auto* reply : {R"({"JSON":[{"store_name":"S"},null]})", R"({"JSON":{"store_name":"S"}})", R"({"stores":[]})"}) {
        EXPECT_EQ(failureOf(CRM::mapStoresReply(Json::parse(reply))), CRM::STORES_ERROR) << reply;
    }
    EXPECT_EQ(failureOf(CRM::mapStoresReply(Json::parse(R"({"JSON":[]})"))), "<success>");
}

TEST(CRMPointsMappingTest, ReadsTheFirstCustomersCountersUnderTheRecordsNames) {
    // Only the first customer's counters are read. expired 2.9 becomes 2, redeemed given as the
    // text "3" stays 0, and adjusted -1 is kept.
    const auto outcome = CRM::mapPointsReply(Json::parse(envelope(R"("TRUE")", R"("customers":{"customer":[
        {"lifetime_points":10,"loyalty_points":7,"points_summary":{"expired":2.9,"redeemed":"3","adjusted":-1}},
        {"lifetime_points":99}]})")));
    ASSERT_TRUE(std::holds_alternative<Ref<VeltoSecureBO>>(outcome)) << failureOf(outcome);
    const auto& points = *std::get<Ref<VeltoSecureBO>>(outcome);
    EXPECT_EQ(points.loyalty_points, 10);
    EXPECT_EQ(points.fltReturned, 7);
    EXPECT_EQ(points.fltExpired, 2);
    EXPECT_EQ(points.fltRedeemed, 0);
    EXPECT_EQ(points.fltAdjusted, -1);
    EXPECT_FALSE(points.isSelected);

    // A boolean true reads as 1, while 1e30 is out of range and treated as absent. A
    // points_summary that is a list leaves all three counters at 0 and still succeeds.
    const auto sparse = CRM::mapPointsReply(Json::parse(envelope(
        R"("true")", R"("customers":{"customer":[{"lifetime_points":true,"loyalty_points":1e30,"points_summary":[1]}]})")));
    ASSERT_TRUE(std::holds_alternative<Ref<VeltoSecureBO>>(sparse)) << failureOf(sparse);
    EXPECT_EQ(std::get<Ref<VeltoSecureBO>>(sparse)->loyalty_points, 1);
    EXPECT_EQ(std::get<Ref<VeltoSecureBO>>(sparse)->fltReturned, 0);  // out of range: absent
}

TEST(CRMPointsMappingTest, EveryMissingLevelOrACrmRefusalIsAServerError) {
    // Unlike the customer mapper, the points mapper needs a first customer object. So do these
    // fail: a missing or empty customer list, a customer object in place of a list, or a list with
    // a non-object entry. A boolean success, "false" and a missing status fail too.
    const std::vector<std::string> replies = {
        envelope("true", R"("customers":{"customer":[{}]})"),
        envelope(R"("false")", R"("customers":{"customer":[{"lifetime_points":1}]})"),
        envelope(R"("true")", ""),
        envelope(R"("true")", R"("customers":{"customer":[]})"),
        envelope(R"("true")", R"("customers":{"customer":{"lifetime_points":1}})"),
        envelope(R"("true")", R"("customers":{"customer":[{},2]})"),
        R"({"response":{"customers":{"customer":[{}]}}})",
    };
    for (const auto& reply : replies) EXPECT_EQ(failureOf(CRM::mapPointsReply(Json::parse(reply))), BaseBL::SERVER_ERROR) << reply;
    // An empty first customer is still a success, with every counter at zero.
    EXPECT_EQ(failureOf(CRM::mapPointsReply(Json::parse(envelope(R"("true")", R"("customers":{"customer":[{}]})")))),
              "<success>");
}

// Installs the recording transport as the default in SetUp and removes it in TearDown after
// draining it, so no request of one test reaches the next or a real network.
class CRMRequestTest : public ::testing::Test {
protected:
    void SetUp() override { platform::HttpTransport::setDefault(transport_); }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    template <class Outcome>
    void await(Outcome& outcome) {
        EXPECT_TRUE(outcome.waitForOne());
        transport_->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
        // The callback that ran must have run on a thread other than the test's, which shows that
        // delivery is asynchronous.
        EXPECT_NE(outcome.failure.calls() ? outcome.failure.thread() : outcome.success.thread(), std::this_thread::get_id());
    }

    // Returns the value of the first header whose name matches exactly, or nullopt when there is
    // none.
    std::optional<std::string> header(const platform::TransportRequest& request, const std::string& name) {
        for (const auto& h : request.headers) {
            if (h.name == name) return h.value;
        }
        return std::nullopt;
    }

    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    // DEVELOPER_API is set here although the CRM does not read it. A developer-API header picked
    // up by mistake would then show in the header-count check.
    testing::ServiceEnvironment environment_{{
        {"CRM_CUSTOMER_DATA", "https://crm.example.com/v1/customer/get?mobile="},
        {"CRM_SECUREPOINTS", "https://crm.example.com/v1/customer/get?mobile="},
        {"CRM_STORES", "https://stores.example.com/Velto-Stores/list"},
        {"CRM_HOST", "crm.example.com"},
        {"CRM_USERNAME", "crm-user"},
        {"CRM_PASSWORD", "crm-secret"},
        {"STORE_LOCATOR_URL", "https://stores.example.com/Velto-Stores"},
        {"STORE_LOCATOR_USERNAME", "locator-user"},
        {"STORE_LOCATOR_PASSWORD", "locator-secret"},
        {"DEVELOPER_API", "https://api.example.com/developerapi"},
    }};
};

TEST_F(CRMRequestTest, LooksUpTheExtensionCodeWithoutPlusSignsFollowedByTheMobileNumber) {
    struct Case {
        std::string extensionCode;
        std::string mobileNo;
        std::string url;
    };
    // "+9+1" loses both plus signs, giving "91". An empty number sends the code alone, and an
    // empty code sends the number alone. "&", "=" and "#" are percent-encoded, so a number cannot
    // add query members or a fragment.
    const std::vector<Case> cases = {
        {"+9+1", "98+76", "https://crm.example.com/v1/customer/get?mobile=9198%2B76"},
        {"+65", "", "https://crm.example.com/v1/customer/get?mobile=65"},
        {"", "9&mobile=1#x", "https://crm.example.com/v1/customer/get?mobile=9%26mobile%3D1%23x"},
    };
    for (const auto& c : cases) {
        VantorellUserDefaults::setExtensionCode(c.extensionCode);
        testing::ServiceOutcome<Ref<UserProfileBO>> outcome;
        auto service = std::make_unique<CRM>();
        // A fresh service for each case, destroyed before the wait, just as in the integration
        // test.
        service->getCustomerDataFromCRMWithMobileNumber(c.mobileNo, outcome.success.callback(), outcome.failure.callback());
        service.reset();
        await(outcome);
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.url, c.url);
        EXPECT_FALSE(sent.body);
        // The CRM takes its credentials without the "Basic " word; nothing of the developer API.
        EXPECT_EQ(header(sent, "Authorization"), platform::base64Encode("crm-user:crm-secret"));
        // Exactly one header: the CRM's Authorization and nothing else.
        EXPECT_EQ(sent.headers.size(), 1u);
        EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR);  // the recorder's "{}"
    }
}

TEST_F(CRMRequestTest, AsksTheStoreLocatorWithItsOwnCredentials) {
    // Sets the body that the recorder answers with for the requests that follow.
    transport_->respondWith(RecordingTransport::reply(R"([{"store_name":"S1"},{"store_name":"S2"}])"));
    testing::ServiceOutcome<std::vector<Ref<StoresBO>>> outcome;
    CRM().getStoresDataFromCRM(outcome.success.callback(), outcome.failure.callback());
    await(outcome);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.url, "https://stores.example.com/Velto-Stores/list");
    EXPECT_EQ(header(sent, "Authorization"), "Basic " + platform::base64Encode("locator-user:locator-secret"));
    ASSERT_EQ(outcome.success.calls(), 1);
    const auto stores = outcome.success.last().value();
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1]->store_name, "S2");
}

TEST_F(CRMRequestTest, AsksForThePointsOfTheStoredMobileNumber) {
    UserProfileBO profile;
    // "98-765-43" goes out as "9876543", dashes stripped.
    profile.MobileNo = "98-765-43";
    VantorellUserDefaults::setUserProfile(profile);
    transport_->respondWith(RecordingTransport::reply(
        envelope(R"("true")", R"("customers":{"customer":[{"lifetime_points":10,"loyalty_points":7}]})")));

    testing::ServiceOutcome<Ref<VeltoSecureBO>> outcome;
    CRM().getSecurePoints(outcome.success.callback(), outcome.failure.callback());
    await(outcome);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.url, "https://crm.example.com/v1/customer/get?mobile=9876543&points_summary=true");
    EXPECT_EQ(header(sent, "Authorization"), platform::base64Encode("crm-user:crm-secret"));
    ASSERT_EQ(outcome.success.calls(), 1);
    EXPECT_EQ(outcome.success.last().value()->loyalty_points, 10);
}

// Three ways to lack a mobile number: no stored profile, a profile with an empty number, and a
// number of dashes only, which is empty once the dashes are stripped.
TEST_F(CRMRequestTest, WithoutAStoredMobileNumberNoPointsAreAskedFor) {
    const auto withoutProfile = [] { VantorellUserDefaults::removeUseProfile(); };
    const auto withoutMobile = [] { VantorellUserDefaults::setUserProfile(UserProfileBO{}); };
    const auto onlyDashes = [] {
        UserProfileBO profile;
        profile.MobileNo = "--";
        VantorellUserDefaults::setUserProfile(profile);
    };
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {withoutProfile, "no user profile is stored"},
        {withoutMobile, "the stored profile has no mobile number"},
        {onlyDashes, "the stored profile has no mobile number"},
    };
    // One capture for the whole loop; it is cleared in each case after the profile is stored, so
    // only getSecurePoints's own lines are compared.
    testing::LogCapture log;
    for (const auto& [store, missing] : cases) {
        store();
        log.clear();
        testing::ServiceOutcome<Ref<VeltoSecureBO>> outcome;
        CRM().getSecurePoints(outcome.success.callback(), outcome.failure.callback());
        await(outcome);
        EXPECT_EQ(outcome.failure.last(), BaseBL::SERVER_ERROR);
        // Each case logs exactly one line, which names the cause.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"getSecurePoints fails without sending: " + missing});
    }
    // None of the three cases sent a request.
    EXPECT_TRUE(transport_->requests().empty());
}

}  // namespace
}  // namespace vantorell
