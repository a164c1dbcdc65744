#pragma once

// The processes of a randomized search of the device store: a few store_writer processes, each
// in a slot of its own, that share one data directory, driven one command at a time and recorded
// in a StoreHistory. A process is started when its slot is first asked for something; its answer
// may be read at once or later, so that processes work at the same time; a write held open by one
// process keeps the others' answers unread until it is released, so that no wait ever depends on
// time. The store may be damaged while processes hold it, between their steps, and a process may
// be held in the middle of setting a damaged store aside (once it has judged the store, before it
// moves it) while the others take their steps. Header-only.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "testing/DirectoryFiles.hpp"
#include "testing/StoreHistory.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"

namespace vantorell::testing {

class StoreProcesses {
public:
    StoreProcesses(int slots, std::filesystem::path dataDirectory, std::filesystem::path gateDirectory,
                   std::string faultLibrary)
        : slots_(static_cast<std::size_t>(slots)),
          dataDirectory_(std::move(dataDirectory)),
          gateDirectory_(std::move(gateDirectory)),
          faultLibrary_(std::move(faultLibrary)) {}

    StoreHistory& history() { return history_; }
    const StoreHistory& history() const { return history_; }
    int slots() const { return static_cast<int>(slots_.size()); }

    /// Sends a store command ("add L3 2", "read", ...) to the slot's process, starting one if the
    /// slot has none; reads its answer now when `answerNow` and no write is held.
    void operate(int slot, const std::string& command, bool answerNow) {
        if (paused_ == slot || !runningAndIdle(slot)) return;
        send(slot, command);
        if (answerNow && !holder_) collect(slot);
    }

    /// Starts the commands in the slots at one moment: each process waits at one gate, and the
    /// gate opens for all at once. `fresh` starts a new process in each slot first, so that the
    /// processes open the store at that moment too.
    void together(const std::vector<std::pair<int, std::string>>& commands, bool fresh) {
        const auto gate = gateDirectory_ / ("gate-" + std::to_string(history_.now()));
        if (::mkfifo(gate.c_str(), 0600) != 0) return history_.finding("cannot make a gate");
        // Held open for writing (and reading, so that the open does not wait): the gate opens
        // when this descriptor closes.
        const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        if (held < 0) {
            ::unlink(gate.c_str());
            return history_.finding("cannot open a gate");
        }
        std::vector<int> waiting;
        for (const auto& [slot, command] : commands) {
            if (holder_ == slot || paused_ == slot) continue;
            if (fresh) stop(slot);
            if (!runningAndIdle(slot)) continue;
            if (!slot_(slot).process->send("gate " + gate.string() + " " + command)) continue;
            const auto answer = slot_(slot).process->receive();
            if (!answer || answer->result != "waiting") {
                history_.finding("process " + std::to_string(slot) + " did not wait at the gate");
                continue;
            }
            waiting.push_back(slot);
        }
        // Recorded as sent when the gate opens: that is when each process starts its command.
        for (const auto& [slot, command] : commands) {
            if (std::find(waiting.begin(), waiting.end(), slot) != waiting.end()) record(slot, command);
        }
        ::close(held);
        ::unlink(gate.c_str());
        if (!holder_) {
            for (const int slot : waiting) collect(slot);
        }
    }

    /// Arms a failure ("fail fsync 2 1 5") or a kill ("kill write 3") in the slot's process.
    void arm(int slot, const std::string& command) {
        if (!runningAndIdle(slot)) return;
        auto& state = slot_(slot);
        if (!state.process->send(command) || !state.process->receive()) return ended(slot);
        state.faultArmed = true;
        if (command.rfind("kill", 0) == 0) state.killArmed = true;
    }

    /// Opens a write in the slot's process and keeps it open until release().
    void hold(int slot) {
        if (holder_ || !runningAndIdle(slot)) return;
        send(slot, "hold");
        collect(slot);
        const auto& operation = history_.operations().back();
        if (slot_(slot).process && operation.result == "held") {
            holder_ = slot;
            slot_(slot).pending = history_.operations().size() - 1;
        }
    }

