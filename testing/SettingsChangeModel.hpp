#pragma once

// The model that the randomized search of the settings file holds its processes against. It
// records every change (its process, keys and values, when it was sent and answered, its result
// and the lines logged with it) and every read, in logical time (one tick for each command sent
// and each answer read), and says what a read may give:
//
// - A fresh process reads, for each key, the value of a change that no change of that key which
//   had to stand began after it was answered: the last change wins. A change had to stand when
//   it was reported done (its setter's true), unless what the README allows says otherwise (see
//   exempt()). Between steps only a change that was surely written (no line said it could not
//   be) has to stand; at the end, once each process made one more change, every one does.
// - A change of several keys reads whole: a key of it reads it, or a change no older.
// - A process reads its own changes back in their order and never a value older than one it
//   read before, unless a Warning said it could not read.
//
// What the README allows is exempt by name: a change written without the lock after a lasting
// error at the lock file (it may be read under kept changes, and it may undo a change that
// overlapped it: every change begun before it ended then need not stand); a change of a process
// that could never read (it may be written over a later change of its keys until that process
// writes again); a change made while its process could not read (made over what it read before,
// it may give way to a change made since); a removal that sets a key back to what a change
// waiting in memory was made over; a change of another process still under way when a waiting
// change was answered (it counts as made meanwhile, and may drop it). A change kept in memory by
// a process that exits before its next change would be lost too, but every process makes one
// more change at the end.
//
// Values are never reused, so a value names the change that wrote it (a removal may be one of
// several). Header-only.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vantorell::testing {

class SettingsChangeModel {
public:
    /// Keys and their values; nullopt: no entry.
    using Values = std::map<std::string, std::optional<std::string>>;

    /// One answer of a settings_writer in its command mode.
    struct Answer {
        bool done = false;
        bool stopped = false;
        bool result = false;
        Values values;
        std::optional<std::string> password;
        std::vector<std::string> warnings;
        std::vector<std::string> infos;
        int descriptorsLeft = -1;
        std::string line;
    };

    static Answer parse(const std::string& line) {
        Answer answer;
        answer.line = line;
        std::vector<std::string> fields;
        std::istringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
        if (fields.empty()) return answer;
        answer.done = fields[0] == "done";
        answer.stopped = fields[0] == "stopped";
        for (std::size_t at = 1; at < fields.size(); ++at) {
            const std::string& field = fields[at];
            if (field == "result=1") answer.result = true;
            if (field.rfind("W=", 0) == 0) answer.warnings.push_back(field.substr(2));
            if (field.rfind("I=", 0) == 0) answer.infos.push_back(field.substr(2));
            if (field.rfind("fds=", 0) == 0) answer.descriptorsLeft = std::stoi(field.substr(4));
            if (field.rfind("password=", 0) == 0) answer.password = field.substr(9);
            if (field.rfind("value=", 0) == 0) {
                const std::string pair = field.substr(6);
                const auto equals = pair.find('=');
                const std::string value = pair.substr(equals + 1);
                answer.values[pair.substr(0, equals)] = value == "-" ? std::nullopt : std::optional<std::string>(value);
            }
        }
        return answer;
    }

    SettingsChangeModel(std::vector<std::string> keys, int processes) : keys_(std::move(keys)), processes_(processes) {
        // What the file holds before any change: no entry of any key.
        Change initial;
        for (const auto& key : keys_) initial.entries[key] = std::nullopt;
        initial.answered = 0;
        initial.result = true;
        initial.clean = true;
        changes_.push_back(initial);
    }

    /// The process of a change that the test keeps beside the file itself.
    static constexpr int kPlanter = -2;

    const std::vector<std::string>& keys() const { return keys_; }

    /// A change sent by the process; its number.
    int sent(int process, Values entries, std::optional<std::string> password, const std::string& command) {
        Change change;
        change.process = process;
        change.entries = std::move(entries);
        change.password = std::move(password);
        change.sent = ++now_;
        changes_.push_back(change);
        note(process, "> " + command);
        if (change.password) processes_[std::size_t(process)].lastLogin = int(changes_.size()) - 1;
        return int(changes_.size()) - 1;
    }

    /// A command that is no change sent by the process.
    void sentOther(int process, const std::string& command) {
        ++now_;
        note(process, "> " + command);
    }

