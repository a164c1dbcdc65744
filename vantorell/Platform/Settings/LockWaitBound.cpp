/*
 * Bounds a wait for a lock file's lock by a deadline that, when restartsWithGeneration is set,
 * starts over each time the generation read from the file changes. The waiter sleeps until
 * nextLook(), then asks ranOut(), which reads the generation at most every 100 ms and once more at
 * the deadline; advanceGeneration is what a holder calls to move that generation.
 */
#include "vantorell/Platform/Settings/LockWaitBound.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <unistd.h>

namespace vantorell::platform {
namespace {

// Between two looks at the generation: often enough that a bound of a few seconds barely grows,
// seldom enough that the reads cost nothing to speak of.
constexpr std::chrono::milliseconds kBetweenLooks{100};

// Enough for every 64-bit count, so that the count never changes the file's length.
constexpr std::size_t kGenerationDigits = 20;

}  // namespace

LockWaitBound::LockWaitBound(int descriptor, bool restartsWithGeneration, std::chrono::milliseconds bound)
    : descriptor_(descriptor), restartsWithGeneration_(restartsWithGeneration), bound_(bound) {
    const auto now = std::chrono::steady_clock::now();
    deadline_ = now + bound_;
    nextLook_ = now + kBetweenLooks;
    // A failed read leaves it empty, so the first readable generation counts as a change.
    if (restartsWithGeneration_) generation_ = generationOf(descriptor_);
}

std::chrono::steady_clock::time_point LockWaitBound::nextLook() const {
    return restartsWithGeneration_ ? std::min(nextLook_, deadline_) : deadline_;
}

bool LockWaitBound::ranOut() {
    const auto now = std::chrono::steady_clock::now();
    // Looking at the deadline too means a change that came in the last interval still restarts the
    // bound before it is reported as run out.
    if (restartsWithGeneration_ && (now >= nextLook_ || now >= deadline_)) look(now);
    return now >= deadline_;
}

void LockWaitBound::look(std::chrono::steady_clock::time_point now) {
    nextLook_ = now + kBetweenLooks;
    const auto generation = generationOf(descriptor_);
    if (!generation || generation == generation_) return;
    generation_ = generation;
    // A bound of 5 s whose generation changes at 4.9 s now ends at 9.9 s.
    deadline_ = now + bound_;
}

std::optional<std::uint64_t> LockWaitBound::generationOf(int descriptor) {
    std::array<char, kGenerationDigits> text{};
    ssize_t length = -1;
    do {
        length = ::pread(descriptor, text.data(), text.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return std::nullopt;
    std::uint64_t count = 0;
    const char* end = text.data() + length;
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // Anything but digits filling every byte read, such as an empty file, counts as 0.
    if (error != std::errc() || stop != end) return 0;
    return count;
}

void LockWaitBound::advanceGeneration(int descriptor) {
    const std::uint64_t next = generationOf(descriptor).value_or(0) + 1;
    std::array<char, kGenerationDigits> text;
    text.fill('0');
    std::array<char, kGenerationDigits> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), next);
    if (error != std::errc()) return;
    const auto length = std::size_t(end - digits.data());
    std::copy(digits.data(), end, text.data() + kGenerationDigits - length);
    ssize_t written = -1;
    do {
        written = ::pwrite(descriptor, text.data(), text.size(), 0);
    } while (written < 0 && errno == EINTR);
}

}  // namespace vantorell::platform
