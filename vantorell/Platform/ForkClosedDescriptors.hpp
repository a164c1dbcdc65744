#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace vantorell::platform {

/// The descriptors of this process that hold an flock (the settings lock, a pending wait's own,
/// a write's temporary copy): a child forked without exec closes them all before it runs on, so
/// that a lock of its parent goes when the parent goes, however long the child lives. The child
/// closes them without LOCK_UN, which would let go of the lock that the parent still holds
/// through the same open file. (A child that execs loses them anyway: they are opened O_CLOEXEC.)
///
/// Each such descriptor is opened and registered, and unregistered and closed, under one mutex,
/// which the fork handlers hold across the fork: a child never finds a descriptor that the list
/// does not know of yet, nor one closed (and its number reused) while still listed. The handlers
/// of the whole library are these, so that no two handlers can take their mutexes in two orders.
class ForkClosedDescriptors {
public:
    /// The mutex held across a fork. Other state that a forked child must forget (see
    /// alsoInForkedChild) may be guarded by it as well; it is never held while waiting for a lock
    /// of the system.
    static std::mutex& mutex();

    /// open(2) with O_CLOEXEC added, the descriptor registered: -1 with errno set as open sets it
    /// (ENOMEM when there is no memory to register it).
    static int open(const char* path, int flags, mode_t mode = 0);
    /// mkostemp(3) with O_CLOEXEC added, the descriptor registered; as open() otherwise.
    static int makeTemporary(std::string& pathTemplate);
    /// Unregisters and closes a descriptor that open() or makeTemporary() gave. One that is no
    /// longer registered is left alone: the fork handler closed it in this process (a child that
    /// runs on where its parent was), and its number may name another file by now.
    static void close(int descriptor);
    /// As close(), letting go of the descriptor's flock first (LOCK_UN): a child that shares the
    /// open file without the fork handlers (one that posix_spawn starts, until it execs) would
    /// otherwise keep the lock after the close.
    static void unlockAndClose(int descriptor);

    /// As open() and close(), for a caller that already holds mutex().
    static int openLocked(const char* path, int flags, mode_t mode = 0);
    static void closeLocked(int descriptor);

    /// Called in a forked child, with mutex() held, once the descriptors are closed: for state
    /// guarded by mutex() that belongs to threads that did not come along. Set once per kind of
    /// state, at its creation.
    static void alsoInForkedChild(std::function<void()> forget);

private:
    struct Registry;

    static Registry& registry();
    /// Registers a descriptor just opened, or closes it and says ENOMEM when it cannot.
    static int registerLocked(int descriptor);
    /// Takes a descriptor off the list: false when it was not on it.
    static bool unregisterLocked(int descriptor);

    static void prepareForFork();
    static void afterForkInParent();
    static void afterForkInChild();
};

}  // namespace vantorell::platform
