#include "vantorell/Platform/Clock.hpp"

#include <memory>
#include <mutex>

namespace vantorell::platform {
namespace {

std::mutex& sourceMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<const std::function<Clock::TimePoint()>>& source() {
    static auto* current = new std::shared_ptr<const std::function<Clock::TimePoint()>>;
    return *current;
}

}  // namespace

Clock::TimePoint Clock::now() {
    std::shared_ptr<const std::function<TimePoint()>> injected;
    {
        std::lock_guard lock(sourceMutex());
        injected = source();
    }
    return injected ? (*injected)() : std::chrono::system_clock::now();
}

void Clock::setSourceForTesting(std::function<TimePoint()> replacement) {
    std::lock_guard lock(sourceMutex());
    if (replacement) {
        source() = std::make_shared<const std::function<TimePoint()>>(std::move(replacement));
    } else {
        source().reset();
    }
}

}  // namespace vantorell::platform