    void answered(int number, const Answer& answer) {
        Change& change = changes_[std::size_t(number)];
        change.answered = ++now_;
        change.result = answer.result;
        change.warnings = answer.warnings;
        if (change.process == kPlanter) {
            change.clean = change.result;
            note(change.process, "< " + answer.line);
            return;
        }
        Process& process = processes_[std::size_t(change.process)];
        const bool wasFailing = process.failing;
        const bool wasWeak = process.weak;
        const bool couldNotRead = process.readTrouble;
        const auto lines = noteLines(change.process, answer);
        change.weak = process.weak;
        // Told now, or before and not read since (a reason is told once).
        change.readFailed = lines.readFailed || couldNotRead;
        if (process.weak && !wasWeak) {
            // Its changes that waited in memory are written without the lock too.
            for (auto& earlier : changes_) {
                if (earlier.process == change.process && !earlier.clean) earlier.weak = true;
            }
        }
        const bool savedAgain = lines.savedAgain;
        change.clean = change.result && !lines.couldNot && (!wasFailing || savedAgain) && !change.weak;
        // A change surely written read the file first.
        if (change.clean) {
            process.firstRead = std::min(process.firstRead, now_);
            process.readTrouble = false;
        }
        note(change.process, "< " + answer.line);
    }

    /// The answer of a command that is no change (a load, a fork, an arm).
    void answeredOther(int process, const Answer& answer) {
        ++now_;
        const auto lines = noteLines(process, answer);
        if (!answer.values.empty() && !lines.readFailed) {
            processes_[std::size_t(process)].firstRead = std::min(processes_[std::size_t(process)].firstRead, now_);
        }
        note(process, "< " + answer.line);
    }

    /// What a read of the process itself gave: nullopt when it may, else why not.
    std::optional<std::string> checkOwnRead(int process, const Answer& answer) {
        Process& state = processes_[std::size_t(process)];
        // A process that reads the file without the changes kept beside it, or that was told it
        // could not read, may read less than it read before (the README says so).
        if (state.weak || state.readTrouble) return std::nullopt;
        for (const auto& [key, value] : answer.values) {
            int floor = 0;
            int floorChange = 0;
            for (int number = 1; number < int(changes_.size()); ++number) {
                const Change& change = changes_[std::size_t(number)];
                if (change.process != process || !change.result || !change.entries.contains(key) || exempt(number) ||
                    change.readFailed || droppedForALaterChange(number, false)) {
                    continue;
                }
                if (change.sent > floor) {
                    floor = change.sent;
                    floorChange = number;
                }
            }
            for (const auto& [readKey, number] : state.reads) {
                if (readKey != key || exempt(number) || droppedForALaterChange(number, false)) continue;
                if (changes_[std::size_t(number)].sent > floor) {
                    floor = changes_[std::size_t(number)].sent;
                    floorChange = number;
                }
            }
            auto read = newestCandidateFrom(key, value, floor);
            if (!read && comesBackOverALaterRemoval(key, value, changes_[std::size_t(floorChange)].sent)) {
                read = newestCandidateFrom(key, value, 0);
            }
            if (!read) {
                return "process " + std::to_string(process) + " read " + key + " = " + shown(value) +
                       ", older than change #" + std::to_string(floorChange) + " (" + describe(floorChange) +
                       "), which it made or read before";
            }
            state.reads.emplace_back(key, *read);
        }
        if (answer.password) {
            std::string expected = "-";
            if (state.lastLogin) {
                const Change& login = changes_[std::size_t(*state.lastLogin)];
                if (login.result && !loginDropped(*state.lastLogin)) expected = *login.password;
                if (loginDropped(*state.lastLogin)) return std::nullopt;
            }
            if (*answer.password != expected) {
                return "process " + std::to_string(process) + " reads the password " + *answer.password + ", not " +
                       expected + " of its last login";
            }
        }
        return std::nullopt;
    }

    /// What a fresh process read: nullopt when it may, else why not. At the end every change
    /// reported done has to stand; between steps only those surely written.
    std::optional<std::string> checkFreshRead(const Values& values, bool atTheEnd) const {
        for (const auto& [key, value] : values) {
            int floor = 0;
            int floorChange = 0;
            for (int number = 0; number < int(changes_.size()); ++number) {
                if (!hasToStand(number, atTheEnd) || !changes_[std::size_t(number)].entries.contains(key)) continue;
                if (changes_[std::size_t(number)].sent >= floor) {
                    floor = changes_[std::size_t(number)].sent;
                    floorChange = number;
                }
            }
            if (!newestCandidateFrom(key, value, floor) &&
                !comesBackOverALaterRemoval(key, value, changes_[std::size_t(floorChange)].sent)) {
                return std::string(atTheEnd ? "at the end" : "now") + " a fresh process reads " + key + " = " +
                       shown(value) + ", but change #" + std::to_string(floorChange) + " (" + describe(floorChange) +
                       ") had to stand, and no change of " + key + " that began later wrote that";
            }
        }
        return wholeChangeViolation(values);
    }

