// The whole demo shop session against the stand-in merchant, with the library logging at Debug
// level: the log shows every request and reply, and none of the secrets the session used.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "examples/ShopSession.hpp"
#include "examples/StandInMerchant.hpp"
#include "examples/StepRunner.hpp"
#include "testing/LogCapture.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::examples {
namespace {

/// The library logs at every level while it lives.
class DebugLevel {
public:
    DebugLevel() { platform::Log::setLevel(platform::LogLevel::Debug); }
    ~DebugLevel() { platform::Log::setLevel(platform::LogLevel::Info); }
    DebugLevel(const DebugLevel&) = delete;
    DebugLevel& operator=(const DebugLevel&) = delete;
};

bool anyLineHolds(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(ShopSessionLogTest, TheDebugLogOfAWholeSessionHoldsNoSecret) {
    testing::TemporaryDirectory home;
    platform::DataDirectory::setPath(home.path());
    platform::DataDirectory::setResourcePath(home.path());
    StandInMerchant merchant;
    merchant.writeHostConfiguration(home.path());
    FrameworkSession::sharedQZSession().reloadForTesting(home.path() / FrameworkSession::kFileName);
    vantorell::testing::SettingsTestSeam::reload(platform::Settings::shared(), home.path() / platform::Settings::kFileName);
    testing::SharedStoreIn store(home.path());

    const auto& catalogue = merchant.catalogue();
    ShopSession session({catalogue.customer.email, catalogue.customer.password, "rice",
                         std::to_string(catalogue.bundle.id)});
    std::ostringstream shown;
    StepRunner runner(shown, /*mayChangeMerchantData=*/true);
    session.addSteps(runner);
    std::vector<std::string> lines;
    {
        DebugLevel debug;
        testing::LogCapture log{platform::LogLevel::Debug};
        EXPECT_TRUE(runner.runAll()) << shown.str();
        platform::HttpTransport::defaultTransport()->waitIdle();
        lines = log.lines();
    }
    EXPECT_EQ(merchant.refusedRequests(), 0);

    // The log is a Debug log of the whole session: the signed requests, the requests of the
    // customer's session and the signed upload address are in it, with their secrets masked.
    EXPECT_TRUE(anyLineHolds(lines, "oauth_signature=<masked>"));
    EXPECT_TRUE(anyLineHolds(lines, "Access token sent: <masked>"));
    EXPECT_TRUE(anyLineHolds(lines, "sig=<masked>"));

    const auto secrets = merchant.secretsInUse();
    ASSERT_GT(secrets.size(), 5u) << "the session sent no token or signature";
    for (const auto& secret : secrets) {
        for (const auto& line : lines) {
            EXPECT_EQ(line.find(secret), std::string::npos) << "\"" << secret << "\" is logged in: " << line;
        }
    }
}

}  // namespace
}  // namespace vantorell::examples
