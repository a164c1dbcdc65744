/*
 * Stores keyed values as a binary property list and reads them back. KeyedArchiver collects text
 * and bool entries in call order. archivedData writes them as [key, value] pairs under a header
 * naming the archiver, the version, the "object" root and the class. KeyedUnarchiver::open checks
 * that header and the class name, then sorts the pairs into a text map and a flag map for
 * decodeText and decodeBool. KeyedArchive writes and reads a string-to-string map the same way
 * under the "dictionary" root, or a header-only "null" archive. Each reader goes through
 * openArchive, so an archive from another archiver, version or root kind is refused whole.
 */
#include "vantorell/Platform/KeyedArchive.hpp"

#include <cstdint>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {
namespace {

// Every archive is one property-list dictionary:
//   "$archiver": the archiver's name, "$version": the format version,
//   "$root": "object" (then "$class" and "$objects"), "dictionary" (then "$objects") or "null".
// Entries are [key, value] pairs in an array, so their order survives whatever reads the list.
constexpr const char* archiverName = "VantorellKeyedArchiver";
// Readers accept only this exact number, and any other version makes openArchive refuse the
// archive.
constexpr std::int64_t formatVersion = 1;

constexpr const char* archiverKey = "$archiver";
constexpr const char* versionKey = "$version";
constexpr const char* rootKey = "$root";
constexpr const char* classKey = "$class";
constexpr const char* objectsKey = "$objects";

constexpr const char* objectRoot = "object";
constexpr const char* dictionaryRoot = "dictionary";
constexpr const char* nullRoot = "null";

// These three entries open every archive, and callers append "$class" and "$objects" after them as
// the root kind needs.
PropertyValue::Dictionary header(const char* root) {
    return {
        {archiverKey, PropertyValue(archiverName)},
        {versionKey, PropertyValue(formatVersion)},
        {rootKey, PropertyValue(root)},
    };
}

// The two-element array with a text first member is the shape entriesOf later demands.
PropertyValue entry(const std::string& key, PropertyValue value) {
    return PropertyValue(PropertyValue::Array{PropertyValue(key), std::move(value)});
}

// Gives false when the key is absent or its value is not text, so a missing or wrongly typed entry
// never matches.
bool hasText(const PropertyValue& dictionary, const char* key, const std::string& expected) {
    const PropertyValue* value = dictionary.find(key);
    const std::string* text = value ? value->as<std::string>() : nullptr;
    return text && *text == expected;
}

/// The archive's root dictionary when the bytes hold one of ours with the given root kind.
std::optional<PropertyValue> openArchive(const std::string& bytes, const char* root) {
    // Empty input is refused before the parser is called.
    if (bytes.empty()) {
        return std::nullopt;
    }
    std::optional<PropertyValue> archive = PropertyList::fromBytes(bytes);
    if (!archive || !archive->is<PropertyValue::Dictionary>()) {
        return std::nullopt;
    }
    const PropertyValue* version = archive->find(versionKey);
    // The version must be present as an integer equal to formatVersion, so a version stored as any
    // other kind fails here.
    const std::int64_t* versionNumber = version ? version->as<std::int64_t>() : nullptr;
    if (!hasText(*archive, archiverKey, archiverName) || !versionNumber ||
        *versionNumber != formatVersion || !hasText(*archive, rootKey, root)) {
        return std::nullopt;
    }
    return archive;
}

/// The archive's [key, value] entries, or nullptr when "$objects" is missing or any element is
/// not a pair whose first member is a text key.
const PropertyValue::Array* entriesOf(const PropertyValue& archive) {
    const PropertyValue* objects = archive.find(objectsKey);
    const PropertyValue::Array* entries = objects ? objects->as<PropertyValue::Array>() : nullptr;
    if (!entries) {
        return nullptr;
    }
    // Every pair is checked up front, so keyOf and valueOf can later dereference without checks,
    // and one malformed element refuses the whole archive.
    for (const PropertyValue& element : *entries) {
        const PropertyValue::Array* pair = element.as<PropertyValue::Array>();
        if (!pair || pair->size() != 2 || !(*pair)[0].is<std::string>()) {
            return nullptr;
        }
    }
    return entries;
}

// Only for pairs that entriesOf has accepted, which is what makes both dereferences hold.
const std::string& keyOf(const PropertyValue& pair) {
    return *(*pair.as<PropertyValue::Array>())[0].as<std::string>();
}

const PropertyValue& valueOf(const PropertyValue& pair) {
    return (*pair.as<PropertyValue::Array>())[1];
}

}  // namespace

