#pragma once

// A store_writer process in its command mode (testing/store-writer/StoreWriter.cpp): one command
// a line in, one answer a line out, optionally with the system call fault library preloaded so
// that a command can arm a failure or a kill in it. Header-only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantorell::testing {

/// One answer: its result ("ok", "failed", "unconfirmed", "waiting", "held"), its detail (the
/// lines read back, "-" for none) and the lines logged at Warning ("W:...") or Error ("E:...").
struct StoreWriterAnswer {
    std::string result;
    std::string detail;
    std::vector<std::string> logged;

    static StoreWriterAnswer parse(const std::string& line) {
        StoreWriterAnswer answer;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream stream(line);
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        if (!fields.empty()) answer.result = fields[0];
        if (fields.size() > 1) answer.detail = fields[1];
        for (std::size_t index = 2; index < fields.size(); ++index) answer.logged.push_back(fields[index]);
        return answer;
    }
};

class StoreWriterProcess {
public:
    /// Starts store_writer (from beside the test's own program) on the data directory, with the
    /// fault library preloaded when one is given.
    StoreWriterProcess(const std::filesystem::path& directory, const std::string& faultLibrary) {
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "store_writer";
        const std::string directoryText = directory.string();
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("LD_PRELOAD=", 0) == 0 || text.rfind("ASAN_OPTIONS=", 0) == 0) continue;
            environment.push_back(text);
        }
        if (!faultLibrary.empty()) environment.push_back("LD_PRELOAD=" + faultLibrary);
        // The sanitizer's runtime wants to come first; the fault library forwards to it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0");
        std::vector<char*> environmentTexts;
        for (auto& text : environment) environmentTexts.push_back(text.data());
        environmentTexts.push_back(nullptr);
        const char* const arguments[] = {program.c_str(), directoryText.c_str(), "commands", nullptr};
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
            if (::dup2(commands[0], STDIN_FILENO) < 0 || ::dup2(answers[1], STDOUT_FILENO) < 0) ::_exit(126);
            ::execve(arguments[0], const_cast<char* const*>(arguments), environmentTexts.data());
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
    }
    ~StoreWriterProcess() {
        if (commands_ >= 0) ::close(commands_);
        if (answers_ >= 0) ::close(answers_);
        if (pid_ > 0 && !waited_) {
            // Its input closed, it exits; one that hangs is not waited for in vain.
            if (!exitedWithin(60'000)) ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StoreWriterProcess(const StoreWriterProcess&) = delete;
    StoreWriterProcess& operator=(const StoreWriterProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// Sends one command; false when the process is gone (the test ignores SIGPIPE).
    bool send(const std::string& command) {
        if (commands_ < 0) return false;
        const std::string line = command + "\n";
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t wrote = ::write(commands_, line.data() + done, line.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return false;
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }

    /// The next answer; nullopt once the process has ended (or gave no answer for two minutes,
    /// which no operation of a working store takes: it is then killed).
    std::optional<StoreWriterAnswer> receive() {
        for (;;) {
            const auto end = buffered_.find('\n');
            if (end != std::string::npos) {
                auto answer = StoreWriterAnswer::parse(buffered_.substr(0, end));
                buffered_.erase(0, end + 1);
                return answer;
            }
            if (answers_ < 0) return std::nullopt;
            pollfd waiting{answers_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, 120'000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                hung_ = true;
                ::kill(pid_, SIGKILL);
            }
            char buffer[4096];
            const ssize_t got = ready > 0 ? ::read(answers_, buffer, sizeof buffer) : 0;
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(answers_);
                answers_ = -1;
                return std::nullopt;
            }
            buffered_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    /// True when the process gave no answer for two minutes and was killed for it.
    bool hung() const { return hung_; }

    /// Waits for the process's end: true when a signal ended it.
    bool endedBySignal() {
        if (!waited_) {
            waited_ = ::waitpid(pid_, &status_, 0) == pid_;
        }
        return waited_ && WIFSIGNALED(status_);
    }

private:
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

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    std::string buffered_;
    bool hung_ = false;
    bool waited_ = false;
    int status_ = 0;
};

}  // namespace vantorell::testing
