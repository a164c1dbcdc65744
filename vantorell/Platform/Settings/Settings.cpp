#include "vantorell/Platform/Settings/Settings.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Settings/ExclusiveFileLock.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PinnedFile.hpp"
#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {
namespace {

bool equalsIgnoringCase(const std::string& text, const char* word) {
    const std::string_view expected(word);
    return text.size() == expected.size() &&
           std::equal(text.begin(), text.end(), expected.begin(), [](char left, char right) {
               return std::tolower(static_cast<unsigned char>(left)) == std::tolower(static_cast<unsigned char>(right));
           });
}

// The whole number a text begins with, after leading blanks: an optional sign and digits.
// Text without such a beginning is 0; numbers beyond the range stop at its ends.
std::int64_t leadingWholeNumber(const std::string& text) {
    std::size_t position = 0;
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    constexpr auto limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])); ++position) {
        if (!overflow) {
            magnitude = magnitude * 10 + std::uint64_t(text[position] - '0');
            if (magnitude > std::uint64_t(limit) + 1) overflow = true;
        }
    }
    if (negative) {
        if (overflow || magnitude > std::uint64_t(limit)) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > std::uint64_t(limit)) return limit;
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t truncated(double number) {
    if (std::isnan(number)) return 0;
    if (number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

void logWarnings(const std::vector<std::string>& warnings) {
    for (const auto& warning : warnings) Log::warning(warning);
}

std::filesystem::path lockFileOf(const std::filesystem::path& file) { return file.string() + ".lock"; }

// Reads of the file and the changes kept beside it, when lock holders keep writing those
// changes into the file while they are read.
constexpr int kReadAttempts = 5;

void applyEntries(PropertyValue& values, const PendingSettingsChanges::Entries& entries) {
    for (const auto& [key, value] : entries) {
        if (value) {
            values.set(key, *value);
        } else {
            values.remove(key);
        }
    }
}

// The records of a listing that was read whole; none where it was not (its records are unknown).
std::vector<std::filesystem::path> recordsListedWhole(const std::filesystem::path& file) {
    auto listing = PendingSettingsChanges::listing(file);
    if (listing.error != 0) return {};
    return std::move(listing.records);
}

// What the records hold, read oldest first over one another; one that cannot be read is left out.
PendingSettingsChanges::Entries mergedRecords(const std::vector<std::filesystem::path>& records) {
    PendingSettingsChanges::Entries merged;
    for (const auto& record : records) {
        auto reading = PendingSettingsChanges::read(record);
        if (reading.outcome != PendingSettingsChanges::Reading::Outcome::Read) continue;
        for (auto& [key, value] : reading.entries) merged[key] = std::move(value);
    }
    return merged;
}

// "10 s", or "250 ms" for a bound that is not whole seconds.
std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

Settings::Change& Settings::Change::set(std::string key, PropertyValue value) {
    entries_.emplace_back(std::move(key), std::move(value));
    return *this;
}

Settings::Change& Settings::Change::remove(std::string key) {
    entries_.emplace_back(std::move(key), std::nullopt);
    return *this;
}

Settings& Settings::shared() {
    static auto* settings = new Settings;
    return *settings;
}

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<PropertyValue> Settings::object(const std::string& key) const {
    std::vector<std::string> warnings;
    std::optional<PropertyValue> result;
    {
        std::lock_guard lock(mutex_);
        loadLocked(warnings);
        if (const PropertyValue* value = values_.find(key)) result = *value;
    }
    logWarnings(warnings);
    return result;
}

bool Settings::setObject(const std::string& key, PropertyValue value) {
    return apply(Change().set(key, std::move(value)));
}

void Settings::removeObject(const std::string& key) { apply(Change().remove(key)); }

bool Settings::apply(const Change& change) { return apply(change, {}); }

bool Settings::apply(const Change& change, const std::function<void()>& alongside,
                     std::function<void()> whenDropped) {
    if (const auto refusal = whyRefused(change)) {
        Log::warning(*refusal);
        return false;
    }
    std::vector<std::string> warnings;
    std::optional<std::string> info;
    std::function<void()> afterChange;
    std::shared_ptr<const ValueWatch> valueWatch;
    std::vector<WatchedValue> watched;
    std::filesystem::path file;
    std::chrono::milliseconds waitAtMost{0};
    std::function<void()> beganToWait;
    std::filesystem::path lockFileForTesting;
    {
        std::lock_guard changing(changeMutex_);
        beganToWait = lockWaitForTesting_;
        lockFileForTesting = lockFileForTesting_;
        std::lock_guard lock(mutex_);
        waitAtMost = lockWaitNowLocked();
        file = fileLocked(warnings);
        // A data directory that could not be made at first use is made at a later change.
        if (makesItsDirectory_) {
            std::optional<std::string> warning;
            DataDirectory::makeIfMissing(PropertyList::directoryOf(file), warning);
            if (warning) warnings.push_back(std::move(*warning));
        }
    }
    // Waited for with no mutex of these settings held: a read never waits for another process,
    // and a child forked meanwhile (which has this thread's mutexes but not this thread) finds
    // them free. The system and the pending wait of this process put changes in turn.
    const auto lockFile = lockFileForTesting.empty() ? lockFileOf(file) : lockFileForTesting;
    const ExclusiveFileLock fileLock(lockFile, waitAtMost, beganToWait);
    {
        std::lock_guard changing(changeMutex_);
        std::lock_guard lock(mutex_);
        if (beginWatchingLocked()) valueWatch = valueWatch_;
        auto boundWarning = noteLockOutcomeLocked(fileLock, lockFile);
        if (changeLocked(change, std::move(whenDropped), fileLock, std::move(boundWarning), warnings, info) &&
            !fileLock.held() && !fileLock.heldByAnother()) {
            noteRecordsUnreadLocked(warnings);
        }
        // What stays in memory now is a write that failed.
        for (auto& unwritten : unwritten_) unwritten.waited = true;
        if (alongside) alongside();
        watched = endWatchingLocked();
        afterChange = afterChangeForTesting_;
    }
    for (const auto& value : watched) {
        for (std::size_t at = 1; at < value.held.size(); ++at) {
            valueWatch->changed(value.key, value.held[at - 1], value.held[at]);
        }
    }
    if (info) Log::info(*info);
    logWarnings(warnings);
    if (afterChange) afterChange();
    return true;
}

std::optional<std::string> Settings::whyRefused(const Change& change) {
    // Whatever the file takes must read back at the next start: a value that would not (and
    // with it the whole file) is refused, and the keys keep what they held.
    // (A value sits one level below the file's root dictionary.)
    for (const auto& [key, value] : change.entries_) {
        if (!value) continue;
        auto refusal = PropertyList::whyTextNotReadBack(key);
        if (refusal) {
            refusal = "its key " + *refusal;
        } else {
            refusal = PropertyList::whyNotReadBack(*value, 1);
        }
        if (!refusal) continue;
        std::string line = "The setting \"" + key + "\" was not stored: " + *refusal;
        if (change.entries_.size() > 1) line += " (nor was the rest of its change)";
        return line;
    }
    return std::nullopt;
}

bool Settings::boolValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return false;
    if (const auto* flag = value->as<bool>()) return *flag;
    if (const auto* number = value->as<std::int64_t>()) return *number != 0;
    if (const auto* real = value->as<double>()) return *real != 0.0;
    if (const auto* text = value->as<std::string>()) {
        if (equalsIgnoringCase(*text, "YES") || equalsIgnoringCase(*text, "true")) return true;
        return leadingWholeNumber(*text) != 0;
    }
    return false;
}

std::int64_t Settings::integerValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (const auto* number = value->as<std::int64_t>()) return *number;
    if (const auto* real = value->as<double>()) return truncated(*real);
    if (const auto* flag = value->as<bool>()) return *flag ? 1 : 0;
    if (const auto* text = value->as<std::string>()) return leadingWholeNumber(*text);
    return 0;
}