    /// While a write is held, the slot's process (a new one when `fresh`) reads the cart and its
    /// answer is read at once: a store at this schema is read without waiting for the write, so
    /// a process with no failure armed must read it.
    void readWhileHeld(int slot, bool fresh) {
        if (!holder_ || holder_ == slot) return;
        if (fresh) stop(slot);
        if (!runningAndIdle(slot)) return;
        const bool faultArmed = slot_(slot).faultArmed;
        send(slot, "read");
        collect(slot);
        const auto& operation = history_.operations().back();
        if (!faultArmed && !damagedWhileHeld_ && operation.result != "ok") {
            history_.finding("[reads never wait] process " + std::to_string(slot) + " could not read while another held a write: " +
                             operation.result + (operation.logged.empty() ? "" : " " + operation.logged.front()));
        }
    }

    void release() {
        if (!holder_) return;
        const int slot = *holder_;
        holder_.reset();
        if (!slot_(slot).process->send("release")) return ended(slot);
        collect(slot);
    }

    /// Ends the slot's process as a host exits (its store closed, failures stopped first).
    void stop(int slot) {
        auto& state = slot_(slot);
        if (!state.process || holder_ == slot || paused_ == slot) return;
        if (state.pending && holder_) return;
        if (state.pending) collect(slot);
        if (!state.process) return;
        if (state.process->send("exit")) state.process->receive();
        if (state.process->endedBySignal()) unexpectedEnd(slot);
        state.process.reset();
    }

    /// Damages the store while no process runs: its write-ahead log put into the file first by a
    /// clean opening, then the file truncated to its first page, or one page (not the first)
    /// overwritten. Nothing is done to a store of fewer than two pages.
    void damage(const std::string& kind, int page) {
        for (int slot = 0; slot < slots(); ++slot) stop(slot);
        {
            StoreWriterProcess clean(dataDirectory_, "");
            if (!clean.send("open") || !clean.receive() || !clean.send("exit") || !clean.receive()) {
                history_.finding("a clean process could not open the store before a damage");
            }
        }
        const auto file = dataDirectory_ / "Vantorell.sqlite";
        std::string bytes = bytesOf(file);
        constexpr std::size_t pageSize = 4096;
        const std::size_t pages = bytes.size() / pageSize;
        if (pages < 2) return;
        if (kind == "truncate") {
            bytes.resize(pageSize);
        } else {
            const std::size_t damaged = 1 + static_cast<std::size_t>(page) % (pages - 1);
            for (std::size_t index = 0; index < pageSize; ++index) {
                bytes[damaged * pageSize + index] = static_cast<char>(0xA5 ^ (index * 7));
            }
        }
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (descriptor < 0 || ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            history_.finding("cannot damage the store");
        }
        if (descriptor >= 0) ::close(descriptor);
        StoreDamage damage;
        damage.kind = kind == "truncate" ? kind : "page " + std::to_string(1 + static_cast<std::size_t>(page) % (pages - 1));
        damage.bytes = bytes;
        damage.size = bytes.size();
        damage.inode = inodeOf(file);
        history_.damaged(std::move(damage));
    }

    /// Damages the store file while the processes that run hold it, between their steps (every
    /// answer read first; the log put into the file first when `checkpointFirst`, else what a
    /// holder committed stays in its log, not yet in the file): its header overwritten, so that
    /// it is no store (each process finds that at its next look at the file), or one page (not
    /// the first) overwritten. Nothing is done to a page the file does not have.
    void damageLive(const std::string& kind, int page, bool checkpointFirst = true) {
        if (holder_) return;
        for (int slot = 0; slot < slots(); ++slot) {
            if (slot_(slot).pending) collect(slot);
        }
        const auto file = dataDirectory_ / "Vantorell.sqlite";
        if (!std::filesystem::exists(file)) return;
        if (checkpointFirst) checkpoint(file);
        const std::string bytes = bytesOf(file);
        constexpr std::size_t pageSize = 4096;
        const std::size_t pages = bytes.size() / pageSize;
        std::size_t at = 0;
        std::size_t length = 16;
        if (kind == "page") {
            if (pages < 2) return;
            at = (1 + static_cast<std::size_t>(page) % (pages - 1)) * pageSize;
            length = pageSize;
        } else if (bytes.size() < length) {
            return;
        }
        std::string garbage(length, '\0');
        for (std::size_t index = 0; index < length; ++index) garbage[index] = static_cast<char>(0xA5 ^ (index * 7));
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0 || ::pwrite(descriptor, garbage.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
            history_.finding("cannot damage the store");
        }
        if (descriptor >= 0) ::close(descriptor);
        StoreDamage damage;
        damage.kind = (kind == "page" ? "page " + std::to_string(at / pageSize) : "header") +
                      (checkpointFirst ? "" : ", the log not put into the file");
        damage.live = true;
        damage.size = bytes.size();
        damage.inode = inodeOf(file);
        history_.damaged(std::move(damage));
        damagedWhileHeld_ = true;
    }

