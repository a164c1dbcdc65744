#pragma once

#include <chrono>
#include <functional>

namespace vantorell::platform {

/// The wall clock behind timestamps, injectable so that tests pin exact values.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static TimePoint now();
    /// Replaces the clock; an empty function restores the system clock.
    static void setSourceForTesting(std::function<TimePoint()> source);
};

}  // namespace vantorell::platform
