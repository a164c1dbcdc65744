#pragma once

// The library's persistent settings: one flat key space kept in a property-list file in the data
// directory, loaded on first use. Every change (of one key or several) is written atomically, so
// a crash leaves either the old or the new settings. Safe to use from any thread.
//
// What a host can rely on (a file that cannot be read, a data directory shared by processes,
// the lock and its 10 s bound, the changes kept beside the file, the Warnings) is in the README,
// under "Limits". In short: a change takes an exclusive lock on "<name>.lock" beside the file,
// reads the file again under it and writes only its own keys; reads never wait for the lock;
// a change that cannot take the lock in time is kept in a record beside the file (see
// PendingSettingsChanges) that only a lock holder writes in, removes or sets aside; a system
// error (see SystemFailure) at an open, a look, a read or a listing is no bad content (only bytes
// read whole that do not parse are set aside); a change that can be written neither into the
// file nor beside it stays in memory, with what the file held for its keys when it failed, and
// goes to the file with the next change of this process that holds the lock, unless another
// process changed one of its keys meanwhile: that later change wins. A later change of this
// process kept beside the file takes its keys from the changes that wait in memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell {
class ReplacedSecrets;
}

namespace vantorell::testing {
class SettingsTestSeam;
}

namespace vantorell::platform {

class ExclusiveFileLock;

class Settings {
public:
    /// Keys set and removed together: a change that Settings applies and writes as one, so that
    /// no reader, in this process or after a restart, sees some of its keys without the others.
    class Change {
    public:
        Change& set(std::string key, PropertyValue value);
        Change& remove(std::string key);

    private:
        friend class Settings;
        /// In the order given; nullopt removes the key.
        std::vector<std::pair<std::string, std::optional<PropertyValue>>> entries_;
    };

    /// The file's name in the data directory.
    static constexpr const char* kFileName = "Settings.plist";

    /// The process-wide settings, in the data directory as it is when they are first used.
    /// Never destroyed, so late replies at exit can still write.
    static Settings& shared();

    /// Settings kept in the given file.
    explicit Settings(std::filesystem::path file);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    /// The stored value, or nullopt when the key has no entry.
    std::optional<PropertyValue> object(const std::string& key) const;
    /// Stores the value and writes the file. A key or value that would not read back as it is
    /// (see PropertyList::whyTextNotReadBack and whyNotReadBack: a character XML cannot carry,
    /// for one) is refused with a logged warning, and false: the key keeps what it held.
    bool setObject(const std::string& key, PropertyValue value);
    /// Removes the entry (if any) and writes the file.
    void removeObject(const std::string& key);
    /// Applies every key of the change and writes the file once. A key or value that would not
    /// read back (as for setObject) refuses the whole change with a logged warning, and false.
    bool apply(const Change& change);
    /// As above; `alongside` runs in the step that puts the change in memory, before this
    /// Settings takes another change, for state kept beside the settings that must follow the
    /// same order (the password that a login keeps in memory only). `whenDropped` undoes it, in
    /// the same way, if the change is dropped: a change that could not be written when it was
    /// made gives way to another process's later change of one of its keys. Neither may log or
    /// use these settings.
    bool apply(const Change& change, const std::function<void()>& alongside,
               std::function<void()> whenDropped = {});

    /// A Boolean, a number other than 0, or the text "YES"/"true" (any case) or a whole number
    /// other than 0; false for anything else and for a missing entry.
    bool boolValue(const std::string& key) const;
    /// A whole number, a real truncated toward zero, a Boolean as 0/1, or the whole number that
    /// a text begins with ("42", " -7", "3.9" gives 3); 0 for anything else.
    std::int64_t integerValue(const std::string& key) const;
    /// Text entries only: a number or any other kind reads as nullopt.
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<PropertyValue::Date> dateValue(const std::string& key) const;
    std::optional<PropertyValue::Data> dataValue(const std::string& key) const;

    /// The file these settings live in.
    std::filesystem::path filePath() const;

private:
    /// Tests reach the hooks below through testing/SettingsTestSeam.hpp.
    friend class testing::SettingsTestSeam;
    /// The one watch of the stored tokens (watchValues): a host cannot replace it.
    friend class vantorell::ReplacedSecrets;

