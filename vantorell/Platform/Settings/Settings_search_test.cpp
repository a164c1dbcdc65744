// The settings file searched as the campaigns from outside search it: two or three processes
// (settings_writer in its command mode, with the fault library preloaded) make random sequences
// of sets, removes, changes of several keys, logins and logouts, loads and forks, with one to
// three faults drawn for each sequence, and every outcome is held against a model
// (testing/SettingsChangeModel.hpp). Time is logical, and no outcome depends on how fast the
// machine is: a holder stops at a hook of Settings until a given step, and its process says
// whether it holds the lock as it stops (from its own descriptors: no list that other programs
// change, such as the host's /proc/locks, is read); a change waits for the lock without a bound
// that a live holder could meet, and only a change that meets a holder stopped with the lock is
// given a bound short enough to run out (a step of the transcript), which a failure armed for the
// first flock of its wait's thread comes before (see settings_writer's fault-thread); every
// pending wait of every process is let go before the next step once no stopped holder has the
// lock. So a seed replays,
// and a failure names the rule, the key and the process, with the commands and answers of every
// process.
//
// CI runs a fixed budget (4000 cases, about a minute on two cores; 220 under AddressSanitizer);
// a longer search with a random seed (10000 cases: about three minutes on two cores):
//
//     RC_PARAMS="max_success=10000" build/default/platform_search_tests --gtest_filter='SettingsSearch.*'
//
// A failing case is shrunk, then printed with its seed, its steps and faults, and the commands
// and answers of every process.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include "testing/CommandedSettingsWriter.hpp"
#include "testing/PropertySearch.hpp"
#include "testing/SettingsChangeModel.hpp"
#include "testing/SystemCallFaults.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"

