/*
 * Integration tests that run Customer operations against a local test HTTP server and check what
 * reaches the wire, the settings file and the log. LogCapture collects every log line into one
 * text, and Calls records which callback each operation fired and waits for it. The first test
 * follows one login through a profile read and an OTP password reset, then reloads the settings
 * from the file and checks that the session came back while no secret reached the file or the log.
 * The second test drives each operation from a table of expected method, path, body and token
 * header, with one default reply that every mapping accepts.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {
namespace {

using platform::Log;
using platform::LogLevel;
using platform::Settings;
using testing::ScriptedReply;
using testing::TestHttpServer;
using MessageOrReply = Customer::MessageOrReply;

/// Keeps every log line while it lives, at the most detailed level.
class LogCapture {
public:
    // The previous level is kept for the destructor, and Debug is set so that the secret checks
    // also see the most detailed lines.
    LogCapture() : previousLevel_(Log::level()) {
        Log::setLevel(LogLevel::Debug);
        // Log lines can come from the library thread that runs the callbacks, so the text is only
        // touched under the mutex.
        Log::setSink([this](LogLevel, const std::string& line) {
            std::lock_guard lock(mutex_);
            text_ += line + "\n";
        });
    }
    ~LogCapture() {
        // The sink is cleared before the level is restored, so no later line reaches the `this` of
        // a destroyed capture.
        Log::setSink({});
        Log::setLevel(previousLevel_);
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    LogLevel previousLevel_;
    mutable std::mutex mutex_;
    std::string text_;
};

/// Counts the callbacks of one call and waits until one has come.
class Calls {
public:
    template <class Value>
    Callback<Value> record(std::string label) {
        // The callback ignores its value and keeps only the label; it captures `this`, so the
        // Calls object has to outlive the operation it records.
        return [this, label](Value) {
            std::lock_guard lock(mutex_);
            labels_.push_back(label);
        };
    }
    /// The callbacks that came ("success" or "failure"), once the first one has.
    std::vector<std::string> wait() {
        // Polls every 2 ms for at most 10 seconds; on timeout the list stays empty and the
        // caller's comparison with one label fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Waiting for the transport to go idle after the first callback gives a second callback
        // time to land, so comparing with exactly one label also catches an operation that
        // answered twice.
        platform::HttpTransport::defaultTransport()->waitIdle();
        std::lock_guard lock(mutex_);
        return labels_;
    }

private:
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return labels_.size();
    }
    std::mutex mutex_;
    std::vector<std::string> labels_;
};

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

class CustomerIntegrationTest : public ::testing::Test {
protected:
    // No request of a test may still be running when the next test brings up its own server and
    // settings.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"MERCHANT_ID", "M1"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
};

TEST_F(CustomerIntegrationTest, ALoginSessionOutlivesAReloadAndNoSecretReachesTheLogOrTheFile) {
    // The "&" in the password shows how login writes it: "%26" on the wire and in the kept
    // password.
    const std::string password = "pw-Secret&1";
    const std::string accessToken = "tok-4f9a2c";
    const std::string otpToken = "otp-tok-77d1";
    const std::string otp = "918273";
    // verifyOTP sends the OTP token from the settings, not its argument, so the token is stored
    // before the call.
    VantorellUserDefaults::setOTPToken(otpToken);
    server_.on("/DeveloperAPI/Customer/M1/Login",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"Welcome","Token":{"AccessToken":")" +
                                   accessToken + R"(","UserId":"U-42"}})"));
    server_.on("/DeveloperAPI/Customer/M1/U-42",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"","Customer":{"UserId":"U-42",
                   "FirstName":"Ann","MobileNo":"5550100","Password":")" +
                                   password + R"(","IsReceiveOffers":true}})"));
    server_.on("/DeveloperAPI/Customer/M1/ResetPasswordWithOTP",
               ScriptedReply::json(R"({"messageCode":"1004","Message":""})"));
    LogCapture log;
    Customer customer;

    Calls login;
    customer.loginWithEmailId("ann@example.test", password, login.record<MessageOrReply>("success"),
                              login.record<std::string>("failure"));
    // ASSERT stops the test here because the later calls need the user id and access token that
    // only this login stores.
    ASSERT_EQ(login.wait(), std::vector<std::string>{"success"});
    Calls profile;
    customer.getUserProfile(profile.record<Ref<UserProfileBO>>("success"), profile.record<std::string>("failure"));
    ASSERT_EQ(profile.wait(), std::vector<std::string>{"success"});
    Calls otpCheck;
    customer.verifyOTP("ann@example.test", password, otp, otpToken, otpCheck.record<MessageOrReply>("success"),
                       otpCheck.record<std::string>("failure"));
    ASSERT_EQ(otpCheck.wait(), std::vector<std::string>{"success"});

    const auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 3u);
    // Only the password's "&" is encoded ("pw-Secret&1" becomes "pw-Secret%261"); the user name's
    // "@" goes as given.
    EXPECT_EQ(sent[0].body, "MerchantId=M1&username=ann@example.test&password=pw-Secret%261");
    // The profile request carries the token from the login reply, which shows that login stored it
    // in the settings.
    EXPECT_EQ(sent[1].header("AccessToken"), accessToken);
    EXPECT_EQ(sent[2].header("OTPToken"), otpToken);

    // What the next process finds in the settings file.
    const auto settingsFile = Settings::shared().filePath();
    // Reading the file again stands for the next start of the process; every value checked below
    // has to come back from it.
    vantorell::testing::SettingsTestSeam::reload(Settings::shared(), settingsFile);
    EXPECT_EQ(VantorellUserDefaults::getAccessToken(), accessToken);
    EXPECT_EQ(VantorellUserDefaults::getUserId(), "U-42");
    EXPECT_EQ(VantorellUserDefaults::getUserName(), "ann@example.test");
    EXPECT_TRUE(VantorellUserDefaults::getLoginStatus());
    // Only requires a login date later than the default one.
    EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
    // The mobile number comes from the profile reply's "MobileNo", which getUserProfile also keeps
    // on its own.
    EXPECT_EQ(VantorellUserDefaults::getUserMobile(), "5550100");
    const auto stored = VantorellUserDefaults::getUserProfile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->FirstName, "Ann");
    EXPECT_TRUE(stored->IsReceiveOffers);
    // The password is checked after the reload although the file never holds it (see the next
    // check), since the settings keep it in memory only.
    EXPECT_EQ(VantorellUserDefaults::getUserPassword(), "pw-Secret%261");

    const auto bytes = fileBytes(settingsFile);
    // Searching for "pw-Secret" covers both the raw and the "%26" form of the password, since both
    // start with it.
    EXPECT_EQ(bytes.find("pw-Secret"), std::string::npos);
    const auto logged = log.text();
    // This positive check proves that the capture received the request lines, so the absence
    // checks below are meaningful.
    EXPECT_NE(logged.find("/Customer/M1/Login"), std::string::npos) << "the requests are logged";
    for (const auto& secret : {std::string("pw-Secret"), accessToken, otpToken, otp}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
}

struct WireCase {
    std::string name;
    std::string path;
    std::function<void(Customer&, Calls&)> call;
    std::string method;
    std::string body;
    std::string tokenHeader;  // "AccessToken", "OTPToken" or "" for none
};

// The stored token, OTP token, user id and country code let every operation that reads them send
// its request.
TEST_F(CustomerIntegrationTest, EachRequestReachesTheServerAndGetsOneAnswer) {
    VantorellUserDefaults::setAccessToken("T1");
    VantorellUserDefaults::setOTPToken("O1");
    VantorellUserDefaults::setUserId("U1");
    VantorellUserDefaults::setCountryCode("IN");
    UserProfileBO profile;
    // The "&" in the names shows each document's escaping: the address document carries it as
    // "A%26amp;B", the prescription lead as "A%26B ".
    profile.FirstName = "A&B";
    ShipingAddressBO address;
    address.shippingaddressid = "3";
    address.firstname = "A&B";
    const std::vector<WireCase> cases = {
        {"validate token", "/DeveloperAPI/Customer/M1/T1/ValidateToken",
         [](Customer& c, Calls& calls) {
             c.validateToken(calls.record<std::string>("success"), calls.record<std::string>("failure"));
         },
         "GET", "", "AccessToken"},
        {"logout", "/DeveloperAPI/Customer/M1/Logout",
         [](Customer& c, Calls& calls) {
             c.callLogout(calls.record<std::string>("success"), calls.record<MessageOrReply>("failure"));
         },
         "POST", "InputFormat=application/json&MerchantId=M1&InputData=", "AccessToken"},
        {"registration", "/DeveloperAPI/Customer/M1/Create",
         [](Customer& c, Calls& calls) {
             // `dob` is empty and, as the expected body shows, not sent at all; the other values
             // appear under their server names.
             c.registerUserWithEmail("F", "L", "e@x", "9", "p", "", "M", "u", calls.record<std::string>("success"),
                                     calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"customer":{"merchantId":"M1","UserName":"u",)"
         R"("Password":"p","FirstName":"F","AlternateEmail":"e@x","LastName":"L","MobileNo":"9","Gender":"M"}})",
         ""},
        {"search", "/DeveloperAPI/Customer/M1/Search",
         [](Customer& c, Calls& calls) {
             c.searchCustomer("9", calls.record<std::string>("success"), calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"customerSearch":{"merchantId":"M1","UserName":"9"}})",
         ""},
        {"change password", "/DeveloperAPI/Customer/M1/U1/ChangePassword",
         [](Customer& c, Calls& calls) {
             c.changePassword("u", "n", calls.record<MessageOrReply>("success"), calls.record<std::string>("failure"));
         },
         "POST", "userid=U1&password=n", "AccessToken"},
        {"forgot password", "/DeveloperAPI/Customer/M1/ResetPassword",
         [](Customer& c, Calls& calls) {
             c.forgotPasswordWithEmail("e@x", calls.record<std::string>("success"),
                                       calls.record<std::string>("failure"));
         },
         "POST", "InputFormat=application/json&MerchantId=M1&username=e@x", "OTPToken"},
        {"reset password", "/DeveloperAPI/Customer/ResetPassword/M1/U1",
         [](Customer& c, Calls& calls) {
             c.resetPasswordService(calls.record<std::string>("success"), calls.record<std::string>("failure"));
         },
         "GET", "", "OTPToken"},
        {"edit profile", "/DeveloperAPI/Customer/M1/Update",
         [&profile](Customer& c, Calls& calls) {
             c.editUserProfileWithObject(profile, calls.record<std::string>("success"),
                                         calls.record<std::string>("failure"));
         },
         "POST",
         "InputFormat=application/json&MerchantId=M1&InputData=" +
             BaseBL::encodeSpecialCharactersManually(*Customer::profileDocument("M1", profile)),
         "AccessToken"},
        {"address list", "/DeveloperAPI/Customer/GetShippingAddress/M1/U1",
         [](Customer& c, Calls& calls) {
             c.getAllShippingAddress(calls.record<std::vector<Ref<ShipingAddressBO>>>("success"),
                                     calls.record<std::string>("failure"));
         },
         "GET", "", "AccessToken"},
        {"address deletion", "/DeveloperAPI/Customer/DeleteShippingAddress/M1/U1/1%202",
         [](Customer& c, Calls& calls) {
             // The address id "1 2" becomes the single path segment "1%202", percent-encoded once.
             c.deleteAddressWithAddressId("1 2", calls.record<std::string>("success"),
                                          calls.record<std::string>("failure"));
         },
         "GET", "", "AccessToken"},
        {"address saving", "/DeveloperAPI/Customer/AddShippingAddress/M1",
         [&address](Customer& c, Calls& calls) {
             c.saveAddress(address, calls.record<std::string>("success"), calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"shippingaddress":{"shippingaddressid":"3",)"
         R"("firstname":"A%26amp;B","lastname":"","address1":"","address2":"","state":"","pin":"","countrycode":"",)"
         R"("citycode":"","phoneno":"","mobileno":"","email":"","othercity":"","addressType":""}})",
         "AccessToken"},
        {"contact form", "/DeveloperAPI/Customer/SubmitEmailForm/M1",
         [](Customer& c, Calls& calls) {
             c.contactUs("N", "e@x", "1", "m", calls.record<std::string>("success"),
                         calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"EmailForminfo":{"Name":"N","Email":"e@x","PhoneNo":"1","Message":"m"}})",
         "AccessToken"},
        {"review", "/DeveloperAPI/Customer/GenerateLead/M1/U1",
         [](Customer& c, Calls& calls) {
             c.submitReviewWithComment("e@x", 4, "ok", "9", calls.record<std::string>("success"),
                                       calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"LeadInfo":{"Rating":"4","Email":"e@x","Comment":"ok","CallforActionId":"9"}})",
         "AccessToken"},
        {"prescription lead", "/DeveloperAPI/Customer/GenerateLead/M1/U1",
         [&address](Customer& c, Calls& calls) {
             // The lead's action id is "5", the upload id argument, and its address line is built
             // from the empty address fields, the state "KA" and the stored country code "IN".
             c.callPrescriptionCreateLead("https://f/x", address, "KA", "5", calls.record<std::string>("success"),
                                          calls.record<std::string>("failure"));
         },
         "POST",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"LeadInfo":{"callforactionid":"5",)"
         R"("Prescription":"Lead","Patient_Name":"A%26B ","Email_Address":"","Mobile_Number":"","Country":"",)"
         R"("Area":"","Address":",\nKA,IN,\nMobile:","uploadfiles":"https://f/x"}})",
         "AccessToken"},
    };
    // One reply satisfies every mapping: code 1004 with a text "Message", "SessionValid" for
    // validateToken, and an approved entry in "Customers" for searchCustomer.
    server_.setDefaultReply(ScriptedReply::json(
        R"({"messageCode":"1004","Message":"Successful","SessionValid":"true","Customers":[{"IsApproved":"true"}]})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the recorded requests makes the count check below count only the request of
        // this case.
        server_.clearRequests();
        // A fresh service for each case, since the service keeps nothing between calls.
        Customer customer;
        Calls calls;
        c.call(customer, calls);
        EXPECT_EQ(calls.wait(), std::vector<std::string>{"success"});
        ASSERT_EQ(server_.requestCount(), 1u);
        const auto sent = server_.requests().front();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path(), c.path);
        EXPECT_EQ(sent.body, c.body);
        // Each token header must be present exactly when the case expects it, so a request that
        // carries a token it should not also fails.
        EXPECT_EQ(sent.hasHeader("AccessToken"), c.tokenHeader == "AccessToken");
        EXPECT_EQ(sent.hasHeader("OTPToken"), c.tokenHeader == "OTPToken");
    }
}

}  // namespace
}  // namespace vantorell
