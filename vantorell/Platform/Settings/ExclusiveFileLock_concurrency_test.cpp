#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Settings/FileLockWaiter.hpp"
#include "vantorell/Platform/Settings/LockWaitBound.hpp"

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;

std::size_t entriesOf(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
    return count;
}

std::size_t threads() { return entriesOf("/proc/self/task"); }

// This process's descriptors of the file. Only what a forked child may call.
int descriptorsOf(const std::filesystem::path& file) {
    int count = 0;
    char link[PATH_MAX];
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
        const ssize_t length = ::readlink(name.c_str(), link, sizeof link);
        if (length > 0 && file.string() == std::string_view(link, std::size_t(length))) ++count;
    }
    return count;
}

// Callers that tell when their wait has begun, so that a test can act while they wait.
class Waits {
public:
    std::function<void()> began() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++began_;
            changed_.notify_all();
        };
    }
    void untilBegun(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return began_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int began_ = 0;
};

class ExclusiveFileLockConcurrencyTest : public ::testing::Test {
protected:
    // A sanitizer starts a thread of its own with the first thread of the process: counts of
    // threads begin after it.
    ExclusiveFileLockConcurrencyTest() { std::thread([] {}).join(); }

    testing::TemporaryDirectory directory_;
    const std::filesystem::path lockFile_ = directory_.path() / "Settings.plist.lock";
};

// A holder that never lets go costs a process one waiting thread and one descriptor for the lock
// file, however many waits run out, and not even those once it lets go.
TEST_F(ExclusiveFileLockConcurrencyTest, WaitsThatRanOutLeaveNoThreadNorDescriptorOnceTheHolderLetsGo) {
    // Threads that an earlier test left may still end meanwhile, never begin: counts of threads
    // are bounds. Descriptors are those of this test's own lock file.
    const std::size_t threadsBefore = threads();
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    for (int wait = 0; wait < 5; ++wait) {
        const ExclusiveFileLock waiter(lockFile_, 20ms);
        EXPECT_TRUE(waiter.heldByAnother());
        EXPECT_EQ(waiter.whyNotHeld(), "Resource temporarily unavailable");
    }
    EXPECT_LE(threads(), threadsBefore + 1) << "one pending wait for the lock file";
    EXPECT_EQ(descriptorsOf(lockFile_), 2) << "the holder's and the pending wait's";

    holder.reset();
    // The pending wait takes the lock, finds no caller left, lets go and ends.
    while (threads() > threadsBefore || descriptorsOf(lockFile_) != 0) std::this_thread::sleep_for(1ms);
    const ExclusiveFileLock again(lockFile_, 0ms);
    EXPECT_TRUE(again.held()) << again.whyNotHeld();
}

// A child forked while this process holds the lock and waits for it again keeps none of the
// descriptors of the lock file (the holder's, the waiting caller's, the waiting thread's): any of
// them would keep the lock alive with the child once its holder in the parent is gone.
TEST_F(ExclusiveFileLockConcurrencyTest, AChildForkedDuringAWaitKeepsNoLock) {
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    Waits waits;
    auto waited = std::async(std::launch::async, [&] {
        const ExclusiveFileLock waiter(lockFile_, 1min, waits.began());
        return waiter.held();
    });
    waits.untilBegun(1);

    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    ASSERT_GE(descriptorsOf(lockFile_), 3);
    const pid_t child = ::fork();
    if (child == 0) {
        const int descriptorsInChild = descriptorsOf(lockFile_);
        char signal = 0;
        (void)::read(release[0], &signal, 1);
        ::_exit(descriptorsInChild);
    }
    ASSERT_GT(child, 0);
    holder.reset();
    EXPECT_TRUE(waited.get());
    {
        const ExclusiveFileLock third(lockFile_, 0ms);
        EXPECT_TRUE(third.held()) << "taken while the child lives: " << third.whyNotHeld();
    }
    const char signal = 'g';
    EXPECT_EQ(::write(release[1], &signal, 1), 1);
    ::close(release[0]);
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptors of the lock file in the child";
}

// A pending wait whose thread cannot start (no memory, no thread to be had) leaves nothing behind
// for a try without waiting, a forked child or the next wait to find; the caller tries again
// without it until its bound runs out.
TEST_F(ExclusiveFileLockConcurrencyTest, AWaitWhoseThreadCannotStartLeavesNoPendingWait) {
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    struct Refusal {
        const char* name;
        std::function<void()> start;
        int error;
    };
    const std::vector<Refusal> refusals = {
        {"out of memory", [] { throw std::bad_alloc(); }, ENOMEM},
        {"no thread to be had", [] { throw std::system_error(EAGAIN, std::generic_category()); }, EAGAIN},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        FileLockWaiter::setBeforeThreadStartsForTesting(refusal.start);
        int error = 0;
        EXPECT_EQ(FileLockWaiter::join(lockFile_, O_RDWR, error), nullptr);
        EXPECT_EQ(error, refusal.error);
        EXPECT_TRUE(ExclusiveFileLock(lockFile_, 20ms).heldByAnother());
        FileLockWaiter::setBeforeThreadStartsForTesting({});

        EXPECT_EQ(FileLockWaiter::joinIfItHasTheLock(lockFile_), nullptr);
        EXPECT_EQ(descriptorsOf(lockFile_), 1) << "the holder's alone";
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fork handler failed in the child";
    }
    Waits waits;
    auto waited = std::async(std::launch::async, [&] { return ExclusiveFileLock(lockFile_, 1min, waits.began()).held(); });
    waits.untilBegun(1);
    holder.reset();
    EXPECT_TRUE(waited.get()) << "the next wait starts its own pending wait";
}

