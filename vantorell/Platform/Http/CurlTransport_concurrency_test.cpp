#include "vantorell/Platform/Http/CurlTransport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestHttpServer.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;
using testing::TestHttpServer;

TEST(CurlTransportConcurrency, ManyRequestsFromManyThreadsEachCompleteOnce) {
    constexpr int senders = 4;
    constexpr int perSender = 75;
    constexpr int total = senders * perSender;
    TestHttpServer server;
    server.setDefaultReply(ScriptedReply::json(R"({"ok":true})"));
    ScriptedReply dropped;
    dropped.drop = ScriptedReply::Drop::BeforeReply;
    server.on("/dropped", dropped);
    CurlTransport transport;

    std::vector<std::atomic<int>> calls(total);
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> completionThreads;

    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&, sender] {
            for (int i = 0; i < perSender; ++i) {
                int id = sender * perSender + i;
                TransportRequest request;
                request.url = server.baseUrl() + (id % 10 == 0 ? "/dropped" : "/item?id=" + std::to_string(id));
                request.body = "id=" + std::to_string(id);
                transport.send(std::move(request), [&, id](TransportResult result) {
                    int now = running.fetch_add(1) + 1;
                    int seen = mostAtOnce.load();
                    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
                    }
                    {
                        std::lock_guard lock(threadsMutex);
                        completionThreads.insert(std::this_thread::get_id());
                    }
                    EXPECT_EQ(result.data.has_value(), id % 10 != 0) << id << " " << result.error;
                    std::this_thread::sleep_for(2ms);  // long enough for completions to overlap
                    calls[id].fetch_add(1);
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    transport.waitIdle();

    for (int id = 0; id < total; ++id) EXPECT_EQ(calls[id].load(), 1) << id;
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(total));
    EXPECT_GE(mostAtOnce.load(), 2);
    EXPECT_LE(completionThreads.size(), 8u);
}

TEST(CurlTransportConcurrency, ACompletionMayReleaseTheLastOwnerOfTheTransport) {
    TestHttpServer server;
    auto transport = std::make_shared<CurlTransport>();
    std::promise<void> released;
    auto owner = std::make_shared<std::shared_ptr<CurlTransport>>(transport);
    TransportRequest request;
    request.url = server.baseUrl() + "/x";
    transport->send(std::move(request), [owner, &released](TransportResult) {
        owner->reset();
        released.set_value();
    });
    transport.reset();
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vantorell::platform
