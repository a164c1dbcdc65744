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
// error at an open, a read or a listing is no bad content (only bytes read whole that do not
// parse are set aside); a change whose write fails stays in memory and goes to the file with
// the next change that can be written.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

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
    /// same order (the password that a login keeps in memory only). It must not log or use these
    /// settings.
    bool apply(const Change& change, const std::function<void()>& alongside);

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

    /// For tests: forgets what is in memory and moves to another file, which is read on the next
    /// use, as after a restart of the process.
    void reloadForTesting(const std::filesystem::path& file);
    /// Tests only: called after each change, once every lock is released, on the thread that
    /// made it, so that a test can land another change between two. An empty function removes it.
    void setAfterChangeForTesting(std::function<void()> hook);
    /// Tests only: called when a change begins to wait for the file's lock that another holds,
    /// on the thread that waits, before the wait. It may read these settings but not change them.
    void setLockWaitForTesting(std::function<void()> hook);
    /// Tests only: how long a change waits for the file's lock (kLockWaitBound unless set).
    void setLockWaitBoundForTesting(std::chrono::milliseconds bound);
    /// Tests only: called when a change that holds the file's lock has listed the changes kept
    /// beside the file and taken the file, and is about to read those changes, on the thread
    /// that makes it. It must not use these settings.
    void setBeforeMergeForTesting(std::function<void()> hook);
    /// Tests only: the lock file that changes take instead of "<file>.lock" (one that cannot be
    /// used, for a change made without the lock beside others that take it). Empty: the usual.
    void setLockFileForTesting(std::filesystem::path lockFile);
    /// Tests only: called when a read (a load, or a change's read of the file) has listed the
    /// changes kept beside the file and is about to open them, on the thread that reads, with
    /// this Settings' reads waiting. It must not use these settings.
    void setRecordsListedForTesting(std::function<void()> hook);
    /// Tests only: called when a change that writes the file has its new content on disk and is
    /// about to rename it over the file, on the thread that makes it. It must not use these
    /// settings.
    void setBeforeRenameForTesting(std::function<void()> hook);