namespace vantorell::testing {
namespace {

// Keys of changes of one key or several, and those of a login's session.
const std::vector<std::string> kPlainKeys = {"k0", "k1"};
const std::vector<std::string> kLoginKeys = {"AccessToken", "UserId", "Username", "isAlreadyLogin"};
const std::vector<std::string> kLogoutKeys = {"isAlreadyLogin", "AccessToken", "UserId"};

std::vector<std::string> allKeys() {
    auto keys = kPlainKeys;
    keys.insert(keys.end(), kLoginKeys.begin(), kLoginKeys.end());
    return keys;
}

// How long a change waits for the lock. A change that may meet only live holders (the pending
// waits of other processes, which let go at once) waits far longer than any of them holds it,
// so a loaded machine never makes it run out; one that meets a holder stopped at a hook with the
// lock, who keeps it for the whole wait, is given the short bound, which then surely runs out.
constexpr int kPatientBoundMilliseconds = 3'600'000;
constexpr int kRunningOutBoundMilliseconds = 1;

enum class Action { Set, Remove, Apply, Login, Logout, Load, Fork };

struct Step {
    int process = 0;
    Action action = Action::Set;
    /// Indices into allKeys(): the key of a set or remove, those of an apply.
    std::vector<int> keys;
    /// For an apply, which of its keys it removes; for a fork, whether the child execs.
    std::vector<bool> removes;
    bool exec = false;
};

enum class FaultKind {
    /// The step's process fails its Nth call of a kind from that step on (and the times - 1 after).
    Call,
    /// The same in the next thread the step's process starts (its wait for the lock).
    CallInNextThread,
    /// A change of a key kept beside the file (as a process whose wait ran out keeps it) that
    /// no process can remove from that step on: every removal fails with EPERM, as for a file
    /// made immutable, in every process.
    Unremovable,
    /// The step's change stops at a hook of Settings until the step `release`; when it has
    /// `atRelease`, that call of the change fails once it goes on (the listing made again before
    /// changes that waited go beside a stuck one, say, or a change kept beside meanwhile).
    Hold,
};

struct Fault {
    FaultKind kind = FaultKind::Call;
    int atStep = 0;
    SystemCall call = SystemCall::Open;
    int nth = 1;
    int times = 1;
    int error = EMFILE;
    std::string hook = "rename";
    int releaseAfter = 1;
    /// The key of the kept change that cannot be removed (an index into kPlainKeys).
    int key = 0;
    /// For a hold: the call that fails once the change goes on (`nth`, `error`; once).
    std::optional<SystemCall> atRelease;
};

struct Scenario {
    int processes = 2;
    std::vector<Step> steps;
    std::vector<Fault> faults;
};

const char* nameOf(Action action) {
    static const char* const names[] = {"set", "remove", "apply", "login", "logout", "load", "fork"};
    return names[static_cast<int>(action)];
}

std::ostream& operator<<(std::ostream& stream, const Scenario& scenario) {
    const auto keys = allKeys();
    stream << scenario.processes << " processes\n";
    for (const auto& fault : scenario.faults) {
        stream << "  fault at step " << fault.atStep % std::max<int>(1, int(scenario.steps.size())) << ": ";
        switch (fault.kind) {
        case FaultKind::Call:
        case FaultKind::CallInNextThread:
            stream << (fault.kind == FaultKind::Call ? "" : "next thread's ") << nameOf(fault.call) << " #" << fault.nth
                   << " x" << fault.times << " errno " << fault.error;
            break;
        case FaultKind::Unremovable:
            stream << "a kept change of " << kPlainKeys[std::size_t(fault.key)] << " that cannot be removed";
            break;
        case FaultKind::Hold:
            stream << "the next change holds at " << fault.hook << " for " << fault.releaseAfter << " steps";
            if (fault.atRelease) stream << ", then its " << nameOf(*fault.atRelease) << " #" << fault.nth << " errno " << fault.error << " fails";
            break;
        }
        stream << "\n";
    }
    for (std::size_t at = 0; at < scenario.steps.size(); ++at) {
        const auto& step = scenario.steps[at];
        stream << "  step " << at << ": P" << step.process << " " << nameOf(step.action);
        for (std::size_t key = 0; key < step.keys.size(); ++key) {
            stream << " " << keys[std::size_t(step.keys[key])] << (step.removes.size() > key && step.removes[key] ? "=-" : "");
        }
        if (step.action == Action::Fork) stream << (step.exec ? " exec" : " exit");
        stream << "\n";
    }
    return stream;
}

rc::Gen<Step> stepGenerator(int processes) {
    return rc::gen::exec([processes] {
        Step step;
        step.process = *rc::gen::inRange(0, processes);
        step.action = *rc::gen::weightedElement<Action>({{28, Action::Set},
                                                         {6, Action::Remove},
                                                         {14, Action::Apply},
                                                         {6, Action::Login},
                                                         {5, Action::Logout},
                                                         {20, Action::Load},
                                                         {4, Action::Fork}});
        const int allKeyCount = int(allKeys().size());
        if (step.action == Action::Set || step.action == Action::Remove) {
            step.keys = {*rc::gen::inRange(0, int(kPlainKeys.size()))};
        } else if (step.action == Action::Apply) {
            // Two or three keys, the plain ones more often than a session's.
            const int count = *rc::gen::inRange(2, 4);
            while (int(step.keys.size()) < count) {
                const int key = *rc::gen::weightedElement<int>({{4, 0}, {4, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}});
                if (key < allKeyCount && std::find(step.keys.begin(), step.keys.end(), key) == step.keys.end()) {
                    step.keys.push_back(key);
                    step.removes.push_back(*rc::gen::weightedElement<bool>({{5, false}, {1, true}}));
                }
            }
        } else if (step.action == Action::Fork) {
            step.exec = *rc::gen::arbitrary<bool>();
        }
        return step;
    });
}

rc::Gen<Fault> faultGenerator() {
    return rc::gen::exec([] {
        Fault fault;
        fault.kind = *rc::gen::weightedElement<FaultKind>({{45, FaultKind::Call},
                                                           {8, FaultKind::CallInNextThread},
                                                           {12, FaultKind::Unremovable},
                                                           {35, FaultKind::Hold}});
        // Taken modulo the number of steps.
        fault.atStep = *rc::gen::inRange(0, 24);
        const int passing = *rc::gen::element(EMFILE, EIO, EAGAIN, EINTR, ENOSPC, ESTALE, ETIMEDOUT);
        const int lasting = *rc::gen::element(EACCES, EPERM, EROFS);
        fault.error = *rc::gen::weightedElement<int>({{7, passing}, {3, lasting}});
        fault.nth = *rc::gen::weightedElement<int>({{8, 1}, {3, 2}, {2, 3}, {1, 4}});
        fault.times = *rc::gen::weightedElement<int>({{5, 1}, {2, 2}, {2, 3}, {2, 6}});
        switch (fault.kind) {
        case FaultKind::Call:
            fault.call = *rc::gen::weightedElement<SystemCall>(
                {{45, SystemCall::Open},     {10, SystemCall::Flock},   {10, SystemCall::Fstat},
                 {8, SystemCall::Read},      {6, SystemCall::Opendir},  {4, SystemCall::Readdir},
                 {6, SystemCall::Rename},    {6, SystemCall::Write},    {4, SystemCall::Fsync},
                 {6, SystemCall::Unlink},    {5, SystemCall::Mkstemp},  {5, SystemCall::Stat}});
            break;
        case FaultKind::CallInNextThread:
            fault.call = *rc::gen::element(SystemCall::Open, SystemCall::Flock);
            fault.nth = 1;
            break;
        case FaultKind::Unremovable:
            fault.key = *rc::gen::inRange(0, int(kPlainKeys.size()));
            break;
        case FaultKind::Hold:
            fault.hook = *rc::gen::weightedElement<std::string>({{5, "rename"}, {4, "merge"}, {1, "listed"}});
            fault.releaseAfter = *rc::gen::inRange(1, 9);
            if (*rc::gen::weightedElement<bool>({{2, false}, {1, true}})) {
                fault.atRelease = *rc::gen::weightedElement<SystemCall>(
                    {{3, SystemCall::Opendir}, {2, SystemCall::Open}, {2, SystemCall::Read}, {1, SystemCall::Readdir}});
                fault.nth = *rc::gen::weightedElement<int>({{4, 1}, {2, 2}, {1, 3}});
                fault.error = passing;
            }
            break;
        }
        return fault;
    });
}

rc::Gen<Scenario> scenarioGenerator() {
    // At RapidCheck's full size whatever the case's number: its ranges scale with the size, and
    // a small one would draw one process, the first step and the shortest hold only.
    return rc::gen::resize(100, rc::gen::exec([] {
        Scenario scenario;
        scenario.processes = *rc::gen::weightedElement<int>({{3, 2}, {1, 3}});
        // Up to 24 steps, each drawn at full size.
        scenario.steps = *rc::gen::resize(
            24, rc::gen::container<std::vector<Step>>(rc::gen::resize(100, stepGenerator(scenario.processes))));
        const int faults = *rc::gen::weightedElement<int>({{1, 1}, {2, 2}, {3, 3}});
        scenario.faults = *rc::gen::container<std::vector<Fault>>(std::size_t(faults), faultGenerator());
        // A holder stopped right after a system call failed meets what that failure left in
        // memory more often than one stopped anywhere: most holds follow such a failure.
        for (auto& hold : scenario.faults) {
            if (hold.kind != FaultKind::Hold) continue;
            for (const auto& failure : scenario.faults) {
                if (failure.kind != FaultKind::Call || !*rc::gen::weightedElement<bool>({{3, true}, {1, false}})) continue;
                hold.atStep = failure.atStep + *rc::gen::inRange(1, 3);
                break;
            }
        }
        return scenario;
    }));
}

/// The writer processes of the search, started once and restarted (as a process started anew,
/// see the writer's "restart") for each case: starting three processes costs more than a case.
/// The last is the fresh reader, which never has a fault.
struct WriterPool {
    static constexpr int kWriters = 3;
    std::vector<std::unique_ptr<CommandedSettingsWriter>> writers;

