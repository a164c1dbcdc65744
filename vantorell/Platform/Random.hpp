#pragma once

#include <cstdint>
#include <functional>

namespace vantorell::platform {

/// Uniform random numbers for request nonces; safe from any thread (one engine per thread).
class Random {
public:
    /// A uniform integer in [0, bound); bound must be above 0.
    static std::uint32_t uniformBelow(std::uint32_t bound);
    /// Replaces the source (receives the bound); an empty function restores the real one.
    static void setSourceForTesting(std::function<std::uint32_t(std::uint32_t)> source);
};

}  // namespace vantorell::platform
