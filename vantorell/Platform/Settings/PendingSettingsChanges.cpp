#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <unistd.h>

namespace vantorell::platform {
namespace {

constexpr std::size_t kTimeDigits = 20;
constexpr std::size_t kProcessDigits = 10;
constexpr std::size_t kNumberDigits = 10;
constexpr std::uint64_t kNumbersInTenDigits = 10'000'000'000;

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

std::string zeroPadded(std::uint64_t number, std::size_t digits) {
    std::string text = std::to_string(number);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    return text;
}

// The time in a record's name (a name that isRecordName accepted).
std::uint64_t timeOf(const std::filesystem::path& record, std::size_t prefixSize) {
    const std::string name = record.filename().string();
    std::uint64_t time = 0;
    std::from_chars(name.data() + prefixSize, name.data() + prefixSize + kTimeDigits, time);
    return time;
}

std::uint64_t nanosecondsSince1970() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count()));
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

std::filesystem::path newRecordPath(const std::filesystem::path& settingsFile) {
    const std::string prefix = recordPrefix(settingsFile);
    const auto records = PendingSettingsChanges::list(settingsFile);
    const std::uint64_t newestFound = records.empty() ? 0 : timeOf(records.back(), prefix.size());
    auto& naming = recordNaming();
    std::lock_guard lock(naming.mutex);
    naming.lastTime = std::max({nanosecondsSince1970(), naming.lastTime + 1, newestFound + 1});
    naming.lastNumber = (naming.lastNumber + 1) % kNumbersInTenDigits;
    const std::string name = prefix + zeroPadded(naming.lastTime, kTimeDigits) + "-" +
                             zeroPadded(static_cast<std::uint64_t>(::getpid()), kProcessDigits) + "-" +
                             zeroPadded(naming.lastNumber, kNumberDigits);
    return PropertyList::directoryOf(settingsFile) / name;
}

// Passes over the directory while records keep being made.
constexpr int kListingPasses = 10;

// Adds the names of the records found beside the settings file; true when one was new.
bool addRecordNames(const std::filesystem::path& settingsFile, std::set<std::string>& names) {
    bool foundNew = false;
    std::error_code error;
    std::filesystem::directory_iterator entry(PropertyList::directoryOf(settingsFile), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        // Never through a symbolic link: a record is a file that a change of these settings wrote.
        if (entry->symlink_status(ignored).type() != std::filesystem::file_type::regular) continue;
        const std::string name = entry->path().filename().string();
        if (PendingSettingsChanges::isRecordName(name, settingsFile)) foundNew = names.insert(name).second || foundNew;
    }
    return foundNew;
}

}  // namespace

std::vector<std::filesystem::path> PendingSettingsChanges::list(const std::filesystem::path& settingsFile) {
    // A pass over the directory may miss a file made while it runs, and find one made after it:
    // two changes of one process made during one pass could be read in the wrong order. Every
    // file made during a pass is found by the next, so the passes go on until one finds nothing
    // new: then no record found has an earlier one left out.
    std::set<std::string> names;
    for (int pass = 0; pass < kListingPasses; ++pass) {
        if (!addRecordNames(settingsFile, names)) break;
    }
    std::vector<std::filesystem::path> records;
    for (const auto& name : names) records.push_back(PropertyList::directoryOf(settingsFile) / name);
    return records;
}

bool PendingSettingsChanges::isRecordName(std::string_view name, const std::filesystem::path& settingsFile) {
    const std::string prefix = recordPrefix(settingsFile);
    if (!name.starts_with(prefix)) return false;
    const std::string_view rest = name.substr(prefix.size());
    if (rest.size() != kTimeDigits + 1 + kProcessDigits + 1 + kNumberDigits) return false;
    const std::size_t processAt = kTimeDigits + 1;
    const std::size_t numberAt = processAt + kProcessDigits + 1;
    return allDigits(rest.substr(0, kTimeDigits)) && rest[processAt - 1] == '-' &&
           allDigits(rest.substr(processAt, kProcessDigits)) && rest[numberAt - 1] == '-' &&
           allDigits(rest.substr(numberAt));
}

std::optional<PendingSettingsChanges::Entries> PendingSettingsChanges::read(const std::filesystem::path& record,
                                                                            std::string& whyUnreadable) {
    std::vector<PropertyList::LeftOutEntry> leftOut;
    const auto stored = PropertyList::readFile(record, leftOut, whyUnreadable);
    if (!stored) return std::nullopt;
    // A change is read whole or not at all.
    if (!leftOut.empty()) {
        whyUnreadable = "the entry \"" + leftOut.front().key + "\" could not be read: " + leftOut.front().reason;
        return std::nullopt;
    }
    const auto* set = stored->find("Set");
    const auto* removed = stored->find("Removed");
    if (set == nullptr || !set->is<PropertyValue::Dictionary>() || removed == nullptr ||
        !removed->is<PropertyValue::Array>()) {
        whyUnreadable = "it holds no \"Set\" dictionary and \"Removed\" list";
        return std::nullopt;
    }
    Entries entries;
    for (const auto& [key, value] : *set->as<PropertyValue::Dictionary>()) entries[key] = value;
    for (const auto& key : *removed->as<PropertyValue::Array>()) {
        const auto* text = key.as<std::string>();
        if (text == nullptr) {
            whyUnreadable = "its \"Removed\" list holds something other than a key";
            return std::nullopt;
        }
        entries[*text] = std::nullopt;
    }
    return entries;
}

bool PendingSettingsChanges::write(const std::filesystem::path& settingsFile, const Entries& entries,
                                   std::string& whyNot) {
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
    return PropertyList::writeFileAtomically(newRecordPath(settingsFile), record, whyNot);
}

}  // namespace vantorell::platform
