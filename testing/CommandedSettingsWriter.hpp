#pragma once

// A settings_writer in its command mode (see testing/settings-writer/SettingsWriter.cpp), for the
// randomized search: one command a line, one answer a line. Started with the fault library
// preloaded when the test has it, so that a command can arm a system call's failure in it.
// Header-only.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "testing/CommandedProcess.hpp"

namespace vantorell::testing {

class CommandedSettingsWriter {
public:
    /// Starts `settings_writer <file> --commands --bound-ms <bound>` from beside the test's own
    /// program, with `preload` (a library's path; empty: none) in its LD_PRELOAD.
    CommandedSettingsWriter(const std::filesystem::path& file, int boundMilliseconds, const std::string& preload)
        : process_("settings_writer", {file.string(), "--commands", "--bound-ms", std::to_string(boundMilliseconds)},
                   preload) {}

    bool started() const { return process_.started(); }
    pid_t pid() const { return process_.pid(); }

    /// Sends the command and reads its answer ("" when the process ended).
    std::string ask(const std::string& command) {
        send(command);
        return nextLine();
    }
    void send(const std::string& command) { process_.send(command); }
    /// The next line it wrote, "" once it ended.
    std::string nextLine() { return process_.nextLine().value_or(""); }
    /// Its exit status once its input is closed (-1 when it did not exit).
    int closeAndWait() { return process_.closeAndWait(); }

private:
    CommandedProcess process_;
};

}  // namespace vantorell::testing
