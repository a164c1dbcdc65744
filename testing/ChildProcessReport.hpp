#pragma once

// Work run in a forked child of the test, which sends back one text and ends as a crash would:
// with _exit, running no destructor and closing nothing. Header-only.

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace vantorell::testing {

/// How the child ended, and the text its work returned.
struct ChildProcessReport {
    /// It exited with 0 once its text was sent.
    bool exitedNormally = false;
    /// "exited with <status>", "killed by <signal>", or why no child could be started.
    std::string how;
    std::string text;
};

inline ChildProcessReport reportOfAChild(const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) return {false, std::string("no pipe: ") + std::strerror(errno), {}};
    const pid_t child = ::fork();
    if (child == -1) {
        const int reason = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return {false, std::string("no fork: ") + std::strerror(reason), {}};
    }
    if (child == 0) {
        ::close(ends[0]);
        const std::string text = work();
        const bool sent = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    ChildProcessReport report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.text.append(buffer, got);
    ::close(ends[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {false, "not waited for", report.text};
    report.exitedNormally = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    report.how = WIFSIGNALED(status) ? std::string("killed by ") + sigabbrev_np(WTERMSIG(status))
                                     : "exited with " + std::to_string(WEXITSTATUS(status));
    return report;
}

}  // namespace vantorell::testing
