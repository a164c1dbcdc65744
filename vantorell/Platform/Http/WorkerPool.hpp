#pragma once

// A fixed set of threads that run posted tasks in order of posting, several at a time.
// The thread count never grows, however many tasks wait.

#include <cstddef>
#include <functional>
#include <memory>

namespace vantorell::platform {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threadCount);
    /// Runs every task already posted, then stops the threads. Safe to run on one of the pool's
    /// own threads (a task that drops the last owner of the pool): that thread then finishes
    /// on its own instead of being joined.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    /// A task that throws is logged and dropped; the thread goes on.
    void post(std::function<void()> task);
    /// True on one of this pool's threads.
    bool isWorkerThread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantorell::platform
