#pragma once

// A settings_writer in its command mode (see testing/settings-writer/SettingsWriter.cpp), for the
// randomized search: one command a line, one answer a line. Started with the fault library
// preloaded when the test has it, so that a command can arm a system call's failure in it.
// Header-only.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>


#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorell::testing {

class CommandedSettingsWriter {
public:
    /// Starts `settings_writer <file> --commands --bound-ms <bound>` from beside the test's own
    /// program, with `preload` (a library's path; empty: none) in its LD_PRELOAD.
    CommandedSettingsWriter(const std::filesystem::path& file, int boundMilliseconds, const std::string& preload) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "settings_writer";
        const std::string fileText = file.string();
        const std::string bound = std::to_string(boundMilliseconds);
        // Its environment, made before the fork: the test's own, with the library preloaded and,
        // under AddressSanitizer, its runtime allowed not to come first.
        std::vector<std::string> environment;
        std::string asanOptions = "verify_asan_link_order=0";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (entry.rfind("LD_PRELOAD=", 0) == 0) continue;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
                asanOptions = entry.substr(13) + ":" + asanOptions;
                continue;
            }
            environment.push_back(entry);
        }
        if (!preload.empty()) {
            environment.push_back("LD_PRELOAD=" + preload);
            environment.push_back("ASAN_OPTIONS=" + asanOptions);
        }
        std::vector<char*> environmentTexts;
        for (auto& entry : environment) environmentTexts.push_back(entry.data());
        environmentTexts.push_back(nullptr);
        const char* const argumentTexts[] = {program.c_str(), fileText.c_str(), "--commands", "--bound-ms",
                                             bound.c_str(), nullptr};
        int commands[2];
        int answers[2];
        if (::pipe2(commands, O_CLOEXEC) != 0) return;
        if (::pipe2(answers, O_CLOEXEC) != 0) {
            ::close(commands[0]);
            ::close(commands[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only what may be called between fork and exec.
            if (::dup2(commands[0], STDIN_FILENO) < 0 || ::dup2(answers[1], STDOUT_FILENO) < 0) ::_exit(126);
            ::execve(argumentTexts[0], const_cast<char* const*>(argumentTexts), environmentTexts.data());
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
    }
    ~CommandedSettingsWriter() {
        if (commands_ >= 0) ::close(commands_);
        if (answers_ >= 0) ::close(answers_);
        if (pid_ > 0 && !waited_) {
            // One that still waits at a hook ends once its input closes; one that does not is killed.
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    CommandedSettingsWriter(const CommandedSettingsWriter&) = delete;
    CommandedSettingsWriter& operator=(const CommandedSettingsWriter&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// Sends the command and reads its answer ("" when the process ended).
    std::string ask(const std::string& command) {
        send(command);
        return nextLine();
    }
    void send(const std::string& command) {
        const std::string line = command + "\n";
        for (std::size_t at = 0; at < line.size();) {
            const ssize_t count = ::write(commands_, line.data() + at, line.size() - at);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return;
            at += static_cast<std::size_t>(count);
        }
    }
    /// The next line it wrote, "" once it ended.
    std::string nextLine() {
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t count = ::read(answers_, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return "";
            buffered_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    /// Its exit status once its input is closed (-1 when it did not exit).
    int closeAndWait() {
        if (commands_ >= 0) ::close(commands_);
        commands_ = -1;
        int status = 0;
        waited_ = ::waitpid(pid_, &status, 0) == pid_;
        return waited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    bool waited_ = false;
    std::string buffered_;
};

}  // namespace vantorell::testing
