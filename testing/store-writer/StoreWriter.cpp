// A second process for the device store tests. It says it is ready (one byte on standard output),
// waits for the test's go (one byte on standard input), then makes one change of the store in the
// data directory, as testing/StoreChange.hpp describes:
//
//   store_writer <data directory> cart <product id>
//   store_writer <data directory> configuration <value>
//
// Or it adds a cart line for each product id, says it is ready, and keeps the store open (the
// lines still in its write-ahead log) until the go, or until the test's end of the pipe closes:
//
//   store_writer <data directory> hold <product id>...
//
// Exits with 0 when the change was made and nothing was logged at Error, 1 when not, 2 for wrong
// arguments, 3 when the go did not come.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/StoreChange.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace {

/// True when the go came; false when the pipe closed or failed first. The wait spins rather than
/// sleeps in read, so that this process starts within microseconds of the other one that the
/// test lets go at the same moment, not a scheduler's wake-up later: the two openings meet as
/// often as they can.
bool waitForGo() {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    for (;;) {
        char signal = 0;
        const ssize_t got = ::read(STDIN_FILENO, &signal, 1);
        if (got == 1) return true;
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
}

std::atomic<bool> errorLogged = false;

/// Adds the lines, says it is ready and keeps the store open until the go or the pipe's end.
int holdLines(vantorell::CoreDataAccessLayer& layer, const std::vector<std::string>& productIds) {
    for (const auto& id : productIds) {
        if (!vantorell::testing::addCartLine(layer, id)) return 1;
    }
    char signal = 'r';
    if (::write(STDOUT_FILENO, &signal, 1) != 1) return 3;
    [[maybe_unused]] const ssize_t ended = ::read(STDIN_FILENO, &signal, 1);
    return errorLogged ? 1 : 0;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::vector<std::string> words(arguments, arguments + argumentCount);
    const bool hold = words.size() >= 4 && words[2] == "hold";
    if (words.size() != 4 && !hold) return 2;
    vantorell::platform::Log::setSink([](vantorell::platform::LogLevel level, const std::string& line) {
        if (level == vantorell::platform::LogLevel::Error) {
            errorLogged = true;
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    });
    vantorell::CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(words[1]);
    if (hold) return holdLines(layer, std::vector<std::string>(words.begin() + 3, words.end()));
    const char signal = 'r';
    if (::write(STDOUT_FILENO, &signal, 1) != 1 || !waitForGo()) return 3;
    const bool made = vantorell::testing::makeStoreChange(layer, words[2], words[3]);
    return made && !errorLogged ? 0 : 1;
}