std::optional<std::string> Settings::stringValue(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is<std::string>()) return std::nullopt;
    return *value->as<std::string>();
}

std::optional<PropertyValue::Date> Settings::dateValue(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is<PropertyValue::Date>()) return std::nullopt;
    return *value->as<PropertyValue::Date>();
}

std::optional<PropertyValue::Data> Settings::dataValue(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is<PropertyValue::Data>()) return std::nullopt;
    return *value->as<PropertyValue::Data>();
}

std::filesystem::path Settings::filePath() const {
    std::vector<std::string> warnings;
    std::filesystem::path file;
    {
        std::lock_guard lock(mutex_);
        file = fileLocked(warnings);
    }
    logWarnings(warnings);
    return file;
}

void Settings::watchValues(std::vector<std::string> keys, std::function<bool()> wanted, ValueChanged changed) {
    auto watch = std::make_shared<const ValueWatch>(ValueWatch{std::move(keys), std::move(wanted), std::move(changed)});
    std::lock_guard lock(mutex_);
    valueWatch_ = std::move(watch);
}

bool Settings::beginWatchingLocked() {
    watchedInChange_.clear();
    // The one check that a change makes when nobody wants to know.
    if (!valueWatch_ || !valueWatch_->wanted()) return false;
    for (const auto& key : valueWatch_->keys) watchedInChange_.push_back({key, {valueOfLocked(key)}});
    return !watchedInChange_.empty();
}

void Settings::noteWatchedValuesLocked() const {
    for (auto& value : watchedInChange_) value.add(valueOfLocked(value.key));
}

std::vector<Settings::WatchedValue> Settings::endWatchingLocked() {
    noteWatchedValuesLocked();
    auto watched = std::exchange(watchedInChange_, {});
    std::erase_if(watched, [](const WatchedValue& value) { return value.held.size() < 2; });
    return watched;
}

Settings::WatchedState Settings::valueOfLocked(const std::string& key) const {
    const PropertyValue* value = values_.find(key);
    return value ? WatchedState(*value) : std::nullopt;
}

void Settings::WatchedValue::add(WatchedState value) {
    if (held.empty() || held.back() != value) held.push_back(std::move(value));
}

std::chrono::milliseconds Settings::lockWaitNowLocked() const {
    // A queue of changes behind a lock that is not let go must not wait the bound each.
    return told_.contains(Subject::LockWait) ? std::chrono::milliseconds(0) : lockWaitBound_;
}