    /// Damages the store's write-ahead log (bytes from `offset` on, within it) or its
    /// shared-memory index while no process runs: a log is left by a process killed after a
    /// commit. No library can mend a log damaged under a live writer, so none runs.
    void damageJournal(const std::string& suffix, int offset) {
        for (int slot = 0; slot < slots(); ++slot) stop(slot);
        {
            StoreWriterProcess writer(dataDirectory_, "");
            const bool added = writer.send("add journal-" + std::to_string(history_.now()) + " 1") && writer.receive();
            if (!added) history_.finding("a clean process could not add a line before a damage");
            ::kill(writer.pid(), SIGKILL);
            writer.endedBySignal();
        }
        const auto file = dataDirectory_ / ("Vantorell.sqlite" + suffix);
        const std::string bytes = bytesOf(file);
        if (bytes.size() < 64) return;
        const std::size_t at = static_cast<std::size_t>(offset) % (bytes.size() - 32);
        std::string garbage(32, '\0');
        for (std::size_t index = 0; index < garbage.size(); ++index) garbage[index] = static_cast<char>(0x5A ^ (index * 13));
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0 || ::pwrite(descriptor, garbage.data(), garbage.size(), static_cast<off_t>(at)) != 32) {
            history_.finding("cannot damage the store's " + suffix);
        }
        if (descriptor >= 0) ::close(descriptor);
        StoreDamage damage;
        damage.kind = suffix + " at " + std::to_string(at);
        history_.damaged(std::move(damage));
    }

    /// Arms the slot's process (a new one) to stop at a step of its next setting aside of a store
    /// ("judged": the store judged, nothing moved; "renamed": the store moved, its journal files
    /// not yet) and sends it the command; true when it stopped there (it then waits for resume()
    /// or killPaused()), false when the command ran to its end.
    bool pauseInSetAside(int slot, const std::string& step, const std::string& command) {
        if (holder_ || paused_) return false;
        stop(slot);
        if (!runningAndIdle(slot)) return false;
        auto& state = slot_(slot);
        if (!state.process->send("pause " + step) || !state.process->receive()) {
            ended(slot);
            return false;
        }
        send(slot, command);
        paused_ = slot;
        collect(slot);
        if (slot_(slot).pending) return true;
        paused_.reset();
        return false;
    }

    /// Lets the paused process go on, and reads its answer and then those of the processes that
    /// waited for its lock.
    void resume() {
        if (!paused_) return;
        const int slot = *paused_;
        paused_.reset();
        if (!slot_(slot).process->send("resume")) return collectWaiting(slot);
        collectWaiting(slot);
    }

    /// Kills the slot's process (SIGKILL) between its steps, as the OOM killer may end a host:
    /// it closes nothing, so what it committed stays in the write-ahead log at the path.
    void crash(int slot) {
        if (holder_ == slot || paused_ == slot || !running(slot)) return;
        auto& state = slot_(slot);
        StoreOperation operation;
        operation.process = slot;
        operation.start = state.start;
        operation.kind = "killed";
        const auto index = history_.sent(operation);
        state.killArmed = true;
        ::kill(state.process->pid(), SIGKILL);
        ended(slot);
        history_.answered(index, "ok", "", {});
    }

    /// Kills the paused process (SIGKILL), in the middle of its setting aside.
    void killPaused() {
        if (!paused_) return;
        const int slot = *paused_;
        paused_.reset();
        slot_(slot).killArmed = true;
        ::kill(slot_(slot).process->pid(), SIGKILL);
        collectWaiting(slot);
    }

    void collectWaiting(int paused) {
        collect(paused);
        for (const int slot : waitingForLock_) collect(slot);
        waitingForLock_.clear();
    }

    /// While a process is held in the middle of a setting aside: the slot's process (one that
    /// runs) does one store operation, whose answer is read now unless the process says that it
    /// waits for the store's lock (which the held one holds): it is then read once that one has
    /// gone on or was killed. So nothing waits for the lock's time-out.
    void operateWhilePaused(int slot, const std::string& command) {
        if (!paused_ || paused_ == slot || !running(slot)) return;
        auto& state = slot_(slot);
        if (!state.toldLockWaits) {
            if (!state.process->send("tell lock-waits") || !state.process->receive()) return ended(slot);
            state.toldLockWaits = true;
        }
        send(slot, command);
        collect(slot, true);
        if (slot_(slot).pending) waitingForLock_.push_back(slot);
    }

