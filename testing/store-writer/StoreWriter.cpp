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
//
// Or it takes one command a line on standard input and answers each with one line, for a test
// that drives several processes through a sequence of its own (testing/StoreWriterProcess.hpp):
//
//   store_writer <data directory> commands
//
// The commands, and the answer's second field:
//   open                      opens the store                                   -
//   add <id> <quantity>       adds the product's cart line, reads it back        the lines read back
//   change <id> <quantity>    sets the line's quantity, reads it back            the lines read back
//   remove <id>               removes the line, reads it back                    the lines read back
//   config <value>            stores configuration rows with this value          -
//   categories <value>        stores a category menu named after the value      -
//   sync                      saves the context                                  -
//   read                      reads every cart line                              the lines
//   contents                  reads every cart line, the configuration rows      "<lines> config=<c>
//                             and the category menu                               categories=<m>"
//                             (<c>, <m>: "-" for none, the one value every row holds, "torn:..."
//                             for rows that no one change stored)
//   hold                      opens a write and answers "held"; the write stays open until the
//                             command "release" (its answer is the hold's end)
//   gate <fifo> <command>     answers "waiting", waits until the fifo's last writer closes it,
//                             then runs the command: processes released together at one moment
//   pause <step> [<nth>]      holds this process's next setting aside of the store at a step
//                             (the nth time it reaches the step, the first by default):
//                             "judged" (the store found damaged, under the store's lock, nothing
//                             moved yet) or "renamed" (the store moved, its journal files not yet);
//                             or "opened": its next opening without the store's lock has opened
//                             the file and not yet read it; "identified": that opening has found
//                             that the path names the file it opened, and not yet read it;
//                             "checked": that opening has read the file and found it sound, and
//                             not yet looked at the path again;
//                             "deleting-journal": SQLite is about to delete a rollback journal
//                             ("-journal") by its name; "closing": a connection that closes is
//                             about to let go of the shared-memory index (after its checkpoint,
//                             before the journal files are removed, where they are);
//                             "log-opened": SQLite has opened a write-ahead log by its name and
//                             not yet the shared-memory index; "moved": the store and its journal
//                             files moved aside, the new store not yet made; "lock-tried": a
//                             store opened from now on closes, has tried the store's lock and
//                             not yet closed its connection (the command "home" closes it);
//                             "locked": an opening has taken the store's lock and not yet
//                             opened the store under it; "naming": a setting aside has chosen
//                             the name to move the store to and not yet renamed it.
//                             Answers "ok" at once; the command that reaches the step then answers
//                             "paused\t<step>" first, waits for the line "resume" (or the end of
//                             input), and gives its own answer after it. A test may kill the
//                             process while it is paused.
//   tell lock-waits           from now on, a command that begins to wait for the store's lock
//                             answers "lock-wait" first (once), and gives its own answer after it
//   fail <call> <nth> <times> <errno>   fails calls N..N+times-1 of a kind in this thread
//   kill <call> <nth>         kills this process with SIGKILL at the Nth call of a kind
//   disarm                    stops every failure and kill armed
//   home <data directory>     closes the store and takes the directory as its own, as a process
//                             started there (nothing armed by "pause" or "tell" carries over;
//                             the store opens at the next command that needs it); "failed"
//                             when the close logged an Error
//   exit                      closes the store and exits with 0
// An answer is "<result>\t<detail>" and then "\t<level>:<line>" for each line logged at Warning or
// Error during the command; then "\tF:fsync failed" when a failure of fsync armed by "fail" was
// made during the command, "\tF:open refused" when a failure of open armed with an error that
// lasts (EACCES, EROFS, EPERM: the store goes on without its lock when its lock file meets one)
// was, and last "\tT:<start>-<end>", when the command started and ended on
// the machine's monotonic clock (ns), so that a test can tell the order in which processes ran. The result is "ok", "failed" (an Error was logged, or the change
// reports that it was not made; a read that found no store) or "unconfirmed"
// (no Error, but the line could not be read back as the change made it). Lines read back are
// "<id>:<quantity>" joined by ",", "-" for none, "?" when they could not be read. The
// commands' own reading and writing of the pipes bypass the C library, so that a failure armed
// for the store's calls never meets them.

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/StoreChange.hpp"
#include "testing/SystemCallFaults.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Store/SqliteFailureWatch.hpp"
#include "vantorell/Platform/SystemFailure.hpp"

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

