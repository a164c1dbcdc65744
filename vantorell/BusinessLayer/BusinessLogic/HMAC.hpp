#pragma once

#include "vantorell/BusinessLayer/BusinessLogic/ByteHelpers.hpp"

#include <span>
#include <string_view>

namespace vantorell {

/// HMAC (RFC 2104) over SHA-1 with 64-byte blocks.
struct HMAC {
    /// The 20-byte MAC of `message` under `key`. Keys longer than a block are digested first.
    static Bytes sha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
    /// The same over the bytes of two texts.
    static Bytes sha1(std::string_view key, std::string_view message);
};

}  // namespace vantorell
