/*
 * Exercises the process-wide MainQueue under concurrency. Tasks posted from many threads must each
 * run once, keep each poster's order, never overlap, and run on one thread other than the test's.
 * runSync is called from many threads and nested inside a task, and drain is called on the queue.
 * The suite also covers throwing tasks, a host loop installed as executor and then removed, and an
 * executor that throws. Because all tests share one queue, each test that changes the executor or
 * the log sink resets it before returning.
 */
#include "vantorell/Platform/MainQueue.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::platform {
namespace {

constexpr int kThreads = 8;
constexpr int kTasksPerThread = 200;

TEST(MainQueueTest, PostedTasksRunOnceInOrderOneAtATimeOnOneThread) {
    MainQueue& queue = MainQueue::shared();
    std::mutex recordMutex;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread::id> runners;
    // Counts the tasks running at once, so any second entry marks an overlap.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                queue.post([&, t, i] {
                    // fetch_add returns the earlier count, which is non-zero only if another task
                    // is inside.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    {
                        std::lock_guard lock(recordMutex);
                        seen[t].push_back(i);
                        runners.push_back(std::this_thread::get_id());
                    }
                    running.fetch_sub(1);
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    // drain waits for every task posted so far before the results are read.
    queue.drain();

    EXPECT_FALSE(overlapped);
    std::lock_guard lock(recordMutex);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasksPerThread));
        // Tasks from different posters may interleave, so only each poster's own sequence is
        // checked.
        for (int i = 0; i < kTasksPerThread; ++i) EXPECT_EQ(seen[t][i], i);
    }
    // Every task ran on the same thread.
    for (const auto& id : runners) EXPECT_EQ(id, runners.front());
    // That thread is not the test thread.
    EXPECT_NE(runners.front(), std::this_thread::get_id());
}

TEST(MainQueueTest, RunSyncWaitsAndRunsInlineOnTheQueue) {
    MainQueue& queue = MainQueue::shared();
    // The test thread is not the queue.
    EXPECT_FALSE(queue.isCurrent());
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int seenHere = 0;
                queue.runSync([&] {
                    EXPECT_TRUE(queue.isCurrent());
                    // Nested: must run inline, not wait for itself.
                    queue.runSync([&] { seenHere = 1; });
                    // drain on the queue returns at once. Otherwise it would wait for the task
                    // that called it, which is counted as posted but not yet finished.
                    queue.drain();
                    total.fetch_add(1);
                });
                EXPECT_EQ(seenHere, 1);  // done before runSync returned
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(total.load(), kThreads * 50);
}

TEST(MainQueueTest, FailingTasks) {
    MainQueue& queue = MainQueue::shared();
    // Silences the errors logged for the throwing tasks.
    Log::setSink([](LogLevel, const std::string&) {});
    // runSync hands the task's exception back to its caller.
    EXPECT_THROW(queue.runSync([] { throw std::runtime_error("bad"); }), std::runtime_error);
    // A posted task that throws is only logged.
    queue.post([] { throw std::runtime_error("bad"); });
    bool ranAfter = false;
    // A later task still runs, so the queue went on after the failure.
    queue.runSync([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
    Log::setSink(nullptr);
}

// A host loop: one thread that runs what it is handed, in order.
class HostLoop {
public:
    // thread_ is declared last, so the mutex, condition and deque exist before run() starts.
    HostLoop() : thread_([this] { run(); }) {}
    // Sets stopping and wakes the loop. run() still empties the deque before it returns, so join
    // waits for every task already submitted.
    ~HostLoop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void submit(MainQueue::Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            MainQueue::Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // Returns only once nothing is left, so stopping never drops a submitted task.
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs outside the lock, so a task can submit more without deadlock.
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MainQueue::Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

TEST(MainQueueTest, HostExecutorTakesOverAndCanBeRemoved) {
    MainQueue& queue = MainQueue::shared();
    // Lets work from earlier tests finish before the executor changes.
    queue.drain();
    std::thread::id libraryThread;
    queue.runSync([&] { libraryThread = std::this_thread::get_id(); });
    {
        HostLoop host;
        // The executor holds the host by reference, so it is removed and drained below before the
        // host is destroyed at the end of the block.
        queue.setExecutor([&host](MainQueue::Task task) { host.submit(std::move(task)); });

        std::vector<int> order;
        std::atomic<bool> wrongThread{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    queue.post([&, t] {
                        // isCurrent is true here because the wrapper around each handed-over task
                        // sets it on the host thread.
                        if (std::this_thread::get_id() != host.id() || !queue.isCurrent()) wrongThread = true;
                        // Pushed without a lock, which relies on the host running one task at a
                        // time.
                        if (t == 0) order.push_back(0);
                    });
                }
            });
        }
        for (auto& poster : posters) poster.join();
        int fromSync = 0;
        // Goes through the host loop and waits for it.
        queue.runSync([&] { fromSync = 7; });
        queue.drain();
        EXPECT_EQ(fromSync, 7);
        EXPECT_FALSE(wrongThread);
        EXPECT_EQ(order.size(), 50u);

        // Removing the executor sends later tasks back to the library thread.
        queue.setExecutor(nullptr);
        // Tasks already handed to the host are counted, so this waits for them to finish.
        queue.drain();
    }
    std::thread::id after;
    queue.runSync([&] { after = std::this_thread::get_id(); });
    // The library thread started once and never stops, so the same thread takes the work again.
    EXPECT_EQ(after, libraryThread);
}

TEST(MainQueueTest, RefusingExecutorHangsNeitherDrainNorRunSync) {
    MainQueue& queue = MainQueue::shared();
    Log::setSink([](LogLevel, const std::string&) {});
    // Refuses every task by throwing.
    queue.setExecutor([](MainQueue::Task) { throw std::runtime_error("loop closed"); });
    queue.post([] {});
    // A refused task is counted as finished, so drain still returns.
    queue.drain();
    bool ran = false;
    queue.runSync([&] { ran = true; });  // neither hangs nor loses the work
    EXPECT_TRUE(ran);
    queue.setExecutor(nullptr);
    Log::setSink(nullptr);
}

}  // namespace
}  // namespace vantorell::platform
