#pragma once

// The model of a randomized search of the device store: what each process was asked and
// answered, on a logical clock (one tick for each command sent and each answer read), each damage
// the test made and each setting aside that a process may have made; and what must hold of the
// store given that history. Header-only.
//
// A store may lose what was in it when the test damages it, or when a process sets it aside: a
// line reported added before then may be in the file set aside. From a setting aside on (from
// the moment its process said it had judged the store, when it said so; else from its answer, or
// from when its process was found ended), a change reported made is in the store at the path.
// The rules, each named in the findings:
// - "once": a line is never in a store twice;
// - "kept": a line is certainly there when an add of it was reported made (answered ok, or
//   unconfirmed: no Error) after the last damage or setting aside and no removal of it that may
//   have been made could have come after that add; an add answered unconfirmed whose own read back
//   showed its line absent, with no removal that may have come between, is a loss at once. A
//   change during which an open armed to fail with an error that lasts failed may have gone on
//   without the store's lock (its lock file refused for a lasting reason): it may then land in a
//   store already judged, and is certainly there only where no setting aside under way while it
//   ran may have moved the store after it (so also for "quantity" and the others);
// - "gone": a line is certainly not there when no add of it may have left it there: each add
//   failed (other than one that met the failure of the disk's sync that the test armed: the line
//   may then be there, as the next opening finds it), or an ok removal came after it;
// - "quantity", "configuration", "categories": the value read is one that a change that may have
//   been made stored (or none), and the one the last change stored when that change certainly
//   came last; configuration rows and a category menu are always read whole, as one change stored
//   them;
// - "set aside": each file set aside is a store file the test damaged, known by the inode it had
//   at the damage; byte for byte as damaged when no process ran at its last damage (no process
//   writes to a store it judges damaged, and one set aside is kept, not overwritten, cut or
//   played back into); when processes held it, as they wrote it since, never shorter than the
//   damage left it (what they write only adds pages or rewrites them);
// - an operation under way when its process was killed (no answer) may have been made or not.
// A read that answered ok, and the store at the end, are held against these rules.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantorell::testing {

struct StoreOperation {
    int process = 0;            // the slot of the process
    int start = 0;              // which process started in that slot (numbered across slots)
    std::string kind;           // open add change remove config categories sync read contents hold killed
    std::string line;           // the line's id, or the value stored
    std::string value;          // the quantity of an add or a change
    int sent = 0;
    std::optional<int> answered;  // none: under way when its process ended
    std::optional<int> ended;     // when the test found its process ended instead of answering
    std::optional<int> judged;    // when its process said it had judged a store to set aside
    std::string heldAt;           // where the test held that setting aside ("judged", "renamed")
    std::optional<int> lockWait;  // when its process said it began to wait for the store's lock
    std::string result;           // ok failed unconfirmed held; "" when it never answered
    std::string detail;           // lines read back
    std::vector<std::string> logged;
    bool syncFailed = false;      // the failure of fsync that the test armed was made during it
    bool openRefused = false;     // a failure of open armed with an error that lasts was made during it
    bool faultArmed = false;      // its process had a failure or a kill armed when it was sent
    std::uint64_t startedAt = 0;  // in the process, on the machine's monotonic clock (ns)
    std::uint64_t endedAt = 0;

    bool certainlyFailed() const { return answered && result == "failed" && !syncFailed; }
    bool certainlyMade() const { return answered && result == "ok"; }
    /// Reported made to the host: no Error (a change whose read back differs is still made).
    bool reportedMade() const {
        return answered && (result == "ok" || (result == "unconfirmed" && kind == "add"));
    }
    /// It named a file set aside, or said it had judged a store to set aside.
    bool toldSetAside() const {
        if (judged) return true;
        return std::any_of(logged.begin(), logged.end(),
                           [](const std::string& line) { return line.find(".unreadable-") != std::string::npos; });
    }
    /// It set a store aside, or may have: it told so, or it never answered.
    bool maySetAside() const { return !answered || toldSetAside(); }
    /// Its opening of the store failed: it logged the Error that an opening logs.
    bool openingFailed() const {
        return std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.rfind("E:", 0) == 0 &&
                   line.find("Failed to initialize the application's saved data") != std::string::npos;
        });
    }
    /// From when a change reported made must be in the store at the path, were it set aside.
    int setAsideBound(int never) const {
        if (judged) return *judged;
        if (answered) return *answered;
        return ended ? *ended : never;
    }
};

