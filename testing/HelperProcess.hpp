#pragma once

// A test's second process: a helper program built beside the test's own (settings_writer,
// store_writer), started with its arguments and waiting for its go. Header-only.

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

/// The user "nobody", for a helper that runs as another user than the test.
constexpr uid_t kNobody = 65534;

/// How a helper process is started.
struct HelperProcessStart {
    /// Its descriptor limit, set before exec.
    std::optional<rlim_t> descriptors = std::nullopt;
    /// The user it runs as (the test must then run as root).
    std::optional<uid_t> user = std::nullopt;
    /// A file for its standard error; none: the test's own.
    std::filesystem::path errors = {};
};

class HelperProcess {
public:
    /// How it is started (outside the class: a default argument cannot use the initializers of
    /// a class nested in the one being declared).
    using Start = HelperProcessStart;

    /// Starts the program of that name from beside the test's own.
    HelperProcess(const std::string& name, const std::vector<std::string>& arguments, const Start& start = {}) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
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
    ~HelperProcess() {
        if (go_ >= 0) ::close(go_);
        if (ready_ >= 0) ::close(ready_);
        if (pid_ > 0 && !waited_) ::waitpid(pid_, nullptr, 0);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    /// False when the process ended before it was ready (it could not be started). A process
    /// that holds the lock is ready once it holds it.
    bool waitUntilReady() { return pid_ > 0 && nextSignal() == 'r'; }
    /// False when the process ended before it stopped where --stop-before placed it; a go lets
    /// it go on.
    bool waitUntilStopped() { return pid_ > 0 && nextSignal() == 's'; }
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
    /// The exit status (the program's own; -1 when it did not exit).
    int wait() {
        int status = 0;
        waited_ = ::waitpid(pid_, &status, 0) == pid_;
        return waited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

protected:
    /// The next byte the process wrote on its standard output; 0 once it ended.
    char nextSignal() {
        char signal = 0;
        return ::read(ready_, &signal, 1) == 1 ? signal : 0;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int ready_ = -1;
    bool waited_ = false;
};

}  // namespace vantorell::testing
