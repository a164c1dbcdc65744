/*
 * Tests the voucher reply mapping directly on parsed JSON, and the voucher request through a
 * RecordingTransport that answers every call with an empty successful list. The mapping tests pin
 * which replies fail and with what text, and which entries and member types survive mapping. The
 * request tests pin the URL, the signing, the absence of session tokens, the exact form fields for
 * both lists, and the failure sent when there is no user id.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Voucher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/FormFields.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::formFields;
using testing::RecordingTransport;

// The text a failure carries when the reply gives no usable message.
const std::string& serverError = BaseBL::SERVER_ERROR;

// Turns an outcome into its failure text, or "<success>" for a voucher list, so both kinds compare
// as strings.
std::string failureOf(const Voucher::VouchersOutcome& outcome) {
    const auto* failure = std::get_if<std::string>(&outcome);
    return failure ? *failure : "<success>";
}

TEST(VoucherMappingTest, NeedsTheCodeTheMessageAndAListOfVouchers) {
    // Per the cases: a numeric messageCode, a missing Message, or a missing list with an empty
    // Message give SERVER_ERROR; a non-empty Message with no list, or a list with a non-object
    // element, gives that Message; an empty Message is enough when the list is present.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"messageCode":"1004","Message":"","VoucherDetails":[]})", "<success>"},
        {R"({"messageCode":1004,"Message":"ok","VoucherDetails":[]})", serverError},
        {R"({"messageCode":"1004","VoucherDetails":[]})", serverError},
        {R"({"messageCode":"1004","Message":""})", serverError},
        {R"({"messageCode":"1004","Message":"none"})", "none"},
        {R"({"messageCode":"1004","Message":"bad","VoucherDetails":[{},"x"]})", "bad"},
        {R"({"messageCode":"1009","Message":"Not allowed","VoucherDetails":[]})", "Not allowed"},
        {R"({"messageCode":"x","Message":"","VoucherDetails":[]})", serverError},
    };
    for (const auto& [reply, failure] : cases) EXPECT_EQ(failureOf(Voucher::mapVouchersReply(Json::parse(reply))), failure) << reply;
}

// Of seven entries only two survive: "7" and "+9", which maps to 9.
TEST(VoucherMappingTest, KeepsTheVouchersWithAPositiveTextRuleId) {
    const auto outcome = Voucher::mapVouchersReply(Json::parse(R"({"messageCode":"1004","Message":"ok","VoucherDetails":[
        {"RuleId":"7","CampaignId":42.9,"CampaignTitle":"Spring","VoucherAmount":5,"CampaignType":"Flat",
         "VoucherCode":"SPRING","MaxDiscount":1234567.89},
        {"RuleId":"0","VoucherCode":"zero"},
        {"RuleId":"-3","VoucherCode":"negative"},
        {"RuleId":8,"VoucherCode":"number"},
        {"RuleId":"8x","VoucherCode":"not a number"},
        {"VoucherCode":"missing"},
        {"RuleId":"+9","CampaignId":"42","VoucherAmount":"5","MaxDiscount":null}]})"));
    ASSERT_TRUE(std::holds_alternative<std::vector<Ref<CouponsBO>>>(outcome)) << failureOf(outcome);
    const auto& coupons = std::get<std::vector<Ref<CouponsBO>>>(outcome);
    ASSERT_EQ(coupons.size(), 2u);
    EXPECT_EQ(coupons[0]->RuleId, 7);
    EXPECT_EQ(coupons[0]->CampaignId, "42");
    EXPECT_EQ(coupons[0]->CampaignTitle, "Spring");
    EXPECT_EQ(coupons[0]->VoucherAmount, "5.00");
    EXPECT_EQ(coupons[0]->CampaignType, "Flat");
    EXPECT_EQ(coupons[0]->VoucherCode, "SPRING");
    EXPECT_EQ(coupons[0]->MaxDiscount, "1234567.89");
    // The selection mark starts false, since the mapping never sets it.
    EXPECT_FALSE(coupons[0]->isSelected);
    EXPECT_EQ(coupons[1]->RuleId, 9);
    // The second entry shows text where numbers are expected, and a null, each leaving its field
    // empty.
    EXPECT_EQ(coupons[1]->CampaignId, "");
    EXPECT_EQ(coupons[1]->VoucherAmount, "");
    EXPECT_EQ(coupons[1]->MaxDiscount, "");
}

class VoucherRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("AccessToken", "access-tok");
        transport_->respondWith(RecordingTransport::reply(R"({"messageCode":"1004","Message":"","VoucherDetails":[]})"));
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    using Result = testing::ServiceOutcome<std::vector<Ref<CouponsBO>>>;

    // The Voucher is destroyed before the wait, so the callback must still arrive once the service
    // object is gone, and exactly one of the two callbacks may fire.
    void list(bool isAllVouchers, Result& result) {
        auto voucher = std::make_unique<Voucher>();
        voucher->getAllVouchers(isAllVouchers, result.success.callback(), result.failure.callback());
        voucher.reset();
        EXPECT_TRUE(result.waitForOne());
        transport_->waitIdle();
        EXPECT_EQ(result.calls(), 1);
    }

    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(VoucherRequestTest, NamesTheUserInTheBodyAndSendsNoToken) {
    // "&" and "=" in the id check that the form body keeps the value as one field that decodes
    // exactly.
    VantorellUserDefaults::setUserId("U&1=2");
    for (const bool isAllVouchers : {true, false}) {
        SCOPED_TRACE(isAllVouchers);
        Result result;
        list(isAllVouchers, result);
        EXPECT_EQ(result.success.calls(), 1);
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.url.substr(0, sent.url.find('?')), "http://127.0.0.1:8080/DeveloperAPI/Voucher/GetAvailableVouchers/M1");
        // Signing shows up as an oauth_signature query field, while neither session token goes out
        // as a header.
        EXPECT_NE(sent.url.find("oauth_signature="), std::string::npos);
        for (const auto& header : sent.headers) {
            EXPECT_NE(header.name, "AccessToken");
            EXPECT_NE(header.name, "OTPToken");
        }
        EXPECT_EQ(formFields(sent.body.value_or("")),
                  (std::map<std::string, std::string>{
                      {"UserId", isAllVouchers ? "00000000-0000-0000-0000-000000000000" : "U&1=2"},
                      {"LocationID", ""},
                      {"ValidFrom", ""},
                      {"ValidTo", ""}}));
        // Compared with a default Date, assuming no login date was stored.
        EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});  // a voucher reply keeps it
    }
}

// Sends nothing: the failure is SERVER_ERROR, logged once, delivered on another thread, and the
// transport records no request.
TEST_F(VoucherRequestTest, AUsersVouchersWithoutAUserSendNothing) {
    VantorellUserDefaults::setUserId("");
    testing::LogCapture log;
    Result result;
    list(false, result);
    EXPECT_EQ(result.failure.last(), serverError);
    EXPECT_EQ(log.linesWith("getAllVouchers fails without sending: no usable user id").size(), 1u);
    EXPECT_NE(result.failure.thread(), std::this_thread::get_id());
    EXPECT_TRUE(transport_->requests().empty());
}

}  // namespace
}  // namespace vantorell
