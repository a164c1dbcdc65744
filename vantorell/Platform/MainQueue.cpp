#include "vantorell/Platform/MainQueue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "vantorell/Platform/Log.hpp"

namespace vantorell::platform {
namespace {

// True on the library's queue thread and while the host's executor runs one of our tasks.
thread_local bool runningOnQueue = false;

void runGuarded(const MainQueue::Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        Log::error(std::string("main queue task failed: ") + error.what());
    } catch (...) {
        Log::error("main queue task failed");
    }
}

}  // namespace

struct MainQueue::State {
    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable taskFinished;
    std::deque<Task> tasks;
    std::shared_ptr<const Executor> executor;
    bool threadStarted = false;
    std::uint64_t posted = 0;
    std::uint64_t finished = 0;

    void markFinished() {
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        taskFinished.notify_all();
    }

    void startThreadLocked() {
        if (threadStarted) return;
        threadStarted = true;
        std::thread([this] { runLoop(); }).detach();
    }

    [[noreturn]] void runLoop() {
        runningOnQueue = true;
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex);
                workArrived.wait(lock, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runGuarded(task);
            markFinished();
        }
    }
};

MainQueue::MainQueue() : state_(new State) {}

MainQueue& MainQueue::shared() {
    // Never destroyed: late work posted while the process exits still finds the queue.
    static auto* queue = new MainQueue;
    return *queue;
}

void MainQueue::post(Task task) {
    std::shared_ptr<const Executor> executor;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->posted;
        executor = state_->executor;
        if (!executor) {
            state_->tasks.push_back(std::move(task));
            state_->startThreadLocked();
        }
    }
    if (!executor) {
        state_->workArrived.notify_one();
        return;
    }
    State* state = state_;
    auto wrapped = [state, task = std::move(task)] {
        const bool wasOnQueue = runningOnQueue;
        runningOnQueue = true;
        runGuarded(task);
        runningOnQueue = wasOnQueue;
        state->markFinished();
    };
    try {
        (*executor)(std::move(wrapped));
    } catch (...) {
        // The host refused the task: it will never run, so drain must not wait for it.
        Log::error("main queue executor refused a task");
        state_->markFinished();
    }
}

void MainQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    post([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // Signalled under the lock: the waiter owns these locals and may return right after.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

bool MainQueue::isCurrent() const { return runningOnQueue; }

void MainQueue::setExecutor(Executor executor) {
    auto replacement = executor ? std::make_shared<const Executor>(std::move(executor)) : nullptr;
    std::lock_guard lock(state_->mutex);
    state_->executor = std::move(replacement);
}

void MainQueue::drain() {
    // On the queue itself the tasks behind the current one cannot run until it returns.
    if (isCurrent()) return;
    std::unique_lock lock(state_->mutex);
    const std::uint64_t target = state_->posted;
    state_->taskFinished.wait(lock, [&] { return state_->finished >= target; });
}

}  // namespace vantorell::platform