struct StoreDamage {
    int step = 0;
    std::string kind;
    bool live = false;           // processes held the store meanwhile
    std::string bytes;           // the file as damaged (no process running)
    std::size_t size = 0;        // the file's size as damaged
    std::optional<ino_t> inode;  // the file damaged; none for a journal
};

/// What the test found at the end, with every failure stopped and no write held.
struct StoreFinalState {
    bool read = false;                           // a clean process read the store
    std::string contents;                        // what it read, as the store_writer's "contents" gives it
    struct File {
        std::string bytes;
        ino_t inode = 0;
    };
    std::map<std::string, File> setAside;        // each file set aside (not its -wal), its bytes
    std::vector<std::string> findings;           // liveness and descriptors: what went wrong
};

/// The parts of a "contents" answer: the cart's lines, the configuration's and the menu's values.
struct StoreContents {
    std::string lines = "-";
    std::optional<std::string> configuration;
    std::optional<std::string> categories;

    static StoreContents parse(const std::string& detail) {
        StoreContents contents;
        std::istringstream stream(detail);
        std::string word;
        if (stream >> word) contents.lines = word;
        while (stream >> word) {
            if (word.rfind("config=", 0) == 0) contents.configuration = word.substr(7);
            if (word.rfind("categories=", 0) == 0) contents.categories = word.substr(11);
        }
        return contents;
    }
};

class StoreHistory {
public:
    int tick() { return ++now_; }
    int now() const { return now_; }

    /// Records an operation sent now; its index.
    std::size_t sent(StoreOperation operation) {
        operation.sent = tick();
        operations_.push_back(std::move(operation));
        return operations_.size() - 1;
    }
    void answered(std::size_t index, const std::string& result, const std::string& detail,
                  const std::vector<std::string>& logged) {
        auto& operation = operations_.at(index);
        operation.answered = tick();
        operation.result = result;
        operation.detail = detail;
        // A write held answers twice ("held", then at its release): what either logged counts.
        operation.logged.insert(operation.logged.end(), logged.begin(), logged.end());
    }
    void timed(std::size_t index, std::uint64_t startedAt, std::uint64_t endedAt, bool syncFailed, bool openRefused) {
        auto& operation = operations_.at(index);
        if (operation.startedAt == 0) operation.startedAt = startedAt;
        operation.endedAt = endedAt;
        operation.syncFailed = operation.syncFailed || syncFailed;
        operation.openRefused = operation.openRefused || openRefused;
    }
    void judged(std::size_t index, const std::string& heldAt) {
        auto& operation = operations_.at(index);
        operation.judged = tick();
        operation.heldAt = heldAt;
    }
    void waitedForLock(std::size_t index) { operations_.at(index).lockWait = tick(); }
    void endedUnanswered(std::size_t index) { operations_.at(index).ended = tick(); }
    void damaged(StoreDamage damage) {
        damage.step = tick();
        damages_.push_back(std::move(damage));
    }
    /// Something that must not happen whatever the store does (a process that crashed, say).
    void finding(const std::string& text) { findings_.push_back(text); }

    const std::vector<StoreOperation>& operations() const { return operations_; }