    void startIfNeeded() {
        if (!writers.empty()) return;
        for (int writer = 0; writer <= kWriters; ++writer) {
            writers.push_back(std::make_unique<CommandedSettingsWriter>(
                "/nonexistent/Settings.plist", kPatientBoundMilliseconds,
                writer < kWriters ? VANTORELL_SYSTEM_CALL_FAULTS_LIBRARY : ""));
        }
    }
    /// After a case that broke: the next one starts with new processes.
    void discard() { writers.clear(); }
};

/// One case: the processes, the model, and what is held where.
class SearchCase {
public:
    SearchCase(const Scenario& scenario, const std::filesystem::path& directory, WriterPool& pool)
        : scenario_(scenario), file_(directory / "Settings.plist"), model_(allKeys(), scenario.processes) {
        for (int process = 0; process < scenario.processes; ++process) writers_.push_back(pool.writers[std::size_t(process)].get());
        reader_ = pool.writers.back().get();
        held_.resize(std::size_t(scenario.processes));
        bounds_.resize(std::size_t(scenario.processes));
    }

    /// Runs the steps and the end; the first thing that breaks the model, or nullopt.
    std::optional<std::string> run() {
        for (int process = 0; process < scenario_.processes; ++process) {
            if (auto broken = askOther(process, "restart " + file_.string())) return broken;
        }
        const auto restarted = reader_->ask("restart " + file_.string());
        model_.note(-1, "restart: " + shownAnswer(restarted));
        if (restarted != "done") return "the fresh reader did not restart: " + shownAnswer(restarted);
        for (int at = 0; at < int(scenario_.steps.size()); ++at) {
            if (auto broken = releaseHoldsDue(at)) return broken;
            if (auto broken = runStep(at)) return broken;
            if (auto broken = freshRead(false)) return broken;
        }
        return finish();
    }