    /// True when the slot has a process that has answered every command.
    bool running(int slot) { return slot_(slot).process && !slot_(slot).pending; }

    /// The end: the write released, every answer read, every failure stopped; then every process's
    /// next operation must succeed and none may hold a file set aside; then all exit and a clean
    /// process reads the store.
    StoreFinalState finish() {
        StoreFinalState final;
        release();
        for (int slot = 0; slot < slots(); ++slot) {
            if (slot_(slot).pending) collect(slot);
        }
        for (int slot = 0; slot < slots(); ++slot) {
            auto& state = slot_(slot);
            if (!state.process) continue;
            if (!state.process->send("disarm") || !state.process->receive()) {
                ended(slot);
                continue;
            }
            state.faultArmed = false;
            state.killArmed = false;
        }
        // A store damaged under the processes is judged at an opening only: a new process opens
        // it first, so that a damaged one is set aside before the processes that hold it go on.
        cleanOperation("open");
        for (int slot = 0; slot < slots(); ++slot) {
            auto& state = slot_(slot);
            // A process whose store another set aside may fail its next operation, once.
            for (int attempt = 0; attempt < 2 && state.process; ++attempt) {
                send(slot, "add live-" + std::to_string(state.start) + "-" + std::to_string(attempt) + " 1");
                collect(slot);
                const auto& operation = history_.operations().back();
                if (operation.result == "ok") break;
                if (attempt == 1) {
                    final.findings.push_back("[live] process " + std::to_string(slot) +
                                             " failed its two operations after the faults: " + operation.result + " " +
                                             operation.detail);
                }
            }
            if (state.process) heldFilesSetAside(slot, final.findings);
        }
        for (int slot = 0; slot < slots(); ++slot) stop(slot);
        if (const auto answer = cleanOperation("contents")) {
            final.read = answer->result == "ok";
            final.contents = answer->detail;
        }
        for (const auto& [name, bytes] : directoryContents(dataDirectory_)) {
            // A journal goes with its store, or is kept aside on its own when its store was moved
            // without it ("Vantorell.sqlite-wal.unreadable-..."): only store files are checked.
            const auto kept = name.find(".unreadable-");
            if (kept == std::string::npos) continue;
            const auto stem = name.substr(0, kept);
            const bool log = (name.size() > 4 && (name.ends_with("-wal") || name.ends_with("-shm"))) ||
                             stem.ends_with("-wal") || stem.ends_with("-shm");
            if (!log) {
                final.setAside[name] = {bytes, inodeOf(dataDirectory_ / name).value_or(0)};
            }
        }
        return final;
    }

private:
    struct Slot {
        std::unique_ptr<StoreWriterProcess> process;
        int start = 0;
        std::optional<std::size_t> pending;  // the operation whose answer is unread
        bool faultArmed = false;
        bool killArmed = false;
        bool toldLockWaits = false;  // it says when it begins to wait for the store's lock
    };

    Slot& slot_(int slot) { return slots_.at(static_cast<std::size_t>(slot)); }

    /// Starts a process in the slot if it has none and reads its unread answer: false when that
    /// cannot be done now (it waits behind the write held).
    bool runningAndIdle(int slot) {
        auto& state = slot_(slot);
        if (holder_ == slot) return false;
        if (state.pending) {
            if (holder_) return false;
            collect(slot);
        }
        if (!state.process) {
            state = Slot{};
            state.start = ++starts_;
            state.process = std::make_unique<StoreWriterProcess>(dataDirectory_, faultLibrary_);
            if (state.process->pid() <= 0) {
                history_.finding("cannot start store_writer");
                state.process.reset();
                return false;
            }
        }
        return true;
    }

    void send(int slot, const std::string& command) {
        auto& state = slot_(slot);
        const bool sent = state.process->send(command);
        record(slot, command);
        if (!sent) collect(slot);
    }

    void record(int slot, const std::string& command) {
        auto& state = slot_(slot);
        StoreOperation operation;
        operation.process = slot;
        operation.start = state.start;
        operation.faultArmed = state.faultArmed;
        const auto space = command.find(' ');
        operation.kind = command.substr(0, space);
        if (space != std::string::npos) {
            const auto second = command.find(' ', space + 1);
            operation.line = command.substr(space + 1, second == std::string::npos ? std::string::npos : second - space - 1);
            if (second != std::string::npos) operation.value = command.substr(second + 1);
        }
        state.pending = history_.sent(operation);
    }