private:
    /// How long a change waits for the file's lock.
    static constexpr std::chrono::milliseconds kLockWaitBound{10'000};

    Settings() = default;

    /// How long this change may wait for the file's lock: the bound, or nothing once a wait
    /// ran out. Called with changeMutex_ held, as is the next.
    std::chrono::milliseconds lockWaitNow() const;
    /// Keeps what taking the file's lock tells the changes after this one, and the Warning of
    /// a wait that ran out.
    void noteLockOutcome(const ExclusiveFileLock& fileLock, const std::filesystem::path& lockFile,
                         std::vector<std::string>& warnings);

    /// A change kept beside the file, read.
    struct Record {
        std::filesystem::path path;
        PendingSettingsChanges::Entries entries;
    };
    /// Something that a read could not open, read or list, for a reason of the system's rather
    /// than what a file holds: nothing is concluded from it.
    struct ReadFailure {
        /// "it" (the file), "the change kept in <record>", "its directory <directory>".
        std::string subject;
        /// "read" or "listed".
        std::string verb;
        int error = 0;
    };
    /// What a read of the file and the changes kept beside it found.
    struct Read {
        PendingSettingsChanges::Listing listing;
        /// The changes put in values_, oldest first.
        std::vector<Record> merged;
        /// Those whose name or bytes are no change, with the reason.
        std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
        /// Set when the read failed: values_ is as it was.
        std::optional<ReadFailure> failure;
    };
    /// The changes kept beside the file that were written into it but could not be removed, and
    /// with them every later one that holds a key of theirs: a change of their keys is not saved
    /// while they stand, since they would be read over it.
    struct StuckRecords {
        /// Records that could not be removed, with the system's reason.
        std::vector<std::pair<std::filesystem::path, std::string>> unremovable;
        /// Each key of a stuck record, and the one in `unremovable` that it waits for.
        std::map<std::string, std::size_t> keys;
        /// The record that one of the entries waits for; nullptr when none does.
        const std::pair<std::filesystem::path, std::string>* blockerOf(const PendingSettingsChanges::Entries& entries) const;
    };

    // Called with mutex_ held. They hand back warnings instead of logging them, so that a host's
    // log sink that reads a setting never waits for the lock its own line is logged under.
    void loadLocked(std::vector<std::string>& warnings) const;
    /// Reads the file into values_, and over it the changes kept beside it unless
    /// `withRecords` is false. `beforeMerge` runs once the file is taken, before the changes
    /// are read. A read that fails leaves values_ as it was.
    Read readLocked(std::vector<std::string>& warnings, const std::function<void()>& beforeMerge, bool withRecords) const;
    /// Puts the file's bytes in values_: no bytes and no reason for no file.
    void readFileLocked(const std::optional<std::string>& bytes, std::string whyUnreadable, bool firstRead,
                        std::vector<std::string>& warnings) const;
    /// Reads the records, newest first, and hands them back oldest first. False when one
    /// vanished before it could be read: a lock holder wrote it into the file.
    static bool readRecords(const std::vector<std::filesystem::path>& records, Read& read);
    /// Puts the changes not yet written over values_: those held back for a stuck record, then
    /// the rest.
    void applyPendingLocked() const;
    /// The Warning of a read that failed, in a load or in a change.
    std::string readFailureLineLocked(const ReadFailure& failure, bool inAChange) const;
    /// Tells a read failure once, however many reads meet it in a row.
    void noteReadFailureLocked(std::string line, std::vector<std::string>& warnings) const;
    /// Reads the file again, puts this change (and any earlier one whose write failed) on what it
    /// read, and writes the result, or past the bound keeps it beside the file. True when it was
    /// written.
    bool changeLocked(const Change& change, const ExclusiveFileLock& fileLock, std::vector<std::string>& warnings,
                      std::optional<std::string>& info);
    /// Writes the changes kept beside the file that values_ holds into it, then removes them,
    /// oldest first; those that stay are in `stuck`. True when there were none or they were
    /// written.
    bool writeMergedRecordsLocked(const std::vector<Record>& merged, StuckRecords& stuck,
                                  std::vector<std::string>& warnings, std::optional<std::string>& info);
    /// False, with the Warning, when a change not yet written holds a key of a stuck record: the
    /// changes not yet written are then held back until it is removed.
    bool holdBackForStuckRecordsLocked(const StuckRecords& stuck, std::vector<std::string>& warnings);
    /// Keeps the changes not yet written in a record beside the file. True when it was written.
    bool keepBesideLocked(const std::vector<std::filesystem::path>& found, std::vector<std::string>& warnings);
    static void keepUnreadableRecordsAside(const Read& read, std::vector<std::string>& warnings);
    static void removeLeftoverCopies(const std::vector<std::filesystem::path>& copies);
    /// True when the file was written.
    bool saveLocked(std::vector<std::string>& warnings, std::optional<std::string>& info);
    void noteSaveFailureLocked(std::string line, std::vector<std::string>& warnings);
    void noteUnlockedWriteLocked(const std::string& whyNotLocked, std::vector<std::string>& warnings);
    const std::filesystem::path& fileLocked(std::vector<std::string>& warnings) const;
    /// Why the change would not read back, for the log; nullopt when it would.
    static std::optional<std::string> whyRefused(const Change& change);

    // A change takes the file's lock with no mutex held, then changeMutex_, then mutex_; a read
    // takes mutex_ only, so that no read waits for another process's hold of the file's lock,
    // and a child forked while a change waits finds both free.
    /// Queues this Settings' changes once they have the file's lock (or gave up on it); taken
    /// for a moment before the wait too. Guards what only changes use: lastSaveFailure_,
    /// failedWrites_, toldUnlocked_, lockWaitRanOut_, lastStuckWarning_, the lock wait's bound,
    /// the hooks of a change and the lock file for tests.
    std::mutex changeMutex_;
    /// Guards what reads see: file_, loaded_, values_, unreadableFile_, recordsIgnored_,
    /// lastReadFailure_ and the hooks of a read. A change takes it only once it holds the file's
    /// lock (or gave up on it), to re-read, merge, write and put the new values in place, with
    /// `alongside` in the same step.
    mutable std::mutex mutex_;
    mutable std::filesystem::path file_;
    /// The file was read (a read that failed is tried again at the next use).
    mutable bool loaded_ = false;
    mutable PropertyValue values_{PropertyValue::Dictionary{}};
    /// The file on disk could not be read: it is kept aside before the first write.
    mutable bool unreadableFile_ = false;
    /// A change was made without the file's lock (locks cannot be had): only a lock holder
    /// reads the changes kept beside the file, so this process reads the file alone, as the
    /// changes it writes do.
    mutable bool recordsIgnored_ = false;
    /// The last read failure told, so that one reason is told once.
    mutable std::string lastReadFailure_;
    // Written with both mutexes held, read with either.
    /// Changes whose write failed, kept in memory and written with the next change: a file
    /// read again must not take them back. Later changes of a key replace earlier ones.
    PendingSettingsChanges::Entries unwritten_;
    /// Changes held back because they hold a key of a stuck record, written with the first
    /// change that finds none of their keys stuck.
    PendingSettingsChanges::Entries heldBack_;
    /// The last "Could not save" line logged, so that one reason is logged once, not at every
    /// write; empty after a write that succeeded.
    std::string lastSaveFailure_;
    int failedWrites_ = 0;
    /// The last Warning of a change held back for a stuck record.
    std::string lastStuckWarning_;
    /// A change was written without the file's lock and said so in the log.
    bool toldUnlocked_ = false;
    /// A wait for the file's lock ran out: changes try it once, without waiting, until one
    /// takes it again.
    bool lockWaitRanOut_ = false;
    std::chrono::milliseconds lockWaitBound_ = kLockWaitBound;
    std::function<void()> lockWaitForTesting_;
    std::function<void()> beforeMergeForTesting_;
    std::function<void()> beforeRenameForTesting_;
    std::function<void()> afterChangeForTesting_;
    std::filesystem::path lockFileForTesting_;
    mutable std::function<void()> recordsListedForTesting_;
};

}  // namespace vantorell::platform
