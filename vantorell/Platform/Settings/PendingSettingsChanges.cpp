#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <unistd.h>

#include "vantorell/Platform/PinnedFile.hpp"
#include "vantorell/Platform/SystemFailure.hpp"

namespace vantorell::platform {
namespace {

constexpr std::size_t kTimeDigits = 20;
constexpr std::size_t kProcessDigits = 10;
constexpr std::size_t kNumberDigits = 10;
constexpr std::uint64_t kNumbersInTenDigits = 10'000'000'000;
/// The first time that leaves no later one to name: a record named with it or a later time (a
/// clock far ahead, a name made by hand) is no change that can be put in order, and a new name
/// never takes it.
constexpr std::uint64_t kNoLaterTime = std::numeric_limits<std::uint64_t>::max() - 1;

std::string recordPrefix(const std::filesystem::path& settingsFile) {
    // Appended rather than "." + name: GCC 12 warns of a false overlap in the Release build.
    std::string prefix = ".";
    prefix += settingsFile.filename().string();
    prefix += ".pending-";
    return prefix;
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char character) { return std::isdigit(static_cast<unsigned char>(character)) != 0; });
}

bool isRecordNameWithPrefix(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() != kTimeDigits + 1 + kProcessDigits + 1 + kNumberDigits) return false;
    const std::size_t processAt = kTimeDigits + 1;
    const std::size_t numberAt = processAt + kProcessDigits + 1;
    return allDigits(rest.substr(0, kTimeDigits)) && rest[processAt - 1] == '-' &&
           allDigits(rest.substr(processAt, kProcessDigits)) && rest[numberAt - 1] == '-' &&
           allDigits(rest.substr(numberAt));
}

// The time in a record's name (a name that isRecordNameWithPrefix accepted): nullopt when its 20 digits
// do not fit in 64 bits, or when it leaves no later time to name (see kNoLaterTime).
std::optional<std::uint64_t> timeOf(const std::filesystem::path& record) {
    constexpr std::size_t kFromTheEnd = kTimeDigits + 1 + kProcessDigits + 1 + kNumberDigits;
    const std::string name = record.filename().string();
    if (name.size() < kFromTheEnd) return std::nullopt;
    const char* digits = name.data() + name.size() - kFromTheEnd;
    std::uint64_t time = 0;
    const auto [end, error] = std::from_chars(digits, digits + kTimeDigits, time);
    if (error != std::errc() || end != digits + kTimeDigits || time >= kNoLaterTime) return std::nullopt;
    return time;
}

// The latest time named by the records found, whose times parse.
std::uint64_t newestTimeOf(const std::vector<std::filesystem::path>& records) {
    std::uint64_t newest = 0;
    for (const auto& record : records) newest = std::max(newest, timeOf(record).value_or(0));
    return newest;
}

std::uint64_t nanosecondsSince1970() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count()));
}

std::string zeroPadded(std::uint64_t number, std::size_t digits) {
    std::string text = std::to_string(number);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// What this process last put in a record's name: a clock set back must not make a change sort
// before one that this process made earlier. Never destroyed, so that a change at exit can
// still be kept.
struct RecordNaming {
    std::mutex mutex;
    std::uint64_t lastTime = 0;
    std::uint64_t lastNumber = 0;
};

RecordNaming& recordNaming() {
    static auto* naming = new RecordNaming;
    return *naming;
}

// A new record's path, or nullopt when no later time is left to name it.
std::optional<std::filesystem::path> newRecordPath(const std::filesystem::path& settingsFile, std::uint64_t newestFound,
                                                   PendingSettingsChanges::Naming how) {
    auto& naming = recordNaming();
    std::lock_guard lock(naming.mutex);
    const std::uint64_t latest = std::max(naming.lastTime, newestFound);
    const std::uint64_t time = how == PendingSettingsChanges::Naming::AfterFound
                                   ? newestFound + 1
                                   : std::max(nanosecondsSince1970(), latest + 1);
    if (time >= kNoLaterTime) return std::nullopt;
    // A later record of this process still goes after every one it made, this one included.
    naming.lastTime = std::max(naming.lastTime, time);
    naming.lastNumber = (naming.lastNumber + 1) % kNumbersInTenDigits;
    const std::string name = recordPrefix(settingsFile) + zeroPadded(time, kTimeDigits) + "-" +
                             zeroPadded(static_cast<std::uint64_t>(::getpid()), kProcessDigits) + "-" +
                             zeroPadded(naming.lastNumber, kNumberDigits);
    return PropertyList::directoryOf(settingsFile) / name;
}

std::mutex& directoryPassHookMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<const std::function<void(int)>>& directoryPassHook() {
    static auto* hook = new std::shared_ptr<const std::function<void(int)>>;
    return *hook;
}

// Called outside the mutex, so that the hook may list the directory itself.
void startDirectoryPass(int pass) {
    std::shared_ptr<const std::function<void(int)>> hook;
    {
        std::lock_guard lock(directoryPassHookMutex());
        hook = directoryPassHook();
    }
    if (hook) (*hook)(pass);
}

// Passes over the directory while records keep being made.
constexpr int kListingPasses = 10;

// What a pass over the directory looks for: names are told apart by their text alone, and only
// a record or a copy costs an allocation.
struct ListingPass {
    std::string_view fileName;
    std::string_view prefix;
    bool withCopies = false;
    std::set<std::string>& records;
    std::vector<std::string>& copies;

    bool isCopy(std::string_view name) const {
        const auto target = PropertyList::targetOfTemporaryCopy(name);
        return target && (*target == fileName || isRecordNameWithPrefix(*target, prefix));
    }
};

// A directory entry that may be a regular file: the type that readdir gives costs nothing, and
// one that it does not give is seen when the file is opened.
bool mayBeARegularFile(const dirent& entry) { return entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN; }

// One pass: true, in `foundNew`, when a record was new. The system's error, or 0.
int readDirectory(const std::filesystem::path& directory, ListingPass& pass, bool& foundNew) {
    foundNew = false;
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) {
        const int error = errno;
        // No directory holds no records.
        return SystemFailure::kindOf(error) == SystemFailure::Kind::Absent ? 0 : error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (!mayBeARegularFile(*entry)) continue;
        const std::string_view name(entry->d_name);
        if (isRecordNameWithPrefix(name, pass.prefix)) {
            foundNew = pass.records.emplace(name).second || foundNew;
        } else if (pass.withCopies && pass.isCopy(name)) {
            pass.copies.emplace_back(name);
        }
    }
    ::closedir(stream);
    return error;
}

}  // namespace

