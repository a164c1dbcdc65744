// A randomized search of the device store as several processes share it: two to four store_writer
// processes (the fault library preloaded) go through random sequences of openings, cart lines
// added, changed and removed, configuration rows and categories stored, syncs and reads; they
// start one after another or together at one gate; failures of the Nth system call of a kind, a
// process killed at its Nth call or between its steps, a write held open by another process until a later step, a
// store damaged before the processes start again, a store damaged while processes hold it
// (between their steps; the line one of them last added maybe still in the log) with a new
// process held in the middle of setting it aside (after its judgement, or between its renames)
// while the others go on, then let go or killed there (a new
// process then adding a line and maybe killed with it, the holder maybe closing the store it
// opened first), and a write-ahead log or shared-memory index damaged while no process runs are drawn into each
// sequence. Time is the sequence's steps: nothing waits for a while (an operation that waits for
// the lock of the process held is read once that one goes on), so a seed draws the same sequence
// again; where processes race, the transcript gives the order in which they ran by their own
// clocks, and marks an opening that failed with no fault armed with what other processes ran
// beside it. Reads made while another process holds a write must not wait for it. At the end
// (failures stopped, no write held) testing/StoreHistory.hpp holds the outcome against what the
// processes answered: every line reported added (ok, or without an Error) after the last damage or
// setting aside and not removed is in the store once with the quantity last set (unless its change
// met an armed failure of open with an error that lasts, which may have let it go on without the
// store's lock, while a setting aside was under way), an add without
// an Error whose own read back lacks its line is a loss, a line removed or whose add failed is not
// there (a failure excused only where the armed failure of fsync was made during it), the
// configuration rows and the category menu are whole and the last stored, only damaged files are
// set aside (each known by its inode, and as damaged when no process held it), every process's
// next operation succeeds, and none keeps a file set aside open. A failure names its rule
// ("[kept]", "[gone]", "[quantity]", ...), each file set aside by its sizes and inode, and prints
// its transcript, first as the case ran (a race it met may not come back when RapidCheck runs it
// again to shrink it).
//
// CI runs the fixed budget below; a longer search with RapidCheck's own seed is
//     RC_PARAMS="max_success=1000" build/default/store_search_tests

#include <signal.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/PropertySearch.hpp"
#include "testing/StoreProcesses.hpp"
#include "testing/TemporaryDirectory.hpp"

namespace vantorell {
namespace {

using testing::StoreProcesses;

/// What the generator knows of a sequence so far: enough to draw commands that make sense.
struct SearchModel {
    int slots = 2;
    bool holding = false;
    int holder = -1;
    int nextLine = 0;
    std::vector<std::string> lines;  // added and not removed
};

using StoreCommand = rc::state::Command<SearchModel, StoreProcesses>;

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// A number drawn from [min, max) whatever the size RapidCheck has reached: its own draws in a
/// range grow with the size, and at the sizes of these sequences would reach only the first
/// few processes, pages and calls.
rc::Gen<int> anyIn(int min, int max) { return rc::gen::resize(100, rc::gen::inRange(min, max)); }

int lineNumber(const std::string& line) { return std::stoi(line.substr(1)); }

/// One store command for a process, drawn against the model: its text and the line it adds or
/// removes.
struct DrawnOperation {
    std::string text;
    std::string added;    // a new line
    std::string removed;  // a line removed
    std::string target;   // an existing line the command needs

    static DrawnOperation draw(const SearchModel& model, int& nextLine, bool firstOfAProcess) {
        const auto kind = firstOfAProcess
                              ? *rc::gen::weightedElement<std::string>({{4, "add"}, {1, "read"}, {1, "open"}})
                              : *rc::gen::weightedElement<std::string>({{5, "add"},
                                                                        {1, "add again"},
                                                                        {2, "change"},
                                                                        {2, "remove"},
                                                                        {1, "config"},
                                                                        {1, "categories"},
                                                                        {1, "sync"},
                                                                        {2, "read"},
                                                                        {2, "contents"},
                                                                        {1, "open"}});
        const int quantity = *anyIn(1, 10);
        const bool needsLine = kind == "add again" || kind == "change" || kind == "remove";
        DrawnOperation operation;
        if (kind == "add" || (needsLine && model.lines.empty())) {
            operation.added = "L" + std::to_string(nextLine++);
            operation.text = "add " + operation.added + " " + std::to_string(quantity);
        } else if (needsLine) {
            operation.target = *rc::gen::resize(100, rc::gen::elementOf(model.lines));
            const std::string verb = kind == "add again" ? "add" : kind;
            operation.text = verb + " " + operation.target + (kind == "remove" ? "" : " " + std::to_string(quantity));
            if (kind == "remove") operation.removed = operation.target;
        } else if (kind == "config" || kind == "categories") {
            operation.text = kind + " v" + std::to_string(*anyIn(0, 100));
        } else {
            operation.text = kind;
        }
        return operation;
    }

