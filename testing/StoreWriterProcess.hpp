#pragma once

// A store_writer process in its command mode (testing/store-writer/StoreWriter.cpp): one command
// a line in, one answer a line out, optionally with the system call fault library preloaded so
// that a command can arm a failure or a kill in it. Header-only.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/CommandedProcess.hpp"

namespace vantorell::testing {

/// One answer: its result ("ok", "failed", "unconfirmed", "waiting", "held", "paused"), its detail (the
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
    StoreWriterProcess(const std::filesystem::path& directory, const std::string& faultLibrary)
        : process_("store_writer", {directory.string(), "commands"}, faultLibrary) {}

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
