#pragma once

// Small byte helpers of the digest code: keys, messages and digests are plain byte arrays.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantorell {

using Bytes = std::vector<std::uint8_t>;

/// A copy of the bytes of a text, in order.
inline Bytes rawBytes(std::string_view data) {
    return Bytes(data.begin(), data.end());
}

/// Appends the bytes, in order.
inline void append(Bytes& data, std::span<const std::uint8_t> bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
}

/// The value big-endian in `length` bytes (by default the byte size of its type). Of a wider
/// value only the low `length` bytes remain; a longer length gives leading zero bytes.
template <std::integral Integer>
Bytes arrayOfBytes(Integer value, std::optional<std::size_t> length = std::nullopt) {
    const std::size_t count = length.value_or(sizeof(Integer));
    const auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    Bytes bytes(count, 0);
    for (std::size_t index = 0; index < count && index < sizeof(Integer); ++index) {
        bytes[count - 1 - index] = static_cast<std::uint8_t>(bits >> (8 * index));
    }
    return bytes;
}

/// The integer big-endian in `totalBytes` bytes.
inline Bytes bytes(std::int64_t value, std::size_t totalBytes = sizeof(std::int64_t)) {
    return arrayOfBytes(value, totalBytes);
}

}  // namespace vantorell