    bool validFor(const SearchModel& model) const {
        return (target.empty() || has(model.lines, target)) && (added.empty() || !has(model.lines, added));
    }

    void applyTo(SearchModel& model) const {
        if (!added.empty()) {
            model.lines.push_back(added);
            model.nextLine = std::max(model.nextLine, lineNumber(added) + 1);
        }
        // Processes started together may each remove the same line.
        const auto line = std::find(model.lines.begin(), model.lines.end(), removed);
        if (!removed.empty() && line != model.lines.end()) model.lines.erase(line);
    }
};

int drawSlot(const SearchModel& model) { return *anyIn(0, model.slots); }

/// One process does one store operation; its answer is read now or later.
struct Operate : StoreCommand {
    int slot;
    DrawnOperation operation;
    bool answerNow;

    explicit Operate(const SearchModel& model)
        : slot(drawSlot(model)),
          operation([&] {
              int next = model.nextLine;
              return DrawnOperation::draw(model, next, false);
          }()),
          answerNow(*rc::gen::weightedElement<bool>({{3, true}, {1, false}})) {}

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(operation.validFor(model) && !(model.holding && model.holder == slot));
    }
    void apply(SearchModel& model) const override { operation.applyTo(model); }
    void run(const SearchModel&, StoreProcesses& processes) const override {
        processes.operate(slot, operation.text, answerNow);
    }
    void show(std::ostream& out) const override {
        out << "p" << slot << " " << operation.text << (answerNow ? "" : " (answer later)");
    }
};

/// Several processes released at one gate, each with its command; new processes when `fresh`,
/// so that they open the store at that moment.
struct Together {
    std::vector<std::pair<int, DrawnOperation>> operations;
    bool fresh = true;

    static Together draw(const SearchModel& model, bool fresh) {
        Together together;
        together.fresh = fresh;
        const int count = *anyIn(2, model.slots + 1);
        const int first = drawSlot(model);
        int next = model.nextLine;
        for (int index = 0; index < count; ++index) {
            together.operations.emplace_back((first + index) % model.slots, DrawnOperation::draw(model, next, fresh));
        }
        return together;
    }
    bool validFor(const SearchModel& model) const {
        return std::all_of(operations.begin(), operations.end(), [&](const auto& each) {
            return each.second.validFor(model) && each.first < model.slots;
        });
    }
    void applyTo(SearchModel& model) const {
        for (const auto& [slot, operation] : operations) operation.applyTo(model);
    }
    void run(StoreProcesses& processes) const {
        std::vector<std::pair<int, std::string>> commands;
        for (const auto& [slot, operation] : operations) commands.emplace_back(slot, operation.text);
        processes.together(commands, fresh);
    }
    void show(std::ostream& out) const {
        out << (fresh ? "start together:" : "together:");
        for (const auto& [slot, operation] : operations) out << " p" << slot << " " << operation.text << ";";
    }
};

struct StartTogether : StoreCommand {
    Together together;

    explicit StartTogether(const SearchModel& model)
        : together(Together::draw(model, *rc::gen::weightedElement<bool>({{3, true}, {1, false}}))) {}

    void checkPreconditions(const SearchModel& model) const override { RC_PRE(together.validFor(model)); }
    void apply(SearchModel& model) const override { together.applyTo(model); }
    void run(const SearchModel&, StoreProcesses& processes) const override { together.run(processes); }
    void show(std::ostream& out) const override { together.show(out); }
};

/// The store damaged while no process runs, and most often processes that start on it at once.
struct Damage : StoreCommand {
    std::string kind;
    int page;
    std::optional<Together> then;

