#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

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

}  // namespace
}  // namespace vantorell