    std::string transcript() const { return model_.transcript(); }

private:
    struct Held {
        int change = 0;
        int releaseAt = 0;
        /// It stopped with the lock: every wait for it runs out, and none of it moves until it goes on.
        bool hasTheLock = false;
        Fault hold;
    };

    /// An answer as the transcript shows it: an empty one is a process that ended or hung.
    static std::string shownAnswer(const std::string& line) {
        return line.empty() ? "(no answer: it ended, or wrote nothing for two minutes)" : line;
    }

    std::optional<std::string> releaseHoldsDue(int at) {
        bool released = false;
        for (int process = 0; process < scenario_.processes; ++process) {
            auto& held = held_[std::size_t(process)];
            if (!held || held->releaseAt > at) continue;
            if (auto broken = release(process)) return broken;
            released = true;
        }
        return released ? syncAll() : std::nullopt;
    }

    std::optional<std::string> release(int process) {
        auto& held = held_[std::size_t(process)];
        auto& writer = *writers_[std::size_t(process)];
        if (const auto& fault = held->hold; fault.atRelease) {
            model_.armed(process);
            if (auto broken = askOther(process, std::string("fault ") + nameOf(*fault.atRelease) + " " +
                                                    std::to_string(fault.nth) + " 1 " + std::to_string(fault.error))) {
                return broken;
            }
        }
        model_.note(process, "> release");
        writer.send("release");
        const auto answer = SettingsChangeModel::parse(writer.nextLine());
        model_.answered(held->change, answer);
        held.reset();
        if (!answer.done) return "P" + std::to_string(process) + "'s released change was not answered: " + shownAnswer(answer.line);
        return std::nullopt;
    }

    /// Every process that waited for a lock lets its pending wait go, so that no lock is
    /// passing between two processes' threads when the next step begins; a process stopped at a
    /// hook too (it answers "sync" while it waits). While a process stopped at a hook has the
    /// lock, those waits stay blocked behind it: they go once it is released.
    std::optional<std::string> syncAll() {
        if (aStoppedHolderHasTheLock()) return std::nullopt;
        for (int process = 0; process < scenario_.processes; ++process) {
            if (auto broken = askOther(process, "sync")) return broken;
        }
        return std::nullopt;
    }

