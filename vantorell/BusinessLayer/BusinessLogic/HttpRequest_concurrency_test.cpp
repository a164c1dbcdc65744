#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

// Requests sent from several threads at once, whose replies are handled at once on the
// transport's workers: each completion comes once and sees its own reply.
TEST(HttpRequestConcurrencyTest, EachOfManyRequestsInFlightGetsItsOwnReplyOnce) {
    testing::TestHttpServer server;
    testing::ServiceEnvironment environment({{"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"}});
    constexpr int kSenders = 4;
    constexpr int kPerSender = 25;
    for (int i = 0; i < kSenders * kPerSender; ++i) {
        server.on("/DeveloperAPI/Item/" + std::to_string(i), testing::ScriptedReply::json("{\"item\":" + std::to_string(i) + "}"));
    }

    std::vector<std::atomic<int>> calls(kSenders * kPerSender);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int k = 0; k < kPerSender; ++k) {
                const int item = sender * kPerSender + k;
                auto request = std::make_shared<HttpRequest>();
                request->_serviceURL = server.baseUrl() + "/DeveloperAPI/Item/" + std::to_string(item);
                request->MethodNamee = "GET";
                request->doGetSOAPResponse([&, item](bool ok, const std::optional<Json>& reply) {
                    ++calls[item];
                    if (!ok || !reply || reply->value("item", -1) != item) ++mismatches;
                });
            }
        });
    }
    for (auto& sender : senders) sender.join();
    platform::HttpTransport::defaultTransport()->waitIdle();

    EXPECT_EQ(mismatches, 0);
    for (int item = 0; item < kSenders * kPerSender; ++item) EXPECT_EQ(calls[item], 1) << item;
}