    /// One value that a watched key held as this process read it (nullopt: no entry).
    using WatchedState = std::optional<PropertyValue>;
    /// What a change did to a watched key, as this process reads it: a value it held and the one
    /// that came after it.
    using ValueChanged =
        std::function<void(const std::string& key, const WatchedState& before, const WatchedState& after)>;
    /// After each change made through these settings that changed one of `keys` as this process
    /// reads it (its own value, or another process's that the change read under the lock), calls
    /// `changed` for each such key, once for each value that gave way to the next (another
    /// process's value that the change read and then replaced among them), on the thread that
    /// made the change, once every lock is let go. `wanted` is asked once a change, with these
    /// settings' lock held (it must not use them): where it says no, nothing more is done.
    /// Replaces the keys and functions given before.
    void watchValues(std::vector<std::string> keys, std::function<bool()> wanted, ValueChanged changed);

    /// How long a change waits for the file's lock.
    static constexpr std::chrono::milliseconds kLockWaitBound{10'000};

    Settings() = default;

    /// What a Warning told once is about: it is told again only with other words, or once what
    /// it told is over.
    enum class Subject {
        /// A read failed.
        Read,
        /// A change could not be saved.
        Save,
        /// A change was kept beside the file after a stuck record.
        Stuck,
        /// Changes are written without the lock.
        Unlocked,
        /// A wait for the lock ran out: changes try it once, without waiting, until one takes it.
        LockWait,
    };

    /// How long this change may wait for the file's lock: the bound, or nothing once a wait
    /// ran out. Called with both mutexes held, as is the next.
    std::chrono::milliseconds lockWaitNowLocked() const;
    /// Keeps what taking the file's lock tells the changes after this one; hands back the
    /// beginning of the Warning of a wait that ran out ("The settings lock file ... has been
    /// held by ... for 10 s").
    std::optional<std::string> noteLockOutcomeLocked(const ExclusiveFileLock& fileLock,
                                                     const std::filesystem::path& lockFile);
    /// That Warning, for a change that is kept beside the file (or meets a failure first).
    static std::string keptBesideAfterTheBound(const std::string& heldFor);
    /// Adds the line to the warnings unless it is what was told last on its subject.
    void tellOnceLocked(Subject subject, std::string line, std::vector<std::string>& warnings) const;

    /// A change kept beside the file, read.
    struct Record {
        std::filesystem::path path;
        PendingSettingsChanges::Entries entries;
    };
    /// A system call of a read that failed: nothing is concluded from it about what a file holds.
    struct ReadFailure {
        enum class Place { File, Record, Directory };
        Place place = Place::File;
        /// The record's path (for Place::Record).
        std::filesystem::path path;
        int error = 0;
    };
    /// What a read of the file and the changes kept beside it found.
    struct Read {
        PendingSettingsChanges::Listing listing;
        /// The changes put in stored_, oldest first.
        std::vector<Record> merged;
        /// Those whose name or bytes are no change, with the reason.
        std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
        /// Those removed since they were listed.
        std::vector<std::filesystem::path> gone;
        /// Set when the read failed: stored_ is as it was.
        std::optional<ReadFailure> failure;
        /// Set when the read went on without something it could not have for a lasting reason
        /// (the listing, a kept change): what it read is in stored_, but this process cannot
        /// tell what a change of its own would write over, so no change is saved.
        std::optional<ReadFailure> leftOut;

        /// Keeps a failure met: one that passes fails the read, one that lasts leaves out what
        /// it met (the first is told). True when the read stops.
        bool keep(const ReadFailure& met);
    };
    /// A change of this process that is neither in the file nor beside it yet.
    struct UnwrittenChange {
        PendingSettingsChanges::Entries entries;
        /// For each key, what the file and the kept changes held for it when the change was made
        /// over them (nullopt: absent), as read when it could not be written (or, where that
        /// read failed too, as last read), and, for a key of an earlier change of this process
        /// written into the file since, what that change wrote. None when this process could
        /// never read.
        std::optional<PendingSettingsChanges::Entries> bases;
        /// Undoes what the change's `alongside` did, when it is dropped.
        std::function<void()> whenDropped;
        /// It stayed in memory at the end of the change that made it: a write that failed.
        bool waited = false;
    };
    /// The changes kept beside the file that were written into it but could not be removed: a
    /// change of their keys is kept beside the file after them while they stand, since they would
    /// be read over it in the file.
    struct StuckRecords {
        /// Records that could not be removed, with the system's reason.
        std::vector<std::pair<std::filesystem::path, std::string>> unremovable;
        /// Each key of a stuck record, and the one in `unremovable` that it waits for.
        std::map<std::string, std::size_t> keys;
    };

    // Called with mutex_ held. They hand back warnings instead of logging them, so that a host's
    // log sink that reads a setting never waits for the lock its own line is logged under.
    void loadLocked(std::vector<std::string>& warnings) const;
    /// Reads the file into stored_, and over it the changes kept beside it unless `withRecords`
    /// is false; values_ follows. `beforeMerge` runs once the file is taken, before the changes
    /// are read. A read that fails leaves both as they were.
    Read readLocked(std::vector<std::string>& warnings, const std::function<void()>& beforeMerge, bool withRecords) const;
    /// Puts the file's bytes in stored_: no bytes and no reason for no file.
    void readFileLocked(const std::optional<std::string>& bytes, std::string whyUnreadable, bool firstRead,
                        std::vector<std::string>& warnings) const;
    /// Reads the records, newest first, and hands them back oldest first. False when one
    /// vanished before it could be read: a lock holder wrote it into the file.
    static bool readRecords(const std::vector<std::filesystem::path>& records, Read& read);
    /// Forgets the changes this process kept beside the file that the read found removed (or,
    /// where it listed them, not listed).
    void forgetRemovedKeptHereLocked(const Read& read, bool listed) const;
    /// values_: stored_ with the changes not yet written over it (with `waitedOnly`, only those
    /// that waited in memory before the change being made now).
    void applyUnwrittenLocked(bool waitedOnly = false) const;
    /// What could not be read, and why: "it could not be read (...)".
    std::string whatCouldNotBeReadLocked(const ReadFailure& failure) const;
    /// The Warning of a change past the bound whose read failed: it waits in memory.
    std::string waitsInMemoryAfterTheBoundLocked(const std::string& heldFor, const ReadFailure& failure) const;
    /// The Warning of a read that failed, in a load or in a change.
    std::string readFailureLineLocked(const ReadFailure& failure, bool inAChange) const;
    /// Tells a read failure once, however many reads meet it in a row.
    void noteReadFailureLocked(std::string line, std::vector<std::string>& warnings) const;
    /// Reads the file again, puts this change (and any earlier one not yet written) on what it
    /// read, and writes the result, or past the bound keeps it beside the file. True when it was
    /// written.
    bool changeLocked(const Change& change, std::function<void()> whenDropped, const ExclusiveFileLock& fileLock,
                      std::optional<std::string> boundWarning, std::vector<std::string>& warnings,
                      std::optional<std::string>& info);
    /// What the file and every change kept beside it held for the key at this process's last
    /// read (nullopt: no entry): what a change kept in memory is made over and checked against.
    std::optional<PropertyValue> baseOfLocked(const std::string& key) const;
    /// Adds the change to those not yet written, with the base of each of its keys.
    void keepUnwrittenLocked(const Change& change, std::function<void()> whenDropped);
    /// Reads the file and its kept changes for the bases of a change that waits in memory; what
    /// could not be read, or nullopt.
    std::optional<ReadFailure> readForBasesLocked(std::vector<std::string>& warnings);
    /// Keeps the change in memory, with its bases from the latest read. False.
    bool keepInMemoryLocked(const Change& change, std::function<void()> whenDropped);
    /// After a write that failed under the lock: the bases of this change (the one not yet
    /// marked `waited`) from a read made now. False.
    bool rebaseAfterAFailedWriteLocked(std::vector<std::string>& warnings);
    /// Takes the keys of a later change kept beside the file out of the changes in memory.
    void supersedeInMemoryLocked(const PendingSettingsChanges::Entries& newer);
    /// Drops, with one Warning, the changes not yet written of which a key no longer holds
    /// what the change was made over (another process changed it meanwhile) nor what the change
    /// sets: the later change wins. Only a change that holds the lock (or that no process can
    /// have) calls it. With `waitedOnly`, the change being made now is left. What this process
    /// then reads, under the change being made now, goes to the watched values.
    void dropOvertakenLocked(std::vector<std::string>& warnings, bool waitedOnly = false);
    /// Before the changes that go beside a stuck record are kept: reads the records kept since
    /// `found` was listed, drops those of `beside` that waited in memory and that they overtake,
    /// and lists them in `found`. What could not be read (the listing, or one of those records,
    /// `found` then left as it was), when they could not be checked; nullopt when they were.
    std::optional<ReadFailure> dropOvertakenMeanwhileLocked(std::vector<UnwrittenChange>& beside,
                                                            std::vector<std::filesystem::path>& found,
                                                            std::vector<std::string>& warnings);
    /// Past the bound: keeps this change alone beside the file, or in memory when it cannot be.
    bool keepBesideForNowLocked(const Change& change, std::function<void()> whenDropped,
                                const std::optional<std::string>& boundWarning,
                                const std::vector<std::filesystem::path>& found, std::vector<std::string>& warnings);
    /// Writes the changes kept beside the file that stored_ holds into it, then removes them,
    /// oldest first; those that stay are in `stuck`. True when there were none or they were
    /// written.
    bool writeMergedRecordsLocked(const std::vector<Record>& merged, StuckRecords& stuck,
                                  std::vector<std::string>& warnings);
    /// Writes the changes not yet written into the file, those that hold a key of a stuck record
    /// (and every later one that shares a key with such a change) beside it after them. False
    /// when something could not be written: it stays in memory.
    bool writeUnwrittenLocked(const StuckRecords& stuck, const std::vector<std::filesystem::path>& found,
                              std::vector<std::string>& warnings, std::optional<std::string>& info);
    /// Keeps the given changes in one record beside the file. True when it was written; they
    /// are then stored. False with the reason.
    bool keepBesideLocked(const std::vector<UnwrittenChange>& changes, const std::vector<std::filesystem::path>& found,
                          std::vector<std::string>& warnings, std::string& whyNot,
                          PendingSettingsChanges::Naming naming = PendingSettingsChanges::Naming::Now);
    static void keepUnreadableRecordsAside(const Read& read, std::vector<std::string>& warnings);
    static void removeLeftoverCopies(const std::vector<std::filesystem::path>& copies);
    /// Writes `content` as the file. True when it was written: stored_ is then `content`.
    bool saveLocked(const PropertyValue& content, std::vector<std::string>& warnings);
    void noteSaveFailureLocked(std::string line, std::vector<std::string>& warnings);
    /// Tells once that changes go without the lock (whyUnlocked_), and that this process reads
    /// the file without the changes that other processes kept beside it: at the first change
    /// written so, or at the first read that leaves out such a change, whichever comes first.
    void noteRecordsUnreadLocked(std::vector<std::string>& warnings) const;
    const std::filesystem::path& fileLocked(std::vector<std::string>& warnings) const;
    /// Why the change would not read back, for the log; nullopt when it would.
    static std::optional<std::string> whyRefused(const Change& change);

    /// What watchValues was given.
    struct ValueWatch {
        std::vector<std::string> keys;
        std::function<bool()> wanted;
        ValueChanged changed;
    };
    /// The values a watched key held in a change, in order: before it, as each read under it
    /// found it, and after it; none twice in a row.
    struct WatchedValue {
        std::string key;
        std::vector<WatchedState> held;

        void add(WatchedState value);
    };
    /// Starts the watched values of a change with what this process reads for them now, when the
    /// watch wants them (true); none otherwise.
    bool beginWatchingLocked();
    /// Adds what this process reads now to each watched value of the change under way.
    void noteWatchedValuesLocked() const;
    /// Adds what this process reads after the change, and hands back the values that changed.
    std::vector<WatchedValue> endWatchingLocked();
    /// What this process reads for the key now.
    WatchedState valueOfLocked(const std::string& key) const;

    // A change takes the file's lock with no mutex held, then changeMutex_, then mutex_; a read
    // takes mutex_ only, so that no read waits for another process's hold of the file's lock,
    // and a child forked while a change waits finds both free.
    /// Queues this Settings' changes once they have the file's lock (or gave up on it); taken
    /// for a moment before the wait too. Guards what only changes use: the lock wait's bound,
    /// the hooks of a change and the lock file for tests.
    std::mutex changeMutex_;
    /// Guards what reads see: file_, makesItsDirectory_, loaded_, stored_, values_,
    /// unreadableFile_, recordsIgnored_, whyUnlocked_, keptHere_, keptUnread_, told_, valueWatch_,
    /// watchedInChange_ and the hooks of a read. A change takes it only once it holds the file's
    /// lock (or gave up on it), to re-read, merge, write and put the new values in place, with
    /// `alongside` in the same step, and for a moment before the wait.
    mutable std::mutex mutex_;
    mutable std::filesystem::path file_;
    /// The file is in the data directory, which a change makes when it is missing.
    mutable bool makesItsDirectory_ = false;
    /// The file was read (a read that failed is tried again at the next use).
    mutable bool loaded_ = false;
    /// What the file and the changes kept beside it held when this process last read them or
    /// wrote them: what a change not yet written was made over.
    mutable PropertyValue stored_{PropertyValue::Dictionary{}};
    /// What reads see: stored_ with the changes not yet written over it.
    mutable PropertyValue values_{PropertyValue::Dictionary{}};
    /// The file on disk could not be read: it is kept aside before the first write.
    mutable bool unreadableFile_ = false;
    /// A change was made without the file's lock (locks cannot be had): only a lock holder
    /// reads the changes kept beside the file, so this process reads the file alone (but for
    /// its own, keptHere_), as the changes it writes do.
    mutable bool recordsIgnored_ = false;
    /// Why the lock could not be had by the last change made without it.
    std::string whyUnlocked_;
    /// The changes this process kept beside the file, oldest first, while they may stand there.
    /// A read that does not list the kept changes (made without the lock, or in a directory that
    /// cannot be listed) reads these over the file: what this process reads, and the bases of
    /// its changes, never leave out a change of its own, which a base from the file alone would
    /// take for another process's change and drop.
    mutable std::vector<std::filesystem::path> keptHere_;
    /// Where this process last read the file without the changes kept beside it (recordsIgnored_),
    /// what they all held, merged oldest first (those it could list and read); empty otherwise.
    /// Its changes are made over them all the same, as a lock holder reads them: the bases of a
    /// change kept in memory, and their check, are stored_ with these over it, so that another
    /// process's change kept beside the file before this one was made is never taken for a
    /// change made since.
    mutable PendingSettingsChanges::Entries keptUnread_;
    /// Shared with the changes under way, which call it with no lock held.
    std::shared_ptr<const ValueWatch> valueWatch_;
    /// The watched values of the change under way, while it holds mutex_: each read under it
    /// adds what it found, which the change may then replace.
    mutable std::vector<WatchedValue> watchedInChange_;
    /// What was told last on each subject, so that one reason is told once, not at every read
    /// or write; forgotten once what it told is over (a read or a write that succeeded, a change
    /// that took the lock).
    mutable std::map<Subject, std::string> told_;
    // Written with both mutexes held, read with either.
    /// Changes that could be written neither into the file nor beside it, in the order they were
    /// made: each is written with the next change that can write, where its keys' bases still
    /// stand, and dropped whole where another process changed one of them meanwhile.
    std::vector<UnwrittenChange> unwritten_;
    std::chrono::milliseconds lockWaitBound_ = kLockWaitBound;
    std::function<void()> lockWaitForTesting_;
    std::function<void()> beforeMergeForTesting_;
    std::function<void()> beforeRenameForTesting_;
    std::function<void()> besideCheckedForTesting_;
    std::function<void()> afterChangeForTesting_;
    std::filesystem::path lockFileForTesting_;
    mutable std::function<void()> recordsListedForTesting_;
};

}  // namespace vantorell::platform
