#pragma once

// Settings changes that could not take the settings file's lock in time (another process held
// it, stopped or hung), each kept in a record of its own beside the file until a change that
// holds the lock writes it into the file. The file itself is never written without the lock: a
// holder that goes on later would rename over it the copy it made from what it read before.
//
// A record is ".<settings file name>.pending-<time>-<process>-<number>", mode 0600, written
// atomically: a property list {"Set": {key: value, ...}, "Removed": [key, ...]}. Its time is
// nanoseconds since 1970 in 20 digits, later than that of every record found beside the file
// and of every record this process made before, so that the names sort oldest first and a later
// change of a key is read after an earlier one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PendingSettingsChanges {
public:
    /// Keys set (a value) and removed (nullopt).
    using Entries = std::map<std::string, std::optional<PropertyValue>>;

    /// The records beside the settings file, oldest first; none made before one of them is
    /// left out (unless records keep being made faster than the directory can be read).
    static std::vector<std::filesystem::path> list(const std::filesystem::path& settingsFile);
    /// True when `name` is the file name of a record of the settings file.
    static bool isRecordName(std::string_view name, const std::filesystem::path& settingsFile);
    /// A record's entries; nullopt, with the reason, when it cannot be read (or is gone).
    static std::optional<Entries> read(const std::filesystem::path& record, std::string& whyUnreadable);
    /// Keeps the entries in a new record, named after every record there is. False, with the
    /// reason, when it could not be written.
    static bool write(const std::filesystem::path& settingsFile, const Entries& entries, std::string& whyNot);
};

}  // namespace vantorell::platform