// At Debug level each reply's lines read the stored secrets on a transport worker, while the host
// changes its settings and its sink reads them: no line waits on a lock that another holds, and
// none shows the token that the server echoes.
TEST(HttpRequestConcurrencyTest, DebugLinesOfRepliesInFlightMaskTheStoredTokenWhileSettingsChange) {
    testing::TestHttpServer server;
    testing::ServiceEnvironment environment({{"FRONT_API", server.baseUrl() + "/front/"}});
    const std::string token = "stored-Tok/Zq+9==";
    platform::Settings::shared().setObject("AccessToken", token);
    server.on("/front/Echo", testing::ScriptedReply::json(R"({"SessionId":")" + token + R"("})"));

    struct Caught {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    const auto caught = std::make_shared<Caught>();
    platform::Log::setSink([caught](platform::LogLevel, const std::string& line) {
        const auto stored = VantorellUserDefaults::getAccessToken();  // a host's sink may read the settings
        std::lock_guard lock(caught->mutex);
        caught->lines.push_back(line + (stored.empty() ? " (no token stored)" : ""));
    });
    platform::Log::setLevel(platform::LogLevel::Debug);
    std::atomic<int> calls{0};
    // Another stored secret changes meanwhile: the mask of the stored secrets is built again while
    // other replies use the one before, and the replaced tokens are kept for the replies in flight.
    std::thread host([] {
        for (int i = 0; i < 50; ++i) {
            platform::Settings::shared().setObject("HostCounter", platform::PropertyValue(std::int64_t{i}));
            platform::Settings::shared().setObject("OTPToken", "otp-tok-" + std::to_string(i));
        }
    });
    for (int i = 0; i < 40; ++i) {
        auto request = std::make_shared<HttpRequest>();
        request->_serviceURL = server.baseUrl() + "/front/Echo";
        request->MethodNamee = "GET";
        request->doGetSOAPResponse([&calls](bool, const std::optional<Json>&) { ++calls; });
    }
    host.join();
    platform::HttpTransport::defaultTransport()->waitIdle();
    platform::Log::setLevel(platform::LogLevel::Info);
    platform::Log::setSink({});

    EXPECT_EQ(calls, 40);
    std::lock_guard lock(caught->mutex);
    // A reply in flight while more OTP tokens are replaced than the log keeps is not shown at all.
    EXPECT_EQ(std::count_if(caught->lines.begin(), caught->lines.end(),
                            [](const std::string& line) {
                                return line == R"(Reply: {"SessionId":"<masked>"})" ||
                                       line == "Reply: 33 bytes, not shown: the secrets replaced while it was on its "
                                               "way were more than this log keeps";
                            }),
              40);
    for (const auto& line : caught->lines) EXPECT_EQ(line.find("Zq+9"), std::string::npos) << line;
}

/// Holds every request until the test lets the replies go, then answers them from several
/// threads at once, each with a reply that echoes the token its request's header carried.
class HeldRepliesTransport final : public platform::HttpTransport {
public:
    void send(platform::TransportRequest request, platform::TransportCompletion completion) override {
        std::string token;
        for (const auto& header : request.headers) {
            if (header.name == "AccessToken") token = header.value;
        }
        std::lock_guard lock(mutex_);
        held_.emplace_back(std::move(completion), std::move(token));
    }
    void waitIdle() override {}

    void answerAll(int threads) {
        std::vector<std::thread> answering;
        for (int t = 0; t < threads; ++t) {
            answering.emplace_back([this, t, threads] {
                for (std::size_t i = t; i < held_.size(); i += threads) {
                    auto& [completion, token] = held_[i];
                    platform::TransportResult result;
                    result.status = 200;
                    result.data = Json{{"Message2", "session " + token + " expired"}, {"B64", platform::base64Encode(token)}}.dump();
                    completion(std::move(result));
                }
            });
        }
        for (auto& thread : answering) thread.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<platform::TransportCompletion, std::string>> held_;
};

// Requests sent at Info from several threads while the host changes the stored token; Debug is
// switched on and the token changed once more before their replies are handled, at once: each
// reply's line masks the token that its own request sent.
TEST(HttpRequestConcurrencyTest, RepliesMaskTheTokensTheirRequestsSentWhenDebugIsSwitchedOnInFlight) {
    testing::ServiceEnvironment environment({{"DEVELOPER_API", std::string("http://127.0.0.1:9/DeveloperAPI")}});
    const auto transport = std::make_shared<HeldRepliesTransport>();
    platform::HttpTransport::setDefault(transport);
    struct Caught {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    const auto caught = std::make_shared<Caught>();
    platform::Log::setSink([caught](platform::LogLevel, const std::string& line) {
        std::lock_guard lock(caught->mutex);
        caught->lines.push_back(line);
    });
    platform::Log::setLevel(platform::LogLevel::Info);
    VantorellUserDefaults::setAccessToken("AT-inflight-first-secret");
    constexpr int kSenders = 3;
    constexpr int kPerSender = 10;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    threads.emplace_back([] {
        for (int i = 0; i < 20; ++i) VantorellUserDefaults::setAccessToken("AT-inflight-" + std::to_string(i) + "-secret");
    });
    for (int sender = 0; sender < kSenders; ++sender) {
        threads.emplace_back([&calls] {
            for (int k = 0; k < kPerSender; ++k) {
                auto request = std::make_shared<HttpRequest>();
                request->_serviceURL = "http://127.0.0.1:9/DeveloperAPI/Customer/M1";
                request->MethodNamee = "GET";
                request->tag = 1016;
                request->doGetSOAPResponse([&calls](bool, const std::optional<Json>&) { ++calls; });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    platform::Log::setLevel(platform::LogLevel::Debug);
    VantorellUserDefaults::setAccessToken("AT-after-the-requests");
    transport->answerAll(3);
    platform::Log::setLevel(platform::LogLevel::Info);
    platform::Log::setSink({});
    platform::HttpTransport::setDefault(nullptr);

    EXPECT_EQ(calls, kSenders * kPerSender);
    std::lock_guard lock(caught->mutex);
    EXPECT_EQ(std::count(caught->lines.begin(), caught->lines.end(),
                         R"(Reply: {"Message2":"session <masked> expired","B64":"<masked>"})"),
              kSenders * kPerSender);
    for (const auto& line : caught->lines) {
        EXPECT_EQ(line.find("inflight"), std::string::npos) << line;
        EXPECT_EQ(line.find(platform::base64Encode("AT-inflight-").substr(0, 12)), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vantorell