// A wait ends at the bound only when the lock stays in one holder's hands for the whole bound;
// one that changes hands is a queue, which the wait waits through. A waiter sees a change of hands
// only in the lock file's generation: the holder here keeps the lock and advances it, as a queue
// of holders that hand the lock on without a gap would (flock gives a test no way to arrange
// that). The holder keeps the lock for several bounds, and advances it far more often than once
// a bound.
TEST_F(ExclusiveFileLockConcurrencyTest, TheBoundStartsAgainWhileTheLockChangesHands) {
    // Handovers far more often than the bound, so that only a holder that got no processor time
    // for two seconds would let the bound run out; they last two and a half bounds at least.
    constexpr auto kBound = 2s;
    constexpr int kHandovers = 500;
    constexpr auto kBetweenHandovers = 10ms;
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    const int generation = ::open(lockFile_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(generation, 0);
    Waits waits;
    auto waited = std::async(std::launch::async, [&] {
        const ExclusiveFileLock waiter(lockFile_, kBound, waits.began());
        return std::make_pair(waiter.held(), waiter.heldByAnother());
    });
    waits.untilBegun(1);
    for (int handover = 0; handover < kHandovers; ++handover) {
        std::this_thread::sleep_for(kBetweenHandovers);
        LockWaitBound::advanceGeneration(generation);
    }
    holder.reset();
    ::close(generation);
    const auto [held, heldByAnother] = waited.get();
    EXPECT_TRUE(held);
    EXPECT_FALSE(heldByAnother);
}

// A lock counts only on the file that the path names. A wait's thread has opened the lock file
// when it is removed; once the holder lets go, the thread locks the file removed, and the lock is
// taken again on the one the path names now: another holder of that one is kept out.
TEST_F(ExclusiveFileLockConcurrencyTest, ALockWhoseFileWasRemovedDuringTheWaitIsTakenOnThePathsFile) {
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    Waits waits;
    auto waited = std::async(std::launch::async, [&] {
        const ExclusiveFileLock waiter(lockFile_, 1min, waits.began());
        const bool named = waiter.stillNamedByThePath(lockFile_);
        return std::make_tuple(waiter.held(), named, ExclusiveFileLock(lockFile_, 0ms).heldByAnother());
    });
    waits.untilBegun(1);
    std::filesystem::remove(lockFile_);
    holder.reset();
    const auto [held, named, anotherKeptOut] = waited.get();
    EXPECT_TRUE(held);
    EXPECT_TRUE(named);
    EXPECT_TRUE(anotherKeptOut);
}

// Callers of one process waiting for one lock file share one waiting thread, and each gets the
// lock in turn, really held while it has it.
TEST_F(ExclusiveFileLockConcurrencyTest, WaitsOfOneProcessJoinOnePendingWait) {
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    constexpr int kCallers = 3;
    Waits waits;
    std::vector<std::future<bool>> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.push_back(std::async(std::launch::async, [&] {
            const ExclusiveFileLock waiter(lockFile_, 1min, waits.began());
            const ExclusiveFileLock another(lockFile_, 0ms);
            return waiter.held() && another.heldByAnother();
        }));
    }
    waits.untilBegun(kCallers);
    // Each caller opens the lock file once; a pending wait of its own would open it again.
    EXPECT_EQ(descriptorsOf(lockFile_), 1 + kCallers + 1) << "the holder's, the callers' and one pending wait's";
    holder.reset();
    for (auto& caller : callers) EXPECT_TRUE(caller.get()) << "held, and by nobody else";
}

// A wait that runs out just as this process's waiting thread takes the lock for it: the lock is
// the caller's after all, and goes with it, never staying with the waiting thread for nobody.
TEST_F(ExclusiveFileLockConcurrencyTest, ALockHandedOverAsTheWaitRunsOutIsTheCallersAndGoesWithIt) {
    auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
    ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
    FileLockWaiter::setBeforeLeaveForTesting([&] {
        holder.reset();
        FileLockWaiter::waitUntilTakenForTesting(lockFile_);
    });
    {
        const ExclusiveFileLock waiter(lockFile_, 20ms);
        FileLockWaiter::setBeforeLeaveForTesting({});
        EXPECT_TRUE(waiter.held()) << waiter.whyNotHeld();
        EXPECT_FALSE(waiter.heldByAnother());
    }
    const ExclusiveFileLock again(lockFile_, 0ms);
    EXPECT_TRUE(again.held()) << "the lock stayed with the waiting thread: " << again.whyNotHeld();
}

// Once a wait ran out, this process's waiting thread still waits in turn, and takes the lock as
// soon as the holder lets go, only to let it go again: a try without waiting at that moment gets
// the lock all the same.
TEST_F(ExclusiveFileLockConcurrencyTest, ATryAfterAWaitRanOutGetsTheLockOnceTheHolderLetsGo) {
    for (int round = 0; round < 200; ++round) {
        auto holder = std::make_unique<ExclusiveFileLock>(lockFile_, 0ms);
        ASSERT_TRUE(holder->held()) << holder->whyNotHeld();
        EXPECT_TRUE(ExclusiveFileLock(lockFile_, 1ms).heldByAnother());
        holder.reset();
        const ExclusiveFileLock again(lockFile_, 0ms);
        ASSERT_TRUE(again.held()) << "round " << round << ": " << again.whyNotHeld();
    }
}

}  // namespace
}  // namespace vantorell::platform