    /// Reads the slot's unread answer; a process that ended instead leaves its operation
    /// unanswered. With `stopAtLockWait`, an operation that says it waits for the store's lock is
    /// left unread.
    void collect(int slot, bool stopAtLockWait = false) {
        auto& state = slot_(slot);
        if (!state.pending) return;
        const std::size_t index = *state.pending;
        state.pending.reset();
        auto answer = state.process ? state.process->receive() : std::nullopt;
        if (answer && answer->result == "lock-wait") {
            history_.waitedForLock(index);
            if (stopAtLockWait) {
                state.pending = index;
                return;
            }
            answer = state.process->receive();
        }
        if (answer && answer->result == "paused") {
            history_.judged(index, answer->detail);
            history_.timed(index, answer->startedAt, answer->endedAt, answer->syncFailed, answer->openRefused);
            // Held there only while the test asked for it; else it goes on at once.
            if (paused_ == slot) {
                state.pending = index;
                return;
            }
            answer = state.process->send("resume") ? state.process->receive() : std::nullopt;
        }
        if (!answer) {
            history_.endedUnanswered(index);
            return ended(slot);
        }
        history_.answered(index, answer->result, answer->detail, answer->logged);
        history_.timed(index, answer->startedAt, answer->endedAt, answer->syncFailed, answer->openRefused);
    }

    /// One command of a new process without faults, recorded as an operation of its own (its
    /// opening may set a damaged store aside); the process exits after it.
    std::optional<StoreWriterAnswer> cleanOperation(const std::string& command) {
        StoreWriterProcess clean(dataDirectory_, "");
        StoreOperation operation;
        operation.process = -1;
        operation.kind = command;
        const auto index = history_.sent(operation);
        std::optional<StoreWriterAnswer> answer;
        if (clean.send(command)) answer = clean.receive();
        if (answer) {
            history_.answered(index, answer->result, answer->detail, answer->logged);
            history_.timed(index, answer->startedAt, answer->endedAt, false, false);
        }
        if (clean.send("exit")) clean.receive();
        return answer;
    }

    /// Puts the write-ahead log into the store file and empties it, as any process's checkpoint
    /// may, so that the processes read the file itself, damaged, at their next look. A store
    /// damaged already is damaged further as it is.
    static void checkpoint(const std::filesystem::path& file) {
        try {
            platform::SqliteDatabase database(file);
            database.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const std::exception&) {
        }
    }

    static std::optional<ino_t> inodeOf(const std::filesystem::path& file) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) return std::nullopt;
        return status.st_ino;
    }

    /// The slot's process ended (killed as armed, or not: then that is a finding).
    void ended(int slot) {
        auto& state = slot_(slot);
        if (!state.process) return;
        if (state.process->hung()) history_.finding("[live] process " + std::to_string(slot) + " gave no answer for two minutes");
        const bool signalled = state.process->endedBySignal();
        if (!signalled || !state.killArmed) unexpectedEnd(slot);
        state.process.reset();
        state.pending.reset();
        if (holder_ == slot) holder_.reset();
    }

    void unexpectedEnd(int slot) {
        history_.finding("[live] process " + std::to_string(slot) + " (start " + std::to_string(slot_(slot).start) +
                         ") ended other than by its armed kill");
    }

    /// A descriptor of a file set aside, still open in the slot's process.
    void heldFilesSetAside(int slot, std::vector<std::string>& findings) {
        const auto descriptors = std::filesystem::path("/proc") / std::to_string(slot_(slot).process->pid()) / "fd";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            std::error_code unreadable;
            const auto target = std::filesystem::read_symlink(entry.path(), unreadable).string();
            if (target.find(".unreadable-") != std::string::npos) {
                findings.push_back("[reopened] process " + std::to_string(slot) + " still has " + target + " open");
            }
        }
    }

    std::vector<Slot> slots_;
    std::filesystem::path dataDirectory_;
    std::filesystem::path gateDirectory_;
    std::string faultLibrary_;
    StoreHistory history_;
    std::optional<int> holder_;
    std::optional<int> paused_;    // the process held in the middle of a setting aside
    std::vector<int> waitingForLock_;  // processes whose operation waits for the held one's lock
    bool damagedWhileHeld_ = false;
    int starts_ = 0;
};

}  // namespace vantorell::testing
