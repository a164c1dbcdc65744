/*
 * Stress-tests Settings for lost updates, first from eight threads sharing one Settings object and
 * then from two separate settings_writer processes writing the same file. In each test the writers
 * finish, a fresh Settings is opened on the file, and every key a writer set is checked, so only
 * what reached disk counts, not what one instance holds in memory. WriterProcess wires each
 * child's stdout to a ready pipe and its stdin to a go pipe. The test reads one byte to learn a
 * child is ready and writes one to release it, so both children start writing at nearly the same
 * moment.
 */
#include "vantorell/Platform/Settings.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <array>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

TEST(SettingsConcurrencyTest, ConcurrentWritersLoseNoWrite) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern lives in a mutable
    // string and data() is passed.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-settings-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto file = folder / "Settings.plist";

    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    {
        // Scoped so this instance is destroyed before the file is reopened below; every thread
        // shares it by reference.
        Settings settings(file);
        std::vector<std::thread> writers;
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&settings, thread] {
                // Each thread owns one key, e.g. thread 3 writes writer3 with 0 through 24, so its
                // final value must be 24 = kWrites - 1 whatever the interleaving.
                const std::string mine = "writer" + std::to_string(thread);
                for (int write = 0; write < kWrites; ++write) {
                    settings.setObject(mine, std::int64_t(write));
                    // Every thread also overwrites this one shared key, so no winner is
                    // predictable and the final check only asks that the value begins with writer.
                    settings.setObject("shared", mine);
                    // Readers run alongside the writers.
                    (void)settings.integerValue("writer0");
                }
            });
        }
        for (auto& writer : writers) writer.join();
    }

    // A new instance loads from the file, so a change that stayed only in memory shows up as a
    // wrong value.
    Settings restarted(file);
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(restarted.integerValue("writer" + std::to_string(thread)), kWrites - 1);
    }
    const auto shared = restarted.stringValue("shared");
    ASSERT_TRUE(shared.has_value());
    // rfind with start position 0 matches only at the front, so this is a prefix test.
    EXPECT_EQ(shared->rfind("writer", 0), 0u);

    std::error_code ignored;
    // The error_code overload keeps a cleanup failure from throwing out of the test.
    std::filesystem::remove_all(folder, ignored);
}

/// A settings_writer process, started and waiting for its go.
class WriterProcess {
public:
    WriterProcess(const std::filesystem::path& file, const std::string& name, int changes) {
        // The helper binary is looked up beside the test executable, which /proc/self/exe resolves
        // on Linux.
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings_writer";
        const std::string fileText = file.string();
        const std::string count = std::to_string(changes);
        // execv needs a null-terminated argv; the local strings suffice because the child has its
        // own copy of them after fork.
        const std::array<const char*, 5> arguments = {program.c_str(), fileText.c_str(), name.c_str(), count.c_str(),
                                                      nullptr};
        int ready[2];
        int go[2];
        // O_CLOEXEC keeps these pipe ends out of the exec'd program; dup2 does not copy that flag,
        // so the stdin and stdout copies survive exec.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // The child uses _exit so it never runs the parent's exit handlers or flushes its buffers;
        // 126 marks a failed redirect and 127 a failed exec.
        if (pid_ == 0) {
            // Only what may be called between fork and exec.
            if (::dup2(go[0], STDIN_FILENO) < 0 || ::dup2(ready[1], STDOUT_FILENO) < 0) ::_exit(126);
            ::execv(arguments[0], const_cast<char* const*>(arguments.data()));
            ::_exit(127);
        }
        ::close(go[0]);
        ::close(ready[1]);
        // The parent keeps only the write end of go and the read end of ready. Closing the other
        // ends makes a read on ready return end-of-file instead of blocking if the child exits
        // without signalling.
        go_ = go[1];
        ready_ = ready[0];
        // A fork that failed leaves pid_ at -1: waitUntilReady says so.
    }
    ~WriterProcess() {
        if (go_ >= 0) ::close(go_);
        if (ready_ >= 0) ::close(ready_);
        // Reaps a child that wait() never collected, so no zombie is left behind.
        if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
    }

    /// False when the process ended before it was ready (it could not be started).
    bool waitUntilReady() {
        char signal = 0;
        // Reads exactly one byte; end-of-file or an error gives false.
        return pid_ > 0 && ::read(ready_, &signal, 1) == 1;
    }
    void go() {
        const char signal = 'g';
        EXPECT_EQ(::write(go_, &signal, 1), 1);
    }
    /// The exit status: 0 when every change was taken.
    int wait() {
        int status = 0;
        // waited_ is set only when this child was actually reaped, so the destructor does not wait
        // for it a second time.
        waited_ = ::waitpid(pid_, &status, 0) == pid_;
        // A child killed by a signal, or a failed waitpid, maps to -1 so it can never look like
        // success.
        return waited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int ready_ = -1;
    bool waited_ = false;
};

// Two processes change one settings file at once, each only its own keys, with changes that set
// and remove together: once both are done, the file holds every change of both.
TEST(SettingsConcurrencyTest, TwoProcessesChangingOneFileLoseNoChange) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / Settings::kFileName;
    constexpr int kChanges = 100;
    const std::array<std::string, 2> names = {"first", "second"};

    std::vector<std::unique_ptr<WriterProcess>> writers;
    for (const auto& name : names) writers.push_back(std::make_unique<WriterProcess>(file, name, kChanges));
    // All writers are confirmed ready before any is released, so both processes change the file at
    // the same time.
    for (auto& writer : writers) ASSERT_TRUE(writer->waitUntilReady()) << "settings_writer did not start";
    for (auto& writer : writers) writer->go();
    for (auto& writer : writers) EXPECT_EQ(writer->wait(), 0);

    Settings settings(file);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        for (int change = 0; change < kChanges; ++change) {
            // ASSERT stops at the first missing change instead of reporting up to 100 failures per
            // writer.
            ASSERT_EQ(settings.integerValue(name + "-" + std::to_string(change)), change) << "change " << change;
        }
        EXPECT_EQ(settings.integerValue(name + ".last"), kChanges - 1);
        // With 100 changes, scratch-98 must be gone and scratch-99 set, so both the last removal
        // and the last set reached the file.
        EXPECT_EQ(settings.object(name + ".scratch-" + std::to_string(kChanges - 2)), std::nullopt);
        EXPECT_TRUE(settings.boolValue(name + ".scratch-" + std::to_string(kChanges - 1)));
    }
}

}  // namespace
}  // namespace vantorell::platform
