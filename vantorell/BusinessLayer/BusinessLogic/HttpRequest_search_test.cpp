// A randomized search of the Debug log end to end: a request through HttpRequest and the loopback
// server, a random secret stored through VantorellUserDefaults (an access token, an OTP token, the
// password, a token set as a configuration value, a login's session) before the request is sent or
// while its reply is held, and now and then replaced by another while the reply is held, Debug on
// when it is sent or switched on while its reply is held, and a random reply
// that echoes the secret (EchoedSecretReply). Every line of every level is caught, once around the
// secret and once around its placeholder twin; no line may show a run of the secret that its
// twin's line does not (SecretRuns), every line stays within its bound, and a reply whose copies
// all stand in texts as the dump writes them is shown, never closed.
//
// CI runs a fixed budget with a fixed seed; a longer search (some 5 to 10 minutes) with a random seed:
//     RC_PARAMS="max_success=10000" build/default/core_search_tests --gtest_filter='HttpRequestSearch.*'

#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/EchoedSecretReply.hpp"
#include "testing/LogCapture.hpp"
#include "testing/PropertySearch.hpp"
#include "testing/SecretRuns.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using platform::LogLevel;
using testing::EchoedSecret;
using testing::EchoedSecretReply;
using testing::ScriptedReply;
using testing::SecretRuns;

constexpr std::size_t kMostShownBytes = 64 * 1024;
constexpr std::size_t kLongestNote = 80;  // "… (cut at 64 KB of a reply of N bytes)"
constexpr std::string_view kNotShown = " bytes, not shown: it holds a known secret in a form this log cannot mask";
constexpr std::string_view kNotKept = " bytes, not shown: the secrets replaced while it was on its way were more than this log keeps";
constexpr const char* kEchoPath = "/DeveloperAPI/Echo/M1";
constexpr const char* kTokenBefore = "AT-before-1111";
constexpr const char* kOtpTokenBefore = "OTP-before-2222";
constexpr const char* kReplacement = "OTHER-replacement-3333";

/// Where the secret is stored, and so how it reaches the mask.
enum class StoredAs { AccessToken, OTPToken, Password, AccessTokenConfigValue, OTPTokenConfigValue, LoginSession };

/// One request: the secret, how and when it is stored, the request's kind and the reply.
struct EchoCase {
    StoredAs storedAs = StoredAs::Password;
    bool storedWhileHeld = false;     ///< stored after the request was sent, before its reply comes
    bool replacedWhileHeld = false;   ///< then replaced by another text the same way, before the reply comes
    bool sentAtDebug = true;          ///< else sent at Info, and Debug switched on while its reply is held
    std::int64_t tag = 0;             ///< 0: the access token header, 1005: the OTP token's, 1002: none
    EchoedSecretReply reply;
};

void showValue(const EchoCase& row, std::ostream& out) {
    static const char* kStored[] = {"setAccessToken", "setOTPToken", "setUserPassword", "setConfigValue(AccessToken)",
                                    "setConfigValue(OTPToken)", "keepLoginSession"};
    out << kStored[static_cast<int>(row.storedAs)] << (row.storedWhileHeld ? " while the reply is held" : " before sending")
        << (row.replacedWhileHeld ? ", replaced while the reply is held" : "")
        << ", sent at " << (row.sentAtDebug ? "Debug" : "Info") << ", tag " << row.tag << "\n";
    testing::showValue(row.reply, out);
}

rc::Gen<EchoCase> echoCases() {
    return rc::gen::mapcat(
        rc::gen::element(StoredAs::AccessToken, StoredAs::OTPToken, StoredAs::Password, StoredAs::AccessTokenConfigValue,
                         StoredAs::OTPTokenConfigValue, StoredAs::LoginSession),
        [](StoredAs storedAs) {
            // A token setter refuses a control character; a password takes any text.
            const auto alphabet = storedAs == StoredAs::Password ? EchoedSecret::Alphabet::Any : EchoedSecret::Alphabet::NoControl;
            return rc::gen::build<EchoCase>(rc::gen::set(&EchoCase::storedAs, rc::gen::just(storedAs)),
                                            rc::gen::set(&EchoCase::storedWhileHeld), rc::gen::set(&EchoCase::replacedWhileHeld),
                                            rc::gen::set(&EchoCase::sentAtDebug),
                                            rc::gen::set(&EchoCase::tag, rc::gen::element<std::int64_t>(0, 1005, 1002)),
                                            rc::gen::set(&EchoCase::reply, EchoedSecretReply::replies(alphabet)));
        });
}

