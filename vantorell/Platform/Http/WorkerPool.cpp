#include "vantorell/Platform/Http/WorkerPool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "vantorell/Platform/Log.hpp"

namespace vantorell::platform {

namespace {
using Clock = std::chrono::steady_clock;

// The pool whose task the current thread runs, if any.
thread_local const void* currentPool = nullptr;
}  // namespace

// Shared with the threads, so that a thread that outlives the pool (see the destructor) still
// has its queue to look at. Workers are detached; the pool counts them instead of joining them,
// because a worker that leaves after idling has nobody to join it.
struct WorkerPool::State {
    struct Task {
        std::function<void()> run;
        Clock::time_point postedAt;
    };

    explicit State(Sizing sizing) : sizing(sizing) {}

    const Sizing sizing;
    std::mutex mutex;
    std::condition_variable ready;    // workers wait here for tasks
    std::condition_variable changed;  // the supervisor and the destructor wait here
    std::deque<Task> tasks;
    std::size_t threads = 0;  // workers alive
    std::size_t idle = 0;     // workers alive and not running a task
    bool stopping = false;
    bool retired = false;            // the supervisor may leave
    bool supervisorParked = false;   // waiting without a deadline: it must be woken
    // A worker has been woken and has not yet looked at the queue: it will wake the next one if
    // work is left, so a burst of posts costs the poster one wake-up instead of one each.
    bool wakePending = false;
    std::thread supervisor;

    // Under the lock. Tasks are waiting and nobody is free to take them: the supervisor must
    // start timing the oldest one.
    void wakeSupervisorIfStarving() {
        if (supervisorParked && !tasks.empty() && idle == 0) {
            supervisorParked = false;
            changed.notify_all();
        }
    }

    // Under the lock: some task is waiting and some worker idle.
    void wakeAWorker() {
        if (wakePending || idle == 0 || tasks.empty()) return;
        wakePending = true;
        ready.notify_one();
    }

    // Under the lock.
    void addThread(const std::shared_ptr<State>& self) {
        ++threads;
        ++idle;
        try {
            std::thread([self] { work(self); }).detach();
        } catch (const std::exception& error) {
            --threads;
            --idle;
            Log::error(std::string("No thread could be added to a worker pool: ") + error.what());
        }
    }

    static void work(const std::shared_ptr<State>& state) {
        currentPool = state.get();
        std::unique_lock lock(state->mutex);
        for (;;) {
            state->wakePending = false;
            if (!state->tasks.empty()) {
                auto task = std::move(state->tasks.front().run);
                state->tasks.pop_front();
                --state->idle;
                state->wakeAWorker();
                state->wakeSupervisorIfStarving();
                lock.unlock();
                runGuarded(task);
                lock.lock();
                ++state->idle;
                continue;
            }
            if (state->stopping) break;
            if (state->threads <= state->sizing.baseThreads) {
                state->ready.wait(lock);
            } else if (state->ready.wait_for(lock, state->sizing.idleTimeout) == std::cv_status::timeout &&
                       state->tasks.empty() && state->threads > state->sizing.baseThreads) {
                break;
            }
        }
        --state->idle;
        --state->threads;
        state->changed.notify_all();
    }

    // Adds a thread whenever the oldest task has waited for the starvation delay while every
    // thread was busy, until the pool is retired.
    static void supervise(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        while (!state->retired) {
            if (state->tasks.empty() || state->idle > 0 || state->threads >= state->sizing.maxThreads) {
                state->supervisorParked = true;
                state->changed.wait(lock);
                state->supervisorParked = false;
                continue;
            }
            const auto due = state->tasks.front().postedAt + state->sizing.starvationDelay;
            if (Clock::now() < due) {
                state->changed.wait_until(lock, due);
                continue;
            }
            state->addThread(state);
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

WorkerPool::WorkerPool(std::size_t baseThreads) : WorkerPool(Sizing{.baseThreads = baseThreads}) {}

WorkerPool::WorkerPool(Sizing sizing) {
    sizing.baseThreads = std::max<std::size_t>(sizing.baseThreads, 1);
    sizing.maxThreads = std::max(sizing.maxThreads, sizing.baseThreads);
    state_ = std::make_shared<State>(sizing);
    std::lock_guard lock(state_->mutex);
    for (std::size_t i = 0; i < sizing.baseThreads; ++i) state_->addThread(state_);
    state_->supervisor = std::thread([state = state_] { State::supervise(state); });
}

WorkerPool::~WorkerPool() {
    const bool onOwnThread = isWorkerThread();
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->ready.notify_all();
    // The calling worker, if it is one, finishes on its own once its task returns.
    state_->changed.wait(lock, [&] { return state_->threads == (onOwnThread ? 1u : 0u); });
    state_->retired = true;
    state_->changed.notify_all();
    lock.unlock();
    state_->supervisor.join();
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back({std::move(task), Clock::now()});
    state_->wakeAWorker();
    state_->wakeSupervisorIfStarving();
}

bool WorkerPool::isWorkerThread() const { return currentPool == state_.get(); }

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace vantorell::platform