    explicit Damage(const SearchModel& model)
        : kind(*rc::gen::element<std::string>("truncate", "page")), page(*anyIn(0, 64)) {
        if (*rc::gen::weightedElement<bool>({{4, true}, {1, false}})) then = Together::draw(model, true);
    }

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(!model.holding && (!then || then->validFor(model)));
    }
    void apply(SearchModel& model) const override {
        if (then) then->applyTo(model);
    }
    void run(const SearchModel&, StoreProcesses& processes) const override {
        processes.damage(kind, page);
        if (then) then->run(processes);
    }
    void show(std::ostream& out) const override {
        out << "damage " << kind << (kind == "page" ? " " + std::to_string(page) : "");
        if (then) {
            out << ", then ";
            then->show(out);
        }
    }
};

/// A process that holds the store (it has opened it, or added a line that is still in the log
/// and not yet in the file), the store file damaged while the processes hold it, between their
/// steps; then a new process that opens it and is held in the middle of setting it aside (once
/// it has judged the store, or once it has moved the store and not yet its journal files) while
/// the holder may add a line and other processes take their steps; then it goes on or is killed
/// there, and others take their steps, each of them maybe killed after its step (so that what it
/// committed is left in the write-ahead log at the path) while the holder still has the store it
/// opened first; last the holder may exit, closing that store.
struct DamageWhileHeld : StoreCommand {
    std::string kind;
    int page;
    int setter;                 // the process that sets the store aside
    std::string step;           // where it is held
    int holder;                 // a process that holds the store meanwhile
    DrawnOperation holderFirst; // opens the store, or adds a line left in the log at the damage
    DrawnOperation opening;     // its first operation
    std::vector<std::pair<int, DrawnOperation>> meanwhile;  // while it is held (processes that run only)
    bool killed;                // killed while held
    std::vector<std::pair<int, DrawnOperation>> after;
    std::vector<bool> killedAfter;  // for each step after: its process killed once it answered
    bool holderExits;               // the holder exits last, as a host closes its store

