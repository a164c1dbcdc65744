/*
 * Exercises the pool under real threads. Tasks block in a Gate until the test opens it, so a test
 * can hold threads busy, count how many run at once, and watch threadCount grow toward the cap and
 * fall back to the base. Each pool is destroyed within its scope, and the destructor first runs
 * every posted task, so counts checked after that scope are final. Every wait is bounded.
 */
#include "vantorell/Platform/Http/WorkerPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

// Tasks that block until the test opens the gate, and a count of how many are blocked.
class Gate {
public:
    // Records the peak of tasks inside at once and wakes waitUntilInside; the 30 s bound lets a
    // test that never opens the gate still finish.
    void enter() {
        std::unique_lock lock(mutex_);
        ++inside_;
        mostInside_ = std::max(mostInside_, inside_);
        changed_.notify_all();
        changed_.wait_for(lock, 30s, [&] { return open_; });
        --inside_;
    }

    // False if fewer than count tasks entered within 10 s.
    bool waitUntilInside(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return inside_ >= count; });
    }

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    int mostInside() const {
        std::lock_guard lock(mutex_);
        return mostInside_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    int mostInside_ = 0;
    bool open_ = false;
};

// Polls every millisecond, since a thread leaving gives no signal; false after 10 s.
bool waitForThreadCount(const WorkerPool& pool, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pool.threadCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerPool, AddsThreadsForTasksStuckBehindBusyOnesUpToItsCap) {
    Gate gate;
    std::atomic<int> ran{0};
    {
        // Both base threads block on the first two tasks; with no worker free, the supervisor adds
        // a thread each time the oldest task has waited 1 ms, stopping at four, so two tasks stay
        // queued until the gate opens.
        WorkerPool pool(WorkerPool::Sizing{.baseThreads = 2, .maxThreads = 4, .starvationDelay = 1ms});
        for (int i = 0; i < 6; ++i) {
            pool.post([&] {
                gate.enter();
                ran.fetch_add(1);
            });
        }
        ASSERT_TRUE(gate.waitUntilInside(4));
        EXPECT_EQ(pool.threadCount(), 4u);
        gate.open();
    }
    // A peak of four shows no fifth thread was added; the destructor ran the two queued tasks.
    EXPECT_EQ(gate.mostInside(), 4);
    EXPECT_EQ(ran.load(), 6);
}

TEST(WorkerPool, ThreadsBeyondTheBaseLeaveAfterIdling) {
    WorkerPool pool(WorkerPool::Sizing{.baseThreads = 1, .maxThreads = 8, .starvationDelay = 1ms, .idleTimeout = 20ms});
    Gate gate;
    for (int i = 0; i < 5; ++i) pool.post([&] { gate.enter(); });
    ASSERT_TRUE(gate.waitUntilInside(5));
    // Four threads beyond the base were added; each leaves after 20 ms without work.
    EXPECT_EQ(pool.threadCount(), 5u);
    gate.open();
    EXPECT_TRUE(waitForThreadCount(pool, 1));
}

TEST(WorkerPool, DestroyingThePoolRunsEveryPostedTaskOnce) {
    std::vector<std::atomic<int>> runs(200);
    {
        WorkerPool pool(2);
        for (auto& count : runs) pool.post([&count] { count.fetch_add(1); });
        // Posted last; it is logged and dropped, and the destructor still returns.
        pool.post([] { throw std::runtime_error("a task that throws"); });
    }
    for (auto& count : runs) EXPECT_EQ(count.load(), 1);
}

// Tasks posted together are still tasks of their own: the first one waits for all the others,
// which only another thread can run.
TEST(WorkerPool, TasksPostedTogetherRunApartSoThatOneThatWaitsHoldsUpNoOther) {
    constexpr int others = 50;
    std::atomic<int> ran{0};
    std::promise<void> allOthersRan;
    auto othersDone = allOthersRan.get_future();
    bool othersRanMeanwhile = false;
    {
        // The cap of two leaves the second thread alone to run all fifty others while the first
        // blocks.
        WorkerPool pool(WorkerPool::Sizing{.baseThreads = 2, .maxThreads = 2});
        std::vector<std::function<void()>> tasks;
        tasks.push_back([&] { othersRanMeanwhile = othersDone.wait_for(30s) == std::future_status::ready; });
        for (int i = 0; i < others; ++i) {
            tasks.push_back([&] {
                if (ran.fetch_add(1) + 1 == others) allOthersRan.set_value();
            });
        }
        pool.postEach(tasks);
    }
    EXPECT_TRUE(othersRanMeanwhile);
    EXPECT_EQ(ran.load(), others);
}

TEST(WorkerPool, KnowsItsOwnThreads) {
    WorkerPool pool(1);
    WorkerPool other(1);
    std::promise<std::pair<bool, bool>> seen;
    // Only pool matches the thread-local pool pointer set on its own threads.
    pool.post([&] { seen.set_value({pool.isWorkerThread(), other.isWorkerThread()}); });
    EXPECT_EQ(seen.get_future().get(), std::make_pair(true, false));
    EXPECT_FALSE(pool.isWorkerThread());
}

}  // namespace
}  // namespace vantorell::platform
