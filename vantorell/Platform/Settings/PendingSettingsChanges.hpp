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
// change of a key is read after an earlier one. Changes that waited in memory and go beside a
// stuck record take instead the time just after the newest record found: older than any change
// that another process names after that listing, they are read under it. A name whose time does not parse, or is 2^64-2 or
// later, is no change that can be put in order: it is unreadable. A new name takes 2^64-3 at the
// latest, so beside a record named with that time no later change can be kept.

#include <cstdint>
#include <filesystem>
#include <functional>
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

    /// One read of the data directory, for a load or a change.
    struct Listing {
        /// The records, oldest first; none made before one of them is left out (unless records
        /// keep being made faster than the directory can be read).
        std::vector<std::filesystem::path> records;
        /// The temporary copies of the settings file and of records that writes made, live or
        /// left behind by a writer that died.
        std::vector<std::filesystem::path> copies;
        /// The system's error when the directory could not be read whole (0 when it was, or
        /// when there is no directory): its records are then unknown, never none.
        int error = 0;
    };

    /// What reading a record gave.
    struct Reading {
        enum class Outcome {
            Read,
            /// Removed since it was listed: a lock holder wrote it into the file.
            Gone,
            /// Something other than a regular file is in its place now: no record.
            NotARecord,
            /// Its name or its bytes, read whole, are no change: `why` says why.
            Unreadable,
            /// It could not be opened or read (`systemError`, and `why`): what it holds is unknown.
            Failed,
        };
        Outcome outcome = Outcome::Read;
        Entries entries;
        std::string why;
        int systemError = 0;
    };

    /// Reads the directory of the settings file. Names are checked before anything else is
    /// asked of the system, so that files that are neither records nor copies cost next to
    /// nothing.
    static Listing listing(const std::filesystem::path& settingsFile);
    /// Reads a record, without following a link in its place and without blocking on what is
    /// there.
    static Reading read(const std::filesystem::path& record);
    /// The time a new record's name takes.
    enum class Naming {
        /// Now, and after every record found and every record this process made before.
        Now,
        /// Just after the newest record found.
        AfterFound,
    };

    /// Keeps the entries in a new record, named after every record in `found` (a listing's),
    /// and puts its path in `written` when given. False, with the reason, when it could not be
    /// written.
    static bool write(const std::filesystem::path& settingsFile, const Entries& entries,
                      const std::vector<std::filesystem::path>& found, std::string& whyNot,
                      Naming naming = Naming::Now, std::filesystem::path* written = nullptr);

    /// Tests only: called at the start of each pass of a listing over the directory, with the
    /// pass's number (1 for the first), on the thread that lists, so that a test can make or
    /// remove files between two passes, or before the first. An empty function removes it.
    static void setDirectoryPassForTesting(std::function<void(int pass)> hook);
};

}  // namespace vantorell::platform