    bool aStoppedHolderHasTheLock() const {
        return std::any_of(held_.begin(), held_.end(), [](const auto& held) { return held && held->hasTheLock; });
    }

    std::optional<std::string> askOther(int process, const std::string& command) {
        model_.sentOther(process, command);
        const auto answer = SettingsChangeModel::parse(writers_[std::size_t(process)]->ask(command));
        model_.answeredOther(process, answer);
        if (!answer.done) {
            return "P" + std::to_string(process) + " did not take \"" + command + "\": " + shownAnswer(answer.line);
        }
        return std::nullopt;
    }

    /// Waits for the lock with the bound that fits what holds it now: only a holder stopped with
    /// the lock lets a wait run out.
    std::optional<std::string> boundTheWait(int process) {
        const int bound = aStoppedHolderHasTheLock() ? kRunningOutBoundMilliseconds : kPatientBoundMilliseconds;
        auto& current = bounds_[std::size_t(process)];
        if (current == bound) return std::nullopt;
        current = bound;
        return askOther(process, "bound " + std::to_string(bound));
    }

    /// Whether the stopped change holds the lock, as its process says when it stops ("lock=1",
    /// "lock=0"): it keeps it so until it is released. nullopt when the process could not tell.
    static std::optional<bool> stoppedWithTheLock(const std::string& stopped) {
        if (stopped.ends_with("\tlock=1")) return true;
        if (stopped.ends_with("\tlock=0")) return false;
        return std::nullopt;
    }

    /// The process that makes the step: its own, or the next one that is not held.
    std::optional<int> processFor(const Step& step) const {
        for (int offset = 0; offset < scenario_.processes; ++offset) {
            const int process = (step.process + offset) % scenario_.processes;
            if (!held_[std::size_t(process)]) return process;
        }
        return std::nullopt;
    }

    std::optional<std::string> runStep(int at) {
        const Step& step = scenario_.steps[std::size_t(at)];
        const auto process = processFor(step);
        if (!process) return std::nullopt;
        for (const auto& fault : scenario_.faults) {
            if (fault.atStep % int(scenario_.steps.size()) != at) continue;
            if (fault.kind == FaultKind::Hold) {
                // It stops the next change from this step on.
                holdsAsked_.push_back(fault);
            } else if (fault.kind == FaultKind::Unremovable) {
                if (auto broken = keepAChangeThatCannotBeRemoved(fault)) return broken;
            } else if (auto broken = arm(*process, fault)) {
                return broken;
            }
        }
        switch (step.action) {
        case Action::Load:
            return load(*process);
        case Action::Fork:
            return askOther(*process, std::string("fork ") + (step.exec ? "exec" : "exit"));
        default: {
            std::optional<Fault> hold;
            if (!holdsAsked_.empty()) {
                hold = holdsAsked_.front();
                holdsAsked_.erase(holdsAsked_.begin());
            }
            return change(*process, step, hold, at);
        }
        }
    }

    std::optional<std::string> keepAChangeThatCannotBeRemoved(const Fault& fault) {
        const std::string& key = kPlainKeys[std::size_t(fault.key)];
        const std::string value = newValue();
        const int number = model_.sent(SettingsChangeModel::kPlanter, {{key, value}}, std::nullopt,
                                       "keep beside " + key + "=" + value);
        platform::PendingSettingsChanges::Entries entries;
        entries[key] = platform::PropertyValue(value);
        std::string whyNot;
        const bool kept = platform::PendingSettingsChanges::write(
            file_, entries, platform::PendingSettingsChanges::listing(file_).records, whyNot);
        SettingsChangeModel::Answer answer;
        answer.done = kept;
        answer.result = kept;
        answer.line = kept ? "done" : "not kept: " + whyNot;
        model_.answered(number, answer);
        if (!kept) return "could not keep a change beside the file: " + whyNot;
        for (int process = 0; process < scenario_.processes; ++process) {
            if (held_[std::size_t(process)]) continue;
            model_.armed(process);
            if (auto broken = askOther(process, "standing unlink " + std::to_string(EPERM))) return broken;
        }
        return std::nullopt;
    }

