#include "vantorell/Platform/MainQueue.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "vantorell/Platform/Log/Log.hpp"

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

    /// Queues a task on the library's thread or hands it to the host's executor; false when
    /// the executor refused it (threw), in which case the task will not run.
    bool submit(Task task) {
        std::shared_ptr<const Executor> current;
        {
            std::lock_guard lock(mutex);
            ++posted;
            current = executor;
            if (!current) {
                tasks.push_back(std::move(task));
                startThreadLocked();
            }
        }
        if (!current) {
            workArrived.notify_one();
            return true;
        }
        auto wrapped = [this, task = std::move(task)] {
            const bool wasOnQueue = runningOnQueue;
            runningOnQueue = true;
            runGuarded(task);
            runningOnQueue = wasOnQueue;
            markFinished();
        };
        try {
            (*current)(std::move(wrapped));
            return true;
        } catch (...) {
            // The host refused the task: it will never run, so drain must not wait for it.
            Log::error("main queue executor refused a task");
            markFinished();
            return false;
        }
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

void MainQueue::post(Task task) { state_->submit(std::move(task)); }

void MainQueue::runSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    // Shared with the queued task, so that a task the host's executor refused and yet ran
    // later finds this call's state alive (and then does nothing).
    struct Call {
        std::mutex mutex;
        std::condition_variable finished;
        bool claimed = false;
        bool done = false;
        std::exception_ptr failure;

        bool claim() {
            std::lock_guard lock(mutex);
            if (claimed) return false;
            claimed = true;
            return true;
        }
    };
    auto call = std::make_shared<Call>();
    const bool accepted = state_->submit([call, &task] {
        if (!call->claim()) return;
        try {
            task();
        } catch (...) {
            call->failure = std::current_exception();
        }
        std::lock_guard lock(call->mutex);
        call->done = true;
        call->finished.notify_one();
    });
    if (!accepted && call->claim()) {
        // The host's loop will not run it; waiting would hang, dropping it would lose the work.
        task();
        return;
    }
    std::unique_lock lock(call->mutex);
    call->finished.wait(lock, [&] { return call->done; });
    if (call->failure) std::rethrow_exception(call->failure);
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