std::optional<std::string> Settings::noteLockOutcomeLocked(const ExclusiveFileLock& fileLock,
                                                          const std::filesystem::path& lockFile) {
    if (fileLock.held()) {
        told_.erase(Subject::LockWait);
        return std::nullopt;
    }
    if (!fileLock.heldByAnother() || told_.contains(Subject::LockWait)) return std::nullopt;
    const char* holder = fileLock.heldByThisProcess() ? "another change of this process" : "another process";
    // The Warning's beginning: what follows depends on where the change goes.
    return told_[Subject::LockWait] = "The settings lock file " + lockFile.string() + " has been held by " + holder +
                                      " for " + durationText(lockWaitBound_);
}

std::string Settings::keptBesideAfterTheBound(const std::string& heldFor) {
    return heldFor +
           ": this change is kept beside the settings file, as are the next ones until a change of this process takes "
           "the lock (they try it once without waiting), and the next change that takes it, in any process, writes "
           "them into the file";
}

std::string Settings::waitsInMemoryAfterTheBoundLocked(const std::string& heldFor, const ReadFailure& failure) const {
    // As the line of a change past the bound whose record cannot be written: one line for both.
    std::string why;
    switch (failure.place) {
    case ReadFailure::Place::File:
        why = "the settings file could not be read";
        break;
    case ReadFailure::Place::Directory:
        why = "its directory " + PropertyList::directoryOf(file_).string() + " could not be listed";
        break;
    case ReadFailure::Place::Record:
        why = "the change kept in " + failure.path.string() + " could not be read";
        break;
    }
    std::string line = heldFor + ", and this change could not be kept beside the settings file (" + why + ": " +
                       SystemFailure::reason(failure.error) +
                       "): it waits in memory until a change of this process takes the lock";
    if (SystemFailure::passes(failure.error)) return line;
    const char* verb = failure.place == ReadFailure::Place::Directory ? "listed" : "read";
    return line + "; no change of this process is saved until it can be " + verb;
}

const std::filesystem::path& Settings::fileLocked(std::vector<std::string>& warnings) const {
    if (file_.empty()) {
        std::optional<std::string> warning;
        file_ = DataDirectory::path(warning) / kFileName;
        makesItsDirectory_ = true;
        if (warning) warnings.push_back(std::move(*warning));
    }
    return file_;
}

void Settings::loadLocked(std::vector<std::string>& warnings) const {
    if (loaded_) return;
    const auto read = readLocked(warnings, {}, !recordsIgnored_);
    if (read.failure) {
        noteReadFailureLocked(readFailureLineLocked(*read.failure, false), warnings);
    } else if (read.leftOut) {
        noteReadFailureLocked(readFailureLineLocked(*read.leftOut, false), warnings);
    }
}

Settings::Read Settings::readLocked(std::vector<std::string>& warnings, const std::function<void()>& beforeMerge,
                                    bool withRecords) const {
    // Entries left out and a file that cannot be read are told at the first read: a change reads
    // the file again each time, and what it writes no longer holds what was left out.
    const bool firstRead = !loaded_;
    fileLocked(warnings);
    // A lock holder renames the file that holds the changes kept beside it, then removes them,
    // oldest first. So they are listed before the file is taken (one gone by then is in it), and
    // read newest first: those found form the newest part of what a holder may be removing, and
    // reading them again over its file changes nothing. One that vanished is in the file taken
    // when no other file was put in its place since; otherwise both are read again.
    for (int attempt = 1;; ++attempt) {
        Read read;
        bool listed = withRecords;
        if (listed) {
            read.listing = PendingSettingsChanges::listing(file_);
            // A directory that may be searched but not listed: the file alone, as a process
            // without the lock reads it, and no change is saved over kept changes unseen.
            if (read.listing.error != 0) {
                if (read.keep(ReadFailure{ReadFailure::Place::Directory, {}, read.listing.error})) return read;
                listed = false;
            }
        }
        // Unlisted, the kept changes of this process are still known: it wrote them.
        if (!listed) read.listing.records = keptHere_;
        // A read without the kept changes lists them all the same, for the bases of this
        // process's changes alone (see keptUnread_).
        const auto unread = withRecords ? std::vector<std::filesystem::path>{} : recordsListedWhole(file_);
        if (listed && recordsListedForTesting_) recordsListedForTesting_();
        const PinnedFile fileRead(file_);
        if (fileRead.error() != 0) {
            read.failure = ReadFailure{ReadFailure::Place::File, {}, fileRead.error()};
            return read;
        }
        if (beforeMerge) beforeMerge();
        const bool allRecordsRead = readRecords(read.listing.records, read);
        forgetRemovedKeptHereLocked(read, listed);
        if (read.failure) return read;
        if (!allRecordsRead && !fileRead.stillInPlace() && attempt < kReadAttempts) continue;
        int systemError = 0;
        const auto bytes = fileRead.bytes(systemError);
        if (systemError != 0) {
            read.failure = ReadFailure{ReadFailure::Place::File, {}, systemError};
            return read;
        }
        // A read that leaves out a kept change for a lasting reason must not take back what this
        // process read before: reads never go back. (A first read has nothing to keep.)
        if (read.leftOut && !firstRead) return read;
        const std::string whyUnreadable = fileRead.exists() && !bytes ? "it is not a regular file" : "";
        readFileLocked(bytes, whyUnreadable, firstRead, warnings);
        for (const auto& record : read.merged) applyEntries(stored_, record.entries);
        keptUnread_ = mergedRecords(unread);
        // Another process's change kept beside the file that this read leaves out: what this
        // process reads may go back, so it is told now, whether or not a change was written
        // without the lock.
        const bool leavesOutAnothers = std::any_of(unread.begin(), unread.end(), [this](const auto& record) {
            return std::find(keptHere_.begin(), keptHere_.end(), record) == keptHere_.end();
        });
        if (leavesOutAnothers) noteRecordsUnreadLocked(warnings);
        applyUnwrittenLocked();
        // Another process's value of a watched key that this change read, and may replace.
        noteWatchedValuesLocked();
        loaded_ = true;
        if (!read.leftOut) told_.erase(Subject::Read);
        return read;
    }
}