    std::optional<std::string> arm(int process, const Fault& fault) {
        const std::string call = nameOf(fault.call);
        const std::string counts = " " + std::to_string(fault.nth) + " " + std::to_string(fault.times) + " " +
                                   std::to_string(fault.error);
        model_.armed(process);
        return askOther(process, (fault.kind == FaultKind::CallInNextThread ? "fault-thread " : "fault ") + call + counts);
    }

    std::string newValue() { return "v" + std::to_string(++values_); }

    std::optional<std::string> change(int process, const Step& step, const std::optional<Fault>& hold, int at) {
        const auto keys = allKeys();
        SettingsChangeModel::Values entries;
        std::optional<std::string> password;
        std::string command;
        switch (step.action) {
        case Action::Set: {
            const auto& key = keys[std::size_t(step.keys[0])];
            entries[key] = newValue();
            command = "set " + key + " " + *entries[key];
            break;
        }
        case Action::Remove: {
            const auto& key = keys[std::size_t(step.keys[0])];
            entries[key] = std::nullopt;
            command = "remove " + key;
            break;
        }
        case Action::Apply:
            command = "apply";
            for (std::size_t index = 0; index < step.keys.size(); ++index) {
                const auto& key = keys[std::size_t(step.keys[index])];
                if (step.removes[index]) {
                    entries[key] = std::nullopt;
                } else {
                    entries[key] = newValue();
                }
                command += " " + key + "=" + entries[key].value_or("-");
            }
            break;
        case Action::Login:
            command = "login";
            for (const auto& key : kLoginKeys) {
                entries[key] = newValue();
                command += " " + *entries[key];
            }
            password = "pw" + newValue();
            command += " " + *password;
            break;
        case Action::Logout:
            command = "logout";
            for (const auto& key : kLogoutKeys) {
                entries[key] = newValue();
                command += " " + *entries[key];
            }
            break;
        default:
            break;
        }
        if (auto broken = boundTheWait(process)) return broken;
        if (hold) {
            if (auto broken = askOther(process, "hold " + hold->hook)) return broken;
        }
        auto& writer = *writers_[std::size_t(process)];
        const int number = model_.sent(process, entries, password, command);
        writer.send(command);
        const auto answer = SettingsChangeModel::parse(writer.nextLine());
        if (answer.stopped) {
            model_.note(process, "< " + answer.line);
            const auto hasTheLock = stoppedWithTheLock(answer.line);
            if (!hasTheLock) {
                return "P" + std::to_string(process) + " could not tell whether its stopped change holds the lock";
            }
            // Only a change that holds the lock gets to that hook (SettingsTestSeam::setBeforeMerge).
            if (hold->hook == "merge" && !*hasTheLock) {
                return "P" + std::to_string(process) + " stopped at merge without the lock";
            }
            held_[std::size_t(process)] = Held{number, at + hold->releaseAfter, *hasTheLock, *hold};
            if (*hasTheLock) model_.stoppedWithTheLock(number);
            return std::nullopt;
        }
        model_.answered(number, answer);
        if (!answer.done) {
            return "P" + std::to_string(process) + " did not answer \"" + command + "\": " + shownAnswer(answer.line);
        }
        if (!answer.result) return "P" + std::to_string(process) + " refused \"" + command + "\"";
        return std::nullopt;
    }

    std::optional<std::string> load(int process) {
        std::string command = "load";
        for (const auto& key : allKeys()) command += " " + key;
        auto& writer = *writers_[std::size_t(process)];
        model_.sentOther(process, command);
        const auto answer = SettingsChangeModel::parse(writer.ask(command));
        model_.answeredOther(process, answer);
        if (!answer.done) return "P" + std::to_string(process) + " did not answer a load: " + shownAnswer(answer.line);
        return model_.checkOwnRead(process, answer);
    }

