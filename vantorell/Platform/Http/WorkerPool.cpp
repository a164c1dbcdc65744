#include "vantorell/Platform/Http/WorkerPool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantorell/Platform/Log.hpp"

namespace vantorell::platform {

// Shared with the threads, so that a thread that outlives the pool (see the destructor) still
// has its queue to look at.
struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;

    static void work(const std::shared_ptr<State>& state) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(state->mutex);
                state->ready.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
                if (state->tasks.empty()) return;
                task = std::move(state->tasks.front());
                state->tasks.pop_front();
            }
            runGuarded(task);
        }
    }

    static void runGuarded(std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& error) {
            Log::error(std::string("A reply handler threw: ") + error.what());
        } catch (...) {
            Log::error("A reply handler threw");
        }
        // The task's captures are released here, still inside the guard's reach.
        try {
            task = nullptr;
        } catch (...) {
        }
    }
};

WorkerPool::WorkerPool(std::size_t threadCount) : state_(std::make_shared<State>()) {
    if (threadCount == 0) threadCount = 1;
    state_->threads.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        state_->threads.emplace_back([state = state_] { State::work(state); });
    }
}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        threads.swap(state_->threads);
    }
    state_->ready.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
}

bool WorkerPool::isWorkerThread() const {
    std::lock_guard lock(state_->mutex);
    for (const auto& thread : state_->threads) {
        if (thread.get_id() == std::this_thread::get_id()) return true;
    }
    return false;
}

}  // namespace vantorell::platform
