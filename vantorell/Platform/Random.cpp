/*
 * Returns uniform integers below a bound from a per-thread Mersenne Twister seeded by
 * std::random_device, unless a test has injected a source, which then serves every call. The
 * injected function sits behind a mutex-guarded shared_ptr that uniformBelow copies under the lock
 * and calls outside it.
 */
#include "vantorell/Platform/Random.hpp"

#include <memory>
#include <mutex>
#include <random>

namespace vantorell::platform {
namespace {

using Source = std::function<std::uint32_t(std::uint32_t)>;

std::mutex& sourceMutex() {
    // Allocated once and never deleted, so it is not destroyed at exit and late calls still find
    // it.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<const Source>& injectedSource() {
    static auto* current = new std::shared_ptr<const Source>;
    return *current;
}

std::mt19937& threadEngine() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

}  // namespace

std::uint32_t Random::uniformBelow(std::uint32_t bound) {
    if (bound == 0) {
        return 0;
    }
    std::shared_ptr<const Source> injected;
    {
        std::lock_guard lock(sourceMutex());
        injected = injectedSource();
    }
    if (injected) {
        return (*injected)(bound);
    }
    // The range is inclusive, so bound - 1 is its top; a bound of 10 gives values 0 to 9.
    std::uniform_int_distribution<std::uint32_t> distribution(0, bound - 1);
    return distribution(threadEngine());
}

void Random::setSourceForTesting(Source replacement) {
    std::lock_guard lock(sourceMutex());
    if (replacement) {
        injectedSource() = std::make_shared<const Source>(std::move(replacement));
    } else {
        injectedSource().reset();
    }
}

}  // namespace vantorell::platform
