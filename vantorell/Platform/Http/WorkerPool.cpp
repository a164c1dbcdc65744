#include "vantorell/Platform/Http/WorkerPool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::platform {

namespace {
using Clock = std::chrono::steady_clock;

// The pool whose task the current thread runs, if any.
thread_local const void* currentPool = nullptr;
}  // namespace

// Shared with the threads, so that a thread that outlives the pool (see the destructor) still
// has its queue to look at. Workers are detached; the pool counts them instead of joining them,
// because a worker that leaves after idling has nobody to join it.
//
// Each worker is running a task, lingering (a short wait for more after its queue ran empty, while
// lingering pays) or sleeping. A post wakes a lingering worker first, else a sleeping one when
// none is running. While some run, they come back for the task, and a sleeping one is woken only
// when they fall behind: the oldest task has waited for the help delay, or none was taken for that
// long (seen by a post or by a worker that takes a task). Tasks behind running workers that do not
// come back (stuck in a task) are the supervisor's: it times the oldest whenever no worker is free
// to take it.
struct WorkerPool::State {
    struct Task {
        std::function<void()> run;
        Clock::time_point postedAt;
    };

    explicit State(Sizing sizing) : sizing(sizing) {}

    const Sizing sizing;
    std::mutex mutex;
    std::condition_variable lingerers;  // lingering workers wait here
    std::condition_variable sleepers;   // sleeping workers wait here
    std::condition_variable changed;    // the supervisor and the destructor wait here
    std::deque<Task> tasks;
    std::size_t threads = 0;    // workers alive
    std::size_t running = 0;    // workers running a task
    std::size_t lingering = 0;  // workers waiting briefly for a task
    std::size_t sleeping = 0;   // workers waiting until woken
    Clock::time_point lastTaken;  // when a worker last took a task
    Clock::time_point lastSlept;  // when a worker last went to sleep
    // Whether a worker whose queue ran empty lingers. A linger that catches a task costs the same
    // context switch as a sleep that is woken for it; one that times out costs a switch more. So
    // workers linger only while lingering pays: it stops when a linger times out, and comes back
    // when a post finds a worker that went to sleep less than the linger time ago, which a linger
    // would have caught.
    bool lingeringPays = true;
    bool stopping = false;
    bool retired = false;           // the supervisor may leave
    bool supervisorParked = false;  // waiting without a deadline: it must be woken
    bool postedSinceWatch = false;  // a task came since the supervisor last looked
    // A worker has been woken (or started) and has not yet looked at the queue: it will take
    // what is there, so nobody else needs waking meanwhile.
    bool wakePending = false;

    std::thread supervisor;

    // Under the lock: a worker will look at the queue without being waited for.
    bool aWorkerIsFree() const { return wakePending || lingering > 0; }

    // Under the lock: tasks are waiting and only busy workers, which may be stuck, could take them.
    bool needsTiming() const { return !tasks.empty() && !aWorkerIsFree(); }

    // Under the lock: the workers running do not keep up with the tasks, as the oldest has
    // waited for the help delay, or none has been taken for that long.
    bool fallingBehind(Clock::time_point now) const {
        return !tasks.empty() &&
               (now - tasks.front().postedAt >= sizing.helpDelay || now - lastTaken >= sizing.helpDelay);
    }

    // Under the lock.
    void wakeASleeper() {
        wakePending = true;
        sleepers.notify_one();
    }

    // Under the lock, after tasks were queued at `now`: the workers to notify, once the poster has
    // released the lock, or null. A worker notified while the poster still holds the lock often
    // runs at once (on the poster's core), only to wait for the lock: two more context switches.
    std::condition_variable* whomToWakeForPostedTasks(Clock::time_point now) {
        postedSinceWatch = true;
        if (sleeping > 0 && now - lastSlept < sizing.lingerTime) lingeringPays = true;
        if (wakePending) return nullptr;
        if (lingering > 0) {
            wakePending = true;
            return &lingerers;
        }
        if (sleeping > 0 && (running == 0 || fallingBehind(now))) {
            wakePending = true;
            return &sleepers;
        }
        wakeSupervisorIfStarving();
        return nullptr;
    }

    // Under the lock, when a worker takes a task.
    void wakeHelpIfFallingBehind() {
        lastTaken = Clock::now();
        if (!aWorkerIsFree() && sleeping > 0 && fallingBehind(lastTaken)) wakeASleeper();
        wakeSupervisorIfStarving();
    }

    // Under the lock.
    void wakeSupervisorIfStarving() {
        if (supervisorParked && needsTiming()) {
            supervisorParked = false;
            changed.notify_all();
        }
    }