    /// Every rule the history and the final state break; empty when all hold.
    std::vector<std::string> violations(const StoreFinalState& final) const {
        std::vector<std::string> found = findings_;
        for (const auto& operation : operations_) {
            const std::string where = "the " + operation.kind + " sent at " + std::to_string(operation.sent) +
                                      " (process " + std::to_string(operation.process) + ")";
            if ((operation.kind == "read" || operation.kind == "contents") && operation.certainlyMade()) {
                checkContents(operation.kind == "read" ? StoreContents{operation.detail, {}, {}}
                                                       : StoreContents::parse(operation.detail),
                              operation.sent, *operation.answered, where, found);
            }
            if (operation.kind == "add" && operation.result == "unconfirmed") checkUnconfirmedAdd(operation, where, found);
        }
        if (!final.read) {
            found.push_back("[live] a clean process could not read the store at the end");
        } else {
            checkContents(StoreContents::parse(final.contents), now_ + 1, now_ + 1, "the store at the end", found);
        }
        checkSetAside(final.setAside, found);
        found.insert(found.end(), final.findings.begin(), final.findings.end());
        return found;
    }

    /// The history, one line for each event, for a failing case's report; then the order in
    /// which the processes ran their commands, by their own clocks.
    std::string describe() const {
        std::ostringstream text;
        std::size_t damage = 0;
        const auto damages = [&](int before) {
            for (; damage < damages_.size() && damages_[damage].step < before; ++damage) {
                const auto& each = damages_[damage];
                text << each.step << " damage " << each.kind << (each.live ? " (while processes held the store)" : "");
                if (each.inode) text << ", inode " << *each.inode << ", " << each.size << " bytes";
                text << "\n";
            }
        };
        for (const auto& operation : operations_) {
            damages(operation.sent);
            text << operation.sent << " p" << operation.process << "#" << operation.start << " " << operation.kind
                 << " " << operation.line << (operation.value.empty() ? "" : " " + operation.value) << " -> ";
            if (operation.judged) {
                text << "[judged a store, held " << (operation.heldAt == "renamed" ? "after moving it" : "before moving it")
                     << " at " << *operation.judged << "] ";
            }
            if (operation.lockWait) text << "[waited for the store's lock from " << *operation.lockWait << "] ";
            if (operation.answered) {
                text << *operation.answered << " " << operation.result << " " << operation.detail;
            } else {
                text << "(no answer" << (operation.ended ? ", ended by " + std::to_string(*operation.ended) : "") << ")";
            }
            if (operation.syncFailed) text << " [the armed fsync failure was made]";
            if (operation.openRefused) text << " [the armed open failure was made]";
            if (operation.openingFailed() && !operation.faultArmed) {
                text << " [" << unarmedOpeningFailure(operation) << "]";
            }
            for (const auto& line : operation.logged) text << " | " << line;
            text << "\n";
        }
        damages(now_ + 2);
        text << "the order in which the processes ran (start and end of each command, ms from the first):\n";
        std::vector<const StoreOperation*> ran;
        for (const auto& operation : operations_) {
            if (operation.startedAt != 0) ran.push_back(&operation);
        }
        std::sort(ran.begin(), ran.end(), [](const auto* one, const auto* other) { return one->startedAt < other->startedAt; });
        const std::uint64_t origin = ran.empty() ? 0 : ran.front()->startedAt;
        for (const auto* operation : ran) {
            text << "  " << milliseconds(operation->startedAt - origin) << "-"
                 << milliseconds(operation->endedAt - origin) << " p" << operation->process << "#" << operation->start
                 << " " << operation->kind << " " << operation->line << " (sent at " << operation->sent << ")\n";
        }
        return text.str();
    }

