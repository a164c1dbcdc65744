#include "vantorell/Platform/Http/CurlTransport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedReply;
using testing::TestHttpServer;

// Counts completions per request and lets the test wait for a number of them.
class CompletionLedger {
public:
    explicit CompletionLedger(std::size_t requests) : calls_(requests), results_(requests) {}

    void record(std::size_t id, TransportResult result) {
        std::lock_guard lock(mutex_);
        if (++calls_[id] == 1) results_[id] = std::move(result);
        ++total_;
        changed_.notify_all();
    }

    bool waitForTotal(std::size_t count, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return total_ >= count; });
    }

    int calls(std::size_t id) const {
        std::lock_guard lock(mutex_);
        return calls_[id];
    }

    TransportResult result(std::size_t id) const {
        std::lock_guard lock(mutex_);
        return results_[id];
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> calls_;
    std::vector<TransportResult> results_;
    std::size_t total_ = 0;
};

TransportRequest get(std::string url) {
    TransportRequest request;
    request.url = std::move(url);
    return request;
}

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
    CompletionLedger ledger(total);

    // The first two completions wait for each other: they can only meet if two run at once.
    std::mutex meetingMutex;
    std::condition_variable meetingChanged;
    int arrivedAtMeeting = 0;
    std::atomic<bool> met{false};

    std::vector<std::thread> threads;
    for (int sender = 0; sender < senders; ++sender) {
        threads.emplace_back([&, sender] {
            for (int i = 0; i < perSender; ++i) {
                int id = sender * perSender + i;
                auto request = get(server.baseUrl() + (id % 10 == 0 ? "/dropped" : "/item?id=" + std::to_string(id)));
                request.body = "id=" + std::to_string(id);
                transport.send(std::move(request), [&, id](TransportResult result) {
                    {
                        std::unique_lock lock(meetingMutex);
                        if (++arrivedAtMeeting <= 2) {
                            meetingChanged.notify_all();
                            if (meetingChanged.wait_for(lock, 10s, [&] { return arrivedAtMeeting >= 2; })) met = true;
                        }
                    }
                    ledger.record(id, std::move(result));
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    transport.waitIdle();

    for (int id = 0; id < total; ++id) {
        EXPECT_EQ(ledger.calls(id), 1) << id;
        EXPECT_EQ(ledger.result(id).data.has_value(), id % 10 != 0) << id << " " << ledger.result(id).error;
    }
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(total));
    EXPECT_TRUE(met.load());
}

// A host that, inside a completion, starts another request and waits for its reply (on login
// success, fetch the profile and wait for it): every such completion needs another completion
// to run while it waits, however many of them there are.
TEST(CurlTransportConcurrency, CompletionsThatWaitForANestedRequestAllComplete) {
    constexpr int waiting = 24;  // well above the pool's base size
    TestHttpServer server;
    server.on("/login", ScriptedReply::json(R"({"step":"login"})"));
    server.on("/profile", ScriptedReply::json(R"({"step":"profile"})"));
    CurlTransport transport;
    CompletionLedger outer(waiting);
    std::atomic<int> nestedReplies{0};

    for (int id = 0; id < waiting; ++id) {
        transport.send(get(server.baseUrl() + "/login"), [&, id](TransportResult login) {
            auto profile = std::make_shared<std::promise<TransportResult>>();
            auto arrived = profile->get_future();
            transport.send(get(server.baseUrl() + "/profile"),
                           [profile](TransportResult result) { profile->set_value(std::move(result)); });
            if (arrived.wait_for(30s) == std::future_status::ready && arrived.get().data == R"({"step":"profile"})") {
                nestedReplies.fetch_add(1);
            }
            outer.record(id, std::move(login));
        });
    }

    ASSERT_TRUE(outer.waitForTotal(waiting));
    transport.waitIdle();
    EXPECT_EQ(nestedReplies.load(), waiting);
    for (int id = 0; id < waiting; ++id) {
        EXPECT_EQ(outer.calls(id), 1) << id;
        EXPECT_EQ(outer.result(id).data, R"({"step":"login"})") << id;
    }
}

// Holds every connection slot of the transport with replies that wait for the test.
void fillEveryConnectionSlot(TestHttpServer& server, CurlTransport& transport, CompletionLedger& ledger) {
    ScriptedReply held = ScriptedReply::json(R"({"held":true})");
    held.held = true;
    server.on("/held", held);
    for (std::size_t id = 0; id < CurlTransport::connectionLimit; ++id) {
        transport.send(get(server.baseUrl() + "/held"),
                       [&ledger, id](TransportResult result) { ledger.record(id, std::move(result)); });
    }
    ASSERT_TRUE(server.waitForRequests(CurlTransport::connectionLimit));
}

// Ten thousand requests beyond the connection limit: those whose time-outs run out while they
// wait fail with a time-out and never reach the server, each logging the transport's failure
// once, the others are sent once slots free up, and every one completes exactly once.
TEST(CurlTransportConcurrency, RequestsBeyondTheConnectionLimitWaitWithTheirTimeOutsRunning) {
    constexpr std::size_t slots = CurlTransport::connectionLimit;
    constexpr std::size_t queued = 10000;
    TestHttpServer server;
    server.on("/queued", ScriptedReply::json(R"({"queued":true})"));
    testing::LogCapture log{LogLevel::Info};
    CurlTransport transport;
    CompletionLedger ledger(slots + queued);
    fillEveryConnectionSlot(server, transport, ledger);

    // Every fourth waits for longer than its whole-exchange time-out, every fourth for longer
    // than its time-out for the first bytes; the rest have the default 40 s.
    auto expires = [](std::size_t i) { return i % 4 < 2; };
    for (std::size_t i = 0; i < queued; ++i) {
        auto request = get(server.baseUrl() + "/queued?n=" + std::to_string(i));
        if (i % 4 == 0) request.resourceTimeout = 200ms;
        if (i % 4 == 1) request.requestTimeout = 200ms;
        transport.send(std::move(request),
                       [&ledger, id = slots + i](TransportResult result) { ledger.record(id, std::move(result)); });
    }
    ASSERT_TRUE(ledger.waitForTotal(queued / 2));
    for (std::size_t i = 0; i < queued; ++i) {
        if (!expires(i)) continue;
        auto result = ledger.result(slots + i);
        EXPECT_FALSE(result.data.has_value()) << i;
        EXPECT_NE(result.error.find("timed out"), std::string::npos) << i << " " << result.error;
    }
    EXPECT_EQ(server.requestCount(), slots);

    server.releaseHeldReplies();
    transport.waitIdle();
    for (std::size_t id = 0; id < slots + queued; ++id) EXPECT_EQ(ledger.calls(id), 1) << id;
    for (std::size_t id = 0; id < slots; ++id) EXPECT_EQ(ledger.result(id).data, R"({"held":true})") << id;
    for (std::size_t i = 0; i < queued; ++i) {
        if (!expires(i)) {
            EXPECT_EQ(ledger.result(slots + i).data, R"({"queued":true})") << i;
        }
    }
    EXPECT_EQ(server.requestCount(), slots + queued / 2);

    const auto lines = log.entries();
    const std::string expired = "request to " + server.baseUrl() + " failed: timed out while waiting for a connection";
    EXPECT_EQ(lines.size(), queued / 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), testing::LogCapture::Entry{LogLevel::Warning, expired}),
              static_cast<std::ptrdiff_t>(queued / 2));
}

TEST(CurlTransportConcurrency, DestroyingTheTransportEndsWaitingRequestsOnce) {
    constexpr std::size_t slots = CurlTransport::connectionLimit;
    constexpr std::size_t queued = 1000;
    TestHttpServer server;
    CompletionLedger ledger(slots + queued);
    {
        CurlTransport transport;
        fillEveryConnectionSlot(server, transport, ledger);
        for (std::size_t i = 0; i < queued; ++i) {
            transport.send(get(server.baseUrl() + "/queued"),
                           [&ledger, id = slots + i](TransportResult result) { ledger.record(id, std::move(result)); });
        }
    }
    for (std::size_t id = 0; id < slots + queued; ++id) {
        EXPECT_EQ(ledger.calls(id), 1) << id;
        EXPECT_FALSE(ledger.result(id).data.has_value()) << id;
    }
    EXPECT_EQ(server.requestCount(), slots);
}

// Marks a flag when it goes: the flag is a plain bool, so that under ThreadSanitizer a mark made
// after the request counted as settled shows as a race with the test's read after waitIdle(),
// however the threads happen to run.
class ReleaseMark {
public:
    explicit ReleaseMark(bool& released) : released_(released) {}
    ~ReleaseMark() { released_ = true; }
    ReleaseMark(const ReleaseMark&) = delete;
    ReleaseMark& operator=(const ReleaseMark&) = delete;

private:
    bool& released_;
};

// Nothing of a host's callback outlives waitIdle(): whether the request got a reply, failed in
// the transport or was refused before it was sent, what the callback captured is gone by then.
TEST(CurlTransportConcurrency, NothingACallbackCapturedOutlivesWaitIdle) {
    TestHttpServer server;
    ScriptedReply dropped;
    dropped.drop = ScriptedReply::Drop::BeforeReply;
    server.on("/dropped", dropped);
    const std::string urls[] = {server.baseUrl() + "/x", server.baseUrl() + "/dropped", "Banners/77"};
    constexpr std::size_t rounds = 30;
    std::array<bool, rounds * std::size(urls)> released{};
    CurlTransport transport;

    for (std::size_t id = 0; id < released.size(); ++id) {
        const auto& url = urls[id % std::size(urls)];
        transport.send(get(url), [mark = std::make_shared<ReleaseMark>(released[id])](TransportResult) {});
        transport.waitIdle();
        EXPECT_TRUE(released[id]) << url << " in round " << id / std::size(urls);
    }
}

TEST(CurlTransportConcurrency, ACompletionMayReleaseTheLastOwnerOfTheTransport) {
    TestHttpServer server;
    auto transport = std::make_shared<CurlTransport>();
    std::promise<void> released;
    auto owner = std::make_shared<std::shared_ptr<CurlTransport>>(transport);
    transport->send(get(server.baseUrl() + "/x"), [owner, &released](TransportResult) {
        owner->reset();
        released.set_value();
    });
    transport.reset();
    EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace vantorell::platform