// --- Command mode -------------------------------------------------------------------------------

using vantorell::testing::SystemCall;
using vantorell::testing::SystemCallFaults;

std::mutex loggedMutex;
std::vector<std::string> logged;  // the lines logged at Warning or Error since the last answer

/// The failure that "fail" armed, so that an answer can say when it was made.
struct ArmedFailure {
    SystemCall call = SystemCall::Count;
    int first = 0;  // the calls first..last of the kind fail
    int last = 0;
    int error = 0;
};
ArmedFailure armed;
std::atomic<bool> toldLockWait = false;  // this command has said it waits for the store's lock
int callsAtCommandStart = 0;           // the armed kind's calls counted when the command started
std::uint64_t commandStart = 0;        // monotonic ns

std::uint64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

/// Marks the start of a command (and of the part of a command after a pause).
void commandStarts() {
    commandStart = monotonicNow();
    toldLockWait = false;
    callsAtCommandStart = armed.call == SystemCall::Count ? 0 : SystemCallFaults::calls(armed.call);
}

/// True when one of the calls of the kind failing as armed was made since the command started.
bool armedFailureMadeDuringCommand(SystemCall call) {
    if (armed.call != call) return false;
    const int now = SystemCallFaults::calls(armed.call);
    return now >= armed.first && callsAtCommandStart < armed.last;
}

/// Reads a line from the descriptor through the kernel directly; false at the end of input.
bool readLine(int descriptor, std::string& line) {
    line.clear();
    for (;;) {
        char character = 0;
        const long got = ::syscall(SYS_read, descriptor, &character, 1);
        if (got == 1) {
            if (character == '\n') return true;
            line += character;
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
}

void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const long wrote = ::syscall(SYS_write, STDOUT_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0 && errno != EINTR) std::_Exit(4);
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
}

/// One answer line: the result, the detail and the lines logged meanwhile.
void answer(const std::string& result, const std::string& detail) {
    std::string line = result + "\t" + (detail.empty() ? "-" : detail);
    {
        std::lock_guard lock(loggedMutex);
        for (auto text : logged) {
            std::replace(text.begin(), text.end(), '\t', ' ');
            std::replace(text.begin(), text.end(), '\n', ' ');
            line += "\t" + text;
        }
        logged.clear();
    }
    if (armedFailureMadeDuringCommand(SystemCall::Fsync)) line += "\tF:fsync failed";
    using vantorell::platform::SystemFailure;
    if (armedFailureMadeDuringCommand(SystemCall::Open) && SystemFailure::kindOf(armed.error) == SystemFailure::Kind::Lasting) {
        line += "\tF:open refused";
    }
    line += "\tT:" + std::to_string(commandStart) + "-" + std::to_string(monotonicNow());
    writeAll(line + "\n");
}

bool errorLoggedSinceAnswer() {
    std::lock_guard lock(loggedMutex);
    return std::any_of(logged.begin(), logged.end(), [](const std::string& line) { return line.rfind("E:", 0) == 0; });
}

/// Cart lines as "<id>:<quantity>,..."; "-" when there are none.
std::string linesText(const std::vector<vantorell::CartTable>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += (text.empty() ? "" : ",") + line.productId.value_or("") + ":" + std::to_string(line.quantity);
    }
    return text.empty() ? "-" : text;
}

