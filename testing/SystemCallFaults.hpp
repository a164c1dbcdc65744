#pragma once

// Makes one system call of the calling thread fail, for tests that run a path once for each call
// it makes, failing each in turn (as SQLite's I/O-error tests do). The calls are intercepted by a
// library (testing/system-call-faults) that a test program named *_faults_test starts itself
// again with, preloaded; without it available() is false and such a test skips. Header-only: it
// finds the library's entry points at run time, so a test program links nothing of it.
//
// Only the calling thread's calls are counted and failed: a thread of the library's own (a lock
// wait, a transport) runs as it would, unless a failure is armed for the next thread started. A kind covers every name the C library and the C++
// library reach the system by for it (open and openat, stat and lstat, remove and unlink, ...).

#include <dlfcn.h>

#include <string>

namespace vantorell::testing {

enum class SystemCall {
    Open,      // open, open64, openat, openat64, creat
    Fstat,     // fstat, fstat64, __fxstat, __fxstat64
    Stat,      // stat, lstat, fstatat, statx and their 64-bit names
    Read,      // read, pread, pread64
    Write,     // write, pwrite, pwrite64
    Fsync,     // fsync, fdatasync
    Rename,    // rename, renameat, renameat2
    Unlink,    // unlink, unlinkat, remove, rmdir
    Mkdir,     // mkdir, mkdirat
    Opendir,   // opendir, fdopendir
    Readdir,   // readdir, readdir64 (a failure ends the listing with errno set)
    Flock,     // flock
    Link,      // link, linkat
    Ftruncate, // ftruncate, ftruncate64
    Fcntl,     // fcntl, fcntl64 (SQLite's locks)
    Mkstemp,   // mkstemp, mkostemp, mkstemps, mkostemps and their 64-bit names
    Fchmod,    // fchmod, chmod, fchmodat
    Access,    // access, faccessat
    Count
};

/// The name used in test output.
inline const char* nameOf(SystemCall call) {
    static const char* const names[] = {"open",  "fstat",   "stat",    "read",  "write", "fsync",
                                        "rename", "unlink", "mkdir",   "opendir", "readdir", "flock",
                                        "link",  "ftruncate", "fcntl", "mkstemp", "fchmod", "access"};
    return names[static_cast<int>(call)];
}

class SystemCallFaults {
public:
    /// True when the intercepting library is loaded.
    static bool available() { return entry<Arm>("vantorell_faults_arm") != nullptr; }

    /// From now on, in this thread, counts the calls of `call` from 1 and makes the `nth` fail
    /// with `error` (the call does nothing and returns its failure). Other kinds are counted too
    /// but never fail. Replaces whatever was armed before.
    static void failNth(SystemCall call, int nth, int error) {
        if (auto* arm = entry<Arm>("vantorell_faults_arm")) arm(static_cast<int>(call), nth, error);
    }
    /// The same, failing the `nth` call and the `times - 1` calls of that kind after it: a call
    /// that fails again when it is tried again.
    static void failFrom(SystemCall call, int nth, int times, int error) {
        if (auto* arm = entry<ArmTimes>("vantorell_faults_arm_times")) arm(static_cast<int>(call), nth, times, error);
    }
    /// From now on, in this thread, every call of `call` fails with `error` but for those that
    /// the failure armed by failNth or failFrom counts (SystemCall::Count: none). Kept apart from
    /// that failure: arming or disarming it leaves this one.
    static void failEveryCall(SystemCall call, int error) {
        if (auto* stand = entry<Arm2>("vantorell_faults_stand")) stand(static_cast<int>(call), error);
    }
    /// Arms the failure for the next thread this process starts (whichever thread starts it),
    /// counting that thread's calls from its start. The calling thread is not armed.
    static void failInNextThread(SystemCall call, int nth, int times, int error) {
        if (auto* arm = entry<ArmTimes>("vantorell_faults_arm_next_thread")) arm(static_cast<int>(call), nth, times, error);
    }
    /// True when the thread that took the next-thread failure has made it.
    static bool failedInNextThread() {
        auto* made = entry<Failed>("vantorell_faults_next_thread_failed");
        return made ? made() != 0 : false;
    }
    /// Kills this process (SIGKILL) at the `nth` call of `call` in this thread from now on,
    /// before the call is made. Kept apart from the failures armed: counted on its own.
    static void killAtNth(SystemCall call, int nth) {
        if (auto* arm = entry<KillAt>("vantorell_faults_kill_at")) arm(static_cast<int>(call), nth);
    }
    /// Counts this thread's calls from 0 again and fails none.
    static void disarm() { failNth(SystemCall::Count, 0, 0); }
    /// The calls of `call` counted in this thread since the last failNth or disarm.
    static int calls(SystemCall call) {
        auto* count = entry<Calls>("vantorell_faults_calls");
        return count ? count(static_cast<int>(call)) : 0;
    }
    /// True when the armed failure was made.
    static bool failed() {
        auto* made = entry<Failed>("vantorell_faults_failed");
        return made ? made() != 0 : false;
    }

    /// While true, this thread's directory listings give every entry's type as unknown, as
    /// some file systems do.
    static void hideFileTypes(bool hide) {
        if (auto* set = entry<Hide>("vantorell_faults_hide_file_types")) set(hide ? 1 : 0);
    }

private:
    using Arm = void(int, int, int);
    using Arm2 = void(int, int);
    using ArmTimes = void(int, int, int, int);
    using Hide = void(int);
    using Calls = int(int);
    using Failed = int();
    using KillAt = void(int, int);

    template <class Function>
    static Function* entry(const char* name) {
        return reinterpret_cast<Function*>(::dlsym(RTLD_DEFAULT, name));
    }
};

/// Fails the armed call while it lives, and nothing once it is gone.
class FailingSystemCall {
public:
    FailingSystemCall(SystemCall call, int nth, int error) { SystemCallFaults::failNth(call, nth, error); }
    ~FailingSystemCall() { SystemCallFaults::disarm(); }
    FailingSystemCall(const FailingSystemCall&) = delete;
    FailingSystemCall& operator=(const FailingSystemCall&) = delete;
};

}  // namespace vantorell::testing