    /// The commands and answers so far, one a line, for a failure's report.
    std::string transcript() const {
        std::string text;
        for (const auto& line : transcript_) text += line + "\n";
        return text;
    }

    void note(int process, const std::string& line) {
        const std::string who = process == kPlanter ? " test " : process < 0 ? " reader " : " P" + std::to_string(process) + " ";
        transcript_.push_back("t" + std::to_string(now_) + who + line);
    }

private:
    static constexpr int kInFlight = std::numeric_limits<int>::max();

    struct Change {
        int process = -1;
        Values entries;
        std::optional<std::string> password;
        int sent = 0;
        int answered = kInFlight;
        bool result = false;
        /// Surely written into the file or beside it when answered.
        bool clean = false;
        /// Made by a process that changes without the lock (a lasting error at the lock file).
        bool weak = false;
        /// Its own read failed: what it was made over is what its process read before.
        bool readFailed = false;
        std::vector<std::string> warnings;
    };

    struct Process {
        /// A change of it may wait in memory without a Warning of its own (the reason was told).
        bool failing = false;
        /// It writes without the lock and reads the file alone.
        bool weak = false;
        /// When it first surely read, and when a Warning first said it could not.
        int firstRead = kInFlight;
        int firstReadFailure = kInFlight;
        /// A Warning said it could not read, and no change was surely written since.
        bool readTrouble = false;
        std::optional<int> lastLogin;
        /// What it read: each key with the change it read.
        std::vector<std::pair<std::string, int>> reads;
        std::vector<std::string> warnings;
    };

    struct Lines {
        bool couldNot = false;
        bool savedAgain = false;
        bool readFailed = false;
    };

    Lines noteLines(int number, const Answer& answer) {
        Process& process = processes_[std::size_t(number)];
        Lines lines;
        for (const auto& warning : answer.warnings) {
            process.warnings.push_back(warning);
            if (warning.rfind("Could not", 0) == 0 || warning.find("could not be kept beside") != std::string::npos) {
                lines.couldNot = true;
            }
            if (warning.find("could not be locked") != std::string::npos) process.weak = true;
            if (warning.find("could not be read") != std::string::npos ||
                warning.find("could not be listed") != std::string::npos || warning.rfind("Could not read", 0) == 0) {
                lines.readFailed = true;
                process.firstReadFailure = std::min(process.firstReadFailure, now_);
                process.readTrouble = true;
            }
        }
        for (const auto& info : answer.infos) {
            if (info.find("was saved again") != std::string::npos) lines.savedAgain = true;
        }
        if (lines.savedAgain) process.failing = false;
        // A change kept in memory is told once for each reason: until a write succeeds again,
        // the next one may wait in memory without a line.
        for (const auto& warning : answer.warnings) {
            if (warning.rfind("Could not save", 0) == 0 || warning.rfind("Could not keep", 0) == 0 ||
                warning.find("could not be kept beside") != std::string::npos ||
                warning.find("no change of this process is saved") != std::string::npos) {
                process.failing = true;
            }
        }
        return lines;
    }

    /// A dropped login takes its password with it.
    bool loginDropped(int login) const { return toldDropped(login); }

    /// What the README allows to be undone: every change that began before a change written
    /// without the lock overlapped another process's change ended (the one without the lock may
    /// rename over what that one wrote, or merged); a change of a key that a process which
    /// could never read had changed before it began, until that process wrote again.
    bool exempt(int number) const {
        if (exemptAt_ != now_ || exempt_.size() != changes_.size()) {
            exempt_.assign(changes_.size(), false);
            const int before = undoneBefore();
            for (int each = 0; each < int(changes_.size()); ++each) exempt_[std::size_t(each)] = computeExempt(each, before);
            exemptAt_ = now_;
        }
        return exempt_[std::size_t(number)];
    }