    explicit DamageWhileHeld(const SearchModel& model)
        : kind(*rc::gen::weightedElement<std::string>({{1, "header"}, {2, "page"}})),
          page(*anyIn(0, 64)),
          setter(drawSlot(model)),
          step(*rc::gen::element<std::string>("judged", "renamed")),
          holder((setter + *anyIn(1, std::max(model.slots, 2))) % model.slots),
          killed(*rc::gen::arbitrary<bool>()) {
        int next = model.nextLine;
        // Now and then the course that leaves a journal without its store: the holder's line still
        // in the log at the damage, the setter killed between its moves while nothing else runs, a
        // new process in its place adding a line and killed with it, and last the holder closing
        // the store it opened first. Drawn whole, as its parts drawn apart seldom meet.
        const bool cutShortBetweenMoves = *rc::gen::weightedElement<bool>({{1, true}, {4, false}});
        // Now and then the holder has committed a line that is still in the log when the file is
        // damaged, as a host that added a line and went on holding its store.
        holderFirst.text = "open";
        if (cutShortBetweenMoves || *rc::gen::weightedElement<bool>({{1, true}, {2, false}})) {
            holderFirst.added = "L" + std::to_string(next++);
            holderFirst.text = "add " + holderFirst.added + " " + std::to_string(*anyIn(1, 10));
        }
        opening = DrawnOperation::draw(model, next, true);
        DrawnOperation holderAdds;
        holderAdds.added = "L" + std::to_string(next++);
        holderAdds.text = "add " + holderAdds.added + " " + std::to_string(*anyIn(1, 10));
        const auto others = [&](int most, bool setterToo) {
            std::vector<std::pair<int, DrawnOperation>> drawn;
            const int count = *rc::gen::weightedElement<int>({{2, 0}, {2, 1}, {1, most}});
            for (int index = 0; index < count && model.slots > 1; ++index) {
                const int slot = setterToo ? drawSlot(model) : (setter + *anyIn(1, model.slots)) % model.slots;
                drawn.emplace_back(slot, DrawnOperation::draw(model, next, false));
            }
            return drawn;
        };
        meanwhile = others(2, false);
        // The holder's add lets its store go when it finds the store moved: without it, the
        // holder keeps the store it opened first (and its journal) through what comes after.
        if (*rc::gen::arbitrary<bool>()) meanwhile.insert(meanwhile.begin(), {holder, holderAdds});
        after = others(2, true);
        if (cutShortBetweenMoves) {
            step = "renamed";
            killed = true;
            meanwhile.clear();
        }
        // Half the time a process in the setter's place (a new one, when the setter was killed)
        // adds a line first: the opening after a setting aside cut short.
        if (cutShortBetweenMoves || *rc::gen::arbitrary<bool>()) {
            DrawnOperation adds;
            adds.added = "L" + std::to_string(next++);
            adds.text = "add " + adds.added + " " + std::to_string(*anyIn(1, 10));
            after.insert(after.begin(), {setter, adds});
        }
        for (std::size_t index = 0; index < after.size(); ++index) {
            killedAfter.push_back(after[index].first != holder && *rc::gen::arbitrary<bool>());
        }
        if (cutShortBetweenMoves) killedAfter.front() = true;
        holderExits = cutShortBetweenMoves || *rc::gen::arbitrary<bool>();
    }

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(!model.holding && setter < model.slots && holder < model.slots && holder != setter &&
               holderFirst.validFor(model) && opening.validFor(model));
        for (const auto& each : meanwhile) RC_PRE(each.first < model.slots && each.second.validFor(model));
        for (const auto& each : after) RC_PRE(each.first < model.slots && each.second.validFor(model));
    }
    void apply(SearchModel& model) const override {
        holderFirst.applyTo(model);
        opening.applyTo(model);
        for (const auto& each : meanwhile) each.second.applyTo(model);
        for (const auto& each : after) each.second.applyTo(model);
    }
    void run(const SearchModel&, StoreProcesses& processes) const override {
        processes.operate(holder, holderFirst.text, true);
        processes.damageLive(kind, page, holderFirst.added.empty());
        if (processes.pauseInSetAside(setter, step, opening.text)) {
            for (const auto& [slot, operation] : meanwhile) processes.operateWhilePaused(slot, operation.text);
            if (killed) {
                processes.killPaused();
            } else {
                processes.resume();
            }
        }
        for (std::size_t index = 0; index < after.size(); ++index) {
            processes.operate(after[index].first, after[index].second.text, true);
            if (killedAfter[index]) processes.crash(after[index].first);
        }
        if (holderExits) processes.stop(holder);
    }
    void show(std::ostream& out) const override {
        if (!holderFirst.added.empty()) out << "p" << holder << " " << holderFirst.text << "; ";
        out << "damage " << kind << (kind == "page" ? " " + std::to_string(page) : "")
            << " while p" << holder << " and others hold the store; p" << setter << " starts, " << opening.text << ", held at "
            << step << ";";
        for (const auto& [slot, operation] : meanwhile) out << " p" << slot << " " << operation.text << ";";
        out << (killed ? " p" + std::to_string(setter) + " killed there;" : " it goes on;");
        for (std::size_t index = 0; index < after.size(); ++index) {
            out << " p" << after[index].first << " " << after[index].second.text << (killedAfter[index] ? ", then killed" : "")
                << ";";
        }
        if (holderExits) out << " p" << holder << " exits;";
    }
};

/// The store's write-ahead log or shared-memory index damaged while no process runs (a process
/// killed after a commit leaves them).
struct DamageJournal : StoreCommand {
    std::string suffix;
    int offset;

    explicit DamageJournal(const SearchModel&)
        : suffix(*rc::gen::element<std::string>("-wal", "-shm")), offset(*anyIn(0, 1 << 20)) {}

    void checkPreconditions(const SearchModel& model) const override { RC_PRE(!model.holding); }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.damageJournal(suffix, offset); }
    void show(std::ostream& out) const override { out << "damage " << suffix << " at " << offset << " while no process runs"; }
};

/// The calls and the errors with which each may fail; the calls that an opening and a commit
/// lean on most are drawn most often.
struct CallErrors {
    int weight;
    const char* call;
    std::vector<int> errors;
};

const std::vector<CallErrors>& failingCalls() {
    static const std::vector<CallErrors> calls = {
        {3, "open", {EACCES, EROFS, EPERM, EMFILE, EIO, ENOSPC}},
        {1, "read", {EIO}},
        {2, "write", {EIO, ENOSPC}},
        {3, "fsync", {EIO, ENOSPC}},
        {3, "fcntl", {EIO, ENOLCK}},
        {1, "ftruncate", {EIO}},
        {1, "fstat", {EIO}},
        {1, "stat", {EIO}},
        {1, "unlink", {EIO}},
        {1, "rename", {EIO}},
        {1, "access", {EIO}},
    };
    return calls;
}

