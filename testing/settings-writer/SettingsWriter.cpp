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
//
// Or it takes commands, one a line on standard input, and answers each with one line on standard
// output (for the randomized search, which drives two or three of them with the fault library
// preloaded):
//
//   settings_writer <settings file> --commands [--bound-ms <ms>]
//
// Commands (keys and values are words without blanks, tabs or "="; "-" stands for no value):
//   set <key> <value>                 setObject
//   remove <key>                      removeObject
//   apply <key>=<value>|<key>=- ...   one change of several keys (=- removes the key)
//   login <token> <user id> <user name> <flag> <password>
//                                     a login's session as one change (AccessToken, UserId,
//                                     Username, isAlreadyLogin), the password kept in memory
//                                     beside it, forgotten when the change is dropped
//   logout <flag> <token> <user id>   the session ended as one change
//   load <key> ...                    reads the keys, and the password
//   fresh <key> ...                   forgets what is in memory first, as a process started anew
//   fork exit|exec                    a child that only exits, or execs /bin/true; waited for
//   fault <kind> <nth> <times> <errno>
//                                     this thread's <nth> call of the kind (SystemCallFaults'
//                                     names) and the <times> - 1 after it fail, counted from now
//   fault-thread <kind> <nth> <times> <errno>
//                                     the same in the next thread the process starts; where that
//                                     is a wait for the lock whose first flock fails (with any
//                                     error but EINTR), its change lets the bound count only once
//                                     that thread has failed
//   standing <kind> <errno>           every call of the kind fails from now on, but for the
//                                     calls that a "fault" armed counts
//   disarm                            no failure from now on
//   hold rename|merge|listed          the next command, at that hook of Settings (if it gets
//                                     there), answers "stopped\t<hook>\tlock=1" when this
//                                     process holds the file's lock as it stops, "lock=0" when it
//                                     does not ("lock=?": it could not tell), and waits for a line
//                                     "release" before it goes on and answers; while it waits,
//                                     it also answers "sync", and "fault" (armed for the calls
//                                     the stopped command makes once it goes on)
//   bound <ms>                        how long the next changes wait for the lock
//   sync                              returns once this process's pending wait for the lock, if
//                                     any, has let it go
//   restart <settings file>           as a process started anew on that file: forgets what is in
//                                     memory (SettingsTestSeam::reload) and every failure armed
//   descriptors                       says how many descriptors are open on the file's directory
//   exit                              answers, then ends
// An answer is "done" and tab-separated fields: "result=1|0" (a change), "value=<key>=<value>"
// and "password=<value>" (a load), "W=<line>" and "I=<line>" for each Warning and Info line
// logged meanwhile, "fds=<n>" (at exit: descriptors still open on the settings directory),
// "thread-failed=1" (a failure armed for the next thread was made); or "error\t<why>".

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits>
#include <filesystem>
#include <mutex>
#include <map>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utility>

#include "testing/SystemCallFaults.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Settings/FileLockWaiter.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

