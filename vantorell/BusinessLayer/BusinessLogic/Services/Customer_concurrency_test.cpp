#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "testing/LogCapture.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;

/// The session as a host reads it: token, user id, user name and password.
std::string storedSession() {
    return VantorellUserDefaults::getAccessToken() + " " + VantorellUserDefaults::getUserId() + " " +
           VantorellUserDefaults::getUserName() + " " + VantorellUserDefaults::getUserPassword();
}

class CustomerLoginRaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each user name gets its own token and user id.
        server_.respondWith([](const testing::RecordedRequest& request) -> std::optional<ScriptedReply> {
            const std::string customer = request.body.find("userB") != std::string::npos ? "B" : "A";
            return ScriptedReply::json(R"({"messageCode":"1004","Message":"ok","Token":{"AccessToken":"tok-)" +
                                       customer + R"(","UserId":"U-)" + customer + R"("}})");
        });
    }
    void TearDown() override {
        vantorell::testing::SettingsTestSeam::setAfterChange(platform::Settings::shared(), {});
        platform::HttpTransport::defaultTransport()->waitIdle();
    }

    /// Logs in and waits for the answer: "success" or the failure text.
    static std::string login(const std::string& username, const std::string& password) {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto answered = answer->get_future();
        Customer().loginWithEmailId(
            username, password, [answer](Customer::MessageOrReply) { answer->set_value("success"); },
            [answer](std::string message) { answer->set_value(message); });
        if (answered.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return "no answer";
        return answered.get();
    }

    testing::LogCapture log_;
    testing::TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
    }};
};

// Two logins that finish at once: the second one's whole login lands after the first one's first
// settings change, then after its second, and so on until it comes after the last. Each time the
// session is one customer's whole, never one customer's token with the other's user id.
TEST_F(CustomerLoginRaceTest, TwoLoginsFinishingTogetherLeaveOneWholeSession) {
    const std::string customerA = "tok-A U-A userA@example.com pw-A";
    const std::string customerB = "tok-B U-B userB@example.com pw-B";
    for (int landAfter = 1;; ++landAfter) {
        SCOPED_TRACE("the second login lands after change " + std::to_string(landAfter) + " of the first");
        VantorellUserDefaults::keepLoginSession("tok-0", "U-0", "previous", "pw-0");
        std::atomic<int> changes{0};
        std::atomic<bool> landed{false};
        std::string secondAnswer;
        vantorell::testing::SettingsTestSeam::setAfterChange(platform::Settings::shared(), [&] {
            if (landed || ++changes != landAfter) return;
            landed = true;
            secondAnswer = login("userB@example.com", "pw-B");
        });
        EXPECT_EQ(login("userA@example.com", "pw-A"), "success");
        vantorell::testing::SettingsTestSeam::setAfterChange(platform::Settings::shared(), {});
        if (!landed) break;  // the second login came after the first one's last change
        EXPECT_EQ(secondAnswer, "success");

        const auto session = storedSession();
        EXPECT_TRUE(session == customerA || session == customerB) << session;
        EXPECT_TRUE(VantorellUserDefaults::getLoginStatus());
        // And so does the file, as the next start reads it.
        platform::Settings restarted(platform::Settings::shared().filePath());
        EXPECT_EQ(restarted.stringValue("AccessToken").value_or("") + " " + restarted.stringValue("UserId").value_or("") +
                      " " + restarted.stringValue("Username").value_or(""),
                  session.substr(0, session.rfind(' ')));
    }
}

}  // namespace
}  // namespace vantorell