    // Under the lock.
    void addThread(const std::shared_ptr<State>& self) {
        ++threads;
        try {
            std::thread([self] { work(self); }).detach();
            wakePending = true;  // the new thread looks at the queue first
        } catch (const std::exception& error) {
            --threads;
            Log::error(std::string("No thread could be added to a worker pool: ") + error.what());
        }
    }

    static void work(const std::shared_ptr<State>& state) {
        currentPool = state.get();
        std::unique_lock lock(state->mutex);
        state->wakePending = false;
        for (;;) {
            if (!state->tasks.empty()) {
                auto task = std::move(state->tasks.front().run);
                state->tasks.pop_front();
                ++state->running;
                state->wakeHelpIfFallingBehind();
                lock.unlock();
                runGuarded(task);
                lock.lock();
                --state->running;
                continue;
            }
            if (state->stopping) break;
            if (state->lingeringPays && state->lingerForATask(lock)) continue;
            if (!state->sleepUntilWoken(lock)) break;
        }
        --state->threads;
        state->changed.notify_all();
    }

    // True when a task came (or the pool stops) within the linger time. A wait on the condition,
    // not a spin: the thread gives its core to the I/O thread meanwhile.
    bool lingerForATask(std::unique_lock<std::mutex>& lock) {
        ++lingering;
        const bool woken = lingerers.wait_for(lock, sizing.lingerTime, [&] { return !tasks.empty() || stopping; });
        --lingering;
        wakePending = false;
        if (!woken) lingeringPays = false;
        return woken;
    }

    // False when a thread beyond the base count has been idle long enough to leave.
    bool sleepUntilWoken(std::unique_lock<std::mutex>& lock) {
        ++sleeping;
        lastSlept = Clock::now();
        bool stays = true;
        if (threads <= sizing.baseThreads) {
            sleepers.wait(lock);
        } else if (sleepers.wait_for(lock, sizing.idleTimeout) == std::cv_status::timeout && tasks.empty() &&
                   threads > sizing.baseThreads) {
            stays = false;
        }
        --sleeping;
        wakePending = false;
        return stays;
    }

    // While tasks wait and no worker is free to take them, times the oldest: once it has waited
    // for the starvation delay, wakes a sleeping worker or, when every worker is busy, adds a
    // thread. While tasks keep coming it looks again every starvation delay without being woken,
    // so that workers taking tasks need not wake it for each burst; it parks once none came for
    // that long. Until the pool is retired.
    static void supervise(const std::shared_ptr<State>& state) {
        std::unique_lock lock(state->mutex);
        const auto& sizing = state->sizing;
        while (!state->retired) {
            const bool canHelp = state->sleeping > 0 || state->threads < sizing.maxThreads;
            if (state->needsTiming() && canHelp) {
                const auto due = state->tasks.front().postedAt + sizing.starvationDelay;
                if (Clock::now() < due) {
                    state->changed.wait_until(lock, due);
                } else if (state->sleeping > 0) {
                    state->wakeASleeper();
                } else {
                    state->addThread(state);
                }
            } else if (std::exchange(state->postedSinceWatch, false)) {
                state->changed.wait_for(lock, sizing.starvationDelay);
            } else {
                state->supervisorParked = true;
                state->changed.wait(lock);
                state->supervisorParked = false;
            }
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
    state_->lingerers.notify_all();
    state_->sleepers.notify_all();
    // The calling worker, if it is one, finishes on its own once its task returns.
    state_->changed.wait(lock, [&] { return state_->threads == (onOwnThread ? 1u : 0u); });
    state_->retired = true;
    state_->changed.notify_all();
    lock.unlock();
    state_->supervisor.join();
}

void WorkerPool::post(std::function<void()> task) {
    const auto now = Clock::now();
    std::unique_lock lock(state_->mutex);
    state_->tasks.push_back({std::move(task), now});
    auto* toWake = state_->whomToWakeForPostedTasks(now);
    lock.unlock();
    if (toWake) toWake->notify_one();
}

void WorkerPool::postEach(std::vector<std::function<void()>>& tasks) {
    if (tasks.empty()) return;
    const auto now = Clock::now();
    std::unique_lock lock(state_->mutex);
    for (auto& task : tasks) state_->tasks.push_back({std::move(task), now});
    tasks.clear();
    auto* toWake = state_->whomToWakeForPostedTasks(now);
    lock.unlock();
    if (toWake) toWake->notify_one();
}

bool WorkerPool::isWorkerThread() const { return currentPool == state_.get(); }

std::size_t WorkerPool::threadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace vantorell::platform