/// Which call of a kind: most often one of the first few, which every operation makes.
int drawNth() {
    return *rc::gen::weightedOneOf<int>({{5, anyIn(1, 6)}, {3, anyIn(6, 20)}, {2, anyIn(20, 60)}});
}

/// The Nth call of a kind, and the ones after it, failing in one process.
struct Fail : StoreCommand {
    int slot;
    std::string command;

    explicit Fail(const SearchModel& model) : slot(drawSlot(model)) {
        std::vector<std::size_t> weighted;  // each call's index, as many times as its weight
        for (std::size_t index = 0; index < failingCalls().size(); ++index) {
            weighted.insert(weighted.end(), static_cast<std::size_t>(failingCalls()[index].weight), index);
        }
        const auto& call = failingCalls()[*rc::gen::elementOf(weighted)];
        const int error = *rc::gen::elementOf(call.errors);
        const int nth = drawNth();
        const int times = *rc::gen::weightedElement<int>({{4, 1}, {3, 2}, {1, 5}});
        command = std::string("fail ") + call.call + " " + std::to_string(nth) + " " + std::to_string(times) + " " +
                  std::to_string(error);
    }

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(slot < model.slots && !(model.holding && model.holder == slot));
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.arm(slot, command); }
    void show(std::ostream& out) const override { out << "p" << slot << " " << command; }
};

/// A process killed with SIGKILL at its Nth call of a kind.
struct Kill : StoreCommand {
    int slot;
    std::string command;

    explicit Kill(const SearchModel& model) : slot(drawSlot(model)) {
        const auto call = *rc::gen::element<std::string>("write", "fsync", "fcntl", "read", "open", "unlink", "rename");
        command = "kill " + call + " " + std::to_string(drawNth());
    }

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(slot < model.slots && !(model.holding && model.holder == slot));
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.arm(slot, command); }
    void show(std::ostream& out) const override { out << "p" << slot << " " << command; }
};

/// A process exits.
struct Stop : StoreCommand {
    int slot;

    explicit Stop(const SearchModel& model) : slot(drawSlot(model)) {}

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(slot < model.slots && !(model.holding && model.holder == slot));
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.stop(slot); }
    void show(std::ostream& out) const override { out << "p" << slot << " exits"; }
};

/// A process killed between its steps (SIGKILL), as the OOM killer may end a host.
struct Crash : StoreCommand {
    int slot;

    explicit Crash(const SearchModel& model) : slot(drawSlot(model)) {}

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(slot < model.slots && !(model.holding && model.holder == slot));
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.crash(slot); }
    void show(std::ostream& out) const override { out << "p" << slot << " killed"; }
};

/// A process opens a write and holds it until Release.
struct Hold : StoreCommand {
    int slot;

    explicit Hold(const SearchModel& model) : slot(drawSlot(model)) {}

    void checkPreconditions(const SearchModel& model) const override { RC_PRE(!model.holding && slot < model.slots); }
    void apply(SearchModel& model) const override {
        model.holding = true;
        model.holder = slot;
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.hold(slot); }
    void show(std::ostream& out) const override { out << "p" << slot << " holds a write"; }
};

/// Another process reads while the write is held, its answer awaited then.
struct ReadWhileHeld : StoreCommand {
    int slot;
    bool fresh;

    explicit ReadWhileHeld(const SearchModel& model)
        : slot(drawSlot(model)), fresh(*rc::gen::arbitrary<bool>()) {}

    void checkPreconditions(const SearchModel& model) const override {
        RC_PRE(model.holding && model.holder != slot && slot < model.slots);
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.readWhileHeld(slot, fresh); }
    void show(std::ostream& out) const override {
        out << "p" << slot << (fresh ? " starts and" : "") << " reads while the write is held";
    }
};

struct Release : StoreCommand {
    void checkPreconditions(const SearchModel& model) const override { RC_PRE(model.holding); }
    void apply(SearchModel& model) const override {
        model.holding = false;
        model.holder = -1;
    }
    void run(const SearchModel&, StoreProcesses& processes) const override { processes.release(); }
    void show(std::ostream& out) const override { out << "the write held is released"; }
};

