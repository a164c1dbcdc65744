// A second process for the settings tests. It says it is ready (one byte on standard output),
// waits for the test's go (one byte on standard input), then makes its changes of one settings
// file, each of its own keys only:
//
//   settings_writer <settings file> <name> <count>
//
// Change i sets "<name>-<i>" and "<name>.last" to i and "<name>.scratch-<i>", and removes
// "<name>.scratch-<i-1>". Exits with 0 when every change was taken.

#include <cstdint>
#include <string>
#include <unistd.h>

#include "vantorell/Platform/Settings.hpp"

using vantorell::platform::Settings;

int main(int argumentCount, char** arguments) {
    if (argumentCount != 4) return 2;
    Settings settings(arguments[1]);
    const std::string name = arguments[2];
    const int count = std::stoi(arguments[3]);

    char signal = 'r';
    if (::write(STDOUT_FILENO, &signal, 1) != 1 || ::read(STDIN_FILENO, &signal, 1) != 1) return 3;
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