using vantorell::platform::ExclusiveFileLock;
using vantorell::platform::FileLockWaiter;
using vantorell::platform::Log;
using vantorell::platform::LogLevel;
using vantorell::platform::PropertyValue;
using vantorell::platform::Settings;
using vantorell::testing::SystemCall;
using vantorell::testing::SystemCallFaults;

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
            vantorell::testing::SettingsTestSeam::setLockFile(settings, value);
        } else if (options[at] == "--spare-descriptors") {
            spareBeforeStart = std::stoi(value);
            hoard().noteTaking();
        } else if (options[at] == "--spare-after-listing") {
            hoard().noteTaking();
            vantorell::testing::SettingsTestSeam::setRecordsListed(settings, [spare = std::stoi(value), taken = false]() mutable {
                if (taken) return;
                taken = true;
                hoard().takeAllBut(spare);
            });
        } else if (options[at] == "--bound-ms") {
            vantorell::testing::SettingsTestSeam::setLockWaitBound(settings, std::chrono::milliseconds(std::stoi(value)));
        } else if ((options[at] == "--stop-before" || options[at] == "--fork-before") &&
                   (value == "merge" || value == "rename")) {
            auto stopOnce = [stopped = false, fork = options[at] == "--fork-before"]() mutable {
                if (stopped) return;
                stopped = true;
                if (fork) forkAChildThatLivesUntilTheGo();
                sayAndWaitForGo('s');
            };
            if (value == "merge") vantorell::testing::SettingsTestSeam::setBeforeMerge(settings, stopOnce);
            if (value == "rename") vantorell::testing::SettingsTestSeam::setBeforeRename(settings, stopOnce);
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


// The command mode. Its own lines pass by the system directly, never through the fault library
// that may be preloaded: a read or a write armed to fail is the settings' own.

bool readLineDirectly(std::string& line) {
    line.clear();
    for (;;) {
        char character = 0;
        const long count = ::syscall(SYS_read, STDIN_FILENO, &character, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count != 1) return false;
        if (character == '\n') return true;
        line += character;
    }
}

void writeLineDirectly(std::string line) {
    line += '\n';
    for (std::size_t at = 0; at < line.size();) {
        const long count = ::syscall(SYS_write, STDOUT_FILENO, line.data() + at, line.size() - at);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        at += static_cast<std::size_t>(count);
    }
}

// Whether a change stopped at a hook holds the file's lock is told by the process itself, from
// what the system shows of its own descriptors: /proc/self/fdinfo/<descriptor> lists the locks
// held through that descriptor's open file and no other, made whole at once. Unlike /proc/locks,
// which holds every lock of the host and is read a page at a time, no lock that another program
// takes or drops meanwhile can make it skip one. By the system's own calls only, like the lines
// of the command mode: a call armed to fail is the settings' own.

/// This process's descriptors; nullopt when they cannot be listed.
std::optional<std::vector<int>> openDescriptors() {
    const long listing = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return std::nullopt;
    std::optional<std::vector<int>> descriptors(std::in_place);
    alignas(dirent64) char entries[4096];
    for (;;) {
        const long count = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
        if (count <= 0) {
            if (count < 0) descriptors.reset();
            break;
        }
        for (long at = 0; at < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") == std::string::npos && std::stol(name) != listing) {
                descriptors->push_back(std::stoi(name));
            }
        }
    }
    ::syscall(SYS_close, listing);
    return descriptors;
}

/// Whether a lock is held through the descriptor ("lock:\t1: FLOCK  ADVISORY  WRITE ..." in its
/// fdinfo; a wait for one shows nothing there); nullopt when that cannot be read.
std::optional<bool> lockHeldThrough(int descriptor) {
    const std::string path = "/proc/self/fdinfo/" + std::to_string(descriptor);
    const long information = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
    // Closed since it was listed: no lock is held through it.
    if (information < 0 && errno == ENOENT) return false;
    if (information < 0) return std::nullopt;
    std::string text;
    char chunk[1024];
    long count = 0;
    while ((count = ::syscall(SYS_read, information, chunk, sizeof chunk)) > 0) text.append(chunk, std::size_t(count));
    ::syscall(SYS_close, information);
    if (count < 0) return std::nullopt;
    return text.starts_with("lock:") || text.find("\nlock:") != std::string::npos;
}

/// Whether this process holds the flock of the lock file now, through any of its descriptors:
/// its change's own, or its pending wait's thread's, which holds it for the change. nullopt when
/// it cannot tell.
std::optional<bool> holdsTheLockFile(const std::string& lockFile) {
    struct stat lock {};
    if (::syscall(SYS_newfstatat, AT_FDCWD, lockFile.c_str(), &lock, 0) != 0) {
        if (errno == ENOENT) return false;
        return std::nullopt;
    }
    const auto descriptors = openDescriptors();
    if (!descriptors) return std::nullopt;
    for (const int descriptor : *descriptors) {
        struct stat status {};
        const bool ofTheLockFile = ::syscall(SYS_fstat, descriptor, &status) == 0 && status.st_dev == lock.st_dev &&
                                   status.st_ino == lock.st_ino;
        if (!ofTheLockFile) continue;
        const auto held = lockHeldThrough(descriptor);
        if (!held || *held) return held;
    }
    return false;
}

