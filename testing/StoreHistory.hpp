#pragma once

// The model of a randomized search of the device store: what each process was asked and
// answered, on a logical clock (one tick for each command sent and each answer read), and each
// damage the test made; and what must hold of the store given that history. Header-only.
//
// The rules, for lines of the device cart, each named by its own product id:
// - a line is never in a store twice;
// - a line is certainly there when an add of it answered ok after the last damage and no removal
//   of it that may have been made could have come after that add;
// - a line is certainly not there when no add of it may have left it there: each add failed
//   (other than where a failure of the disk's sync was armed: the line may then be there, as the
//   next opening finds it), or an ok removal came after it;
// - an operation under way when its process was killed (no answer) may have been made or not.
// A read that answered ok, and the store at the end, show every line certainly there and no line
// certainly not there.

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantorell::testing {

struct StoreOperation {
    int process = 0;            // the slot of the process
    int start = 0;              // which process started in that slot (numbered across slots)
    std::string kind;           // open add change remove config categories sync read hold
    std::string line;           // the line's id, or the value stored
    int sent = 0;
    std::optional<int> answered;  // none: under way when its process ended
    std::string result;           // ok failed unconfirmed held; "" when it never answered
    std::string detail;           // lines read back
    std::vector<std::string> logged;
    bool syncFailureArmed = false;  // its process had a failure of fsync armed

    bool certainlyFailed() const { return answered && result == "failed" && !syncFailureArmed; }
    bool certainlyMade() const { return answered && result == "ok"; }
};

struct StoreDamage {
    int step = 0;
    std::string kind;
    std::string bytes;  // the file as damaged
};

/// What the test found at the end, with every failure stopped and no write held.
struct StoreFinalState {
    bool read = false;                           // a clean process read the cart
    std::string lines;                           // what it read, as the store_writer gives it
    std::map<std::string, std::string> setAside; // each file set aside (not its -wal), its bytes
    std::vector<std::string> findings;           // liveness and descriptors: what went wrong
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
        operation.logged = logged;
    }
    void damaged(const std::string& kind, const std::string& bytes) { damages_.push_back({tick(), kind, bytes}); }
    /// Something that must not happen whatever the store does (a process that crashed, say).
    void finding(const std::string& text) { findings_.push_back(text); }

    const std::vector<StoreOperation>& operations() const { return operations_; }

    /// Every rule the history and the final state break; empty when all hold.
    std::vector<std::string> violations(const StoreFinalState& final) const {
        std::vector<std::string> found = findings_;
        for (const auto& operation : operations_) {
            if (operation.kind == "read" && operation.certainlyMade()) {
                checkLines(operation.detail, operation.sent, *operation.answered,
                           "read " + std::to_string(operation.sent) + " (process " + std::to_string(operation.process) + ")",
                           found);
            }
        }
        if (!final.read) {
            found.push_back("a clean process could not read the store at the end");
        } else {
            checkLines(final.lines, now_ + 1, now_ + 1, "the store at the end", found);
        }
        checkSetAside(final.setAside, found);
        found.insert(found.end(), final.findings.begin(), final.findings.end());
        return found;
    }

    /// The history, one line for each event, for a failing case's report.
    std::string describe() const {
        std::ostringstream text;
        std::size_t damage = 0;
        for (const auto& operation : operations_) {
            while (damage < damages_.size() && damages_[damage].step < operation.sent) {
                text << damages_[damage].step << " damage " << damages_[damage].kind << "\n";
                ++damage;
            }
            text << operation.sent << " p" << operation.process << "#" << operation.start << " " << operation.kind
                 << " " << operation.line << " -> ";
            if (operation.answered) {
                text << *operation.answered << " " << operation.result << " " << operation.detail;
            } else {
                text << "(no answer)";
            }
            if (operation.syncFailureArmed) text << " [fsync failure armed]";
            for (const auto& line : operation.logged) text << " | " << line;
            text << "\n";
        }
        for (; damage < damages_.size(); ++damage) {
            text << damages_[damage].step << " damage " << damages_[damage].kind << "\n";
        }
        return text.str();
    }

private:
    /// The last damage made before `time`, 0 when none.
    int lastDamageBefore(int time) const {
        int last = 0;
        for (const auto& damage : damages_) {
            if (damage.step < time) last = damage.step;
        }
        return last;
    }

    /// Whether an operation may have been made after `time`: it may have been made at all, and
    /// it was not over before then.
    static bool mayComeAfter(const StoreOperation& operation, int time) {
        return !operation.certainlyFailed() && (!operation.answered || *operation.answered > time);
    }

    /// True when the line is certainly in the store for an observation from `from` to `to`.
    bool certainlyThere(const std::string& line, int from, int to) const {
        const int damage = lastDamageBefore(to);
        for (const auto& add : operations_) {
            if (add.kind != "add" || add.line != line || !add.certainlyMade()) continue;
            if (*add.answered >= from || add.sent < damage) continue;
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

    /// The ids of lines as the store_writer gives them ("id:quantity,..." or "-"), with counts.
    static std::map<std::string, int> countedLines(const std::string& lines) {
        std::map<std::string, int> counts;
        if (lines == "-") return counts;
        std::istringstream stream(lines);
        for (std::string entry; std::getline(stream, entry, ',');) ++counts[entry.substr(0, entry.find(':'))];
        return counts;
    }

    void checkLines(const std::string& lines, int from, int to, const std::string& where,
                    std::vector<std::string>& found) const {
        const auto counts = countedLines(lines);
        for (const auto& [line, count] : counts) {
            if (count > 1) found.push_back(where + " holds line " + line + " " + std::to_string(count) + " times");
        }
        std::vector<std::string> named;
        for (const auto& operation : operations_) {
            if (operation.kind == "add" && std::find(named.begin(), named.end(), operation.line) == named.end()) {
                named.push_back(operation.line);
            }
        }
        for (const auto& line : named) {
            const bool there = counts.count(line) != 0;
            if (!there && certainlyThere(line, from, to)) found.push_back(where + " lost line " + line);
            if (there && certainlyGone(line, from, to)) found.push_back(where + " holds line " + line + ", which it must not");
        }
    }

    /// Each file set aside is one the test damaged, byte for byte, each damaged file at most once.
    void checkSetAside(const std::map<std::string, std::string>& setAside, std::vector<std::string>& found) const {
        std::vector<bool> matched(damages_.size(), false);
        for (const auto& [name, bytes] : setAside) {
            bool damagedFile = false;
            for (std::size_t index = 0; index < damages_.size() && !damagedFile; ++index) {
                if (!matched[index] && damages_[index].bytes == bytes) matched[index] = damagedFile = true;
            }
            if (!damagedFile) {
                found.push_back("set aside " + name + " (" + std::to_string(bytes.size()) +
                                " bytes), which is no file the test damaged");
            }
        }
    }

    int now_ = 0;
    std::vector<StoreOperation> operations_;
    std::vector<StoreDamage> damages_;
    std::vector<std::string> findings_;
};

}  // namespace vantorell::testing