void Settings::readFileLocked(const std::optional<std::string>& bytes, std::string whyUnreadable, bool firstRead,
                              std::vector<std::string>& warnings) const {
    stored_ = PropertyValue(PropertyValue::Dictionary{});
    unreadableFile_ = false;
    if (!bytes && whyUnreadable.empty()) return;

    std::vector<PropertyList::LeftOutEntry> leftOut;
    std::optional<PropertyValue> stored;
    if (bytes) stored = PropertyList::fromBytes(*bytes, leftOut, whyUnreadable);
    if (stored && stored->is<PropertyValue::Dictionary>()) {
        // One value that cannot be read as it was stored costs that setting only, never the
        // session and the rest of the settings.
        auto lines = PropertyList::leftOutLines(leftOut, file_.string(), [&](const PropertyList::LeftOutEntry& entry) {
            return "The setting \"" + entry.key + "\" in " + file_.string() + " could not be read and is left out: " +
                   entry.reason;
        });
        if (firstRead) {
            warnings.insert(warnings.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
        }
        stored_ = std::move(*stored);
        return;
    }
    if (stored) whyUnreadable = "its root is not a dictionary";
    // Bytes read whole that do not parse must not take the host down: start empty, and keep the
    // file for whoever can still read it when the first change is written. (Something else in
    // its place, a directory say, makes every write fail instead.)
    unreadableFile_ = bytes.has_value();
    if (!firstRead) return;
    warnings.push_back("The settings file " + file_.string() + " could not be read (" + whyUnreadable +
                       "); starting with empty settings");
}

bool Settings::readRecords(const std::vector<std::filesystem::path>& records, Read& read) {
    using Outcome = PendingSettingsChanges::Reading::Outcome;
    bool allRead = true;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        auto reading = PendingSettingsChanges::read(*record);
        switch (reading.outcome) {
        case Outcome::Read:
            read.merged.push_back(Record{*record, std::move(reading.entries)});
            break;
        case Outcome::Gone:
            read.gone.push_back(*record);
            allRead = false;
            break;
        case Outcome::NotARecord:
            break;
        case Outcome::Unreadable:
            read.unreadable.emplace_back(*record, std::move(reading.why));
            break;
        case Outcome::Failed:
            // One that this process may never read (another user's) is left where it is; the
            // others are read, and the first such one is told.
            if (read.keep(ReadFailure{ReadFailure::Place::Record, *record, reading.systemError})) return allRead;
            break;
        }
    }
    // Applied and removed oldest first.
    std::reverse(read.merged.begin(), read.merged.end());
    std::reverse(read.unreadable.begin(), read.unreadable.end());
    return allRead;
}

void Settings::forgetRemovedKeptHereLocked(const Read& read, bool listed) const {
    std::erase_if(keptHere_, [&](const std::filesystem::path& record) {
        const auto& among = listed ? read.listing.records : read.gone;
        const bool found = std::find(among.begin(), among.end(), record) != among.end();
        return listed ? !found : found;
    });
}

bool Settings::Read::keep(const ReadFailure& met) {
    if (SystemFailure::passes(met.error)) {
        failure = met;
        return true;
    }
    if (!leftOut) leftOut = met;
    return false;
}

void Settings::applyUnwrittenLocked(bool waitedOnly) const {
    values_ = stored_;
    for (const auto& change : unwritten_) {
        if (change.waited || !waitedOnly) applyEntries(values_, change.entries);
    }
}

std::string Settings::whatCouldNotBeReadLocked(const ReadFailure& failure) const {
    std::string subject = "it";
    const char* verb = "read";
    switch (failure.place) {
    case ReadFailure::Place::File:
        break;
    case ReadFailure::Place::Record:
        subject = "the change kept in " + failure.path.string();
        break;
    case ReadFailure::Place::Directory:
        subject = "its directory " + PropertyList::directoryOf(file_).string();
        verb = "listed";
        break;
    }
    return subject + " could not be " + verb + " (" + SystemFailure::reason(failure.error) + ")";
}

std::string Settings::readFailureLineLocked(const ReadFailure& failure, bool inAChange) const {
    const std::string what = whatCouldNotBeReadLocked(failure);
    const char* verb = failure.place == ReadFailure::Place::Directory ? "listed" : "read";
    if (!SystemFailure::passes(failure.error)) {
        // A reason of the file's own, which does not pass by itself.
        return "Could not read the settings file " + file_.string() + ": " + what +
               "; no change of this process is saved until it can be " + verb;
    }
    if (inAChange) return "Could not save the settings file " + file_.string() + ": " + what;
    return "Could not read the settings file " + file_.string() + ": " + what + "; it is read again at the next use";
}