    std::optional<std::string> freshRead(bool atTheEnd) {
        std::string command = "fresh";
        for (const auto& key : allKeys()) command += " " + key;
        const auto answer = SettingsChangeModel::parse(reader_->ask(command));
        model_.note(-1, "fresh: " + answer.line);
        if (!answer.done) return "the fresh reader did not answer: " + shownAnswer(answer.line);
        for (const auto& warning : answer.warnings) {
            if (warning.find("kept as") != std::string::npos) return "a fresh read set something aside: " + warning;
        }
        return model_.checkFreshRead(answer.values, atTheEnd);
    }

    /// Every change held goes on, every process makes one more change with no fault and exits;
    /// then what a fresh process reads, and what is left in the directory.
    std::optional<std::string> finish() {
        for (int process = 0; process < scenario_.processes; ++process) {
            if (!held_[std::size_t(process)]) continue;
            if (auto broken = release(process)) return broken;
        }
        if (auto broken = syncAll()) return broken;
        for (int process = 0; process < scenario_.processes; ++process) {
            if (auto broken = askOther(process, "disarm")) return broken;
        }
        for (int process = 0; process < scenario_.processes; ++process) {
            if (auto broken = load(process)) return broken;
            Step last;
            last.action = Action::Set;
            last.keys = {process % int(kPlainKeys.size())};
            if (auto broken = change(process, last, std::nullopt, int(scenario_.steps.size()))) return broken;
        }
        for (int process = 0; process < scenario_.processes; ++process) {
            model_.sentOther(process, "descriptors");
            const auto answer = SettingsChangeModel::parse(writers_[std::size_t(process)]->ask("descriptors"));
            model_.answeredOther(process, answer);
            if (answer.descriptorsLeft != 0) return "P" + std::to_string(process) + " left descriptors open: " + answer.line;
        }
        if (auto broken = freshRead(true)) return broken;
        return leftInTheDirectory();
    }

    std::optional<std::string> leftInTheDirectory() const {
        for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
            const auto name = entry.path().filename().string();
            if (name != "Settings.plist" && name != "Settings.plist.lock") return "left in the directory: " + name;
        }
        const int lock = ::open((file_.string() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (lock < 0) return std::string("no lock file");
        const bool free = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        ::close(lock);
        if (!free) return std::string("the lock is still held");
        return std::nullopt;
    }

    const Scenario& scenario_;
    const std::filesystem::path file_;
    SettingsChangeModel model_;
    std::vector<CommandedSettingsWriter*> writers_;
    CommandedSettingsWriter* reader_ = nullptr;
    std::vector<std::optional<Held>> held_;
    /// The bound each process was last given in this case (none yet: it may hold a former case's).
    std::vector<std::optional<int>> bounds_;
    /// Holds that wait for the next change.
    std::vector<Fault> holdsAsked_;
    int values_ = 0;
};

TEST(SettingsSearch, ProcessesFaultsAndOrdersHoldAgainstTheModel) {
    // On tmpfs when there is one: a case makes dozens of writes, each synced to the disk.
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) ::setenv("TMPDIR", "/dev/shm", 1);
    WriterPool pool;
    searchProperty(SearchBudget{.cases = 4000, .casesUnderAsan = 220, .seed = 20261214, .maxSize = 100}, [&pool] {
        const auto scenario = *scenarioGenerator();
        const TemporaryDirectory directory;
        pool.startIfNeeded();
        SearchCase run(scenario, directory.path(), pool);
        const auto broken = run.run();
        if (broken) pool.discard();
        if (broken) {
            std::ostringstream report;
            report << *broken << "\n" << scenario << "transcript:\n" << run.transcript();
            RC_FAIL(report.str());
        }
    });
}

}  // namespace
}  // namespace vantorell::testing
