/*
 * Keeps a process-wide list of descriptors that hold an flock: each is added as it opens and
 * removed as it closes, all under one mutex. The pthread_atfork handlers take that mutex before a
 * fork and release it in the parent. In the child, they close every listed descriptor and run the
 * registered forget callbacks before releasing it. Callers that already hold the mutex use the
 * Locked variants instead.
 */
#include "vantorell/Platform/ForkClosedDescriptors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace vantorell::platform {

struct ForkClosedDescriptors::Registry {
    std::mutex mutex;
    std::vector<int> descriptors;
    std::vector<std::function<void()>> forgetInChild;
};

ForkClosedDescriptors::Registry& ForkClosedDescriptors::registry() {
    // Never destroyed: a thread that still holds a lock at exit must find it alive.
    static Registry* const instance = [] {
        // The fork handlers are installed in the same one-time initialisation that makes the
        // registry, so they are registered once and always find it.
        auto* created = new Registry;
        ::pthread_atfork(&ForkClosedDescriptors::prepareForFork, &ForkClosedDescriptors::afterForkInParent,
                         &ForkClosedDescriptors::afterForkInChild);
        return created;
    }();
    return *instance;
}

std::mutex& ForkClosedDescriptors::mutex() { return registry().mutex; }

int ForkClosedDescriptors::open(const char* path, int flags, mode_t mode) {
    std::lock_guard lock(mutex());
    return openLocked(path, flags, mode);
}

int ForkClosedDescriptors::openLocked(const char* path, int flags, mode_t mode) {
    const int descriptor = ::open(path, flags | O_CLOEXEC, mode);
    return descriptor < 0 ? descriptor : registerLocked(descriptor);
}

int ForkClosedDescriptors::makeTemporary(std::string& pathTemplate) {
    std::lock_guard lock(mutex());
    const int descriptor = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    return descriptor < 0 ? descriptor : registerLocked(descriptor);
}

int ForkClosedDescriptors::registerLocked(int descriptor) {
    try {
        registry().descriptors.push_back(descriptor);
        return descriptor;
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        errno = ENOMEM;
        return -1;
    }
}

void ForkClosedDescriptors::close(int descriptor) {
    std::lock_guard lock(mutex());
    closeLocked(descriptor);
}

void ForkClosedDescriptors::unlockAndClose(int descriptor) {
    std::lock_guard lock(mutex());
    // A descriptor no longer listed is not unlocked: in a forked child its number may name another
    // file by now, and LOCK_UN would drop that file's lock.
    if (!unregisterLocked(descriptor)) return;
    ::flock(descriptor, LOCK_UN);
    ::close(descriptor);
}

void ForkClosedDescriptors::closeLocked(int descriptor) {
    if (unregisterLocked(descriptor)) ::close(descriptor);
}

bool ForkClosedDescriptors::unregisterLocked(int descriptor) {
    auto& descriptors = registry().descriptors;
    const auto found = std::find(descriptors.begin(), descriptors.end(), descriptor);
    if (found == descriptors.end()) return false;
    descriptors.erase(found);
    return true;
}

void ForkClosedDescriptors::alsoInForkedChild(std::function<void()> forget) {
    std::lock_guard lock(mutex());
    registry().forgetInChild.push_back(std::move(forget));
}

void ForkClosedDescriptors::prepareForFork() { registry().mutex.lock(); }

void ForkClosedDescriptors::afterForkInParent() { registry().mutex.unlock(); }

void ForkClosedDescriptors::afterForkInChild() {
    Registry& registry = ForkClosedDescriptors::registry();
    for (const int descriptor : registry.descriptors) ::close(descriptor);
    registry.descriptors.clear();
    for (const auto& forget : registry.forgetInChild) forget();
    // prepareForFork locked this mutex in the parent; the child's copy is released only once the
    // list is cleared and the callbacks have run.
    registry.mutex.unlock();
}

}  // namespace vantorell::platform