    bool computeExempt(int number, int undoneBefore) const {
        const Change& change = changes_[std::size_t(number)];
        if (change.sent < undoneBefore) return true;
        for (int earlier = 1; earlier < int(changes_.size()); ++earlier) {
            const Change& other = changes_[std::size_t(earlier)];
            if (!neverRead(earlier) || other.process == change.process || other.answered >= change.sent) continue;
            bool sharesAKey = false;
            for (const auto& [key, value] : other.entries) sharesAKey = sharesAKey || change.entries.contains(key);
            if (sharesAKey && change.sent < writtenAgain(earlier)) return true;
        }
        return false;
    }

    /// The end of the last change written without the lock that overlapped another process's.
    int undoneBefore() const {
        int before = 0;
        for (const auto& other : changes_) {
            if (!other.weak || other.answered == kInFlight || other.answered <= before) continue;
            for (const auto& third : changes_) {
                if (third.process != other.process && third.process >= 0 && third.sent < other.answered &&
                    other.sent < third.answered) {
                    before = other.answered;
                    break;
                }
            }
        }
        return before;
    }

    /// Made by a process that could never read: it had not read when the change was answered,
    /// and a Warning said it could not read before it first did.
    bool neverRead(int number) const {
        const Change& change = changes_[std::size_t(number)];
        if (change.process < 0) return false;
        const Process& process = processes_[std::size_t(change.process)];
        return change.answered < process.firstRead && process.firstReadFailure < process.firstRead;
    }

    /// When the process of the change surely wrote again after it.
    int writtenAgain(int number) const {
        const Change& change = changes_[std::size_t(number)];
        for (int later = number + 1; later < int(changes_.size()); ++later) {
            const Change& other = changes_[std::size_t(later)];
            if (other.process == change.process && other.clean) return other.answered;
        }
        return kInFlight;
    }

    bool hasToStand(int number, bool atTheEnd) const {
        const Change& change = changes_[std::size_t(number)];
        if (number == 0) return !exempt(number);
        if (!change.result || change.answered == kInFlight || change.weak || neverRead(number) || exempt(number)) return false;
        // Made over what its process read before, it may give way to a change of its keys made
        // since that read (the README says so).
        if (change.readFailed) return false;
        if (droppedForALaterChange(number, atTheEnd)) return false;
        return atTheEnd || change.clean;
    }

    /// A change that waited in memory is dropped whole, with a Warning of its process that names
    /// its keys, where another process's change of one of them that began after it was answered,
    /// or was still under way then, stands: the later change wins. Of two changes of two
    /// processes that both waited in memory, the one written into the file first counts as the
    /// earlier (the README says so).
    bool droppedForALaterChange(int number, bool atTheEnd) const {
        (void)atTheEnd;
        if (!toldDropped(number)) return false;
        const Change& change = changes_[std::size_t(number)];
        for (int other = 1; other < int(changes_.size()); ++other) {
            const Change& candidate = changes_[std::size_t(other)];
            // Another process's change that waited in memory too reaches the file when its
            // process writes again: made before this one or not, the first written wins. One
            // still under way when this one was answered counts as made meanwhile (the README
            // says so): its value was not yet there to read.
            const bool underWay = candidate.sent < change.answered && candidate.answered > change.answered;
            const bool mayBeWrittenAfter =
                candidate.sent > change.answered || underWay || (!candidate.clean && candidate.result);
            if (other == number || candidate.process == change.process || !mayBeWrittenAfter || !candidate.result) {
                continue;
            }
            const bool sharesAKey = std::any_of(change.entries.begin(), change.entries.end(),
                                                [&](const auto& entry) { return candidate.entries.contains(entry.first); });
            if (sharesAKey && !toldDropped(other)) return true;
        }
        return false;
    }

    /// A later answer of the change's process holds a Warning that it was dropped, naming its
    /// keys: those that no later change of its process made since (a later change of this
    /// process kept beside the file takes its keys out of the earlier ones that wait).
    bool toldDropped(int number) const {
        const Change& change = changes_[std::size_t(number)];
        // Written when it was answered, it never waited: a later Warning is of another change.
        if (change.clean) return false;
        const auto changedAgain = [&](const std::string& key) {
            for (int later = number + 1; later < int(changes_.size()); ++later) {
                const Change& other = changes_[std::size_t(later)];
                if (other.process == change.process && other.entries.contains(key)) return true;
            }
            return false;
        };
        for (int later = number + 1; later < int(changes_.size()); ++later) {
            if (changes_[std::size_t(later)].process != change.process) continue;
            for (const auto& warning : changes_[std::size_t(later)].warnings) {
                if (warning.find("dropped") == std::string::npos) continue;
                const bool namesEveryKey = std::all_of(change.entries.begin(), change.entries.end(), [&](const auto& entry) {
                    return warning.find("\"" + entry.first + "\"") != std::string::npos || changedAgain(entry.first);
                });
                if (namesEveryKey) return true;
            }
        }
        return false;
    }

