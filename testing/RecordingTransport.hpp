/*
 * Stands in for the HTTP transport in tests. `send` runs the current responder at once under the
 * mutex, records the request, and queues its completion with the result. One worker thread,
 * started in the constructor, pops that queue in order and runs each completion with the lock
 * released. `waitIdle` blocks until the queue is empty and no completion is running, so a test can
 * check what its completions did. The destructor sets `stopping_` and joins, and the worker runs
 * every completion still queued before it returns.
 */
#pragma once

// A transport for unit tests of request building and reply mapping: it keeps every request it
// is given and answers from a script, without sockets. Like the real transport it never calls
// a completion on the caller's thread: completions run, in order, on a thread of its own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell::testing {

class RecordingTransport final : public platform::HttpTransport {
public:
    using Responder = std::function<platform::TransportResult(const platform::TransportRequest&)>;

    /// Answers every request with status 200 and the body "{}" until told otherwise.
    RecordingTransport() : thread_([this] { deliver(); }) { respondWith(reply("{}")); }

    ~RecordingTransport() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    static platform::TransportResult reply(std::string body, long status = 200) {
        platform::TransportResult result;
        result.data = std::move(body);
        result.status = status;
        return result;
    }

    static platform::TransportResult failure(std::string error = "could not connect") {
        platform::TransportResult result;
        result.error = std::move(error);
        return result;
    }

    void respondWith(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }

    void respondWith(platform::TransportResult result) {
        respondWith([result](const platform::TransportRequest&) { return result; });
    }

    void send(platform::TransportRequest request, platform::TransportCompletion completion) override {
        std::lock_guard lock(mutex_);
        // The responder runs while `mutex_` is held, so it must not call back into this transport,
        // because the mutex is not recursive.
        auto result = responder_(request);
        requests_.push_back(std::move(request));
        pending_.emplace_back(std::move(completion), std::move(result));
        wake_.notify_all();
    }

    void waitIdle() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return pending_.empty() && !delivering_; });
    }

    std::vector<platform::TransportRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::optional<platform::TransportRequest> lastRequest() const {
        std::lock_guard lock(mutex_);
        if (requests_.empty()) return std::nullopt;
        return requests_.back();
    }

private:
    void deliver() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;
            // The entry is moved out before unlocking, so `send` can append while this completion
            // runs.
            auto [completion, result] = std::move(pending_.front());
            pending_.pop_front();
            delivering_ = true;
            lock.unlock();
            // Exceptions from a completion are swallowed so that one throwing completion cannot
            // stop later deliveries.
            try {
                if (completion) completion(std::move(result));
            } catch (...) {
            }
            // The completion and its captures are destroyed before `delivering_` is cleared, so
            // `waitIdle` never returns while they are still alive.
            completion = nullptr;
            lock.lock();
            delivering_ = false;
            idle_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Responder responder_;
    std::vector<platform::TransportRequest> requests_;
    std::deque<std::pair<platform::TransportCompletion, platform::TransportResult>> pending_;
    bool delivering_ = false;
    bool stopping_ = false;
    // Declared last so the thread starts only after every other member has been initialized.
    std::thread thread_;
};

}  // namespace vantorell::testing