KeyedArchiver::KeyedArchiver(std::string className) : className_(std::move(className)) {}

// Entries keep their call order and are not merged. A repeated key is written twice, and open
// keeps the later value of the same kind.
void KeyedArchiver::encodeText(const std::string& key, const std::string& value) {
    entries_.push_back({key, value});
}

void KeyedArchiver::encodeBool(const std::string& key, bool value) {
    entries_.push_back({key, value});
}

std::string KeyedArchiver::archivedData() const {
    PropertyValue::Array objects;
    objects.reserve(entries_.size());
    for (const Entry& item : entries_) {
        // std::visit turns the stored text or bool into the matching PropertyValue kind before it
        // is wrapped as a pair.
        objects.push_back(std::visit(
            [&](const auto& value) { return entry(item.key, PropertyValue(value)); }, item.value));
    }
    PropertyValue::Dictionary archive = header(objectRoot);
    archive.emplace_back(classKey, PropertyValue(className_));
    archive.emplace_back(objectsKey, PropertyValue(std::move(objects)));
    return PropertyList::toBinary(PropertyValue(std::move(archive)));
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::open(const std::string& bytes,
                                                     const std::string& expectedClassName) {
    std::optional<PropertyValue> archive = openArchive(bytes, objectRoot);
    // The class name must match exactly, so an archive made for another class gives nullopt rather
    // than a partly filled reader.
    if (!archive || !hasText(*archive, classKey, expectedClassName)) {
        return std::nullopt;
    }
    const PropertyValue::Array* entries = entriesOf(*archive);
    if (!entries) {
        return std::nullopt;
    }
    // Entries of kinds this archiver never writes are skipped: the reader then sees the key as
    // missing and keeps its default, as it would for an entry of the wrong kind.
    KeyedUnarchiver unarchiver;
    for (const PropertyValue& pair : *entries) {
        const PropertyValue& value = valueOf(pair);
        if (const std::string* text = value.as<std::string>()) {
            // insert_or_assign lets a later pair with the same key replace the earlier value.
            unarchiver.texts_.insert_or_assign(keyOf(pair), *text);
        } else if (const bool* flag = value.as<bool>()) {
            unarchiver.flags_.insert_or_assign(keyOf(pair), *flag);
        }
    }
    return unarchiver;
}

// Gives nullopt both for an absent key and for a key stored as a bool, since texts and flags are
// kept apart.
std::optional<std::string> KeyedUnarchiver::decodeText(const std::string& key) const {
    auto found = texts_.find(key);
    if (found == texts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const std::string& key) const {
    auto found = flags_.find(key);
    if (found == flags_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string KeyedArchive::archiveTextDictionary(
    const std::map<std::string, std::string>& dictionary) {
    PropertyValue::Array objects;
    objects.reserve(dictionary.size());
    // std::map iterates in key order, so the pairs are written sorted by key.
    for (const auto& [key, value] : dictionary) {
        objects.push_back(entry(key, PropertyValue(value)));
    }
    PropertyValue::Dictionary archive = header(dictionaryRoot);
    archive.emplace_back(objectsKey, PropertyValue(std::move(objects)));
    return PropertyList::toBinary(PropertyValue(std::move(archive)));
}

std::optional<std::map<std::string, std::string>> KeyedArchive::unarchiveTextDictionary(
    const std::string& bytes) {
    std::optional<PropertyValue> archive = openArchive(bytes, dictionaryRoot);
    const PropertyValue::Array* entries = archive ? entriesOf(*archive) : nullptr;
    if (!entries) {
        return std::nullopt;
    }
    std::map<std::string, std::string> dictionary;
    for (const PropertyValue& pair : *entries) {
        const std::string* text = valueOf(pair).as<std::string>();
        // Unlike KeyedUnarchiver::open, which skips such entries, a single non-text value here
        // refuses the whole dictionary.
        if (!text) {
            return std::nullopt;
        }
        dictionary.insert_or_assign(keyOf(pair), *text);
    }
    return dictionary;
}

std::string KeyedArchive::archiveNull() {
    // The header alone, with no "$objects". unarchiveTextDictionary refuses it because the root
    // kind differs.
    return PropertyList::toBinary(PropertyValue(header(nullRoot)));
}

bool KeyedArchive::isNullArchive(const std::string& bytes) {
    // True whenever the header matches this archiver, version and the null root, since nothing
    // past the header is checked.
    return openArchive(bytes, nullRoot).has_value();
}

}  // namespace vantorell::platform
