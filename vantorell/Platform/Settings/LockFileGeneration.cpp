/*
 * Reads and advances the count kept as twenty zero-padded decimal digits at offset 0 of a lock
 * file, through pread and pwrite on the caller's descriptor, so the descriptor's file offset never
 * moves.
 */
#include "vantorell/Platform/Settings/LockFileGeneration.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <unistd.h>

namespace vantorell::platform {
namespace {

// Enough for every 64-bit count, so that the count never changes the file's length.
constexpr std::size_t kDigits = 20;

}  // namespace

std::optional<std::uint64_t> LockFileGeneration::read(int descriptor) {
    std::array<char, kDigits> text{};
    ssize_t length = -1;
    do {
        length = ::pread(descriptor, text.data(), text.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return std::nullopt;
    std::uint64_t count = 0;
    const char* end = text.data() + length;
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // Anything but digits filling every byte read counts as 0: an empty file gives from_chars
    // nothing to parse.
    if (error != std::errc() || stop != end) return 0;
    return count;
}

void LockFileGeneration::advance(int descriptor) {
    const std::uint64_t next = read(descriptor).value_or(0) + 1;
    std::array<char, kDigits> text;
    text.fill('0');
    std::array<char, kDigits> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), next);
    if (error != std::errc()) return;
    const auto length = std::size_t(end - digits.data());
    // Right-aligned in zeros: 42 becomes eighteen zeros then "42", so every write covers the same
    // twenty bytes.
    std::copy(digits.data(), end, text.data() + kDigits - length);
    ssize_t written = -1;
    do {
        written = ::pwrite(descriptor, text.data(), text.size(), 0);
    } while (written < 0 && errno == EINTR);
}

}  // namespace vantorell::platform
