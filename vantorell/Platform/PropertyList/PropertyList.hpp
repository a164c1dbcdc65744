#pragma once

// Property-list values and files: the value tree of the settings file, the host configuration
// and keyed archives.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantorell/Platform/Json.hpp"

namespace vantorell::platform {

class PropertyValue {
public:
    using Array = std::vector<PropertyValue>;
    /// Entries keep their order; keys are unique.
    using Dictionary = std::vector<std::pair<std::string, PropertyValue>>;
    using Data = std::vector<std::uint8_t>;
    using Date = std::chrono::system_clock::time_point;
    using Storage = std::variant<std::string, bool, std::int64_t, double, Date, Data, Array, Dictionary>;

    PropertyValue() : storage_(std::string()) {}
    PropertyValue(std::string text) : storage_(std::move(text)) {}
    PropertyValue(const char* text) : storage_(std::string(text)) {}
    PropertyValue(bool flag) : storage_(flag) {}
    PropertyValue(int number) : storage_(std::int64_t(number)) {}
    PropertyValue(std::int64_t number) : storage_(number) {}
    PropertyValue(double number) : storage_(number) {}
    PropertyValue(Date date) : storage_(date) {}
    PropertyValue(Data data) : storage_(std::move(data)) {}
    PropertyValue(Array array) : storage_(std::move(array)) {}
    PropertyValue(Dictionary dictionary) : storage_(std::move(dictionary)) {}

    const Storage& storage() const { return storage_; }
    template <class T> bool is() const { return std::holds_alternative<T>(storage_); }
    /// The value as T, or nullptr when it is of another kind.
    template <class T> const T* as() const { return std::get_if<T>(&storage_); }

    /// The dictionary entry for a key, or nullptr (also when this is no dictionary).
    const PropertyValue* find(const std::string& key) const;
    /// Sets or replaces a dictionary entry; this must be a dictionary.
    void set(const std::string& key, PropertyValue value);
    /// Removes a dictionary entry if present.
    void remove(const std::string& key);

    bool operator==(const PropertyValue& other) const;

    /// A JSON value as a property-list value: text, whole numbers, reals, booleans, arrays and
    /// objects map across; null (also nested) has no property-list form and gives nullopt.
    static std::optional<PropertyValue> fromJson(const Json& value);

    /// A dictionary of the entries in their order, built in linear time: a repeated key keeps
    /// its first place and takes the last value, as set() would.
    static PropertyValue dictionaryOf(Dictionary entries);

private:
    Storage storage_;
};

class PropertyList {
public:
    /// Trees deeper than this are refused by the reader, rather than risking the stack on
    /// hostile files; the root is at depth 0.
    static constexpr int kMaxDepth = 256;

    /// A dictionary entry that a reader left out because its value would read as another
    /// value (a date a Date cannot hold, an integer beyond 64 bits, a number or date that is
    /// not well-formed). A list holding such a value is left out whole, with the entry it is in.
    struct LeftOutEntry {
        /// The keys from the root dictionary down to the entry, joined by "/", escaped so that
        /// the name is one line of visible text that stands for one path only: control
        /// characters ("\n", "\x01", "\u0085"), bytes that are not UTF-8 ("\xE9"), U+2028,
        /// U+2029 and the format characters ("\u200E", "\U000E0001"), the quotation mark
        /// ("\""), the backslash ("\\") and a "/" inside a key ("\/"); other text as it is. A
        /// longer name than kMaxLeftOutNameBytes keeps that many bytes of the escaped text at
        /// most, cut between characters and escapes, followed by kLeftOutNameCutMark (see
        /// PropertyListEntryName).
        std::string key;
        std::string reason;
    };

    static constexpr std::size_t kMaxLeftOutNameBytes = 200;
    static constexpr const char* kLeftOutNameCutMark = "\xE2\x80\xA6";  // "…"

    /// At most this many entries left out of one file are named in the log, then one line
    /// gives how many more there are.
    static constexpr std::size_t kMaxLeftOutLines = 20;

    /// The log lines for the entries left out of one file: `line` of each of the first
    /// kMaxLeftOutLines entries, then "and N more entries left out of <where>" when there are
    /// more, `where` naming the file (its path, or "a property list" for bytes).
    static std::vector<std::string> leftOutLines(const std::vector<LeftOutEntry>& leftOut, std::string_view where,
                                                 const std::function<std::string(const LeftOutEntry&)>& line);

