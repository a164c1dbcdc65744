#pragma once

// The settings tests' second process: settings_writer, started with its arguments and waiting
// for its go (its exit status is 0 when every change was taken). Header-only.

#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "testing/HelperProcess.hpp"

namespace vantorell::testing {

using SettingsWriterStart = HelperProcessStart;

class SettingsWriterProcess : public HelperProcess {
public:
    explicit SettingsWriterProcess(const std::vector<std::string>& arguments, const Start& start = {})
        : HelperProcess("settings_writer", arguments, start) {}

    /// False when no child forked by --fork-before said it ended (at the go after its parent's end).
    bool waitUntilForkedChildEnds() { return nextSignal() == 'c'; }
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
