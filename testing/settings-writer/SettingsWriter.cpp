// A second process for the settings tests. It says it is ready (one byte on standard output),
// waits for the test's go (one byte on standard input), then either makes its changes of one
// settings file, each of its own keys only:
//
//   settings_writer <settings file> <name> <count> [options]
//
// Change i sets "<name>-<i>" and "<name>.last" to i and "<name>.scratch-<i>", and removes
// "<name>.scratch-<i-1>". Exits with 0 when every change was taken.
//
// Or it makes one change of one key, to a text:
//
//   settings_writer <settings file> --set <key> <value> [options]
//
// Or it reads one key, and says on standard error what it read ("read <key>: <value>", or
// "read <key>: none"):
//
//   settings_writer <settings file> --get <key> [options]
//
// Options:
//   --bound-ms <ms>                 how long a change waits for the file's lock
//   --stop-before merge|rename      at the first change that holds the lock, right before it
//                                   reads the changes kept beside the file, or right before it
//                                   renames the file it wrote: says so (one byte on standard
//                                   output) and waits for the next go (or for the pipe to close)
//   --fork-before merge|rename      at the same place, forks a child (without exec) first, then
//                                   stops as --stop-before does. The child lives on until the
//                                   next go (or until the pipe closes), even once this process
//                                   is killed; then it says so ('c') and ends
//   --lock-file <path>              the lock file that changes take instead of the usual one
//   --spare-descriptors <n>         right before the change or the read, takes every descriptor
//                                   that its limit leaves but n (the test lowers the limit)
//   --spare-after-listing <n>       the same, once the first read has listed the changes kept
//                                   beside the file, before it opens anything else
// With a --spare option, once the change or the read is made it says so (one byte) and waits
// for the next go; then it gives the descriptors back and makes the next change (it sets
// "next-change" to "made") or reads the key again.
//
// Or it holds the file's lock, as another process stopped while it writes would:
//
//   settings_writer <settings file> --hold-lock
//
// It is ready once it holds "<settings file>.lock", and lets it go at the go, or when the test's
// end of the pipe closes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

using vantorell::platform::ExclusiveFileLock;
using vantorell::platform::Settings;

namespace {

/// True when the go came; false when the pipe closed or failed first.
bool sayAndWaitForGo(char signal) {
    return ::write(STDOUT_FILENO, &signal, 1) == 1 && ::read(STDIN_FILENO, &signal, 1) == 1;
}

bool sayReadyAndWaitForGo() { return sayAndWaitForGo('r'); }

/// A child as a host's fork (to run a helper, say) leaves it while a change holds the lock: it
/// shares every descriptor that the fork handlers leave it. Only what a forked child may call.
void forkAChildThatLivesUntilTheGo() {
    if (::fork() != 0) return;
    char signal = 0;
    if (::read(STDIN_FILENO, &signal, 1) == 1) {
        signal = 'c';
        (void)::write(STDOUT_FILENO, &signal, 1);
    }
    ::_exit(0);
}

int holdLock(const std::string& settingsFile) {
    const ExclusiveFileLock lock(settingsFile + ".lock", std::chrono::minutes(1));
    if (!lock.held()) return 4;
    return sayReadyAndWaitForGo() ? 0 : 3;
}

/// Descriptors taken so that the settings meet a process without any to spare.
class DescriptorHoard {
public:
    /// Takes every descriptor but `spare`.
    void takeAllBut(int spare) {
        for (int descriptor = ::dup(STDERR_FILENO); descriptor >= 0; descriptor = ::dup(STDERR_FILENO)) {
            taken_.push_back(descriptor);
        }
        for (; spare > 0 && !taken_.empty(); --spare) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    void giveBack() {
        for (const int descriptor : taken_) ::close(descriptor);
        taken_.clear();
    }
    bool tookAny() const { return tookAny_; }
    void noteTaking() { tookAny_ = true; }

private:
    std::vector<int> taken_;
    bool tookAny_ = false;
};

DescriptorHoard& hoard() {
    static DescriptorHoard instance;
    return instance;
}

std::optional<int> spareBeforeStart;

/// Applies the options that follow the arguments of a way of changing; false for one unknown.
bool configure(Settings& settings, const std::vector<std::string>& options) {
    for (std::size_t at = 0; at < options.size(); at += 2) {
        if (at + 1 >= options.size()) return false;
        const std::string& value = options[at + 1];
        if (options[at] == "--lock-file") {
            settings.setLockFileForTesting(value);
        } else if (options[at] == "--spare-descriptors") {
            spareBeforeStart = std::stoi(value);
            hoard().noteTaking();
        } else if (options[at] == "--spare-after-listing") {
            hoard().noteTaking();
            settings.setRecordsListedForTesting([spare = std::stoi(value), taken = false]() mutable {
                if (taken) return;
                taken = true;
                hoard().takeAllBut(spare);
            });
        } else if (options[at] == "--bound-ms") {
            settings.setLockWaitBoundForTesting(std::chrono::milliseconds(std::stoi(value)));
        } else if ((options[at] == "--stop-before" || options[at] == "--fork-before") &&
                   (value == "merge" || value == "rename")) {
            auto stopOnce = [stopped = false, fork = options[at] == "--fork-before"]() mutable {
                if (stopped) return;
                stopped = true;
                if (fork) forkAChildThatLivesUntilTheGo();
                sayAndWaitForGo('s');
            };
            if (value == "merge") settings.setBeforeMergeForTesting(stopOnce);
            if (value == "rename") settings.setBeforeRenameForTesting(stopOnce);
        } else {
            return false;
        }
    }
    return true;
}

int makeChanges(Settings& settings, const std::string& name, int count) {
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

void readAndSay(const Settings& settings, const std::string& key) {
    const auto value = settings.stringValue(key);
    const std::string line = "read " + key + ": " + value.value_or("none") + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::vector<std::string> words(arguments, arguments + argumentCount);
    if (words.size() == 3 && words[2] == "--hold-lock") return holdLock(words[1]);
    if (words.size() < 4) return 2;
    const bool setOne = words[2] == "--set";
    const bool getOne = words[2] == "--get";
    if (setOne && words.size() < 5) return 2;
    Settings settings(words[1]);
    if (!configure(settings, std::vector<std::string>(words.begin() + (setOne ? 5 : 4), words.end()))) return 2;
    if (!sayReadyAndWaitForGo()) return 3;
    if (spareBeforeStart) hoard().takeAllBut(*spareBeforeStart);
    if (getOne) {
        readAndSay(settings, words[3]);
    } else if (setOne) {
        if (!settings.setObject(words[3], words[4])) return 1;
    } else {
        return makeChanges(settings, words[2], std::stoi(words[3]));
    }
    if (!hoard().tookAny()) return 0;
    // The next change or read, with descriptors to spare.
    if (!sayAndWaitForGo('s')) return 3;
    hoard().giveBack();
    settings.setRecordsListedForTesting({});
    if (getOne) {
        readAndSay(settings, words[3]);
        return 0;
    }
    return settings.setObject("next-change", "made") ? 0 : 1;
}
