#pragma once

// A store_writer process in its command mode (testing/store-writer/StoreWriter.cpp): one command
// a line in, one answer a line out, optionally with the system call fault library preloaded so
// that a command can arm a failure or a kill in it. Header-only.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/CommandedProcess.hpp"

namespace vantorell::testing {

/// One answer: its result ("ok", "failed", "unconfirmed", "waiting", "held", "paused"), its detail
/// (the lines read back, "-" for none), the lines logged at Warning ("W:...") or Error ("E:..."),
/// whether an armed failure of fsync was made during it, and when it ran.
struct StoreWriterAnswer {
    std::string result;
    std::string detail;
    std::vector<std::string> logged;
    bool syncFailed = false;       // the failure of fsync armed in it was made during the command
    bool openRefused = false;      // so was a failure of open armed in it with an error that lasts
    std::uint64_t startedAt = 0;   // when the command started and ended in the process (monotonic ns)
    std::uint64_t endedAt = 0;

    static StoreWriterAnswer parse(const std::string& line) {
        StoreWriterAnswer answer;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream stream(line);
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        if (!fields.empty()) answer.result = fields[0];
        if (fields.size() > 1) answer.detail = fields[1];
        for (std::size_t index = 2; index < fields.size(); ++index) {
            const auto& entry = fields[index];
            if (entry.rfind("T:", 0) == 0) {
                const auto dash = entry.find('-');
                answer.startedAt = std::strtoull(entry.c_str() + 2, nullptr, 10);
                if (dash != std::string::npos) answer.endedAt = std::strtoull(entry.c_str() + dash + 1, nullptr, 10);
            } else if (entry == "F:fsync failed") {
                answer.syncFailed = true;
            } else if (entry == "F:open refused") {
                answer.openRefused = true;
            } else {
                answer.logged.push_back(entry);
            }
        }
        return answer;
    }
};

class StoreWriterProcess {
public:
    /// Starts store_writer (from beside the test's own program) on the data directory, with the
    /// fault library preloaded when one is given, as `user` when one is given (the test must
    /// then run as root).
    StoreWriterProcess(const std::filesystem::path& directory, const std::string& faultLibrary,
                       std::optional<uid_t> user = std::nullopt)
        : process_("store_writer", {directory.string(), "commands"}, faultLibrary, user) {}

    pid_t pid() const { return process_.pid(); }

    /// Sends one command; false when the process is gone (the test ignores SIGPIPE).
    bool send(const std::string& command) { return process_.send(command); }

    /// The next answer; nullopt once the process has ended (or gave no answer for two minutes,
    /// which no operation of a working store takes: it is then killed).
    std::optional<StoreWriterAnswer> receive() {
        const auto line = process_.nextLine();
        if (!line) return std::nullopt;
        return StoreWriterAnswer::parse(*line);
    }

    /// True when the process gave no answer for two minutes and was killed for it.
    bool hung() const { return process_.hung(); }

    /// Waits for the process's end: true when a signal ended it.
    bool endedBySignal() { return process_.endedBySignal(); }

private:
    CommandedProcess process_;
};

}  // namespace vantorell::testing
