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
//   read before (a failed read keeps what it read), unless it reads the file without the
//   changes kept beside it.
//
// What the README allows is exempt by name, and only where the test armed what allows it: a
// Warning that a process could not lock, read or save counts only in a process that the test
// armed a fault in (see armed()). Exempt are: a change written without the lock after a lasting
// error at the lock file (it may be read under kept changes, and it may undo another process's
// change that overlapped it, with what that change wrote into the file: every change that was
// not surely in the file when it began); a change of a process that could never read (it may be
// written over a later change of its keys, those keys only, until that process writes again); a
// removal that sets a key back to no entry, where that was what a change waiting in memory was
// made over; a change waiting in memory that its process was told was dropped, where another
// process's change of one of its keys was made meanwhile: it may have reached the file, or been
// kept beside it, after the read that the waiting change's bases come from (its own read, or,
// where that failed, what its process read before: see madeMeanwhile()). A change kept in memory
// by a process that exits before its next change would be lost too, but every process makes one
// more change at the end.
//
// Values are never reused, so a value names the change that wrote it (a removal may be one of
// several). Header-only.

#include <algorithm>
#include <cstdlib>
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
        initial.written = true;
        changes_.push_back(initial);
    }

    /// The process of a change that the test keeps beside the file itself.
    static constexpr int kPlanter = -2;

    const std::vector<std::string>& keys() const { return keys_; }

    /// The test armed a fault in the process (a failing call, a standing one, one in its next
    /// thread): from now on a Warning that it could not lock, read or save counts.
    void armed(int process) {
        Process& state = processes_[std::size_t(process)];
        state.armedAt = std::min(state.armedAt, now_);
    }

    /// The change (sent, not answered) is stopped with the lock: where it is not written, its
    /// bases are read once it is let go.
    void stoppedWithTheLock(int number) { changes_[std::size_t(number)].stoppedWithTheLock = true; }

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
        if (process >= 0) processes_[std::size_t(process)].changed = true;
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
            change.written = change.result;
            note(change.process, "< " + answer.line);
            return;
        }
        Process& process = processes_[std::size_t(change.process)];
        const bool wasFailing = process.failing;
        const bool wasWeak = process.weak;
        const bool couldNotRead = process.readTrouble;
        change.lastGoodRead = process.lastGoodRead;
        const auto lines = noteLines(change.process, answer);
        change.weak = process.weak;
        change.beside = std::any_of(answer.warnings.begin(), answer.warnings.end(), [](const std::string& warning) {
            return warning.find("kept beside the settings file") != std::string::npos &&
                   warning.find("could not be kept beside") == std::string::npos;
        }) || heldByAnotherThroughout(number);
        if (process.weak && !wasWeak) {
            // Its changes that waited in memory are written without the lock too.
            for (auto& earlier : changes_) {
                if (earlier.process == change.process && !earlier.clean) earlier.weak = true;
            }
        }
        const bool savedAgain = lines.savedAgain;
        change.written = change.result && !lines.couldNot && (!wasFailing || savedAgain);
        change.clean = change.written && !change.weak;
        // One that waited in memory, its read failing now or before and not read since (a
        // reason is told once): it was made over what its process read before. One surely
        // written read the file first.
        change.readFailed = !change.clean && (lines.readFailed || couldNotRead);
        if (change.clean) {
            process.firstRead = std::min(process.firstRead, now_);
            // It read when it began, at the earliest.
            process.lastGoodRead = change.sent;
            process.readTrouble = false;
            process.cannotRead = false;
        }
        note(change.process, "< " + answer.line);
    }

    /// The answer of a command that is no change (a load, a fork, an arm).
    void answeredOther(int process, const Answer& answer) {
        ++now_;
        const auto lines = noteLines(process, answer);
        Process& state = processes_[std::size_t(process)];
        // A load reads the file only until it first could: later ones give what was last read.
        // Only at the process's first use does it read: after a change of its own (which read
        // the file, or failed to), or after a read failure (passing or lasting, told once), a
        // load may give what the process read before without a line: it is no good read, and a
        // change made after it is made over that earlier read.
        if (!answer.values.empty() && !lines.readFailed && state.firstRead == kInFlight) {
            state.firstRead = now_;
            if (!state.readTrouble && !state.changed) state.lastGoodRead = now_;
        }
        note(process, "< " + answer.line);
    }

    /// What a read of the process itself gave: nullopt when it may, else why not.
    std::optional<std::string> checkOwnRead(int process, const Answer& answer) {
        if (untied_) return untied_;
        Process& state = processes_[std::size_t(process)];
        // A process that reads the file without the changes kept beside it may read less than
        // it read before (the README says so); so may one told that it cannot read for a lasting
        // reason (its lock file may have been unusable too, without a line of its own). One told
        // that it could not read for a passing reason keeps what it read.
        if (state.weak || state.cannotRead) return std::nullopt;
        for (const auto& [key, value] : answer.values) {
            int floor = 0;
            int floorChange = 0;
            for (int number = 1; number < int(changes_.size()); ++number) {
                const Change& change = changes_[std::size_t(number)];
                if (change.process != process || !change.result || !change.entries.contains(key) ||
                    exempt(number, key) || droppedForALaterChange(number, false)) {
                    continue;
                }
                if (change.sent > floor) {
                    floor = change.sent;
                    floorChange = number;
                }
            }
            for (const auto& [readKey, number] : state.reads) {
                if (readKey != key || exempt(number, key) || droppedForALaterChange(number, false)) continue;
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
        if (untied_) return untied_;
        for (const auto& [key, value] : values) {
            int floor = 0;
            int floorChange = 0;
            for (int number = 0; number < int(changes_.size()); ++number) {
                if (!changes_[std::size_t(number)].entries.contains(key) || !hasToStand(number, key, atTheEnd)) continue;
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
        /// The same, or written into the file without the lock (no line said it could not be).
        bool written = false;
        /// Made by a process that changes without the lock (a lasting error at the lock file).
        bool weak = false;
        /// It waited in memory, its own read failed: what it was made over is what its process
        /// read before.
        bool readFailed = false;
        /// When its process last read the file surely, before it was answered.
        int lastGoodRead = 0;
        /// Kept beside the file (not written into it) when it was answered.
        bool beside = false;
        /// The test held it stopped with the lock.
        bool stoppedWithTheLock = false;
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
        /// When it last surely read the file (a load, or a change surely written: when it was sent).
        int lastGoodRead = 0;
        /// When the test first armed a fault in it.
        int armedAt = kInFlight;
        /// A Warning said it could not read, and no change was surely written since.
        bool readTrouble = false;
        /// The same, for a lasting reason: no change of it is saved until it can read.
        bool cannotRead = false;
        /// It sent a change: its loads give what it last read.
        bool changed = false;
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
                if (warning.find("no change of this process is saved until") != std::string::npos) process.cannotRead = true;
            }
        }
        for (const auto& info : answer.infos) {
            if (info.find("was saved again") != std::string::npos) lines.savedAgain = true;
        }
        const bool toldAFailure = process.weak || lines.readFailed || lines.couldNot;
        if (toldAFailure && process.armedAt == kInFlight && !untied_) {
            untied_ = "P" + std::to_string(number) + " was told it could not lock, read or save, but the test armed no fault in it: " +
                      answer.line;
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

    /// Another process's change was held stopped with the lock from before the change was sent
    /// until it was answered: the change could not take the lock, so what it wrote went beside
    /// the file, though its Warning may have been told before (once for the changes past the
    /// bound until one of its process takes the lock).
    bool heldByAnotherThroughout(int number) const {
        const Change& change = changes_[std::size_t(number)];
        return std::any_of(changes_.begin(), changes_.end(), [&](const Change& holder) {
            return holder.stoppedWithTheLock && holder.process != change.process && holder.sent < change.sent &&
                   holder.answered > change.answered;
        });
    }

    /// A dropped login takes its password with it.
    bool loginDropped(int login) const { return toldDropped(login); }

    /// What the README allows to be undone, of the change: every key (exempt whole) or some.
    struct Exemption {
        bool whole = false;
        std::vector<std::string> keys;
    };

    /// Any of the change's keys may be undone.
    bool exempt(int number) const {
        const Exemption& exemption = exemptionOf(number);
        return exemption.whole || !exemption.keys.empty();
    }

    /// The change's value of the key may be undone.
    bool exempt(int number, const std::string& key) const {
        const Exemption& exemption = exemptionOf(number);
        return exemption.whole || std::find(exemption.keys.begin(), exemption.keys.end(), key) != exemption.keys.end();
    }

    const Exemption& exemptionOf(int number) const {
        if (exemptAt_ != now_ || exempt_.size() != changes_.size()) {
            exempt_.assign(changes_.size(), Exemption{});
            for (int each = 0; each < int(changes_.size()); ++each) exempt_[std::size_t(each)] = computeExemption(each);
            exemptAt_ = now_;
        }
        return exempt_[std::size_t(number)];
    }

    /// A change written without the lock renames over what the file held when it read it: it may
    /// undo another process's change that overlapped it, and whatever that change wrote into the
    /// file (the kept changes it merged, the changes of its process that waited in memory), every
    /// change begun before that one ended but for those surely in the file when it began. A
    /// change of a process that could never read is written as it is, over a later change of
    /// its keys (those keys only), until that process writes again.
    Exemption computeExemption(int number) const {
        const Change& change = changes_[std::size_t(number)];
        Exemption exemption;
        exemption.whole = undoneByAChangeWithoutTheLock(number);
        if (exemption.whole || number == 0) return exemption;
        for (int earlier = 1; earlier < int(changes_.size()); ++earlier) {
            const Change& other = changes_[std::size_t(earlier)];
            if (!neverRead(earlier) || other.process == change.process || other.answered >= change.sent) continue;
            if (change.sent >= writtenAgain(earlier)) continue;
            for (const auto& [key, value] : other.entries) {
                if (change.entries.contains(key)) exemption.keys.push_back(key);
            }
        }
        return exemption;
    }

    bool undoneByAChangeWithoutTheLock(int number) const {
        const Change& change = changes_[std::size_t(number)];
        for (const auto& weak : changes_) {
            if (!weak.weak || weak.answered == kInFlight) continue;
            // Written into the file (not beside it) before the change without the lock read it.
            if (change.clean && !change.beside && change.answered < weak.sent) continue;
            for (const auto& overlapped : changes_) {
                if (overlapped.process == weak.process || overlapped.process < 0) continue;
                if (overlapped.sent < weak.answered && weak.sent < overlapped.answered && change.sent < overlapped.answered) {
                    return true;
                }
            }
        }
        return false;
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

    bool hasToStand(int number, const std::string& key, bool atTheEnd) const {
        const Change& change = changes_[std::size_t(number)];
        if (number == 0) return !exempt(number, key);
        if (!change.result || change.answered == kInFlight || change.weak || neverRead(number) || exempt(number, key)) {
            return false;
        }
        if (droppedForALaterChange(number, atTheEnd)) return false;
        return atTheEnd || change.clean;
    }

    /// A change that waited in memory is dropped whole, with a Warning of its process that names
    /// its keys, only where another process's change of one of them was made meanwhile and
    /// stands (the README says so).
    bool droppedForALaterChange(int number, bool atTheEnd) const {
        (void)atTheEnd;
        const auto drop = dropOf(number);
        if (!drop) return false;
        const int droppedBy = changes_[std::size_t(drop->change)].answered;
        for (int other = 1; other < int(changes_.size()); ++other) {
            if (madeMeanwhile(number, other, droppedBy) && !surelyDropped(other)) return true;
        }
        return false;
    }

    /// The other change, of another process, counts as made meanwhile for the change that waited
    /// in memory: it may have reached the file, or been kept beside it, after the read that the
    /// waiting change's bases come from, whenever it began and whether or not it held the lock;
    /// and before the check that `checkedBy` bounds (it began before then). Only a key that it
    /// may have left at neither the base nor the waiting value counts: two removals of one key
    /// leave it at the waiting value, and a key that it did not change counts only where it may
    /// have set it back.
    bool madeMeanwhile(int number, int other, int checkedBy) const {
        const Change& change = changes_[std::size_t(number)];
        const Change& candidate = changes_[std::size_t(other)];
        if (other == number || candidate.process == change.process || !candidate.result) return false;
        if (landedBy(other) <= basesReadFrom(number) || candidate.sent >= checkedBy) return false;
        return std::any_of(change.entries.begin(), change.entries.end(), [&](const auto& entry) {
            const auto shared = candidate.entries.find(entry.first);
            if (shared != candidate.entries.end()) return entry.second || shared->second;
            return maySetBack(other, entry.first);
        });
    }

    /// The change overlapped another process's change of the key, one of the two written without
    /// the lock: each renames the file it read over what the other wrote, so the one written
    /// later may set the key back (the README lets either be undone).
    bool maySetBack(int number, const std::string& key) const {
        const Change& change = changes_[std::size_t(number)];
        return std::any_of(changes_.begin(), changes_.end(), [&](const Change& other) {
            const bool overlapped = other.sent < change.answered && change.sent < other.answered;
            return other.process != change.process && other.process >= 0 && (other.weak || change.weak) &&
                   overlapped && other.entries.contains(key);
        });
    }

    /// When the read that the waiting change's bases come from was made, at the earliest: the
    /// change's own read (or its second one, after a failed write), which no step of another
    /// process comes between but for the changes held stopped meanwhile. Where its read failed,
    /// what its process last read surely; where it was held stopped with the lock, the read
    /// after its failed write, once it was let go (its answer): what other processes kept beside
    /// the file while it held the lock is in its bases.
    int basesReadFrom(int number) const {
        const Change& change = changes_[std::size_t(number)];
        if (change.readFailed) return change.lastGoodRead;
        if (change.stoppedWithTheLock) return change.answered;
        return change.sent;
    }

    /// When the change reached the file or beside it, at the latest: when it was answered (a
    /// change held stopped writes nothing before it is let go); where it waited in memory, when
    /// the change that wrote it or dropped it was answered. kInFlight while that has not happened.
    int landedBy(int number) const {
        const Change& change = changes_[std::size_t(number)];
        if (change.written) return change.answered;
        const auto landing = landingOf(number);
        return landing ? changes_[std::size_t(*landing)].answered : kInFlight;
    }

    /// The change of its process that wrote the waiting change into the file, or dropped it: the
    /// first later one written into the file (one kept beside the file past the bound takes only
    /// itself there); nullopt while there is none.
    std::optional<int> landingOf(int number) const {
        const Change& change = changes_[std::size_t(number)];
        for (int later = number + 1; later < int(changes_.size()); ++later) {
            const Change& other = changes_[std::size_t(later)];
            if (other.process == change.process && other.written && !other.beside) return later;
        }
        return std::nullopt;
    }

    bool toldDropped(int number) const { return dropOf(number).has_value(); }

    /// A Warning that a change was dropped: the change whose answer held it, and which Warning.
    struct Drop {
        int change = 0;
        std::size_t warning = 0;
    };

    /// The Warning that may tell that the waiting change was dropped: the last one of its process
    /// that names its keys, up to the change that wrote it or dropped it. nullopt where none does.
    std::optional<Drop> dropOf(int number) const {
        const Change& change = changes_[std::size_t(number)];
        // Written when it was answered (with the lock or without), it never waited: a later
        // Warning is of another change.
        if (change.written) return std::nullopt;
        const int last = landingOf(number).value_or(int(changes_.size()) - 1);
        std::optional<Drop> drop;
        for (int later = number + 1; later <= last; ++later) {
            if (changes_[std::size_t(later)].process != change.process) continue;
            const auto& warnings = changes_[std::size_t(later)].warnings;
            for (std::size_t warning = 0; warning < warnings.size(); ++warning) {
                if (names(warnings[warning], number)) drop = Drop{later, warning};
            }
        }
        return drop;
    }

    /// The Warning tells of dropped changes and names the change's keys: those that no later
    /// change of its process made since (a later change of this process kept beside the file
    /// takes its keys out of the earlier ones that wait), and one at least (a change whose keys
    /// were all taken out is gone, not dropped).
    bool names(const std::string& warning, int number) const {
        if (warning.find("dropped") == std::string::npos) return false;
        const Change& change = changes_[std::size_t(number)];
        const auto named = [&](const auto& entry) { return warning.find("\"" + entry.first + "\"") != std::string::npos; };
        const auto changedAgain = [&](const auto& entry) {
            for (int later = number + 1; later < int(changes_.size()); ++later) {
                const Change& other = changes_[std::size_t(later)];
                if (other.process == change.process && other.entries.contains(entry.first)) return true;
            }
            return false;
        };
        return std::any_of(change.entries.begin(), change.entries.end(), named) &&
               std::all_of(change.entries.begin(), change.entries.end(),
                           [&](const auto& entry) { return named(entry) || changedAgain(entry); });
    }

    /// Told dropped by a Warning that no other change of its process may be meant by: it drops
    /// as many changes as it says, and the changes that it names and that were still waiting
    /// are no more. (Of two that it may name, one dropped and one written, either may stand.)
    bool surelyDropped(int number) const {
        const auto drop = dropOf(number);
        if (!drop) return false;
        const std::string& warning = changes_[std::size_t(drop->change)].warnings[drop->warning];
        const int told = warning.rfind("A change", 0) == 0 ? 1 : std::atoi(warning.c_str());
        int named = 0;
        for (int each = 1; each < drop->change; ++each) {
            const Change& other = changes_[std::size_t(each)];
            if (other.process != changes_[std::size_t(number)].process || other.written) continue;
            const bool stillWaiting = landingOf(each).value_or(drop->change) >= drop->change;
            if (stillWaiting && names(warning, each)) ++named;
        }
        return named <= told;
    }

    /// A removal writes no new value: it may set a key back to no entry, and a change of another
    /// process that waited in memory, made over no entry of the key, then goes through (the
    /// README says so). True when the change that had to stand is such a removal and the value
    /// read is of a change that may have waited so: made before the removal began, or before it
    /// reached the file (a removal under way with the lock or waiting in memory lands later).
    bool comesBackOverARemoval(const std::string& key, const std::optional<std::string>& value, int floorChange) const {
        const Change& removal = changes_[std::size_t(floorChange)];
        const auto entry = removal.entries.find(key);
        if (floorChange == 0 || entry == removal.entries.end() || entry->second) return false;
        for (int number = 1; number < int(changes_.size()); ++number) {
            const Change& change = changes_[std::size_t(number)];
            const auto written = change.entries.find(key);
            if (written == change.entries.end() || written->second != value || !change.result) continue;
            const bool madeBefore = change.sent < removal.sent || change.sent < reachedTheFile(floorChange).value_or(0);
            if (change.process != removal.process && !change.clean && madeBefore &&
                mayHaveBeenMadeOverNoEntry(number, key)) {
                return true;
            }
        }
        return false;
    }

    /// What the waiting change may have been made over, for the key, was no entry: the change of
    /// it surely written last before it was answered (before its process last read, where its
    /// read failed), or one still under way or waiting then, leaves no entry.
    bool mayHaveBeenMadeOverNoEntry(int number, const std::string& key) const {
        const Change& waiting = changes_[std::size_t(number)];
        const int readAt = waiting.readFailed ? waiting.lastGoodRead : waiting.answered;
        int newest = 0;
        for (int each = 1; each < int(changes_.size()); ++each) {
            const Change& change = changes_[std::size_t(each)];
            if (each == number || !change.result || !change.clean || !change.entries.contains(key)) continue;
            if (change.answered < readAt && change.sent > changes_[std::size_t(newest)].sent) newest = each;
        }
        if (!changes_[std::size_t(newest)].entries.at(key)) return true;
        for (int each = 1; each < int(changes_.size()); ++each) {
            const Change& change = changes_[std::size_t(each)];
            const auto entry = change.entries.find(key);
            if (each == number || !change.result || entry == change.entries.end() || entry->second) continue;
            // Not surely written before, but it may have been by then.
            if (change.sent < waiting.answered && (change.answered >= readAt || !change.clean) &&
                change.sent > changes_[std::size_t(newest)].sent) {
                return true;
            }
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

    /// A removal of the key that began at `since` or later (the change read itself, among them),
    /// or reached the file then or later, may have let an older waiting change of it through (the
    /// README says so).
    bool comesBackOverALaterRemoval(const std::string& key, const std::optional<std::string>& value, int since) const {
        for (int number = 1; number < int(changes_.size()); ++number) {
            const bool later = changes_[std::size_t(number)].sent >= since || reachedTheFile(number).value_or(0) >= since;
            if (later && comesBackOverARemoval(key, value, number)) return true;
        }
        return false;
    }

    /// When the change surely reached the file: when it was answered, or, where it waited in
    /// memory, when its process surely wrote again; nullopt while it has not.
    std::optional<int> reachedTheFile(int number) const {
        const Change& change = changes_[std::size_t(number)];
        const int at = change.clean ? change.answered : writtenAgain(number);
        if (at == kInFlight) return std::nullopt;
        return at;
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
    mutable std::vector<Exemption> exempt_;
    /// The first Warning of a failure in a process that the test armed no fault in.
    std::optional<std::string> untied_;
};

}  // namespace vantorell::testing