/// The cart lines matching the predicate text; nullopt when the store failed or could not be
/// opened (the generic fetch tells that apart from no lines).
std::optional<std::vector<vantorell::CartTable>> cartLines(vantorell::CoreDataAccessLayer& layer,
                                                           const std::string& predicate) {
    const auto rows = layer.getListOfObjectsForEntityForName(vantorell::CartTable::entityName, predicate);
    if (!rows) return std::nullopt;
    std::vector<vantorell::CartTable> lines;
    for (const auto& row : *rows) {
        if (auto line = vantorell::CartTable::fromRow(row)) lines.push_back(std::move(*line));
    }
    return lines;
}

/// Answers a change of the product's line: failed when it logged an Error; ok when the line read
/// back is as `made` expects; unconfirmed otherwise.
template <class Made>
void answerChange(vantorell::CoreDataAccessLayer& layer, const std::string& id, Made made) {
    const bool failed = errorLoggedSinceAnswer();
    const auto lines = cartLines(layer, "productId == '" + id + "'");
    const bool confirmed = lines && made(*lines);
    answer(failed ? "failed" : confirmed ? "ok" : "unconfirmed", lines ? linesText(*lines) : "?");
}

/// The one value that every row's text holds, "-" for no rows, "torn:<texts>" when they differ or
/// are not the rows one change stores; nullopt when the rows could not be read.
template <class Entity, class Value>
std::optional<std::string> storedValue(vantorell::CoreDataAccessLayer& layer, std::size_t rowsOfAChange, Value value) {
    const auto rows = layer.getListOfObjectsForEntityForName(Entity::entityName, "");
    if (!rows) return std::nullopt;
    if (rows->empty()) return "-";
    std::vector<std::string> values;
    for (const auto& row : *rows) {
        const auto entity = Entity::fromRow(row);
        values.push_back(entity ? value(*entity, values.size()) : "?");
    }
    const bool one = values.size() == rowsOfAChange &&
                     std::all_of(values.begin(), values.end(), [&](const auto& each) { return each == values.front(); });
    if (one) return values.front();
    std::string torn = "torn:";
    for (const auto& each : values) torn += each + "/";
    return torn;
}

/// The value of storeConfiguration's rows: each row "p<n>" in order with that value.
std::optional<std::string> configurationValue(vantorell::CoreDataAccessLayer& layer) {
    return storedValue<vantorell::Configuration>(
        layer, vantorell::testing::kConfigurationRows, [](const vantorell::Configuration& row, std::size_t index) {
            const bool named = row.propertyName == "p" + std::to_string(index);
            return (named ? "" : "misnamed-") + row.propertyValue.value_or("(none)");
        });
}

/// The name of menuNamed's entries: each "<name>" with the id "<name>-<n>" in order.
std::optional<std::string> categoriesValue(vantorell::CoreDataAccessLayer& layer) {
    return storedValue<vantorell::CategoryMenu>(layer, 2, [](const vantorell::CategoryMenu& row, std::size_t index) {
        const auto name = row.level1.value_or("(none)");
        const bool named = row.level1_Id == name + "-" + std::to_string(index);
        return (named ? "" : "misnamed-") + name;
    });
}

std::optional<SystemCall> callNamed(const std::string& name) {
    for (int index = 0; index < static_cast<int>(SystemCall::Count); ++index) {
        const auto call = static_cast<SystemCall>(index);
        if (name == vantorell::testing::nameOf(call)) return call;
    }
    return std::nullopt;
}

std::vector<vantorell::Ref<vantorell::CategoryBO>> menuNamed(const std::string& value) {
    std::vector<vantorell::Ref<vantorell::CategoryBO>> menu;
    for (int index = 0; index < 2; ++index) {
        auto record = std::make_shared<vantorell::CategoryBO>();
        record->level1 = value;
        record->level1_Id = value + "-" + std::to_string(index);
        menu.push_back(record);
    }
    return menu;
}

/// Holds a write open: answers "held", waits for "release", then ends the write.
void holdWrite(vantorell::CoreDataAccessLayer& layer) {
    const auto store = layer.managedObjectContext();
    if (!store) return answer("failed", "no store");
    bool released = false;
    try {
        store->transaction([&] {
            answer("held", "");
            std::string line;
            while (readLine(STDIN_FILENO, line) && line != "release") {
            }
            released = true;
        });
        answer(released ? "ok" : "failed", "released");
    } catch (const std::exception& error) {
        answer("failed", error.what());
    }
}

