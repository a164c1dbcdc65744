#include "vantorell/Platform/ExclusiveFileLock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

// A host that forks (to start a program) while a change holds the lock: the child's copy of the
// descriptor must not keep the lock once the change is done, or every later change waits.
TEST(ExclusiveFileLockTest, ALockEndsWithItsHolderWhileAForkedChildKeepsTheDescriptor) {
    testing::TemporaryDirectory directory;
    const auto lockFile = directory.path() / "Settings.plist.lock";
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = -1;
    {
        const ExclusiveFileLock lock(lockFile, 0ms);
        ASSERT_TRUE(lock.held()) << lock.whyNotHeld();
        child = ::fork();
        if (child == 0) {
            char signal = 0;
            (void)::read(release[0], &signal, 1);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
    }
    {
        const ExclusiveFileLock again(lockFile, 0ms);
        EXPECT_TRUE(again.held()) << again.whyNotHeld();
        EXPECT_FALSE(again.heldByAnother());
    }
    const char signal = 'g';
    EXPECT_EQ(::write(release[1], &signal, 1), 1);
    ::close(release[0]);
    ::close(release[1]);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST(ExclusiveFileLockTest, ASecondHolderTriesOnceOrWaitsUntilTheBoundAndIsToldWhy) {
    testing::TemporaryDirectory directory;
    const auto lockFile = directory.path() / "Settings.plist.lock";
    const ExclusiveFileLock first(lockFile, 0ms);
    ASSERT_TRUE(first.held());
    for (const auto bound : {0ms, 30ms}) {
        int waits = 0;
        const ExclusiveFileLock second(lockFile, bound, [&waits] { ++waits; });
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldByAnother());
        EXPECT_EQ(second.whyNotHeld(), "Resource temporarily unavailable");
        EXPECT_EQ(waits, bound > 0ms ? 1 : 0) << "told once when a wait begins, never when it cannot";
    }
}

// flock takes a descriptor opened for reading: a lock file that this process may not write
// still locks. (Root may write any file, so there the read-write open never fails.)
TEST(ExclusiveFileLockTest, ALockFileThatCannotBeWrittenStillLocks) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a file of mode 0400";
    testing::TemporaryDirectory directory;
    const auto lockFile = directory.path() / "Settings.plist.lock";
    std::ofstream(lockFile).close();
    ASSERT_EQ(::chmod(lockFile.c_str(), S_IRUSR), 0);
    const ExclusiveFileLock first(lockFile, 0ms);
    EXPECT_TRUE(first.held()) << first.whyNotHeld();
    const ExclusiveFileLock second(lockFile, 0ms);
    EXPECT_TRUE(second.heldByAnother());
}

}  // namespace
}  // namespace vantorell::platform
