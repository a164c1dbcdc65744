#pragma once

// Keyed archives: an object's keyed entries (or a text dictionary, or "nothing") stored as the
// bytes of a binary property list, as the settings store keeps archived values.
// Restoring is strict: anything malformed or of another class gives nullopt, never a crash.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantorell::platform {

/// Collects an object's entries, in order, and turns them into archive bytes.
class KeyedArchiver {
public:
    explicit KeyedArchiver(std::string className);

    void encodeText(const std::string& key, const std::string& value);
    void encodeBool(const std::string& key, bool value);

    /// The archive bytes (a binary property list).
    std::string archivedData() const;

private:
    struct Entry {
        std::string key;
        std::variant<std::string, bool> value;
    };
    std::string className_;
    std::vector<Entry> entries_;
};

/// Reads the entries of an archive made by KeyedArchiver.
class KeyedUnarchiver {
public:
    /// nullopt when the bytes are empty or malformed, or hold another class or root kind.
    static std::optional<KeyedUnarchiver> open(const std::string& bytes, const std::string& expectedClassName);

    /// The entry's value when present and of that kind.
    std::optional<std::string> decodeText(const std::string& key) const;
    std::optional<bool> decodeBool(const std::string& key) const;

private:
    KeyedUnarchiver() = default;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> flags_;
};

/// Archives whose root is not an object of a class.
class KeyedArchive {
public:
    static std::string archiveTextDictionary(const std::map<std::string, std::string>& dictionary);
    /// nullopt unless the bytes hold a text dictionary archive.
    static std::optional<std::map<std::string, std::string>> unarchiveTextDictionary(const std::string& bytes);

    /// The archive of "nothing" (a null root).
    static std::string archiveNull();
    static bool isNullArchive(const std::string& bytes);
};

}  // namespace vantorell::platform
