#pragma once

// The settings tests' second process: settings_writer, the program built beside the test's own,
// started with its arguments and waiting for its go. Header-only.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorell::testing {

/// The user "nobody", for a writer that runs as another user than the test.
constexpr uid_t kNobody = 65534;

/// How a settings_writer process is started.
struct SettingsWriterStart {
    /// Its descriptor limit, set before exec.
    std::optional<rlim_t> descriptors = std::nullopt;
    /// The user it runs as (the test must then run as root).
    std::optional<uid_t> user = std::nullopt;
    /// A file for its standard error; none: the test's own.
    std::filesystem::path errors = {};
};

class SettingsWriterProcess {
public:
    /// How it is started (outside the class: a default argument cannot use the initializers of
    /// a class nested in the one being declared).
    using Start = SettingsWriterStart;

    explicit SettingsWriterProcess(const std::vector<std::string>& arguments, const Start& start = {}) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings_writer";
        std::vector<const char*> texts = {program.c_str()};
        for (const auto& argument : arguments) texts.push_back(argument.c_str());
        texts.push_back(nullptr);
        int errorFile = -1;
        if (!start.errors.empty()) {
            errorFile = ::open(start.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (errorFile < 0) return;
            // Writable by a writer that runs as another user.
            ::fchmod(errorFile, 0666);
        }
        int ready[2];
        int go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) {
            if (errorFile >= 0) ::close(errorFile);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only what may be called between fork and exec.
            if (::dup2(go[0], STDIN_FILENO) < 0 || ::dup2(ready[1], STDOUT_FILENO) < 0 ||
                (errorFile >= 0 && ::dup2(errorFile, STDERR_FILENO) < 0)) {
                ::_exit(126);
            }
            if (start.descriptors) {
                const rlimit limit{*start.descriptors, *start.descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
            }
            if (start.user && (::setgroups(0, nullptr) != 0 || ::setgid(*start.user) != 0 || ::setuid(*start.user) != 0)) {
                ::_exit(124);
            }
            ::execv(texts[0], const_cast<char* const*>(texts.data()));
            ::_exit(127);
        }
        // A fork that failed leaves pid_ at -1: waitUntilReady says so.
        if (errorFile >= 0) ::close(errorFile);
        ::close(go[0]);
        ::close(ready[1]);
        go_ = go[1];
        ready_ = ready[0];
    }
    ~SettingsWriterProcess() {
        if (go_ >= 0) ::close(go_);
        if (ready_ >= 0) ::close(ready_);
        if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
    }
    SettingsWriterProcess(const SettingsWriterProcess&) = delete;
    SettingsWriterProcess& operator=(const SettingsWriterProcess&) = delete;

    /// False when the process ended before it was ready (it could not be started). A process
    /// that holds the lock is ready once it holds it.
    bool waitUntilReady() { return pid_ > 0 && nextSignal() == 'r'; }
    /// False when the process ended before it stopped where --stop-before placed it; a go lets
    /// it go on.
    bool waitUntilStopped() { return pid_ > 0 && nextSignal() == 's'; }
    /// False when no child forked by --fork-before said it ended (at the go after its parent's end).
    bool waitUntilForkedChildEnds() { return nextSignal() == 'c'; }
    /// Kills the process (SIGKILL) where it stands, and waits for its end.
    void kill() {
        ASSERT_GT(pid_, 0);
        ASSERT_EQ(::kill(pid_, SIGKILL), 0);
        ASSERT_EQ(::waitpid(pid_, nullptr, 0), pid_);
        waited_ = true;
    }
    void go() {
        const char signal = 'g';
        EXPECT_EQ(::write(go_, &signal, 1), 1);
    }
    /// The exit status: 0 when every change was taken.
    int wait() {
        int status = 0;
        waited_ = ::waitpid(pid_, &status, 0) == pid_;
        return waited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    char nextSignal() {
        char signal = 0;
        return ::read(ready_, &signal, 1) == 1 ? signal : 0;
    }

    pid_t pid_ = -1;
    int go_ = -1;
    int ready_ = -1;
    bool waited_ = false;
};

/// Why no settings_writer can run as the user "nobody" here, or nullopt when one can: the test
/// must run as root, and the program must be within nobody's reach (not in a checkout under a
/// home folder of mode 0700, say). For the tests whose writers run as another user, to skip.
inline std::optional<std::string> whyNoWriterRunsAsAnotherUser() {
    if (::geteuid() != 0) return "a writer runs as another user only when the test runs as root";
    // A writer that reads nothing: ready once it runs, it ends when the pipe closes.
    SettingsWriterProcess probe({"/nonexistent/Settings.plist", "--get", "probe"}, {.user = kNobody});
    if (!probe.waitUntilReady()) return "settings_writer could not run as another user here";
    return std::nullopt;
}

}  // namespace vantorell::testing