void Settings::noteReadFailureLocked(std::string line, std::vector<std::string>& warnings) const {
    tellOnceLocked(Subject::Read, std::move(line), warnings);
}

void Settings::tellOnceLocked(Subject subject, std::string line, std::vector<std::string>& warnings) const {
    const auto told = told_.find(subject);
    if (told != told_.end() && told->second == line) return;
    told_[subject] = line;
    warnings.push_back(std::move(line));
}

std::optional<PropertyValue> Settings::baseOfLocked(const std::string& key) const {
    if (const auto kept = keptUnread_.find(key); kept != keptUnread_.end()) return kept->second;
    const PropertyValue* stored = stored_.find(key);
    return stored ? std::optional<PropertyValue>(*stored) : std::nullopt;
}

void Settings::keepUnwrittenLocked(const Change& change, std::function<void()> whenDropped) {
    UnwrittenChange kept;
    // A process that could never read knows no base: its change is written as it is. Otherwise
    // each key's base is what the latest read found: a change of another process read before
    // this one was made is no reason to drop it.
    if (loaded_) kept.bases.emplace();
    for (const auto& [key, value] : change.entries_) {
        kept.entries[key] = value;
        if (!kept.bases) continue;
        (*kept.bases)[key] = baseOfLocked(key);
    }
    kept.whenDropped = std::move(whenDropped);
    unwritten_.push_back(std::move(kept));
}

std::optional<Settings::ReadFailure> Settings::readForBasesLocked(std::vector<std::string>& warnings) {
    // Reads need no lock: the bases are what the file and its kept changes hold now, unless that
    // read fails too (what this process last read then, or nothing if it never read).
    std::vector<std::string> readWarnings;
    const auto read = readLocked(readWarnings, {}, !recordsIgnored_);
    const auto failure = read.failure ? read.failure : read.leftOut;
    if (!failure) warnings.insert(warnings.end(), readWarnings.begin(), readWarnings.end());
    return failure;
}

bool Settings::keepInMemoryLocked(const Change& change, std::function<void()> whenDropped) {
    keepUnwrittenLocked(change, std::move(whenDropped));
    applyUnwrittenLocked();
    return false;
}

void Settings::supersedeInMemoryLocked(const PendingSettingsChanges::Entries& newer) {
    // A later change of this process kept beside the file is read over it: an earlier change of
    // the same key that waits in memory must never land over it, nor be dropped for it.
    for (auto& change : unwritten_) {
        for (const auto& [key, value] : newer) {
            change.entries.erase(key);
            if (change.bases) change.bases->erase(key);
        }
    }
    std::erase_if(unwritten_, [](const UnwrittenChange& change) { return change.entries.empty(); });
}