void store(StoredAs storedAs, const std::string& secret) {
    switch (storedAs) {
        case StoredAs::AccessToken: return VantorellUserDefaults::setAccessToken(secret);
        case StoredAs::OTPToken: return VantorellUserDefaults::setOTPToken(secret);
        case StoredAs::Password: return VantorellUserDefaults::setUserPassword(secret);
        case StoredAs::AccessTokenConfigValue: return VantorellUserDefaults::setConfigValue(platform::PropertyValue(secret), "AccessToken");
        case StoredAs::OTPTokenConfigValue: return VantorellUserDefaults::setConfigValue(platform::PropertyValue(secret), "OTPToken");
        case StoredAs::LoginSession: VantorellUserDefaults::keepLoginSession(secret, "U-search", "search-user", ""); return;
    }
}

class HttpRequestSearch : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSourceForTesting([] { return platform::Clock::TimePoint(std::chrono::seconds(1699920000)); });
        platform::Random::setSourceForTesting([](std::uint32_t) { return 4321u; });
    }
    void TearDown() override {
        platform::HttpTransport::defaultTransport()->waitIdle();
        VantorellUserDefaults::setUserPassword("");
        platform::Log::setLevel(LogLevel::Info);
        platform::Clock::setSourceForTesting({});
        platform::Random::setSourceForTesting({});
    }

    /// Every line that the request logs, at any level, with `secret` stored as the case says.
    std::vector<std::string> linesOf(const EchoCase& row, const std::string& secret, const std::string& reply) {
        // The tokens of an earlier session, written only where they changed: each write syncs the settings file.
        if (VantorellUserDefaults::getAccessToken() != kTokenBefore) VantorellUserDefaults::setAccessToken(kTokenBefore);
        if (VantorellUserDefaults::getOTPToken() != kOtpTokenBefore) VantorellUserDefaults::setOTPToken(kOtpTokenBefore);
        VantorellUserDefaults::setUserPassword("");
        if (!row.storedWhileHeld) store(row.storedAs, secret);
        ScriptedReply scripted = ScriptedReply::json(reply);
        scripted.held = true;
        server_.on(kEchoPath, scripted);
        const std::size_t before = server_.requestCount();

        testing::LogCapture log{LogLevel::Debug};
        platform::Log::setLevel(row.sentAtDebug ? LogLevel::Debug : LogLevel::Info);
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = server_.baseUrl() + kEchoPath;
        request->MethodNamee = "GET";
        request->tag = row.tag;
        testing::CallbackProbe<bool> completed;
        request->doGetSOAPResponse([record = completed.callback()](bool ok, const std::optional<Json>&) { record(ok); });
        RC_ASSERT(server_.waitForRequests(before + 1));
        if (row.storedWhileHeld) store(row.storedAs, secret);
        if (row.replacedWhileHeld) store(row.storedAs, kReplacement);
        platform::Log::setLevel(LogLevel::Debug);
        server_.releaseHeldReplies();
        RC_ASSERT(completed.waitForCall());
        platform::HttpTransport::defaultTransport()->waitIdle();
        platform::Log::setLevel(LogLevel::Info);
        return log.lines();
    }

    testing::TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk-search-secret"},
    }};
};


TEST_F(HttpRequestSearch, NoLineShowsARunOfASecretStoredBeforeOrWhileItsReplyIsHeld) {
    testing::searchProperty(testing::SearchBudget{.cases = 600, .casesUnderAsan = 12, .seed = 20261214, .maxSize = 100}, [this] {
        const auto row = *echoCases();
        const auto built = row.reply.build();
        const auto& secret = row.reply.secret;
        const auto lines = linesOf(row, secret.secret(), built.text);
        const auto twinLines = linesOf(row, secret.twin(), built.twinText);
        const SecretRuns runs(secret.secret());
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const auto& line = lines[at];
            RC_ASSERT(line.size() <= kMostShownBytes + kLongestNote);
            std::string twinLine;
            if (twinLines.size() == lines.size()) {
                twinLine = twinLines[at];
            } else {
                for (const auto& other : twinLines) twinLine += other + "\n";
            }
            const auto leaks = runs.leakedIn(line, twinLine);
            if (!leaks.empty()) RC_FAIL("a line shows " + testing::leakReport(line, leaks.front()));
            if (line.starts_with("Reply: ")) {
                const bool closed = line.find(kNotShown) != std::string::npos || line.find(kNotKept) != std::string::npos;
                if (built.everyCopyAsDumped && closed) {
                    RC_FAIL("the Reply line is closed, though every copy stands in a text as the dump writes it: " + line);
                }
                RC_TAG(closed ? "Reply line closed" : line.find("(cut at 64 KB") != std::string::npos ? "Reply line cut" : "Reply line whole");
            }
        }
    });
}

}  // namespace
}  // namespace vantorell