/// A logged line as one field of an answer.
std::string asField(std::string text) {
    for (char& character : text) {
        if (character == '\t' || character == '\n' || character == '\r') character = ' ';
    }
    return text;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::optional<SystemCall> systemCallNamed(const std::string& name) {
    for (int call = 0; call < static_cast<int>(SystemCall::Count); ++call) {
        if (name == vantorell::testing::nameOf(static_cast<SystemCall>(call))) return static_cast<SystemCall>(call);
    }
    return std::nullopt;
}

/// The test hooks of Settings that the commands use, all in one place: where a change stops
/// for "hold", and the pending wait that "sync" waits out.
class SettingsHooks {
public:
    explicit SettingsHooks(Settings& settings, std::string lockFile) : settings_(settings), lockFile_(std::move(lockFile)) {
        FileLockWaiter::setBeforeThreadStartsForTesting(
            [this] { threadFailsItsFlock_ = std::exchange(nextThreadFailsItsFlock_, false); });
        vantorell::testing::SettingsTestSeam::setLockWait(settings_, [this] {
            if (std::exchange(threadFailsItsFlock_, false)) FileLockWaiter::waitUntilTakenForTesting(lockFile_);
        });
    }
    ~SettingsHooks() { FileLockWaiter::setBeforeThreadStartsForTesting({}); }

    /// Whether the next thread that the process starts takes a failure of its first flock that
    /// it does not try again (any error but EINTR). The change whose wait starts that thread then
    /// waits for the thread to end before its own bound counts, so that the thread's failure, not
    /// a bound short enough to run out first, decides where the change goes. A thread whose flock
    /// fails with EINTR tries again and may wait behind a stopped holder for good: no change
    /// waits for it.
    void expectTheNextThreadsFlockToFail(bool fails) { nextThreadFailsItsFlock_ = fails; }

    /// Stops the next command at the hook: says so and waits for "release". Meanwhile it answers
    /// "sync" as the command does, so that a wait of this process that ran out can be let go
    /// while its change is stopped, and "fault", so that a call that the change makes once it
    /// goes on can fail.
    bool holdAt(const std::string& hook) {
        auto stopOnce = [this, hook, stopped = false]() mutable {
            if (stopped) return;
            stopped = true;
            const auto holds = holdsTheLockFile(lockFile_);
            writeLineDirectly("stopped\t" + hook + "\tlock=" + (holds ? (*holds ? "1" : "0") : "?"));
            std::string line;
            while (readLineDirectly(line) && line != "release") {
                const auto words = wordsOf(line);
                if (line == "sync") {
                    waitOutPendingWait();
                    writeLineDirectly("done");
                } else if (words.size() == 5 && words[0] == "fault" && systemCallNamed(words[1])) {
                    SystemCallFaults::failFrom(*systemCallNamed(words[1]), std::stoi(words[2]), std::stoi(words[3]),
                                               std::stoi(words[4]));
                    writeLineDirectly("done");
                } else {
                    writeLineDirectly("error\theld: only release, sync or fault");
                }
            }
        };
        if (hook == "rename") {
            vantorell::testing::SettingsTestSeam::setBeforeRename(settings_, stopOnce);
        } else if (hook == "merge") {
            vantorell::testing::SettingsTestSeam::setBeforeMerge(settings_, stopOnce);
        } else if (hook == "listed") {
            vantorell::testing::SettingsTestSeam::setRecordsListed(settings_, stopOnce);
        } else {
            return false;
        }
        return true;
    }
    void clearHolds() {
        vantorell::testing::SettingsTestSeam::setBeforeRename(settings_, {});
        vantorell::testing::SettingsTestSeam::setBeforeMerge(settings_, {});
        vantorell::testing::SettingsTestSeam::setRecordsListed(settings_, {});
    }
    void setBound(std::chrono::milliseconds bound) { vantorell::testing::SettingsTestSeam::setLockWaitBound(settings_, bound); }
    /// Forgets what is in memory, as after a restart, and moves to the file.
    void restartWith(const std::string& file) {
        vantorell::testing::SettingsTestSeam::reload(settings_, file);
        lockFile_ = file + ".lock";
    }
    /// Returns once this process's pending wait for the lock, if any, has let it go.
    void waitOutPendingWait() const { FileLockWaiter::waitUntilTakenForTesting(lockFile_); }

private:
    Settings& settings_;
    std::string lockFile_;
    // Both on the thread that makes the changes: the thread start is this process's change's own.
    bool nextThreadFailsItsFlock_ = false;
    bool threadFailsItsFlock_ = false;
};

/// The password of a login, in memory only, as the library's user defaults keep it.
class PasswordSlot {
public:
    void set(const std::string& password) {
        std::lock_guard lock(mutex_);
        password_ = password;
    }
    void forgetIfItIs(const std::string& password) {
        std::lock_guard lock(mutex_);
        if (password_ == password) password_.reset();
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return password_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> password_;
};

class CommandSession {
public:
    CommandSession(const std::string& file, Settings& settings)
        : file_(file), directory_(std::filesystem::path(file).parent_path().string()), settings_(settings),
          hooks_(settings, file + ".lock") {
        Log::setSink([this](LogLevel level, const std::string& line) {
            if (level < LogLevel::Info) return;
            std::lock_guard lock(logMutex_);
            logged_.push_back((level == LogLevel::Info ? "I=" : "W=") + asField(line));
        });
    }
    ~CommandSession() { Log::setSink({}); }

    void setBound(std::chrono::milliseconds bound) { hooks_.setBound(bound); }

    /// Answers commands until "exit" or the end of the input.
    int run() {
        std::string line;
        while (readLineDirectly(line)) {
            const auto words = wordsOf(line);
            if (words.empty()) continue;
            std::vector<std::string> fields;
            const bool ended = words[0] == "exit";
            // A hold asked for stops the next command that may get to its hook, and only that one.
            const bool holds = holdAsked_ && words[0] != "hold" && words[0] != "fault" && words[0] != "fault-thread";
            if (holds) hooks_.holdAt(heldHook_);
            std::string why = ended ? descriptorsLeft(fields) : perform(words, fields);
            if (holds) {
                hooks_.clearHolds();
                holdAsked_ = false;
            }
            if (!why.empty()) {
                writeLineDirectly("error\t" + asField(why));
                continue;
            }
            {
                std::lock_guard lock(logMutex_);
                fields.insert(fields.end(), logged_.begin(), logged_.end());
                logged_.clear();
            }
            if (SystemCallFaults::failedInNextThread() && !threadFailureTold_) {
                threadFailureTold_ = true;
                fields.emplace_back("thread-failed=1");
            }
            std::string answer = "done";
            for (const auto& field : fields) answer += "\t" + field;
            writeLineDirectly(answer);
            if (ended) return 0;
        }
        return 0;
    }

private:
    /// Performs one command; the reason when it is not one.
    std::string perform(const std::vector<std::string>& words, std::vector<std::string>& fields) {
        const std::string& command = words[0];
        const std::size_t arguments = words.size() - 1;
        if (command == "set" && arguments == 2) return result(settings_.setObject(words[1], words[2]), fields);
        if (command == "remove" && arguments == 1) {
            settings_.removeObject(words[1]);
            return result(true, fields);
        }
        if (command == "apply" && arguments >= 1) {
            Settings::Change change;
            for (std::size_t at = 1; at < words.size(); ++at) {
                const auto equals = words[at].find('=');
                if (equals == std::string::npos) return "apply: <key>=<value> expected";
                const std::string key = words[at].substr(0, equals);
                const std::string value = words[at].substr(equals + 1);
                if (value == "-") {
                    change.remove(key);
                } else {
                    change.set(key, value);
                }
            }
            return result(settings_.apply(change), fields);
        }
        if (command == "login" && arguments == 5) {
            Settings::Change session;
            session.set("AccessToken", words[1]).set("UserId", words[2]).set("Username", words[3]).set("isAlreadyLogin", words[4]);
            const std::string password = words[5];
            return result(settings_.apply(session, [this, &password] { password_.set(password); },
                                          [this, password] { password_.forgetIfItIs(password); }),
                          fields);
        }
        if (command == "logout" && arguments == 3) {
            Settings::Change ended;
            ended.set("isAlreadyLogin", words[1]).set("AccessToken", words[2]).set("UserId", words[3]);
            return result(settings_.apply(ended), fields);
        }
        if ((command == "load" || command == "fresh") && arguments >= 1) {
            if (command == "fresh") hooks_.restartWith(file_);
            for (std::size_t at = 1; at < words.size(); ++at) {
                const auto value = settings_.stringValue(words[at]);
                fields.push_back("value=" + words[at] + "=" + value.value_or("-"));
            }
            fields.push_back("password=" + password_.get().value_or("-"));
            return "";
        }
        if (command == "fork" && arguments == 1) return forkAChild(words[1] == "exec");
        if ((command == "fault" || command == "fault-thread") && arguments == 4) {
            const auto call = systemCallNamed(words[1]);
            if (!call) return "no such call: " + words[1];
            const int nth = std::stoi(words[2]);
            const int times = std::stoi(words[3]);
            const int error = std::stoi(words[4]);
            if (command == "fault") {
                SystemCallFaults::failFrom(*call, nth, times, error);
            } else {
                SystemCallFaults::failInNextThread(*call, nth, times, error);
                hooks_.expectTheNextThreadsFlockToFail(*call == SystemCall::Flock && nth == 1 && error != EINTR);
            }
            return "";
        }
        if (command == "standing" && arguments == 2) {
            const auto call = systemCallNamed(words[1]);
            if (!call) return "no such call: " + words[1];
            SystemCallFaults::failEveryCall(*call, std::stoi(words[2]));
            return "";
        }
        if (command == "disarm" && arguments == 0) {
            SystemCallFaults::failEveryCall(SystemCall::Count, 0);
            SystemCallFaults::disarm();
            SystemCallFaults::failInNextThread(SystemCall::Count, 0, 1, 0);
            hooks_.expectTheNextThreadsFlockToFail(false);
            return "";
        }
        if (command == "hold" && arguments == 1) {
            holdAsked_ = true;
            heldHook_ = words[1];
            return words[1] == "rename" || words[1] == "merge" || words[1] == "listed" ? "" : "no such hook";
        }
        if (command == "restart" && arguments == 1) {
            restartWith(words[1]);
            return "";
        }
        if (command == "descriptors" && arguments == 0) return descriptorsLeft(fields);
        if (command == "bound" && arguments == 1) {
            hooks_.setBound(std::chrono::milliseconds(std::stoi(words[1])));
            return "";
        }
        if (command == "sync" && arguments == 0) {
            hooks_.waitOutPendingWait();
            return "";
        }
        return "unknown command";
    }

    /// As a process started anew on the file: nothing in memory, nothing armed, no log kept.
    void restartWith(const std::string& file) {
        SystemCallFaults::failEveryCall(SystemCall::Count, 0);
        SystemCallFaults::disarm();
        SystemCallFaults::failInNextThread(SystemCall::Count, 0, 1, 0);
        hooks_.expectTheNextThreadsFlockToFail(false);
        file_ = file;
        directory_ = std::filesystem::path(file).parent_path().string();
        hooks_.restartWith(file);
        password_.forgetIfItIs(password_.get().value_or(""));
        holdAsked_ = false;
        threadFailureTold_ = false;
        std::lock_guard lock(logMutex_);
        logged_.clear();
    }

    static std::string result(bool taken, std::vector<std::string>& fields) {
        fields.push_back(taken ? "result=1" : "result=0");
        return "";
    }

    static std::string forkAChild(bool exec) {
        const pid_t child = ::fork();
        if (child < 0) return "fork failed";
        if (child == 0) {
            if (exec) ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            ::_exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "the child did not exit with 0";
    }

    std::string descriptorsLeft(std::vector<std::string>& fields) const {
        int left = 0;
        if (DIR* descriptors = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(descriptors)) {
                char target[4096];
                const std::string link = std::string("/proc/self/fd/") + entry->d_name;
                const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
                if (length <= 0) continue;
                if (std::string(target, static_cast<std::size_t>(length)).rfind(directory_ + "/", 0) == 0) ++left;
            }
            ::closedir(descriptors);
        }
        fields.push_back("fds=" + std::to_string(left));
        return "";
    }

    std::string file_;
    std::string directory_;
    Settings& settings_;
    SettingsHooks hooks_;
    PasswordSlot password_;
    std::mutex logMutex_;
    std::vector<std::string> logged_;
    bool holdAsked_ = false;
    std::string heldHook_;
    bool threadFailureTold_ = false;
};
int runCommands(const std::string& file, const std::vector<std::string>& options) {
    Settings settings(file);
    CommandSession session(file, settings);
    if (options.size() == 2 && options[0] == "--bound-ms") {
        session.setBound(std::chrono::milliseconds(std::stoi(options[1])));
    } else if (!options.empty()) {
        return 2;
    }
    return session.run();
}

}  // namespace

int main(int argumentCount, char** arguments) {
    const std::vector<std::string> words(arguments, arguments + argumentCount);
    if (words.size() >= 3 && words[2] == "--commands") {
        return runCommands(words[1], std::vector<std::string>(words.begin() + 3, words.end()));
    }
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
    vantorell::testing::SettingsTestSeam::setRecordsListed(settings, {});
    if (getOne) {
        readAndSay(settings, words[3]);
        return 0;
    }
    return settings.setObject("next-change", "made") ? 0 : 1;
}