    /// Each file set aside at the end, a line each, for a failing case's report.
    std::string describeSetAside(const StoreFinalState& final) const {
        std::ostringstream text;
        for (const auto& [name, file] : final.setAside) text << "  " << setAsideText(name, file) << "\n";
        return text.str();
    }

private:
    static std::string milliseconds(std::uint64_t nanoseconds) {
        std::ostringstream text;
        text << nanoseconds / 1'000'000 << "." << (nanoseconds / 100'000) % 10;
        return text.str();
    }

    /// Whether two operations ran at the same time: by their processes' clocks where both told
    /// them, else by when the test sent each and read its answer (or found its process ended).
    static bool ranTogether(const StoreOperation& one, const StoreOperation& other) {
        if (one.startedAt != 0 && other.startedAt != 0) {
            return one.startedAt < other.endedAt && other.startedAt < one.endedAt;
        }
        const auto over = [](const StoreOperation& operation) {
            return operation.answered.value_or(operation.ended.value_or(INT_MAX));
        };
        return one.sent < over(other) && other.sent < over(one);
    }

    /// An opening that failed with no fault armed in its process, and what other processes did
    /// meanwhile: such a failure comes from their work on the store (a setting aside, above all).
    std::string unarmedOpeningFailure(const StoreOperation& failed) const {
        std::string text = "its opening failed with no fault armed";
        std::string separator = "; beside ";
        for (const auto& other : operations_) {
            const bool sameProcess = other.process == failed.process && other.start == failed.start;
            if (sameProcess || !ranTogether(failed, other)) continue;
            text += separator + "p" + std::to_string(other.process) + "#" + std::to_string(other.start) + " " +
                    other.kind + " (sent at " + std::to_string(other.sent) +
                    (other.toldSetAside() ? ", set a file aside)" : ")");
            separator = ", ";
        }
        return text;
    }

    /// The last damage of the file with this inode; nullptr when the test damaged no such file.
    const StoreDamage* lastDamageOf(ino_t inode) const {
        for (auto damage = damages_.rbegin(); damage != damages_.rend(); ++damage) {
            if (damage->inode && *damage->inode == inode) return &*damage;
        }
        return nullptr;
    }

    /// "<name> (<n> bytes at the end, <n> when damaged at <step>, inode <i>)", after the last
    /// damage of its inode; without the damage when the test damaged no file with that inode.
    std::string setAsideText(const std::string& name, const StoreFinalState::File& file) const {
        std::ostringstream text;
        text << name << " (" << file.bytes.size() << " bytes at the end, ";
        if (const auto* damage = lastDamageOf(file.inode)) {
            text << damage->size << " when damaged at " << damage->step
                 << (damage->live ? " while processes held it" : "") << ", ";
        }
        text << "inode " << file.inode << ")";
        return text.str();
    }

    /// The latest moment before `time` after which a change reported made must still be in the
    /// store at the path: the last damage, or the last setting aside begun before `time`.
    int lastLossBefore(int time) const {
        int last = 0;
        for (const auto& damage : damages_) {
            if (damage.step < time) last = std::max(last, damage.step);
        }
        // Only a damaged store is set aside: an operation before the first damage sets none.
        const int firstDamage = damages_.empty() ? time : damages_.front().step;
        for (const auto& operation : operations_) {
            if (operation.sent >= time || !operation.maySetAside()) continue;
            const int bound = std::min(time, operation.setAsideBound(time));
            if (bound > firstDamage) last = std::max(last, bound);
        }
        return last;
    }

    /// Whether an operation may have been made after `time`: it may have been made at all, and
    /// it was not over before then.
    static bool mayComeAfter(const StoreOperation& operation, int time) {
        return !operation.certainlyFailed() && (!operation.answered || *operation.answered > time);
    }

    /// Whether a change answered may have gone on without the store's lock and landed in a store
    /// that a setting aside under way while it ran moved after it: one begun before the change
    /// was answered and not over before it was sent.
    bool mayBeSetAsideWithoutTheLock(const StoreOperation& change, int to) const {
        // Only a damaged store is set aside.
        if (!change.openRefused || !change.answered || damages_.empty() || damages_.front().step > *change.answered) {
            return false;
        }
        return std::any_of(operations_.begin(), operations_.end(), [&](const StoreOperation& operation) {
            const int over = operation.answered ? *operation.answered : operation.ended.value_or(INT_MAX);
            return &operation != &change && operation.maySetAside() && operation.sent < std::min(to, *change.answered) &&
                   over > change.sent;
        });
    }

    /// True when the line is certainly in the store for an observation from `from` to `to`.
    bool certainlyThere(const std::string& line, int from, int to) const {
        const int loss = lastLossBefore(to);
        for (const auto& add : operations_) {
            if (add.kind != "add" || add.line != line || !add.reportedMade()) continue;
            if (*add.answered >= from || add.sent < loss || mayBeSetAsideWithoutTheLock(add, to)) continue;
            const bool undone = std::any_of(operations_.begin(), operations_.end(), [&](const StoreOperation& remove) {
                return remove.kind == "remove" && remove.line == line && remove.sent < to && mayComeAfter(remove, add.sent);
            });
            if (!undone) return true;
        }
        return false;
    }

    /// True when the line is certainly not in the store for an observation from `from` to `to`.
    bool certainlyGone(const std::string& line, int from, int to) const {
        for (const auto& add : operations_) {
            if (add.kind != "add" || add.line != line || add.sent >= to || add.certainlyFailed()) continue;
            const bool removedAfter = std::any_of(operations_.begin(), operations_.end(), [&](const StoreOperation& remove) {
                return remove.kind == "remove" && remove.line == line && remove.certainlyMade() &&
                       *remove.answered < from && add.answered && remove.sent > *add.answered;
            });
            if (!removedAfter) return false;
        }
        return true;
    }

    /// The lines as the store_writer gives them ("id:quantity,..." or "-"): each id's quantities.
    static std::map<std::string, std::vector<std::string>> linesRead(const std::string& lines) {
        std::map<std::string, std::vector<std::string>> read;
        if (lines == "-") return read;
        std::istringstream stream(lines);
        for (std::string entry; std::getline(stream, entry, ',');) {
            const auto colon = entry.find(':');
            read[entry.substr(0, colon)].push_back(colon == std::string::npos ? "" : entry.substr(colon + 1));
        }
        return read;
    }

    /// The value that the changes of one thing (a line's quantity, the configuration, the menu)
    /// leave for an observation from `from` to `to`: whether `seen` is one of them, and the one
    /// the last change stored when it certainly came last.
    struct Values {
        std::vector<std::string> possible;
        std::optional<std::string> certain;
        std::optional<int> certainSent;
    };
    template <class Changes>
    Values valuesFor(Changes changes, int from, int to) const {
        Values values;
        const int loss = lastLossBefore(to);
        std::vector<const StoreOperation*> mayBeMade;
        for (const auto& operation : operations_) {
            if (changes(operation) && operation.sent < to && !operation.certainlyFailed()) mayBeMade.push_back(&operation);
        }
        for (const auto* change : mayBeMade) {
            values.possible.push_back(valueOf(*change));
            if (!change->certainlyMade() || *change->answered >= from || change->sent < loss ||
                mayBeSetAsideWithoutTheLock(*change, to)) {
                continue;
            }
            const bool last = std::all_of(mayBeMade.begin(), mayBeMade.end(), [&](const StoreOperation* other) {
                return other == change || (other->answered && *other->answered < change->sent);
            });
            if (last) {
                values.certain = valueOf(*change);
                values.certainSent = change->sent;
            }
        }
        return values;
    }
    static std::string valueOf(const StoreOperation& change) {
        return change.kind == "add" || change.kind == "change" ? change.value : change.line;
    }

    void checkValue(const std::string& seen, const Values& values, const std::string& rule, const std::string& what,
                    const std::string& where, std::vector<std::string>& found) const {
        if (seen.rfind("torn:", 0) == 0) {
            found.push_back("[" + rule + "] " + where + " read " + what + " that no one change stored: " + seen);
            return;
        }
        if (values.certain && seen != *values.certain) {
            found.push_back("[" + rule + "] " + where + " read " + what + " " + seen + ", where the change sent at " +
                            std::to_string(*values.certainSent) + " stored " + *values.certain + " last");
            return;
        }
        const bool possible = std::find(values.possible.begin(), values.possible.end(), seen) != values.possible.end();
        if (!possible && !(seen == "-" && rule != "quantity")) {
            found.push_back("[" + rule + "] " + where + " read " + what + " " + seen + ", which no change stored");
        }
    }

    void checkContents(const StoreContents& contents, int from, int to, const std::string& where,
                       std::vector<std::string>& found) const {
        const auto read = linesRead(contents.lines);
        for (const auto& [line, quantities] : read) {
            if (quantities.size() > 1) {
                found.push_back("[once] " + where + " holds line " + line + " " + std::to_string(quantities.size()) + " times");
            }
        }
        std::vector<std::string> named;
        for (const auto& operation : operations_) {
            if (operation.kind == "add" && std::find(named.begin(), named.end(), operation.line) == named.end()) {
                named.push_back(operation.line);
            }
        }
        for (const auto& line : named) {
            const auto there = read.find(line);
            if (there == read.end() && certainlyThere(line, from, to)) found.push_back("[kept] " + where + " lost line " + line);
            if (there != read.end() && certainlyGone(line, from, to)) {
                found.push_back("[gone] " + where + " holds line " + line + ", which it must not");
            }
            if (there == read.end() || there->second.size() != 1) continue;
            const auto values = valuesFor(
                [&](const StoreOperation& operation) {
                    return (operation.kind == "add" || operation.kind == "change") && operation.line == line;
                },
                from, to);
            // A removal that may have come after the last change leaves the line's quantity open
            // only as far as that change goes: the line read is then one added again.
            checkValue(there->second.front(), values, "quantity", "line " + line + " with quantity", where, found);
        }
        if (contents.configuration) {
            checkValue(*contents.configuration,
                       valuesFor([](const StoreOperation& operation) { return operation.kind == "config"; }, from, to),
                       "configuration", "the configuration", where, found);
        }
        if (contents.categories) {
            checkValue(*contents.categories,
                       valuesFor([](const StoreOperation& operation) { return operation.kind == "categories"; }, from, to),
                       "categories", "the category menu", where, found);
        }
    }

    /// An add that logged no Error but whose own read back showed no line is a loss, unless a
    /// removal of the line may have come between, or the store may have been lost meanwhile.
    void checkUnconfirmedAdd(const StoreOperation& add, const std::string& where, std::vector<std::string>& found) const {
        if (!add.answered || add.detail == "?" || linesRead(add.detail).count(add.line) != 0) return;
        const bool removed = std::any_of(operations_.begin(), operations_.end(), [&](const StoreOperation& remove) {
            return remove.kind == "remove" && remove.line == add.line && remove.sent < *add.answered &&
                   mayComeAfter(remove, add.sent);
        });
        if (removed || lastLossBefore(*add.answered) > add.sent) return;
        found.push_back("[kept] " + where + " logged no Error, and its line " + add.line + " was not in the store");
    }

    /// Each file set aside is a store file the test damaged, known by its inode: a damaged file
    /// is moved, never deleted, so no other file takes its inode during a case. When no process
    /// ran at its last damage, it still holds the bytes that damage left: no process writes to a
    /// store it judges damaged, and one set aside is kept as it was. When processes held it, they
    /// may have written to it since, but never made it shorter.
    void checkSetAside(const std::map<std::string, StoreFinalState::File>& setAside, std::vector<std::string>& found) const {
        for (const auto& [name, file] : setAside) {
            const auto* damage = lastDamageOf(file.inode);
            if (!damage) {
                found.push_back("[set aside] set aside " + setAsideText(name, file) +
                                ", which is no file the test damaged");
            } else if (!damage->live && damage->bytes != file.bytes) {
                found.push_back("[set aside] set aside " + setAsideText(name, file) +
                                ", which no longer holds the bytes its damage left");
            } else if (damage->live && file.bytes.size() < damage->size) {
                found.push_back("[set aside] set aside " + setAsideText(name, file) +
                                ", which is shorter than its damage left it");
            }
        }
    }

    int now_ = 0;
    std::vector<StoreOperation> operations_;
    std::vector<StoreDamage> damages_;
    std::vector<std::string> findings_;
};

}  // namespace vantorell::testing