TEST(CoreDataAccessLayerSearchTest, ProcessesAndFaultsKeepEveryLineTheyReported) {
    // A process killed while the test writes its next command must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // Under AddressSanitizer each process starts and works several times slower: fewer and
    // shorter sequences there.
    const int longestSequence = testing::builtWithAddressSanitizer() ? 15 : 30;
    bool firstFailureShown = false;
    int casesRun = 0;
    testing::searchProperty(testing::SearchBudget{40, 4, 20261214, longestSequence}, [&firstFailureShown, &casesRun] {
        ++casesRun;
        const int slots = *anyIn(2, 5);
        testing::TemporaryDirectory home;
        testing::TemporaryDirectory gates;
        StoreProcesses processes(slots, home.path(), gates.path(), VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY);
        SearchModel model;
        model.slots = slots;
        rc::state::check(model, processes, [](const SearchModel& state) {
            return rc::state::gen::execOneOfWithArgs<Operate, Operate, Operate, Operate, StartTogether, Damage,
                                                     DamageWhileHeld, DamageWhileHeld, DamageJournal, Fail, Fail, Kill,
                                                     Crash, Stop, Hold, ReadWhileHeld, Release>()(state);
        });
        const auto final = processes.finish();
        const auto violations = processes.history().violations(final);
        if (!violations.empty()) {
            std::ostringstream report;
            report << slots << " processes; what went wrong:\n";
            for (const auto& violation : violations) report << "  " << violation << "\n";
            if (!final.setAside.empty()) {
                report << "the files set aside at the end:\n" << processes.history().describeSetAside(final);
            }
            report << "the history (step, process#start, command -> answered at, result, lines | logged):\n"
                   << processes.history().describe();
            // Shrinking runs the case again, and a race the first run met may not come back: the
            // first failure is printed as it was, so that it is never lost.
            if (!std::exchange(firstFailureShown, true)) {
                std::cerr << "case " << casesRun << " failed (as it ran, before shrinking):\n" << report.str() << std::endl;
            }
            RC_FAIL(report.str());
        }
    });
}

/// The course the search met at seed 16155555058372584993, with each step held: p0 holds the
/// store, the store is damaged, p2 judges it and is held before
/// moving it, and p0 adds a line meanwhile. Where the open of p0's lock file fails for a reason
/// that lasts, the change goes on without the store's lock (as the README allows), lands in the
/// store judged and is set aside with it: the judge holds it as such a change. With the lock (a
/// failure that passes refuses the change; with none it waits for p2 and finds the store moved)
/// no line reported added may be missing.
struct LockFileRefusal {
    const char* what;
    std::optional<int> error;
    std::string addAnswered;  // the result of p0's add while p2 is held
    bool openRefused;         // the answer said the armed open failure, one that lasts, was made
};

TEST(CoreDataAccessLayerSearchTest, AChangeWhoseLockFileIsRefusedIsHeldAsOneWithoutTheLockBesideASettingAside) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::vector<LockFileRefusal> rows = {
        {"EROFS", EROFS, "ok", true},
        {"EACCES", EACCES, "ok", true},
        {"EPERM", EPERM, "ok", true},
        {"EMFILE, which passes", EMFILE, "failed", false},
        {"no failure", std::nullopt, "failed", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        testing::TemporaryDirectory home;
        testing::TemporaryDirectory gates;
        StoreProcesses processes(3, home.path(), gates.path(), VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY);
        processes.operate(0, "add L0 1", true);
        if (row.error) processes.arm(0, "fail open 1 1 " + std::to_string(*row.error));
        processes.operate(0, "open", true);
        processes.damageLive("page", 3);
        ASSERT_TRUE(processes.pauseInSetAside(2, "judged", "add L1 1")) << processes.history().describe();
        processes.operateWhilePaused(0, "read");
        processes.operateWhilePaused(0, "add L3 1");
        processes.resume();
        processes.operate(0, "add L4 1", true);
        const auto final = processes.finish();
        const auto& operations = processes.history().operations();
        const auto added = std::find_if(operations.begin(), operations.end(),
                                        [](const testing::StoreOperation& operation) { return operation.line == "L3"; });
        ASSERT_NE(added, operations.end());
        EXPECT_EQ(added->result, row.addAnswered) << processes.history().describe();
        EXPECT_EQ(added->openRefused, row.openRefused) << processes.history().describe();
        EXPECT_EQ(processes.history().violations(final), std::vector<std::string>{}) << processes.history().describe();
    }
}

}  // namespace
}  // namespace vantorell