PendingSettingsChanges::Listing PendingSettingsChanges::listing(const std::filesystem::path& settingsFile) {
    // A pass over the directory may miss a file made while it runs, and find one made after it:
    // two changes of one process made during one pass could be read in the wrong order. Every
    // file made during a pass is found by the next, so while records are found, the passes go
    // on until one finds nothing new: then no record found has an earlier one left out. A
    // directory without records is read once.
    const std::filesystem::path directory = PropertyList::directoryOf(settingsFile);
    const std::string fileName = settingsFile.filename().string();
    const std::string prefix = recordPrefix(settingsFile);
    std::set<std::string> records;
    std::vector<std::string> copies;
    ListingPass pass{fileName, prefix, true, records, copies};
    Listing found;
    for (int passes = 0; passes < kListingPasses; ++passes) {
        startDirectoryPass(passes + 1);
        bool foundNew = false;
        found.error = readDirectory(directory, pass, foundNew);
        pass.withCopies = false;
        if (found.error != 0 || !foundNew) break;
    }
    if (found.error != 0) return found;
    for (const auto& name : records) found.records.push_back(directory / name);
    for (const auto& name : copies) found.copies.push_back(directory / name);
    return found;
}

PendingSettingsChanges::Reading PendingSettingsChanges::read(const std::filesystem::path& record) {
    using Outcome = Reading::Outcome;
    Reading reading;
    const auto failed = [&reading](Outcome outcome, std::string why) {
        reading.outcome = outcome;
        reading.why = std::move(why);
        return reading;
    };
    if (!timeOf(record)) return failed(Outcome::Unreadable, "the time in its name does not parse or leaves no later time");
    const PinnedFile file(record, PinnedFile::Links::NotFollowed);
    if (!file.exists()) return failed(Outcome::Gone, "it does not exist");
    const auto bytes = file.bytes(reading.systemError);
    if (reading.systemError != 0) return failed(Outcome::Failed, SystemFailure::reason(reading.systemError));
    if (!bytes) return failed(Outcome::NotARecord, "it is not a regular file");
    std::string why;
    std::vector<PropertyList::LeftOutEntry> leftOut;
    const auto stored = PropertyList::fromBytes(*bytes, leftOut, why);
    if (!stored) return failed(Outcome::Unreadable, std::move(why));
    // A change is read whole or not at all.
    if (!leftOut.empty()) {
        return failed(Outcome::Unreadable,
                      "the entry \"" + leftOut.front().key + "\" could not be read: " + leftOut.front().reason);
    }
    const auto* set = stored->find("Set");
    const auto* removed = stored->find("Removed");
    if (set == nullptr || !set->is<PropertyValue::Dictionary>() || removed == nullptr ||
        !removed->is<PropertyValue::Array>()) {
        return failed(Outcome::Unreadable, "it holds no \"Set\" dictionary and \"Removed\" list");
    }
    for (const auto& [key, value] : *set->as<PropertyValue::Dictionary>()) reading.entries[key] = value;
    for (const auto& key : *removed->as<PropertyValue::Array>()) {
        const auto* text = key.as<std::string>();
        if (text == nullptr) return failed(Outcome::Unreadable, "its \"Removed\" list holds something other than a key");
        reading.entries[*text] = std::nullopt;
    }
    return reading;
}

bool PendingSettingsChanges::write(const std::filesystem::path& settingsFile, const Entries& entries,
                                   const std::vector<std::filesystem::path>& found, std::string& whyNot,
                                   Naming naming, std::filesystem::path* written) {
    const auto path = newRecordPath(settingsFile, newestTimeOf(found), naming);
    if (!path) {
        whyNot = "a change kept beside it holds the latest time there is, and no later one is left to name this one";
        return false;
    }
    PropertyValue::Dictionary set;
    PropertyValue::Array removed;
    for (const auto& [key, value] : entries) {
        if (value) {
            set.emplace_back(key, *value);
        } else {
            removed.emplace_back(key);
        }
    }
    const PropertyValue record(PropertyValue::Dictionary{{"Set", std::move(set)}, {"Removed", std::move(removed)}});
    if (!PropertyList::writeFileAtomically(*path, record, whyNot)) return false;
    if (written != nullptr) *written = *path;
    return true;
}

void PendingSettingsChanges::setDirectoryPassForTesting(std::function<void(int pass)> hook) {
    std::lock_guard lock(directoryPassHookMutex());
    if (hook) {
        directoryPassHook() = std::make_shared<const std::function<void(int)>>(std::move(hook));
    } else {
        directoryPassHook().reset();
    }
}

}  // namespace vantorell::platform