void Settings::dropOvertakenLocked(std::vector<std::string>& warnings, bool waitedOnly) {
    std::vector<std::string> droppedKeys;
    std::vector<std::string> changedKeys;
    int dropped = 0;
    const auto addOnce = [](std::vector<std::string>& keys, const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    std::erase_if(unwritten_, [&](const UnwrittenChange& change) {
        if (!change.bases || (waitedOnly && !change.waited)) return false;
        const auto changed = std::find_if(change.entries.begin(), change.entries.end(), [&](const auto& entry) {
            const auto now = baseOfLocked(entry.first);
            return now != entry.second && now != change.bases->at(entry.first);
        });
        if (changed == change.entries.end()) return false;
        ++dropped;
        for (const auto& [key, value] : change.entries) addOnce(droppedKeys, key);
        addOnce(changedKeys, changed->first);
        if (change.whenDropped) change.whenDropped();
        return true;
    });
    // The watch hears what this process reads once the check took effect, under the change under
    // way (which, where it is among them already, is the one not `waited`): another process's
    // value that a dropped change hid, or that a change kept beside the file meanwhile brought,
    // gave way too.
    applyUnwrittenLocked(/*waitedOnly=*/true);
    noteWatchedValuesLocked();
    if (dropped == 0) return;
    // Changes dropped together are told in one line.
    const auto quoted = [](const std::vector<std::string>& keys) {
        std::string text;
        for (const auto& key : keys) text += (text.empty() ? "\"" : ", \"") + key + "\"";
        return text;
    };
    const std::string which = dropped == 1 ? "A change of the settings file " + file_.string() + " (" +
                                                 quoted(droppedKeys) + ") that could not be saved when it was made was"
                                           : std::to_string(dropped) + " changes of the settings file " +
                                                 file_.string() + " (" + quoted(droppedKeys) +
                                                 ") that could not be saved when they were made were";
    warnings.push_back(which + " dropped: another process changed " + quoted(changedKeys) + " since, and " +
                       (changedKeys.size() == 1 ? "its change stands" : "its changes stand"));
}

bool Settings::changeLocked(const Change& change, std::function<void()> whenDropped, const ExclusiveFileLock& fileLock,
                            std::optional<std::string> boundWarning, std::vector<std::string>& warnings,
                            std::optional<std::string>& info) {
    if (fileLock.unavailableForNow()) {
        // Never written without the lock for want of a descriptor: it is to be had again. Where
        // the read for its bases fails too, the line says so: the change is then made over what
        // this process read before, or over nothing.
        std::vector<std::string> readWarnings;
        const auto unread = readForBasesLocked(readWarnings);
        noteSaveFailureLocked("Could not save the settings file " + file_.string() + ": its lock file could not be used (" +
                                  fileLock.whyNotHeld() + ")" + (unread ? ", and " + whatCouldNotBeReadLocked(*unread) : ""),
                              warnings);
        warnings.insert(warnings.end(), readWarnings.begin(), readWarnings.end());
        return keepInMemoryLocked(change, std::move(whenDropped));
    }
    // Another process, or another Settings on this file, may have changed it since it was last
    // read here: only this change's keys (and those of earlier changes that were not written)
    // go onto what it holds now. Only a lock holder writes the changes kept beside the file in,
    // removes them or sets them aside; a change made without the lock reads the file alone, with the
    // changes this process kept beside it (see keptHere_).
    const bool holder = fileLock.held();
    recordsIgnored_ = !holder && !fileLock.heldByAnother();
    if (recordsIgnored_) whyUnlocked_ = fileLock.whyNotHeld();
    const auto read = readLocked(warnings, holder ? beforeMergeForTesting_ : std::function<void()>(), !recordsIgnored_);
    const auto failure = read.failure ? read.failure : read.leftOut;
    if (failure) {
        // As a write that fails: the change waits in memory, and the reason is told once (with
        // the wait that ran out, in one line).
        auto line = boundWarning ? waitsInMemoryAfterTheBoundLocked(*boundWarning, *failure)
                                 : readFailureLineLocked(*failure, true);
        if (SystemFailure::passes(failure->error)) {
            noteSaveFailureLocked(std::move(line), warnings);
        } else {
            noteReadFailureLocked(std::move(line), warnings);
        }
        // A read that failed for a passing reason is tried once more for the change's bases; its
        // failure was told with the change's.
        if (read.failure) readForBasesLocked(warnings);
        return keepInMemoryLocked(change, std::move(whenDropped));
    }
    if (fileLock.heldByAnother()) {
        return keepBesideForNowLocked(change, std::move(whenDropped), boundWarning, read.listing.records, warnings);
    }
    // What this process could not write before is checked against its bases only here, where
    // this change holds the lock (or no process can have it): it goes only where what it was
    // made over stands.
    dropOvertakenLocked(warnings);
    keepUnwrittenLocked(change, std::move(whenDropped));
    StuckRecords stuck;
    if (holder) {
        keepUnreadableRecordsAside(read, warnings);
        removeLeftoverCopies(read.listing.copies);
        if (!writeMergedRecordsLocked(read.merged, stuck, warnings)) return rebaseAfterAFailedWriteLocked(warnings);
    }
    if (!writeUnwrittenLocked(stuck, read.listing.records, warnings, info)) return rebaseAfterAFailedWriteLocked(warnings);
    return true;
}

bool Settings::rebaseAfterAFailedWriteLocked(std::vector<std::string>& warnings) {
    // While this change held the lock, other processes may have kept changes beside the file:
    // made meanwhile, they are no later than this one, which is not dropped for them. So its
    // bases are what a read made now finds, as for any change that could not be written.
    const auto unread = readForBasesLocked(warnings);
    if (unread) {
        noteReadFailureLocked(readFailureLineLocked(*unread, true), warnings);
    } else {
        for (auto& change : unwritten_) {
            if (change.waited || !change.bases) continue;
            for (auto& [key, base] : *change.bases) base = baseOfLocked(key);
        }
    }
    applyUnwrittenLocked();
    return false;
}

bool Settings::keepBesideForNowLocked(const Change& change, std::function<void()> whenDropped,
                                      const std::optional<std::string>& boundWarning,
                                      const std::vector<std::filesystem::path>& found, std::vector<std::string>& warnings) {
    // Past the bound only this change goes beside the file: the earlier ones that wait in memory
    // are checked against their bases by a change that holds the lock, not on a read made
    // without it.
    keepUnwrittenLocked(change, std::move(whenDropped));
    std::vector<UnwrittenChange> beside;
    beside.push_back(std::move(unwritten_.back()));
    unwritten_.pop_back();
    const auto entries = beside.front().entries;
    std::string whyNot;
    if (keepBesideLocked(beside, found, warnings, whyNot)) {
        if (boundWarning) warnings.push_back(keptBesideAfterTheBound(*boundWarning));
        supersedeInMemoryLocked(entries);
        applyUnwrittenLocked();
        return true;
    }
    unwritten_.push_back(std::move(beside.front()));
    applyUnwrittenLocked();
    if (!boundWarning) {
        noteSaveFailureLocked("Could not keep a settings change beside the settings file " + file_.string() + ": " + whyNot,
                              warnings);
        return false;
    }
    // One line for both: the wait ran out, and the change could not be kept beside either.
    noteSaveFailureLocked(*boundWarning + ", and this change could not be kept beside the settings file (" + whyNot +
                              "): it waits in memory until a change of this process takes the lock",
                          warnings);
    return false;
}

bool Settings::writeMergedRecordsLocked(const std::vector<Record>& merged, StuckRecords& stuck,
                                        std::vector<std::string>& warnings) {
    // The file that goes with the records' removal holds nothing later than the records, this
    // change's own keys coming in a write of their own: a reader that finds that file and a
    // record not yet removed reads the same values, and so does the next holder when this
    // process ends between the rename and the removal.
    if (merged.empty()) return true;
    if (!saveLocked(stored_, warnings)) return false;
    // Oldest first, the order in which readers read them. A record that stays is read over the
    // file: it applies again what the file holds as long as no later change of its keys is
    // written, so a later record of one of its keys stays too.
    for (const auto& record : merged) {
        std::optional<std::size_t> blocker;
        for (const auto& [key, value] : record.entries) {
            if (const auto found = stuck.keys.find(key); found != stuck.keys.end()) blocker = found->second;
        }
        if (!blocker) {
            std::error_code error;
            std::filesystem::remove(record.path, error);
            if (!error) continue;
            stuck.unremovable.emplace_back(record.path, error.message());
            blocker = stuck.unremovable.size() - 1;
        }
        for (const auto& [key, value] : record.entries) stuck.keys.emplace(key, *blocker);
    }
    return true;
}

bool Settings::writeUnwrittenLocked(const StuckRecords& stuck, const std::vector<std::filesystem::path>& found,
                                    std::vector<std::string>& warnings, std::optional<std::string>& info) {
    // A change that holds a key of a stuck record goes beside the file after it, and so does a
    // later change that shares a key with one going beside, so that the later of the two stays
    // the later one for readers, who read kept changes over the file. The rest goes into the
    // file first: an earlier change of a key going beside is then written under it, never over.
    const auto all = unwritten_;
    std::set<std::string> besideKeys;
    const std::pair<std::filesystem::path, std::string>* blocker = nullptr;
    std::vector<UnwrittenChange> beside;
    std::vector<UnwrittenChange> rest;
    for (auto& change : std::exchange(unwritten_, {})) {
        bool goesBeside = false;
        for (const auto& [key, value] : change.entries) {
            if (const auto stuckKey = stuck.keys.find(key); stuckKey != stuck.keys.end()) {
                goesBeside = true;
                if (blocker == nullptr) blocker = &stuck.unremovable[stuckKey->second];
            }
            goesBeside = goesBeside || besideKeys.contains(key);
        }
        if (!goesBeside) {
            rest.push_back(std::move(change));
            continue;
        }
        for (const auto& [key, value] : change.entries) besideKeys.insert(key);
        beside.push_back(std::move(change));
    }
    const auto waited = [](const std::vector<UnwrittenChange>& changes) {
        return std::count_if(changes.begin(), changes.end(), [](const UnwrittenChange& change) { return change.waited; });
    };
    if (!rest.empty()) {
        unwritten_ = std::move(rest);
        applyUnwrittenLocked();
        const bool saved = saveLocked(values_, warnings);
        if (!saved) {
            // Not written: every change stays in memory, in the order they were made.
            unwritten_ = all;
            applyUnwrittenLocked();
            return false;
        }
        if (const auto count = waited(unwritten_); count > 0) {
            info = "The settings file " + file_.string() + " was saved again, after " + std::to_string(count) +
                   (count == 1 ? " write that failed" : " writes that failed");
        }
        // Those that go beside were made over what the earlier changes of this process written
        // now replace: for a key they share, what was written is their base from now on, so that
        // only another process's change of it drops them.
        for (const auto& written : unwritten_) {
            for (auto& later : beside) {
                if (!later.bases) continue;
                for (const auto& [key, value] : written.entries) {
                    if (later.bases->contains(key)) (*later.bases)[key] = baseOfLocked(key);
                }
            }
        }
        unwritten_.clear();
    }
    if (beside.empty()) return true;
    std::string line = "A change of the settings file " + file_.string() + " is kept beside it: the change kept in " +
                       blocker->first.string() + " holds one of its keys and could not be removed (" + blocker->second +
                       "); changes of its keys are written into the file once it is removed";
    tellOnceLocked(Subject::Stuck, std::move(line), warnings);
    auto listed = found;
    const auto unchecked = dropOvertakenMeanwhileLocked(beside, listed, warnings);
    const bool anyWaited =
        std::any_of(beside.begin(), beside.end(), [](const UnwrittenChange& change) { return change.waited; });
    if (unchecked && anyWaited) {
        // Unchecked, those that waited could land over a later change kept meanwhile: they all
        // stay in memory, in the order they were made, until a change of this process can check
        // them. (The change under way alone is no earlier than one kept meanwhile.)
        noteSaveFailureLocked("Could not keep a settings change beside the settings file " + file_.string() + ": " +
                                  whatCouldNotBeReadLocked(*unchecked),
                              warnings);
        unwritten_ = std::move(beside);
        applyUnwrittenLocked();
        return false;
    }
    if (beside.empty()) {
        applyUnwrittenLocked();
        return true;
    }
    if (besideCheckedForTesting_) besideCheckedForTesting_();
    std::string whyNot;
    const bool kept = keepBesideLocked(beside, listed, warnings, whyNot, PendingSettingsChanges::Naming::AfterFound);
    if (!kept) {
        // Not kept: they stay in memory, in the order they were made.
        noteSaveFailureLocked("Could not keep a settings change beside the settings file " + file_.string() + ": " + whyNot,
                              warnings);
        unwritten_ = std::move(beside);
    }
    applyUnwrittenLocked();
    return kept;
}

std::optional<Settings::ReadFailure> Settings::dropOvertakenMeanwhileLocked(std::vector<UnwrittenChange>& beside,
                                                                         std::vector<std::filesystem::path>& found,
                                                                         std::vector<std::string>& warnings) {
    // While this change held the lock, a process whose wait for it ran out may have kept a change
    // beside the file: later than the changes of this process that waited in memory before this
    // one, it would be read under them once they go beside after it. So those are checked again
    // against what it holds, and the new record is named after every record listed here. A
    // listing, or a record kept meanwhile, that cannot be read leaves them unchecked.
    const auto listing = PendingSettingsChanges::listing(file_);
    if (listing.error != 0) return ReadFailure{ReadFailure::Place::Directory, {}, listing.error};
    std::vector<PendingSettingsChanges::Entries> keptMeanwhile;
    for (const auto& record : listing.records) {
        if (std::find(found.begin(), found.end(), record) != found.end()) continue;
        auto reading = PendingSettingsChanges::read(record);
        if (reading.outcome == PendingSettingsChanges::Reading::Outcome::Failed) {
            return ReadFailure{ReadFailure::Place::Record, record, reading.systemError};
        }
        // One gone, or no change (set aside by the next holder), holds nothing to check against.
        if (reading.outcome == PendingSettingsChanges::Reading::Outcome::Read) {
            keptMeanwhile.push_back(std::move(reading.entries));
        }
    }
    found = listing.records;
    if (keptMeanwhile.empty()) return std::nullopt;
    for (const auto& entries : keptMeanwhile) applyEntries(stored_, entries);
    std::swap(unwritten_, beside);
    dropOvertakenLocked(warnings, true);
    std::swap(unwritten_, beside);
    return std::nullopt;
}

bool Settings::keepBesideLocked(const std::vector<UnwrittenChange>& changes, const std::vector<std::filesystem::path>& found,
                                std::vector<std::string>& warnings, std::string& whyNot,
                                PendingSettingsChanges::Naming naming) {
    PendingSettingsChanges::Entries entries;
    for (const auto& change : changes) {
        for (const auto& [key, value] : change.entries) entries[key] = value;
    }
    std::filesystem::path record;
    if (!PendingSettingsChanges::write(file_, entries, found, whyNot, naming, &record)) return false;
    keptHere_.push_back(std::move(record));
    told_.erase(Subject::Save);
    if (!whyNot.empty()) {
        warnings.push_back("A settings change was kept beside the settings file " + file_.string() + ", but " + whyNot);
    }
    // Every reader reads it over the file now.
    applyEntries(stored_, entries);
    return true;
}

void Settings::keepUnreadableRecordsAside(const Read& read, std::vector<std::string>& warnings) {
    for (const auto& [record, whyUnreadable] : read.unreadable) {
        std::string reason;
        const auto aside = DataDirectory::keepAside(record, reason);
        std::string line = "The settings change kept in " + record.string() + " could not be read (" + whyUnreadable + ")";
        line += aside ? " and was kept as " + aside->string() : " nor kept aside (" + reason + ")";
        warnings.push_back(std::move(line));
    }
}

void Settings::removeLeftoverCopies(const std::vector<std::filesystem::path>& copies) {
    // Under the lock every temporary copy of the settings, or of a change kept beside them,
    // that no live writer holds belongs to a writer that died (they hold the tokens).
    for (const auto& copy : copies) PropertyList::removeTemporaryCopyIfNoWriterHolds(copy);
}

bool Settings::saveLocked(const PropertyValue& content, std::vector<std::string>& warnings) {
    if (unreadableFile_) {
        std::string reason;
        const auto aside = DataDirectory::keepAside(file_, reason);
        if (!aside) {
            noteSaveFailureLocked("Could not save the settings file " + file_.string() +
                                      ": its unreadable content could not be kept (" + reason + ")",
                                  warnings);
            return false;
        }
        unreadableFile_ = false;
        warnings.push_back("The unreadable settings file was kept as " + aside->string());
    }
    std::string whyNot;
    if (!PropertyList::writeFileAtomically(file_, content, whyNot, beforeRenameForTesting_)) {
        noteSaveFailureLocked("Could not save the settings file " + file_.string() + ": " + whyNot, warnings);
        return false;
    }
    // Renamed in place: the change stands, and only a crash of the system before the directory
    // reaches the disk could take it back.
    if (!whyNot.empty()) warnings.push_back("The settings file " + file_.string() + " was saved, but " + whyNot);
    stored_ = content;
    told_.erase(Subject::Save);
    return true;
}

void Settings::noteRecordsUnreadLocked(std::vector<std::string>& warnings) const {
    if (told_.contains(Subject::Unlocked)) return;
    tellOnceLocked(Subject::Unlocked,
                   "The settings file " + file_.string() + " could not be locked (" + whyUnlocked_ +
                       "): changes are written without the lock, and a change that another process makes at "
                       "the same time may be lost; changes that other processes kept beside the file may stand "
                       "there, and this process does not read them",
                   warnings);
}

void Settings::noteSaveFailureLocked(std::string line, std::vector<std::string>& warnings) {
    // A data directory that cannot be written fails every write: its reason is told once.
    tellOnceLocked(Subject::Save, std::move(line), warnings);
}

}  // namespace vantorell::platform