    /// A removal writes no new value: it may set a key back to what a change of another process
    /// that waited in memory was made over, and that change then goes through (the README says
    /// so). True when the change that had to stand is such a removal and the value read is of a
    /// change that may have waited so.
    bool comesBackOverARemoval(const std::string& key, const std::optional<std::string>& value, int floorChange) const {
        const Change& removal = changes_[std::size_t(floorChange)];
        const auto entry = removal.entries.find(key);
        if (floorChange == 0 || entry == removal.entries.end() || entry->second) return false;
        for (int number = 1; number < int(changes_.size()); ++number) {
            const Change& change = changes_[std::size_t(number)];
            const auto written = change.entries.find(key);
            if (written == change.entries.end() || written->second != value || !change.result) continue;
            if (change.process != removal.process && !change.clean && change.sent < removal.sent) return true;
        }
        return false;
    }

    /// The change that may have written this value of the key and did not end before `floor`,
    /// the one that began first; nullopt when there is none.
    std::optional<int> newestCandidateFrom(const std::string& key, const std::optional<std::string>& value, int floor) const {
        std::optional<int> found;
        for (int number = 0; number < int(changes_.size()); ++number) {
            const Change& change = changes_[std::size_t(number)];
            const auto entry = change.entries.find(key);
            if (entry == change.entries.end() || entry->second != value) continue;
            if (number > 0 && change.answered != kInFlight && !change.result) continue;
            if (change.answered < floor) continue;
            if (!found || change.sent < changes_[std::size_t(*found)].sent) found = number;
        }
        return found;
    }

    std::optional<std::string> wholeChangeViolation(const Values& values) const {
        for (const auto& [key, value] : values) {
            if (!value) continue;
            for (int number = 1; number < int(changes_.size()); ++number) {
                const Change& change = changes_[std::size_t(number)];
                const auto entry = change.entries.find(key);
                if (entry == change.entries.end() || entry->second != value || change.entries.size() < 2) continue;
                if (change.weak || exempt(number)) continue;
                for (const auto& [otherKey, otherValue] : change.entries) {
                    const auto read = values.find(otherKey);
                    if (read == values.end()) continue;
                    if (!newestCandidateFrom(otherKey, read->second, change.sent) &&
                        !comesBackOverALaterRemoval(otherKey, read->second, change.sent)) {
                        return "a fresh process reads " + key + " of change #" + std::to_string(number) + " (" +
                               describe(number) + ") but " + otherKey + " = " + shown(read->second) +
                               ", older than that change";
                    }
                }
            }
        }
        return std::nullopt;
    }

    /// A removal of the key that began at `since` or later (the change read itself, among them)
    /// may have let an older waiting change of it through (the README says so).
    bool comesBackOverALaterRemoval(const std::string& key, const std::optional<std::string>& value, int since) const {
        for (int number = 1; number < int(changes_.size()); ++number) {
            if (changes_[std::size_t(number)].sent >= since && comesBackOverARemoval(key, value, number)) return true;
        }
        return false;
    }

    std::string describe(int number) const {
        const Change& change = changes_[std::size_t(number)];
        if (number == 0) return "no entry at the start";
        std::string text = "P" + std::to_string(change.process) + " sent t" + std::to_string(change.sent) + " answered " +
                           (change.answered == kInFlight ? std::string("not yet") : "t" + std::to_string(change.answered));
        for (const auto& [key, value] : change.entries) text += " " + key + "=" + shown(value);
        return text;
    }

    static std::string shown(const std::optional<std::string>& value) { return value ? *value : "(none)"; }

    std::vector<std::string> keys_;
    std::vector<Change> changes_;
    std::vector<Process> processes_;
    int now_ = 0;
    std::vector<std::string> transcript_;
    mutable int exemptAt_ = -1;
    mutable std::vector<bool> exempt_;
};

}  // namespace vantorell::testing
