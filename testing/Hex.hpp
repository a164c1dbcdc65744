#pragma once

// Digests and keys written as lower-case hex, as published test vectors give them. Header-only.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace vantorell::testing {

inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

}  // namespace vantorell::testing
