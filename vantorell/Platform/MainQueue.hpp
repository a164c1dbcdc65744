#pragma once

#include <functional>

namespace vantorell::platform {

/// The serial "main" queue: work that must run one piece at a time, in order, on one thread.
/// By default a library-owned thread started on first use; a host with its own event loop can
/// install an executor instead. Never destroyed, so late work at exit finds it alive.
class MainQueue {
public:
    using Task = std::function<void()>;
    /// Runs a task on the host's loop; must run every task once, in order, one at a time.
    using Executor = std::function<void(Task)>;

    static MainQueue& shared();

    /// Queues a task and returns at once.
    void post(Task task);
    /// Runs a task on the queue and waits for it; runs inline when called on the queue itself.
    /// An exception thrown by the task is rethrown to the caller. (A task run by post() that
    /// throws is logged and the queue goes on.) When the host's executor refuses the task
    /// (throws), it runs on the calling thread instead.
    void runSync(const Task& task);
    /// True on the queue's own thread (or inside a task run by the host's executor).
    bool isCurrent() const;
    /// Hands the queue to the host's loop; an empty executor restores the library's thread.
    /// Tasks already waiting on the library's thread still run there.
    void setExecutor(Executor executor);
    /// Waits until every task posted so far has run (for tests); returns at once on the queue.
    void drain();

private:
    MainQueue();
    struct State;
    State* state_;
};

}  // namespace vantorell::platform
