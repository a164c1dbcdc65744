#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testing/OpenDescriptors.hpp"
#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

class ExclusiveFileLockTest : public ::testing::Test {
protected:
    /// For a check run as another user: the temporary directory is its creator's only.
    void letOthersEnter() { ASSERT_EQ(::chmod(directory_.path().c_str(), 0755), 0); }

    testing::TemporaryDirectory directory_;
    const std::filesystem::path lockFile_ = directory_.path() / "Settings.plist.lock";
};

// A child that shares the descriptor without the fork handlers (one that posix_spawn starts, until
// it execs), while a change holds the lock: its copy of the descriptor must not keep the lock once
// the change is done, or every later change waits. (A child of fork() closes it; see
// ForkClosedDescriptors.)
TEST_F(ExclusiveFileLockTest, ALockEndsWithItsHolderWhileAChildKeepsTheDescriptor) {
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = -1;
    {
        const ExclusiveFileLock lock(lockFile_, 0ms);
        ASSERT_TRUE(lock.held()) << lock.whyNotHeld();
        // A bare clone: no fork handler runs. The child calls nothing but the system.
        child = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (child == 0) {
            char signal = 0;
            (void)::read(release[0], &signal, 1);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
    }
    {
        const ExclusiveFileLock again(lockFile_, 0ms);
        EXPECT_TRUE(again.held()) << again.whyNotHeld();
        EXPECT_FALSE(again.heldByAnother());
    }
    const char signal = 'g';
    EXPECT_EQ(::write(release[1], &signal, 1), 1);
    ::close(release[0]);
    ::close(release[1]);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
}

// A child forked on the holder's own thread runs on where its parent was, lock and all, but
// without the lock's descriptor, which the fork handler closed: the number may name another file
// of the child by the time the lock ends there, and that file keeps its descriptor and its flock.
TEST_F(ExclusiveFileLockTest, ALockThatEndsInAForkedChildLeavesAnotherFileOfItsNumberAlone) {
    const auto another = directory_.path() / "another";
    auto lock = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(lock->held()) << lock->whyNotHeld();
    const int number = testing::descriptorOf(lockFile_);
    ASSERT_GE(number, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Every lower number taken, so that the other file gets the lock's.
        int opened = -1;
        while ((opened = ::open(another.c_str(), O_RDWR | O_CREAT, 0600)) >= 0 && opened < number) {
        }
        if (opened != number || ::flock(opened, LOCK_EX | LOCK_NB) != 0) ::_exit(10);
        lock.reset();
        const int probe = ::open(another.c_str(), O_RDONLY);
        if (::fcntl(number, F_GETFD) < 0) ::_exit(11);
        ::_exit(probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 ? 0 : 12);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the child could not set up; 11: closed; 12: let go";
    EXPECT_TRUE(ExclusiveFileLock(lockFile_, 0ms).heldByAnother()) << "the parent still holds it";
}

TEST_F(ExclusiveFileLockTest, ASecondHolderTriesOnceOrWaitsUntilTheBoundAndIsToldWhy) {
    const ExclusiveFileLock first(lockFile_, 0ms);
    ASSERT_TRUE(first.held());
    for (const auto bound : {0ms, 30ms}) {
        int waits = 0;
        const ExclusiveFileLock second(lockFile_, bound, [&waits] { ++waits; });
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.heldByAnother());
        EXPECT_EQ(second.whyNotHeld(), "Resource temporarily unavailable");
        EXPECT_EQ(waits, bound > 0ms ? 1 : 0) << "told once when a wait begins, never when it cannot";
    }
}

// flock does not tell a waiter that the lock changed hands: every holder leaves a new
// generation in the lock file, which a waiting process reads (and its bound starts again).
TEST_F(ExclusiveFileLockTest, EveryHolderLeavesANewGenerationInTheLockFile) {
    std::vector<std::string> generations;
    for (int holder = 0; holder < 3; ++holder) {
        {
            const ExclusiveFileLock lock(lockFile_, 0ms);
            ASSERT_TRUE(lock.held()) << lock.whyNotHeld();
        }
        std::ifstream file(lockFile_, std::ios::binary);
        generations.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(generations[0], generations[1]);
    EXPECT_NE(generations[1], generations[2]);
    EXPECT_EQ(generations[0].size(), generations[2].size()) << "the lock file keeps its length";
}

// Runs the check as the user "nobody" in a forked child when this process is root (who may
// write any file), else here. The check's result, 0 when it held, comes back as the exit status.
int asAnUnprivilegedUser(const std::function<int()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr id_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// flock takes a descriptor opened for reading: a lock file that this process may not write
// still locks, and still excludes another holder.
TEST_F(ExclusiveFileLockTest, ALockFileThatCannotBeWrittenStillLocks) {
    letOthersEnter();
    std::ofstream(lockFile_).close();
    ASSERT_EQ(::chmod(lockFile_.c_str(), 0444), 0);
    const int outcome = asAnUnprivilegedUser([this] {
        const ExclusiveFileLock first(lockFile_, 0ms);
        if (!first.held()) return 1;
        const ExclusiveFileLock second(lockFile_, 0ms);
        if (!second.heldByAnother()) return 2;
        return 0;
    });
    EXPECT_EQ(outcome, 0) << "1: not held; 2: held twice";
}

// Only a regular file locks. A FIFO, which flock would lock, is no lock file that every process
// opens alike (one that may not write it would wait in open() for a writer): it is told, not used.
TEST_F(ExclusiveFileLockTest, AFifoIsALockFileThatCannotBeUsedAndNeverBlocks) {
    letOthersEnter();
    for (const mode_t mode : {0600, 0444}) {
        SCOPED_TRACE(mode == 0600 ? "a FIFO this process may write" : "a FIFO it may only read");
        ASSERT_EQ(::mkfifo(lockFile_.c_str(), mode), 0);
        ASSERT_EQ(::chmod(lockFile_.c_str(), mode), 0);
        const auto check = [this] {
            const ExclusiveFileLock lock(lockFile_, 0ms);
            if (lock.held() || lock.heldByAnother()) return 1;
            return lock.whyNotHeld() == "not a regular file" ? 0 : 2;
        };
        EXPECT_EQ(mode == 0600 ? check() : asAnUnprivilegedUser(check), 0) << "1: used; 2: another reason";
        std::filesystem::remove(lockFile_);
    }
}
}  // namespace
}  // namespace vantorell::platform
