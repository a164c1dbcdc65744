#pragma once

// A helper program built beside the test's own (settings_writer, store_writer) in its command
// mode: one command a line on its standard input, one answer a line on its standard output.
// Started with the system call fault library preloaded when one is given, so that a command can
// arm a failure or a kill in it. Header-only.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::testing {

class CommandedProcess {
public:
    /// Starts the program of that name from beside the test's own, with `faultLibrary` (a
    /// library's path; empty: none) in its LD_PRELOAD, as `user` when one is given (the test
    /// must then run as root).
    CommandedProcess(const std::string& name, const std::vector<std::string>& arguments,
                     const std::string& faultLibrary, std::optional<uid_t> user = std::nullopt) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
        std::vector<const char*> argumentTexts = {program.c_str()};
        for (const auto& argument : arguments) argumentTexts.push_back(argument.c_str());
        argumentTexts.push_back(nullptr);
        // Made before the fork: between fork and exec only what a forked child may call runs.
        auto environment = childEnvironment(faultLibrary);
        std::vector<char*> environmentTexts;
        for (auto& entry : environment) environmentTexts.push_back(entry.data());
        environmentTexts.push_back(nullptr);
        start(argumentTexts, environmentTexts, user);
    }
    ~CommandedProcess() {
        closeDescriptor(commands_);
        closeDescriptor(answers_);
        // Its input closed, it exits (one held at a hook too); one that hangs is not waited for
        // in vain.
        if (pid_ > 0 && !waited_ && !exitedWithin(60'000)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CommandedProcess(const CommandedProcess&) = delete;
    CommandedProcess& operator=(const CommandedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// Sends one command; false when the process is gone (or its input already closed).
    bool send(const std::string& command) {
        if (commands_ < 0) return false;
        const std::string line = command + "\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t count = ::write(commands_, line.data() + at, line.size() - at);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            at += static_cast<std::size_t>(count);
        }
        return true;
    }

    /// The next line it wrote; nullopt once it has ended (or wrote nothing for two minutes,
    /// which no command of a working helper takes: it is then killed).
    std::optional<std::string> nextLine() {
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            if (answers_ < 0) return std::nullopt;
            if (!readMore()) {
                closeDescriptor(answers_);
                return std::nullopt;
            }
        }
    }

    /// True when the process wrote nothing for two minutes and was killed for it.
    bool hung() const { return hung_; }

    /// Its exit status once its input is closed (-1 when it did not exit).
    int closeAndWait() {
        closeDescriptor(commands_);
        return waitForEnd() && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    /// Waits for the process's end: true when a signal ended it.
    bool endedBySignal() { return waitForEnd() && WIFSIGNALED(status_); }

private:
    static constexpr int kHangMilliseconds = 120'000;

    /// The test's own environment without its preloads, the fault library preloaded instead,
    /// and the sanitizer's runtime allowed not to come first: the fault library forwards to it.
    static std::vector<std::string> childEnvironment(const std::string& faultLibrary) {
        constexpr std::string_view preloadPrefix = "LD_PRELOAD=";
        constexpr std::string_view asanPrefix = "ASAN_OPTIONS=";
        std::vector<std::string> environment;
        std::string asanOptions = "verify_asan_link_order=0";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view entry = *variable;
            if (entry.starts_with(asanPrefix)) {
                asanOptions = std::string(entry.substr(asanPrefix.size())) + ":" + asanOptions;
            } else if (!entry.starts_with(preloadPrefix)) {
                environment.emplace_back(entry);
            }
        }
        if (!faultLibrary.empty()) environment.push_back(std::string(preloadPrefix) + faultLibrary);
        environment.push_back(std::string(asanPrefix) + asanOptions);
        return environment;
    }

    void start(const std::vector<const char*>& arguments, const std::vector<char*>& environment,
               std::optional<uid_t> user) {
        int commands[2];
        int answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0) return;
        if (::pipe2(answers, O_CLOEXEC) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // Only what may be called between fork and exec.
            if (::dup2(commands[0], STDIN_FILENO) < 0 || ::dup2(answers[1], STDOUT_FILENO) < 0) ::_exit(126);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(124);
            ::execve(arguments[0], const_cast<char* const*>(arguments.data()), environment.data());
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        if (child < 0) {
            ::close(commands[1]);
            ::close(answers[0]);
            return;
        }
        pid_ = child;
        commands_ = commands[1];
        answers_ = answers[0];
    }

    /// Appends what it wrote next; false once it ended, or after it was killed for a hang.
    bool readMore() {
        for (;;) {
            pollfd waiting{answers_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, kHangMilliseconds);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                hung_ = true;
                ::kill(pid_, SIGKILL);
            }
            if (ready <= 0) return false;
            char chunk[4096];
            const ssize_t count = ::read(answers_, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            buffered_.append(chunk, static_cast<std::size_t>(count));
            return true;
        }
    }

    bool waitForEnd() {
        if (pid_ > 0 && !waited_) waited_ = ::waitpid(pid_, &status_, 0) == pid_;
        return waited_;
    }

    bool exitedWithin(int milliseconds) {
        for (int waitedFor = 0; waitedFor < milliseconds; waitedFor += 10) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                waited_ = true;
                return true;
            }
            ::usleep(10'000);
        }
        return false;
    }

    static void closeDescriptor(int& descriptor) {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    std::string buffered_;
    bool hung_ = false;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace vantorell::testing
