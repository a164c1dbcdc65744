#include "vantorell/Platform/Settings/LockWaitBound.hpp"

#include <algorithm>

#include "vantorell/Platform/Settings/LockFileGeneration.hpp"

namespace vantorell::platform {
namespace {

// Between two looks at the generation: often enough that a bound of a few seconds barely grows,
// seldom enough that the reads cost nothing to speak of.
constexpr std::chrono::milliseconds kBetweenLooks{100};

}  // namespace

LockWaitBound::LockWaitBound(int descriptor, bool restartsWithGeneration, std::chrono::milliseconds bound)
    : descriptor_(descriptor), restartsWithGeneration_(restartsWithGeneration), bound_(bound) {
    const auto now = std::chrono::steady_clock::now();
    deadline_ = now + bound_;
    nextLook_ = now + kBetweenLooks;
    if (restartsWithGeneration_) generation_ = LockFileGeneration::read(descriptor_);
}

std::chrono::steady_clock::time_point LockWaitBound::nextLook() const {
    return restartsWithGeneration_ ? std::min(nextLook_, deadline_) : deadline_;
}

bool LockWaitBound::ranOut() {
    const auto now = std::chrono::steady_clock::now();
    if (restartsWithGeneration_ && (now >= nextLook_ || now >= deadline_)) look(now);
    return now >= deadline_;
}

void LockWaitBound::look(std::chrono::steady_clock::time_point now) {
    nextLook_ = now + kBetweenLooks;
    const auto generation = LockFileGeneration::read(descriptor_);
    if (!generation || generation == generation_) return;
    generation_ = generation;
    deadline_ = now + bound_;
}

}  // namespace vantorell::platform
