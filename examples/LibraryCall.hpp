#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vantorell/Platform/Types.hpp"

namespace vantorell::examples {

/// One library operation called as a host's screen would call it, waiting for its answer: what
/// its success callback hands over, or its failure text. The callbacks may arrive on any library
/// thread; one that never arrives ends the wait after a deadline that only a fault reaches.
template <class Value>
class LibraryCall {
public:
    /// The value handed to the success callback, or else the failure text.
    struct Outcome {
        std::optional<Value> value;
        std::string failure;
    };
    using Start = std::function<void(Callback<Value>, Callback<std::string>)>;

    static constexpr std::chrono::seconds kDeadline{60};

    static Outcome await(const Start& start) {
        auto answer = std::make_shared<Answer>();
        start([answer](Value value) { answer->settle(Outcome{std::move(value), {}}); },
              [answer](std::string message) { answer->settle(Outcome{std::nullopt, std::move(message)}); });
        std::unique_lock lock(answer->mutex);
        if (!answer->arrived.wait_for(lock, kDeadline, [&] { return answer->outcome.has_value(); })) {
            return Outcome{std::nullopt, "the library did not answer within " + std::to_string(kDeadline.count()) + " s"};
        }
        return std::move(*answer->outcome);
    }

private:
    // Shared with the callbacks, which may outlive a wait that gave up.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<Outcome> outcome;

        void settle(Outcome value) {
            {
                std::lock_guard lock(mutex);
                if (outcome) return;  // only the first answer counts
                outcome = std::move(value);
            }
            arrived.notify_all();
        }
    };
};

}  // namespace vantorell::examples