    /// Reads XML (UTF-8 with or without a byte-order mark, or UTF-16 with one), binary or
    /// old-style text property-list bytes; nullopt for anything else, and when the root value
    /// itself is refused. Text that begins with "<" (after blanks) is XML, read by
    /// PropertyListXmlReader alone: what that refuses is refused whole, never read leniently.
    /// An entry whose value cannot be read as it is, is left out and named in `leftOut`; the
    /// rest is read as usual.
    static std::optional<PropertyValue> fromBytes(const std::string& bytes, std::vector<LeftOutEntry>& leftOut);
    /// As above; when the bytes are refused whole, `whyUnreadable` says why, without quoting
    /// the bytes (they may hold secrets): for XML "line L, column C: " and what is wrong there
    /// (columns in bytes of the UTF-8 text, after any byte-order mark or UTF-16 conversion).
    static std::optional<PropertyValue> fromBytes(const std::string& bytes, std::vector<LeftOutEntry>& leftOut,
                                                  std::string& whyUnreadable);
    /// As above; each entry left out is logged as a warning.
    static std::optional<PropertyValue> fromBytes(const std::string& bytes);
    /// Binary dates are written as 32-bit seconds from 2001 (the library's limit): a date before
    /// 1933 or after 2069 is kept at the nearest one it can write.
    static std::string toBinary(const PropertyValue& value);
    /// XML in the platform's layout. A carriage return is written as "&#13;", which every XML
    /// reader reads back as itself.
    static std::string toXml(const PropertyValue& value);

    /// Why a value placed at `depth` in an XML file would not read back as it is (deeper than
    /// the reader goes, text or a key holding a character XML cannot carry, a date whose second
    /// lies before the earliest a Date holds), or nullopt when it would. (Dates are written to
    /// the second.)
    static std::optional<std::string> whyNotReadBack(const PropertyValue& value, int depth);
    /// Why a text or key would not read back from XML (a NUL, another control character than
    /// tab, line feed and carriage return, U+FFFE, U+FFFF, a surrogate, or bytes that are not
    /// UTF-8), or nullopt.
    static std::optional<std::string> whyTextNotReadBack(std::string_view text);

    /// Reads a file; nullopt when it is missing or not a property list. Entries are left out as
    /// fromBytes leaves them out.
    static std::optional<PropertyValue> readFile(const std::filesystem::path& path, std::vector<LeftOutEntry>& leftOut);
    /// As above; when the file is missing or refused whole, `whyUnreadable` says why.
    static std::optional<PropertyValue> readFile(const std::filesystem::path& path, std::vector<LeftOutEntry>& leftOut,
                                                 std::string& whyUnreadable);
    /// As above; each entry left out is logged as a warning that names the file.
    static std::optional<PropertyValue> readFile(const std::filesystem::path& path, std::string& whyUnreadable);
    /// As above, without the reason.
    static std::optional<PropertyValue> readFile(const std::filesystem::path& path);
    /// Writes XML atomically: a temporary file beside the target, fsync, rename; mode 0600.
    /// A crash leaves the old or the new file. False (and the old file) on failure.
    static bool writeFileAtomically(const std::filesystem::path& path, const PropertyValue& value);
    /// As above; on failure `whyNot` names the step that failed and gives the system's reason
    /// ("could not create a temporary file in /dir: Permission denied"). True with `whyNot` set
    /// when the file was renamed in place but its directory could not be flushed to disk.
    /// `beforeRename`, for tests, is called once the bytes are on disk, right before the rename.
    static bool writeFileAtomically(const std::filesystem::path& path, const PropertyValue& value, std::string& whyNot,
                                    const std::function<void()>& beforeRename = {});
    /// Removes the temporary files that writes of `path` left behind when their process died
    /// between creating and renaming them. A write holds an flock on its temporary file until
    /// the rename: a file whose flock is held, by a writer at work or stopped, is kept.
    static void removeLeftoverTemporaryFiles(const std::filesystem::path& path);
    /// As above, for the writes of every file in `directory` whose name `isTarget` accepts.
    static void removeLeftoverTemporaryFiles(const std::filesystem::path& directory,
                                             const std::function<bool(std::string_view name)>& isTarget);
    /// The name of the file that a temporary copy named `name` is written for, or nullopt when
    /// `name` is no temporary copy's. Text only: nothing is asked of the system.
    static std::optional<std::string_view> targetOfTemporaryCopy(std::string_view name);
    /// Removes a temporary copy when no writer holds it (its writer died before the rename).
    static void removeTemporaryCopyIfNoWriterHolds(const std::filesystem::path& copy);
    /// The directory a file stands in ("." for a bare name), where its temporary copies go.
    static std::filesystem::path directoryOf(const std::filesystem::path& file);
};

}  // namespace vantorell::platform
