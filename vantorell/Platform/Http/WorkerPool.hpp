#pragma once

// Threads that run posted tasks in order of posting, several at a time. A task never waits long
// behind others that are stuck: when every thread is busy and the oldest waiting task has waited
// for the starvation delay, a thread is added (up to a cap). Threads beyond the base count leave
// again once they have been idle for a while, so the pool stays small under ordinary load.
//
// Waking a thread costs the poster a system call and the woken thread a context switch, so the
// pool wakes as few as keep up with the work: a burst of posts wakes one thread; another one is
// woken only when the oldest waiting task has waited for the help delay behind running threads;
// a thread whose queue runs empty waits a moment for more before it sleeps, as long as such waits
// have lately caught a task.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vantorell::platform {

class WorkerPool {
public:
    struct Sizing {
        std::size_t baseThreads = 4;
        std::size_t maxThreads = 256;
        /// How long the oldest task may wait behind running threads before a post or a thread that
        /// takes a task wakes a sleeping one to help.
        std::chrono::microseconds helpDelay{1000};
        /// How long the oldest task may wait while no thread is free to take it (those running
        /// may be stuck) before a sleeping thread is woken, or, if none sleeps, a thread is added.
        std::chrono::milliseconds starvationDelay{10};
        /// How long a thread whose queue ran empty waits for the next task before it sleeps for
        /// good: a task that comes meanwhile finds it without a wake-up from sleep. Kept short,
        /// since a wait that times out costs the thread one more context switch; and no thread
        /// waits so after one such wait timed out, until a task comes within this time of a
        /// thread going to sleep.
        std::chrono::microseconds lingerTime{50};
        /// How long a thread beyond the base count stays without work before it leaves.
        std::chrono::milliseconds idleTimeout{5000};
    };

    /// baseThreads threads, the other sizes as in Sizing.
    explicit WorkerPool(std::size_t baseThreads);
    explicit WorkerPool(Sizing sizing);
    /// Runs every task already posted, then stops the threads. Safe to run on one of the pool's
    /// own threads (a task that drops the last owner of the pool): that thread then finishes
    /// on its own instead of being waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// A task that throws is logged and dropped; the thread goes on.
    void post(std::function<void()> task);
    /// Posts each task as a task of its own (two of them may run at once), at the cost of one post.
    /// Takes the tasks out of `tasks`, which is left empty with its room kept for the next batch.
    void postEach(std::vector<std::function<void()>>& tasks);
    /// True on one of this pool's threads.
    bool isWorkerThread() const;
    /// How many threads run tasks at the moment (busy or idle).
    std::size_t threadCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantorell::platform
