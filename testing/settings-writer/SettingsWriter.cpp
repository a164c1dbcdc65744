// A second process for the settings tests. It says it is ready (one byte on standard output),
// waits for the test's go (one byte on standard input), then either makes its changes of one
// settings file, each of its own keys only:
//
//   settings_writer <settings file> <name> <count>
//
// Change i sets "<name>-<i>" and "<name>.last" to i and "<name>.scratch-<i>", and removes
// "<name>.scratch-<i-1>". Exits with 0 when every change was taken.
//
// Or it holds the file's lock, as another process stopped while it writes would:
//
//   settings_writer <settings file> --hold-lock
//
// It is ready once it holds "<settings file>.lock", and lets it go at the go, or when the test's
// end of the pipe closes.

#include <chrono>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "vantorell/Platform/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Settings.hpp"

using vantorell::platform::ExclusiveFileLock;
using vantorell::platform::Settings;

namespace {

/// True when the go came; false when the pipe closed or failed first.
bool sayReadyAndWaitForGo() {
    char signal = 'r';
    return ::write(STDOUT_FILENO, &signal, 1) == 1 && ::read(STDIN_FILENO, &signal, 1) == 1;
}

int holdLock(const std::string& settingsFile) {
    const ExclusiveFileLock lock(settingsFile + ".lock", std::chrono::minutes(1));
    if (!lock.held()) return 4;
    return sayReadyAndWaitForGo() ? 0 : 3;
}

int makeChanges(const std::string& settingsFile, const std::string& name, int count) {
    Settings settings(settingsFile);
    if (!sayReadyAndWaitForGo()) return 3;
    bool allTaken = true;
    for (int change = 0; change < count; ++change) {
        const std::string number = std::to_string(change);
        allTaken = settings.apply(Settings::Change()
                                      .set(name + "-" + number, std::int64_t(change))
                                      .set(name + ".last", std::int64_t(change))
                                      .set(name + ".scratch-" + number, true)
                                      .remove(name + ".scratch-" + std::to_string(change - 1))) &&
                   allTaken;
    }
    return allTaken ? 0 : 1;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    if (argumentCount == 3 && std::string(arguments[2]) == "--hold-lock") return holdLock(arguments[1]);
    if (argumentCount != 4) return 2;
    return makeChanges(arguments[1], arguments[2], std::stoi(arguments[3]));
}
