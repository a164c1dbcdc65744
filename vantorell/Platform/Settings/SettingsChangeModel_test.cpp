// The settings search's model (testing/SettingsChangeModel.hpp) fed histories as transcripts: each
// history that loses or undoes a change the README does not let go is rejected, and the same
// history with what the README allows is accepted, so that a rejection is never the model
// rejecting everything.
//
// A history is one line for each thing that happened, in order:
//   "P0 fault"                   the test armed a fault in P0
//   "P0 > set k v1"              P0 was sent a change (set, remove, apply k=v j=-) or a load
//   "P0 < <answer>"              P0's answer to it, as settings_writer writes it (tab-separated)
//   "P0 stopped with the lock"   P0's change under way is held stopped with the lock
//   "now k=v1 j=-"               what a fresh process reads between steps ("end": at the end)

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/SettingsChangeModel.hpp"

namespace vantorell::testing {
namespace {

const std::string kFile = "/d/Settings.plist";

std::string couldNotRead(const std::string& reason) {
    return "W=Could not read the settings file " + kFile + ": it could not be read (" + reason +
           "); it is read again at the next use";
}
std::string couldNotList(const std::string& reason) {
    return "W=Could not read the settings file " + kFile + ": its directory /d could not be listed (" + reason +
           "); no change of this process is saved until it can be listed";
}
std::string couldNotSave(const std::string& why) { return "W=Could not save the settings file " + kFile + ": " + why; }
std::string savedAgain() { return "I=The settings file " + kFile + " was saved again, after 1 write that failed"; }
std::string dropped(const std::string& keys, const std::string& changed) {
    return "W=A change of the settings file " + kFile + " (" + keys +
           ") that could not be saved when it was made was dropped: another process changed " + changed +
           " since, and its change stands";
}
std::string dropped(const std::string& key) { return dropped("\"" + key + "\"", "\"" + key + "\""); }
std::string droppedTwo(const std::string& keys, const std::string& changed) {
    return "W=2 changes of the settings file " + kFile + " (" + keys +
           ") that could not be saved when they were made were dropped: another process changed " + changed +
           " since, and its change stands";
}
std::string keptBesideAfterTheBound() {
    return "W=The settings lock file " + kFile +
           ".lock has been held by another process for 1 ms: this change is kept beside the settings file, as are the "
           "next ones until a change of this process takes the lock (they try it once without waiting), and the next "
           "change that takes it, in any process, writes them into the file";
}
std::string unlocked() {
    return "W=The settings file " + kFile +
           " could not be locked (Permission denied): changes are written without the lock, and a change that another "
           "process makes at the same time may be lost; changes that other processes kept beside the file may stand "
           "there, and this process does not read them";
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

SettingsChangeModel::Values valuesOf(const std::vector<std::string>& pairs, std::size_t from) {
    SettingsChangeModel::Values values;
    for (std::size_t at = from; at < pairs.size(); ++at) {
        const auto equals = pairs[at].find('=');
        const std::string value = pairs[at].substr(equals + 1);
        values[pairs[at].substr(0, equals)] = value == "-" ? std::nullopt : std::optional<std::string>(value);
    }
    return values;
}

/// Feeds the history to a model of three processes; the first rule it breaks, or nullopt.
std::optional<std::string> firstBroken(const std::vector<std::string>& history) {
    SettingsChangeModel model({"k", "k1", "j", "m"}, 3);
    std::vector<std::optional<int>> underWay(3);
    std::vector<bool> loading(3, false);
    for (const auto& line : history) {
        const auto words = wordsOf(line);
        if (words[0] == "now" || words[0] == "end") {
            if (auto broken = model.checkFreshRead(valuesOf(words, 1), words[0] == "end")) return broken;
            continue;
        }
        const int process = words[0][1] - '0';
        if (words[1] == "fault") {
            model.armed(process);
        } else if (words[1] == "stopped") {
            model.stoppedWithTheLock(*underWay[std::size_t(process)]);
        } else if (words[1] == ">" && words[2] == "load") {
            model.sentOther(process, "load");
            loading[std::size_t(process)] = true;
        } else if (words[1] == ">") {
            SettingsChangeModel::Values entries;
            if (words[2] == "set") entries[words[3]] = words[4];
            if (words[2] == "remove") entries[words[3]] = std::nullopt;
            if (words[2] == "apply") entries = valuesOf(words, 3);
            underWay[std::size_t(process)] = model.sent(process, entries, std::nullopt, line.substr(5));
        } else {
            const auto answer = SettingsChangeModel::parse(line.substr(5));
            if (answer.stopped) continue;
            if (loading[std::size_t(process)]) {
                loading[std::size_t(process)] = false;
                model.answeredOther(process, answer);
                if (auto broken = model.checkOwnRead(process, answer)) return broken;
            } else {
                model.answered(*underWay[std::size_t(process)], answer);
                underWay[std::size_t(process)].reset();
            }
        }
    }
    return std::nullopt;
}

struct History {
    const char* name;
    /// What happened, then what the README does not allow, or instead what it allows.
    std::vector<std::string> before;
    std::vector<std::string> lost;
    std::vector<std::string> allowed;
};

std::vector<History> histories() {
    return {
        {"a change surely written after a failed load is lost",
         {"P0 fault", "P0 > load", "P0 < done\tvalue=k=-\t" + couldNotRead("Input/output error"), "P0 > set k v1",
          "P0 < done\tresult=1"},
         {"end k=-"},
         {"end k=v1"}},
        {"a process's read goes back after a failed load",
         {"P0 > set k v1", "P0 < done\tresult=1", "P0 fault", "P0 > load"},
         {"P0 < done\tvalue=k=-\t" + couldNotRead("Input/output error")},
         {"P0 < done\tvalue=k=v1\t" + couldNotRead("Input/output error")}},
        {"a change without the lock undoes a change it did not overlap",
         {"P0 > set k v1", "P0 < done\tresult=1", "P1 fault", "P1 > set j v2", "P1 < stopped\trename", "P2 > set m v3",
          "P2 < done\tresult=1", "P1 < done\tresult=1\t" + unlocked()},
         {"end k=- j=v2 m=v3"},
         {"end k=v1 j=v2 m=-"}},
        {"a waiting change comes back over a removal though it was made over a value",
         {"P0 > set k B", "P0 < done\tresult=1", "P1 > load", "P1 < done\tvalue=k=B", "P1 fault", "P1 > set k A",
          "P1 < done\tresult=1\t" + couldNotSave("No space left on device"), "P2 > remove k", "P2 < done\tresult=1",
          "P1 > set k1 x"},
         {"P1 < done\tresult=1\t" + savedAgain(), "end k=A k1=x"},
         {"P1 < done\tresult=1\t" + dropped("k"), "end k=- k1=x"}},
        {"a never-read process's change undoes the other keys of a later change",
         {"P0 fault", "P0 > set k x", "P0 < done\tresult=1\t" + couldNotSave("it could not be read (Too many open files)"),
          "P1 > apply k=y j=z", "P1 < done\tresult=1"},
         {"end k=x j=-"},
         {"end k=x j=z"}},
        {"a waiting change is dropped for a change written before it was made",
         {"P1 > load", "P1 < done\tvalue=k=-", "P1 fault", "P1 > set k A1",
          "P1 < done\tresult=1\t" + couldNotSave("No space left on device"), "P1 > set k1 q",
          "P1 < done\tresult=1\t" + savedAgain(), "P0 > load", "P0 < done\tvalue=k=A1", "P0 fault", "P0 > set k P",
          "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set j r"},
         {"P0 < done\tresult=1\t" + dropped("k"), "end k=A1 j=r"},
         {"P0 < done\tresult=1\t" + savedAgain(), "end k=P j=r"}},
        {"a waiting change made over a read that a change waiting in another process was not in yet",
         {"P0 > load", "P0 < done\tvalue=k=-", "P1 fault", "P1 > set k A",
          "P1 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set j q", "P0 < done\tresult=1",
          "P1 > set m x", "P1 < done\tresult=1\t" + savedAgain(), "P0 fault", "P0 > set k P",
          "P0 < done\tresult=1\t" + couldNotSave("its directory /d could not be listed (Input/output error)"),
          "P0 > set j r"},
         {"P0 < done\tresult=1\t" + dropped("k"), "end k=- j=r m=x"},
         {"P0 < done\tresult=1\t" + dropped("k"), "end k=A j=r m=x"}},
        // A load after a read failure may give what the process read before: a change made
        // after it gives way, whole, to another process's change made before that load.
        {"a change made after a load answered from memory gives way in part (a listing refused)",
         {"P0 fault", "P0 > apply k=v1 j=v2", "P0 < done\tresult=1\t" + couldNotList("Operation not permitted"),
          "P1 > set k v5", "P1 < done\tresult=1", "P0 > load", "P0 < done\tvalue=k=v1\tvalue=j=v2",
          "P0 > apply k=v8 j=v9", "P0 < done\tresult=1", "P0 > set k1 x"},
         {"P0 < done\tresult=1\t" + droppedTwo("\"k\", \"j\"", "\"k\""), "end k=v5 j=v9 k1=x"},
         {"P0 < done\tresult=1\t" + droppedTwo("\"k\", \"j\"", "\"k\""), "end k=v5 j=- k1=x"}},
        {"a change made after a load answered from memory gives way in part (a read-only listing)",
         {"P0 fault", "P0 > set k v3", "P0 < done\tresult=1\t" + couldNotList("Read-only file system"),
          "P1 > apply k=v4 j=v5", "P1 < done\tresult=1", "P0 > load", "P0 < done\tvalue=k=v3\tvalue=j=-",
          "P0 > apply j=v9 m=v10", "P0 < done\tresult=1", "P0 > set k1 v12"},
         {"P0 < done\tresult=1\t" + droppedTwo("\"k\", \"j\", \"m\"", "\"k\", \"j\""), "end k=v4 j=v5 m=v10 k1=v12"},
         {"P0 < done\tresult=1\t" + droppedTwo("\"k\", \"j\", \"m\"", "\"k\", \"j\""), "end k=v4 j=v5 m=- k1=v12"}},
        {"a change made after a load answered from memory (the first use was a change) gives way, and its older one comes back",
         {"P0 fault", "P0 > set k v1", "P0 < done\tresult=1\t" + couldNotSave("its lock file could not be used (Too many open files)"),
          "P1 > set k v4", "P1 < done\tresult=1", "P0 > load", "P0 < done\tvalue=k=v1\tvalue=k1=-", "P0 > set k v10",
          "P0 < done\tresult=1\t" +
              couldNotSave("its lock file could not be used (Too many open files), and it could not be read (Too many open files)"),
          "P0 > set k1 v11", "P0 < done\tresult=1\t" + droppedTwo("\"k\"", "\"k\"")},
         {"end k=v1 k1=v11"},
         {"end k=v4 k1=v11"}},
        // A removal that began before the change that had to stand, and reached the file after
        // it, sets the key back to a waiting change's base: only then does that one come back.
        {"a waiting change comes back over a change of its key that no removal set back",
         {"P2 fault", "P2 > apply k=- j=v4", "P2 < stopped\tmerge (with the lock)", "P2 stopped with the lock",
          "P0 fault", "P0 > set k v5",
          "P0 < done\tresult=1\t" + couldNotSave("could not create a temporary file in /d: Permission denied"),
          "P1 > set k v7", "P1 < done\tresult=1",
          "P2 < done\tresult=1\t" + couldNotSave("it could not be read (No space left on device)")},
         {"P0 > set k1 x", "P0 < done\tresult=1\t" + savedAgain(), "now k=v5 j=- k1=x"},
         {"P2 > set m v9", "P2 < done\tresult=1\t" + savedAgain(), "now k=- j=v4 m=v9", "P0 > set k1 x",
          "P0 < done\tresult=1\t" + savedAgain(), "now k=v5 j=v4 m=v9 k1=x"}},
        // A change kept beside the file after the read that a waiting change's bases come from
        // was made meanwhile, though it began before that change and never held the lock: the
        // waiting change is dropped for it. Kept beside before that read, it is in the bases.
        {"a waiting change dropped for one kept beside before its read",
         {"P1 > set k v2", "P1 < stopped\tmerge (with the lock)", "P1 stopped with the lock", "P0 > set k1 v3",
          "P0 < stopped\tlisted (without the lock)"},
         {"P0 < done\tresult=1\t" + keptBesideAfterTheBound(), "P1 < done\tresult=1", "P1 fault",
          "P1 > apply k1=- j=v4", "P1 < done\tresult=1\t" + couldNotSave("Read-only file system"), "P0 > set k v5",
          "P0 < done\tresult=1", "P1 > set k1 v6", "P1 < done\tresult=1\t" + dropped("\"j\", \"k1\"", "\"k1\""),
          "end k=v5 k1=v6 j=-"},
         {"P1 < done\tresult=1", "P1 fault", "P1 > apply k1=- j=v4",
          "P1 < done\tresult=1\t" + couldNotSave("Read-only file system"), "P0 < done\tresult=1\t" + keptBesideAfterTheBound(),
          "P0 > set k v5", "P0 < done\tresult=1", "P1 > set k1 v6",
          "P1 < done\tresult=1\t" + dropped("\"j\", \"k1\"", "\"k1\""), "end k=v5 k1=v6 j=-"}},
        // A change that held the lock and could not be written reads its bases after that write:
        // a change kept beside the file while it held the lock is in them, and never drops it.
        {"a change that failed under the lock dropped for one kept beside meanwhile",
         {"P0 > load", "P0 < done\tvalue=k=-", "P0 > apply k=v1 j=v2", "P0 < stopped\trename (with the lock)",
          "P0 stopped with the lock", "P1 > set k v3", "P1 < done\tresult=1\t" + keptBesideAfterTheBound(), "P0 fault",
          "P0 < done\tresult=1\t" + couldNotSave("Input/output error"), "P0 > set m v4"},
         {"P0 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=v3 j=- m=v4"},
         {"P0 < done\tresult=1\t" + savedAgain(), "end k=v1 j=v2 m=v4"}},
        // A change that began after the drop was told is not what the drop found.
        {"a waiting change dropped for a change made after the drop",
         {"P0 > load", "P0 < done\tvalue=k=-", "P0 fault", "P0 > apply k=v1 j=v2",
          "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set m v4"},
         {"P0 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "P1 > set k v3", "P1 < done\tresult=1",
          "end k=v3 j=- m=v4"},
         {"P0 < done\tresult=1\t" + savedAgain(), "P1 > set k v3", "P1 < done\tresult=1", "end k=v3 j=v2 m=v4"}},
        // A change written without the lock is in the file when it is answered: a waiting change
        // made over a read before it is dropped for it, though a later change of that process is
        // dropped too.
        {"a waiting change dropped for a change written without the lock before its read",
         {"P0 fault"},
         {"P0 > set k v1", "P0 < done\tresult=1\t" + unlocked(), "P1 > load", "P1 < done\tvalue=k=v1", "P1 fault",
          "P1 > apply k=v2 j=v3",
          "P1 < done\tresult=1\t" + couldNotSave("its directory /d could not be listed (Connection timed out)"),
          "P0 > set k v4", "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set m v5",
          "P0 < done\tresult=1\t" + dropped("k"), "P1 > set k1 v6",
          "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=v1 j=- m=v5 k1=v6"},
         {"P1 > load", "P1 < done\tvalue=k=-", "P0 > set k v1", "P0 < done\tresult=1\t" + unlocked(), "P1 fault",
          "P1 > apply k=v2 j=v3",
          "P1 < done\tresult=1\t" + couldNotSave("its directory /d could not be listed (Connection timed out)"),
          "P0 > set k v4", "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set m v5",
          "P0 < done\tresult=1\t" + dropped("k"), "P1 > set k1 v6",
          "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=v1 j=- m=v5 k1=v6"}},
        // A Warning of a drop that names none of a change's keys is of another change, though
        // later changes of its process changed them all again: the change it names was dropped,
        // and drops no change of another process.
        {"a waiting change dropped for a change that was dropped itself",
         {"P1 > load", "P1 < done\tvalue=k=-", "P0 fault", "P0 > set k v1",
          "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P0 > set j v2", "P0 < done\tresult=1",
          "P2 > set k v5", "P2 < done\tresult=1", "P1 fault", "P1 > apply k=v3 m=v4",
          "P1 < done\tresult=1\t" + couldNotSave("Read-only file system"), "P0 > set k1 v6",
          "P0 < done\tresult=1\t" + savedAgain() + "\t" + dropped("k"), "P0 > set j v7", "P0 < done\tresult=1",
          "P1 > set k1 v8"},
         {"P1 < done\tresult=1\t" + dropped("\"k\", \"m\"", "\"k\""), "end k=v5 m=- j=v7 k1=v8"},
         {"P1 < done\tresult=1\t" + savedAgain(), "end k=v3 m=v4 j=v7 k1=v8"}},
        // A Warning that drops one change, where two waiting changes of its process share its
        // keys, may be of either: the other was written, and may drop another process's change.
        {"a waiting change dropped for a change that was dropped with the other one",
         {"P0 > load", "P0 < done\tvalue=k=-", "P1 > load", "P1 < done\tvalue=k=-", "P0 fault", "P0 > set k v1",
          "P0 < done\tresult=1\t" + couldNotSave("its lock file could not be used (Stale file handle)"), "P1 > set k v2",
          "P1 < done\tresult=1", "P0 > set k v3", "P0 < done\tresult=1", "P1 fault", "P1 > apply k=v4 j=v5",
          "P1 < done\tresult=1\t" + couldNotSave("its lock file could not be used (No space left on device)"),
          "P0 > set m v6"},
         {"P0 < done\tresult=1\t" + droppedTwo("\"k\"", "\"k\""), "P1 > set k1 v7",
          "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=v2 j=- m=v6 k1=v7"},
         {"P0 < done\tresult=1\t" + savedAgain() + "\t" + dropped("k"), "P1 > set k1 v7",
          "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=v3 j=- m=v6 k1=v7"}},
        // A change that overlapped one written without the lock renames the file it read over
        // it: a key of that one goes back, after the read that a waiting change (its own read
        // failing) was made over found it.
        {"a waiting change dropped for a change that set back one written without the lock before its read",
         {"P2 > set m v1", "P2 < stopped\trename (with the lock)", "P2 stopped with the lock", "P0 fault",
          "P0 > set k v2", "P0 < done\tresult=1\t" + unlocked()},
         {"P2 < done\tresult=1", "P1 > load", "P1 < done\tvalue=k=-", "P1 fault", "P1 > apply k=v3 j=v4",
          "P1 < done\tresult=1\t" + couldNotSave("its directory /d could not be listed (Stale file handle)"),
          "P1 > set k1 v5", "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=- j=- m=v1 k1=v5"},
         {"P1 > load", "P1 < done\tvalue=k=v2", "P2 < done\tresult=1", "P1 fault", "P1 > apply k=v3 j=v4",
          "P1 < done\tresult=1\t" + couldNotSave("its directory /d could not be listed (Stale file handle)"),
          "P1 > set k1 v5", "P1 < done\tresult=1\t" + dropped("\"k\", \"j\"", "\"k\""), "end k=- j=- m=v1 k1=v5"}},
        // A change past the bound is kept beside the file, and so are the next ones of its
        // process, told once: one without a Warning of its own, made while another process held
        // the lock, is beside the file too. A change without the lock that overlapped the change
        // that wrote it into the file undoes it; one that did not overlap that change does not.
        {"a change kept beside with no Warning of its own, undone by a change without the lock",
         {"P0 > set k v1", "P0 < stopped\trename (with the lock)", "P0 stopped with the lock", "P1 > set j v2",
          "P1 < done\tresult=1\t" + keptBesideAfterTheBound(), "P1 > set m v3", "P1 < done\tresult=1",
          "P0 < done\tresult=1", "P2 fault", "P2 > set k1 v4"},
         {"P2 < done\tresult=1\t" + unlocked(), "P1 > set k v5", "P1 < done\tresult=1", "end k=v5 j=v2 m=- k1=v4"},
         {"P2 < stopped\trename (without the lock)", "P1 > set k v5", "P1 < done\tresult=1",
          "P2 < done\tresult=1\t" + unlocked(), "end k=v1 j=- m=- k1=v4"}},
        {"a failure told in a process the test armed no fault in",
         {"P0 > load", "P0 < done\tvalue=k=-", "P0 > set k v1"},
         {"P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "end k=v1"},
         {"P0 < done\tresult=1", "end k=v1"}},
    };
}

std::string shown(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

TEST(SettingsChangeModel, RejectsEveryLossTheReadmeDoesNotAllowAndAcceptsWhatItDoes) {
    for (const auto& history : histories()) {
        auto lost = history.before;
        lost.insert(lost.end(), history.lost.begin(), history.lost.end());
        auto allowed = history.before;
        allowed.insert(allowed.end(), history.allowed.begin(), history.allowed.end());
        EXPECT_TRUE(firstBroken(lost).has_value()) << history.name << ": accepted\n" << shown(lost);
        const auto broken = firstBroken(allowed);
        EXPECT_FALSE(broken.has_value()) << history.name << ": the allowed history was rejected: " << broken.value_or("")
                                         << "\n" << shown(allowed);
    }
}

TEST(SettingsChangeModel, DropsAWaitingChangeForOneUnderWayWithTheLock) {
    // The change under way, stopped with the lock, counts as made meanwhile: its value was not
    // there to read when the waiting change was made.
    const std::vector<std::string> history = {
        "P1 > load", "P1 < done\tvalue=k=-", "P0 > load", "P0 < done\tvalue=k=-", "P1 > set k A1",
        "P1 < stopped\trename", "P1 stopped with the lock", "P0 fault", "P0 > set k P",
        "P0 < done\tresult=1\t" + couldNotSave("No space left on device"), "P1 < done\tresult=1", "P0 > set j r",
        "P0 < done\tresult=1\t" + dropped("k"), "P0 > load", "P0 < done\tvalue=k=A1\tvalue=j=r", "end k=A1 j=r"};
    const auto broken = firstBroken(history);
    EXPECT_FALSE(broken.has_value()) << broken.value_or("");
}

}  // namespace
}  // namespace vantorell::testing
