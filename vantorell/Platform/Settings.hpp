#pragma once

// The library's persistent settings: one flat key space kept in a property-list file in the data
// directory. The file is loaded on first use and rewritten atomically after every change, so a
// crash leaves either the old or the new settings; temporary copies that a crash left behind are
// removed when the file is loaded. A file that cannot be read is never overwritten: it is kept
// as "<name>.unreadable-<time>" before the first change is written. An entry whose value cannot
// be read as it was stored (a date or integer out of range) is left out with a warning, and the
// rest is read. Safe to use from any thread; concurrent writers never lose each other's entries
// (the last write of a key wins).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class Settings {
public:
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

private:
    Settings() = default;

    // Called with the lock held. They hand back warnings instead of logging them, so that a host's
    // log sink that reads a setting never waits for the lock its own line is logged under.
    void loadLocked(std::vector<std::string>& warnings) const;
    void saveLocked(std::vector<std::string>& warnings) const;
    const std::filesystem::path& fileLocked(std::vector<std::string>& warnings) const;

    mutable std::mutex mutex_;
    mutable std::filesystem::path file_;
    mutable bool loaded_ = false;
    mutable PropertyValue values_{PropertyValue::Dictionary{}};
    /// The file on disk could not be read: it is kept aside before the first write.
    mutable bool unreadableFile_ = false;
};

}  // namespace vantorell::platform