/// Waits until the fifo's writers have all closed it: opened for reads, it reads to its end.
bool waitAtGate(const std::string& fifo) {
    const long descriptor = ::syscall(SYS_openat, AT_FDCWD, fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    answer("waiting", "");
    char buffer[16];
    while (::syscall(SYS_read, descriptor, buffer, sizeof buffer) > 0 || errno == EINTR) {
        errno = 0;
    }
    ::syscall(SYS_close, descriptor);
    return true;
}

/// Arms a pause at the step (once, the nth time it is reached): answers "paused", then waits for
/// "resume" while the setting aside holds the store's lock.
bool armPause(vantorell::CoreDataAccessLayer& layer, const std::string& step, int nth) {
    auto pause = [step, reached = std::make_shared<int>(0), nth] {
        if (++*reached != nth) return;
        answer("paused", step);
        std::string line;
        while (readLine(STDIN_FILENO, line) && line != "resume") {
        }
    };
    if (step == "judged") {
        layer.setBeforeSetAsideForTesting(pause);
    } else if (step == "renamed") {
        layer.setBetweenSetAsideRenamesForTesting(pause);
    } else if (step == "opened") {
        layer.setAfterStoreFileOpenedForTesting(pause);
    } else if (step == "identified") {
        layer.setAfterStoreFileIdentifiedForTesting(pause);
    } else if (step == "checked") {
        layer.setAfterStoreFileCheckedForTesting(pause);
    } else if (step == "deleting-journal") {
        vantorell::platform::SqliteFailureWatch::setBeforeDeleteForTesting([pause](const std::string& name) {
            if (name.ends_with("-journal")) pause();
        });
    } else if (step == "closing") {
        vantorell::platform::SqliteFailureWatch::setBeforeIndexUnmappedForTesting(pause);
    } else if (step == "log-opened") {
        vantorell::platform::SqliteFailureWatch::setAfterLogOpenedForTesting([pause](const std::string&) { pause(); });
    } else if (step == "moved") {
        layer.setAfterSetAsideForTesting(pause);
    } else if (step == "lock-tried") {
        layer.setBeforeStoreClosedForTesting(pause);
    } else if (step == "locked") {
        layer.setAfterStoreLockTakenForTesting(pause);
    } else if (step == "naming") {
        layer.setBeforeSetAsideRenameForTesting(pause);
    } else {
        return false;
    }
    return true;
}

void runCommand(vantorell::CoreDataAccessLayer& layer, const std::vector<std::string>& words);

void runGated(vantorell::CoreDataAccessLayer& layer, const std::vector<std::string>& words) {
    if (words.size() < 3 || !waitAtGate(words[1])) return answer("failed", "no gate");
    commandStarts();
    runCommand(layer, std::vector<std::string>(words.begin() + 2, words.end()));
}

void runCommand(vantorell::CoreDataAccessLayer& layer, const std::vector<std::string>& words) {
    const std::string command = words.empty() ? "" : words[0];
    const auto number = [&](std::size_t index) { return index < words.size() ? std::atoi(words[index].c_str()) : 0; };
    const std::string id = words.size() > 1 ? words[1] : "";
    if (command == "open") {
        const bool opened = layer.managedObjectContext() != nullptr;
        return answer(opened && !errorLoggedSinceAnswer() ? "ok" : "failed", "");
    }
    if (command == "add" || command == "change") {
        const int quantity = number(2);
        if (command == "add") {
            vantorell::ProductListBO product;
            product.productid = id;
            product.parentId = id;
            product.cartCount = quantity;
            layer.insertProductIntoCartTable(product);
        } else {
            layer.incrementCartCountOfItemsWith(id, "0", quantity);
        }
        return answerChange(layer, id, [&](const auto& lines) {
            return lines.size() == 1 && lines.front().quantity == quantity;
        });
    }
    if (command == "remove") {
        vantorell::CartItemBO item;
        item.ProductId = id;
        item.parentId = id;
        layer.removeCartItem(item);
        return answerChange(layer, id, [](const auto& lines) { return lines.empty(); });
    }
    if (command == "config" || command == "categories") {
        const bool stored = command == "config" ? vantorell::testing::storeConfiguration(layer, id)
                                                : layer.saveAllCategoryObject(menuNamed(id));
        return answer(stored && !errorLoggedSinceAnswer() ? "ok" : "failed", "");
    }
    if (command == "sync") {
        layer.saveContext();
        return answer(errorLoggedSinceAnswer() ? "failed" : "ok", "");
    }
    if (command == "read") {
        const auto lines = cartLines(layer, "");
        return answer(lines && !errorLoggedSinceAnswer() ? "ok" : "failed", lines ? linesText(*lines) : "?");
    }
    if (command == "contents") {
        const auto lines = cartLines(layer, "");
        const auto configuration = configurationValue(layer);
        const auto categories = categoriesValue(layer);
        const bool read = lines && configuration && categories && !errorLoggedSinceAnswer();
        return answer(read ? "ok" : "failed", (lines ? linesText(*lines) : "?") + " config=" +
                                                  configuration.value_or("?") + " categories=" + categories.value_or("?"));
    }
    if (command == "hold") return holdWrite(layer);
    if (command == "gate") return runGated(layer, words);
    if (command == "tell" && id == "lock-waits") {
        layer.setLockWaitForTesting([] {
            if (!toldLockWait.exchange(true)) answer("lock-wait", "");
        });
        return answer("ok", "");
    }
    if (command == "pause") {
        return answer(armPause(layer, id, words.size() > 2 ? number(2) : 1) ? "ok" : "failed", id.empty() ? "no step" : "");
    }
    if (command == "fail" || command == "kill") {
        const auto call = callNamed(id);
        if (!call) return answer("failed", "no call " + id);
        if (command == "fail") {
            SystemCallFaults::failFrom(*call, number(2), number(3), number(4));
            armed = {*call, number(2), number(2) + number(3) - 1, number(4)};
            callsAtCommandStart = 0;
        } else {
            SystemCallFaults::killAtNth(*call, number(2));
        }
        return answer("ok", "");
    }
    if (command == "disarm") {
        SystemCallFaults::disarm();
        armed = {};
        SystemCallFaults::killAtNth(SystemCall::Count, 0);
        return answer("ok", "");
    }
    answer("failed", "unknown command " + command);
}

int runCommands(const std::string& directory) {
    vantorell::platform::Log::setSink([](vantorell::platform::LogLevel level, const std::string& line) {
        if (level < vantorell::platform::LogLevel::Warning) return;
        std::lock_guard lock(loggedMutex);
        logged.push_back((level == vantorell::platform::LogLevel::Error ? "E:" : "W:") + line);
    });
    {
        auto layer = std::make_unique<vantorell::CoreDataAccessLayer>();
        layer->setApplicationDocumentsDirectory(directory);
        std::string line;
        while (readLine(STDIN_FILENO, line) && line != "exit") {
            std::istringstream stream(line);
            std::vector<std::string> words;
            for (std::string word; stream >> word;) words.push_back(word);
            commandStarts();
            if (words.size() == 2 && words[0] == "home") {
                layer.reset();
                layer = std::make_unique<vantorell::CoreDataAccessLayer>();
                layer->setApplicationDocumentsDirectory(words[1]);
                answer(errorLoggedSinceAnswer() ? "failed" : "ok", "");
                continue;
            }
            runCommand(*layer, words);
        }
        // The store closes with failures stopped, as a process that exits normally closes it.
        commandStarts();
        SystemCallFaults::disarm();
        SystemCallFaults::killAtNth(SystemCall::Count, 0);
    }
    answer("ok", "exit");
    return 0;
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::vector<std::string> words(arguments, arguments + argumentCount);
    if (words.size() == 3 && words[2] == "commands") return runCommands(words[1]);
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
