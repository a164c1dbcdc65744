/*
 * Converts between PropertyValue trees and property-list bytes and files. Reading goes from raw
 * bytes to UTF-8 text, then to the platform XML reader unless the text is binary, then to
 * libplist, whose node tree fromNode copies into a PropertyValue, and last to the old-style text
 * parser. Writing builds a libplist tree with toNode for binary output; XML output goes through
 * the XML writer. writeFileAtomically writes to a temporary file beside the target and renames it
 * over the target, and removeLeftoverTemporaryFiles deletes the temporaries whose names match that
 * pattern. Dictionaries are vectors of pairs, and dictionaryOf keeps their keys unique.
 */
#include "vantorell/Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "vantorell/Platform/PropertyListEncoding.hpp"
#include "vantorell/Platform/PropertyListText.hpp"
#include "vantorell/Platform/PropertyListXmlReader.hpp"
#include "vantorell/Platform/PropertyListXmlWriter.hpp"

namespace vantorell::platform {
namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;

// fromNode and whyNotReadBack count the root as depth 0, so a node at depth kMaxDepth is still
// accepted and only one nested below it fails.
constexpr int kMaxDepth = PropertyList::kMaxDepth;

// The file format holds dates as 32-bit seconds from the reference date (about 1933 to 2069).
constexpr std::int64_t kEarliestDateSeconds = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kLatestDateSeconds = std::numeric_limits<std::int32_t>::max();


// Lets a unique_ptr<void> own a libplist tree; freeing the root with plist_free frees the nodes
// under it as well.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Splits an instant into whole seconds and microseconds from the reference date, with the fraction
// always in [0, 1'000'000).
plist_t newDate(PropertyValue::Date date) {
    using namespace std::chrono;
    const auto sinceUnix = duration_cast<microseconds>(date.time_since_epoch()).count();
    // The time point counts from the Unix epoch, so the reference date's offset is taken off in
    // microseconds to keep sub-second precision.
    const std::int64_t micros = sinceUnix - kReferenceDateUnixSeconds * 1'000'000;
    std::int64_t seconds = micros / 1'000'000;
    std::int64_t fraction = micros % 1'000'000;
    // C++ division truncates toward zero. For half a second before the reference date, micros is
    // -500000, which gives seconds 0 and fraction -500000; this step turns that into seconds -1
    // and fraction 500000.
    if (fraction < 0) {
        seconds -= 1;
        fraction += 1'000'000;
    }
    // Later or earlier dates than the format holds are kept at the nearest representable
    // instant instead of wrapping around (the settings refuse them before they get here).
    if (seconds > kLatestDateSeconds) {
        seconds = kLatestDateSeconds;
        fraction = 0;
    } else if (seconds < kEarliestDateSeconds) {
        seconds = kEarliestDateSeconds;
        fraction = 0;
    }
    // After the clamp, both values fit in 32 bits, so these casts cannot wrap.
    return plist_new_date(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(fraction));
}

// Joins the library's seconds and fraction back into one count of microseconds and moves it from
// the reference date to the Unix epoch.
PropertyValue::Date readDate(plist_t node) {
    std::int32_t seconds = 0;
    std::int32_t fraction = 0;
    plist_get_date_val(node, &seconds, &fraction);
    // The library splits a negative instant into truncated seconds and a positive fraction.
    std::int64_t micros = std::int64_t(seconds) * 1'000'000;
    // For a negative instant the fraction is taken away from the seconds: seconds -2 and fraction
    // 250000 give -2'250'000 microseconds.
    micros += seconds < 0 ? -std::int64_t(fraction) : std::int64_t(fraction);
    micros += kReferenceDateUnixSeconds * 1'000'000;
    const std::chrono::microseconds sinceUnix(micros);
    return PropertyValue::Date(std::chrono::duration_cast<PropertyValue::Date::duration>(sinceUnix));
}

// Returns a new libplist tree that the caller owns. Each child is built recursively and handed to
// its array or dictionary node. A string or key is passed as a C string, so the library sees it
// only up to its first NUL; whyNotReadBack reports such text.
plist_t toNode(const PropertyValue& value) {
    struct Visitor {
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        // The library only knows unsigned integers; the two's-complement bits read back as the
        // same signed number.
        plist_t operator()(std::int64_t number) const { return plist_new_uint(static_cast<std::uint64_t>(number)); }
        plist_t operator()(double number) const { return plist_new_real(number); }
        plist_t operator()(const PropertyValue::Date& date) const { return newDate(date); }
        plist_t operator()(const PropertyValue::Data& data) const {
            return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
        }
        plist_t operator()(const PropertyValue::Array& array) const {
            plist_t node = plist_new_array();
            for (const auto& element : array) plist_array_append_item(node, toNode(element));
            return node;
        }
        plist_t operator()(const PropertyValue::Dictionary& dictionary) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, element] : dictionary) plist_dict_set_item(node, key.c_str(), toNode(element));
            return node;
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// Copies a libplist tree into a PropertyValue. It returns nullopt for a null node, for nesting
// beyond kMaxDepth, or for any node of an unsupported kind, and one such node anywhere fails the
// whole tree.
std::optional<PropertyValue> fromNode(plist_t node, int depth) {
    if (node == nullptr || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return PropertyValue(flag != 0);
    }
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(node, &number);
        // The unsigned bits are read back as signed, so 0xFFFFFFFFFFFFFFFF becomes -1, matching
        // how toNode wrote negative numbers.
        return PropertyValue(static_cast<std::int64_t>(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return PropertyValue(number);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        // The length is used rather than the first NUL to end the copy; a null pointer gives an
        // empty string.
        return PropertyValue(text ? std::string(text, length) : std::string());
    }
    case PLIST_DATE:
        return PropertyValue(readDate(node));
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        PropertyValue::Data data;
        // Empty or missing data becomes an empty byte vector rather than a failure.
        if (bytes && length > 0) data.assign(bytes, bytes + length);
        return PropertyValue(std::move(data));
    }
    case PLIST_ARRAY: {
        PropertyValue::Array array;
        const std::uint32_t size = plist_array_get_size(node);
        array.reserve(size);
        for (std::uint32_t index = 0; index < size; ++index) {
            auto element = fromNode(plist_array_get_item(node, index), depth + 1);
            if (!element) return std::nullopt;
            array.push_back(std::move(*element));
        }
        return PropertyValue(std::move(array));
    }
    case PLIST_DICT: {
        PropertyValue::Dictionary entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // Without an iterator the entries cannot be walked, so the dictionary is treated as
        // unreadable.
        if (iterator == nullptr) return std::nullopt;
        bool ok = true;
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // The library ends the iteration by handing back a null key or item; a key allocated
            // with a null item is still freed.
            if (key == nullptr || item == nullptr) {
                std::free(key);
                break;
            }
            std::string name(key);
            std::free(key);
            auto element = fromNode(item, depth + 1);
            if (!element) {
                ok = false;
                break;
            }
            entries.emplace_back(std::move(name), std::move(*element));
        }
        // The iterator is freed on both the normal path and the failing path, because the failing
        // path breaks out of the loop before reaching it.
        std::free(iterator);
        if (!ok) return std::nullopt;
        // Keys that repeat in the file collapse to one entry here.
        return PropertyValue::dictionaryOf(std::move(entries));
    }
    default:
        // Keys, UIDs and unknown kinds have no place in the value tree.
        return std::nullopt;
    }
}

// Keeps writing until every byte is out, since write may accept fewer bytes than asked. An
// interrupted call is retried, and any other error returns false with errno left as the call set
// it.
bool writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// A bare file name such as "Settings.plist" has no parent, so its directory is "." rather than an
// empty path that open would refuse.
std::filesystem::path directoryOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A write's temporary file is ".<name>." and six characters that mkstemp picks.
std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }
// This must match the six X's that mkostemp replaces in writeFileAtomically.
constexpr std::size_t kTemporarySuffixLength = 6;

// A name matches only when it is exactly the prefix plus six alphanumerics:
// ".Settings.plist.a1B2c3" matches the prefix ".Settings.plist.", but ".Settings.plist.tmp" does
// not, since its suffix is three characters.
bool isTemporaryFileOf(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kTemporarySuffixLength || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char character) { return std::isalnum(static_cast<unsigned char>(character)) != 0; });
}

// Flushes the directory entry so that a completed rename outlasts a crash. The flush is best
// effort: a directory that cannot be opened, or an fsync that fails, is passed over silently.
void syncDirectory(const std::filesystem::path& directory) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

}  // namespace

// ---- PropertyValue -------------------------------------------------------------------------

const PropertyValue* PropertyValue::find(const std::string& key) const {
    // Linear scan in insertion order. The pointer returned points into the vector, so a later set
    // or remove on this dictionary can invalidate it.
    const auto* dictionary = as<Dictionary>();
    if (dictionary == nullptr) return nullptr;
    for (const auto& entry : *dictionary) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

void PropertyValue::set(const std::string& key, PropertyValue value) {
    // Any other kind of value is replaced by an empty dictionary, so its old contents are lost.
    if (!is<Dictionary>()) storage_ = Dictionary{};
    auto& dictionary = std::get<Dictionary>(storage_);
    for (auto& entry : dictionary) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    // A new key goes at the end, while an existing key keeps its position, which keeps the written
    // order of entries stable.
    dictionary.emplace_back(key, std::move(value));
}

void PropertyValue::remove(const std::string& key) {
    auto* dictionary = std::get_if<Dictionary>(&storage_);
    if (dictionary == nullptr) return;
    // Removes every entry with this key, not just the first.
    std::erase_if(*dictionary, [&](const auto& entry) { return entry.first == key; });
}

bool PropertyValue::operator==(const PropertyValue& other) const {
    // Two dictionaries are equal when they hold the same entries, in whatever order.
    const auto* mine = as<Dictionary>();
    // The comparison is recursive: nested dictionaries go through this operator too, and arrays
    // compare element by element in order through the variant's ==, so dictionaries inside arrays
    // are also compared regardless of order.
    const auto* theirs = other.as<Dictionary>();
    if (mine && theirs) {
        if (mine->size() != theirs->size()) return false;
        std::unordered_map<std::string_view, const PropertyValue*> index;
        index.reserve(theirs->size());
        for (const auto& [key, value] : *theirs) index.emplace(key, &value);
        return std::all_of(mine->begin(), mine->end(), [&](const auto& entry) {
            const auto match = index.find(entry.first);
            return match != index.end() && *match->second == entry.second;
        });
    }
    // Values of different kinds differ here because the variant's index differs.
    return storage_ == other.storage_;
}

std::optional<PropertyValue> PropertyValue::fromJson(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return PropertyValue(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return PropertyValue(value.get<bool>());
    case Json::value_t::number_integer:
        return PropertyValue(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return PropertyValue(static_cast<std::int64_t>(number));
        }
        // Above INT64_MAX the number can only be kept as a double, so 2^63 + 1 becomes
        // 9223372036854775808.0, and precision beyond 2^53 is lost.
        return PropertyValue(static_cast<double>(number));
    }
    case Json::value_t::number_float:
        return PropertyValue(value.get<double>());
    case Json::value_t::binary: {
        const auto& bytes = value.get_binary();
        return PropertyValue(Data(bytes.begin(), bytes.end()));
    }
    case Json::value_t::array: {
        Array array;
        array.reserve(value.size());
        for (const auto& element : value) {
            auto converted = fromJson(element);
            if (!converted) return std::nullopt;
            array.push_back(std::move(*converted));
        }
        return PropertyValue(std::move(array));
    }
    case Json::value_t::object: {
        Dictionary entries;
        entries.reserve(value.size());
        for (const auto& [key, element] : value.items()) {
            auto converted = fromJson(element);
            if (!converted) return std::nullopt;
            entries.emplace_back(key, std::move(*converted));
        }
        return dictionaryOf(std::move(entries));
    }
    // JSON null and discarded values have no property-list form; through the recursion, one of
    // them anywhere fails the whole conversion.
    default:
        return std::nullopt;
    }
}

// Keeps the first position of each key and the last value given for it: [("a",1),("b",2),("a",3)]
// becomes [("a",3),("b",2)].
PropertyValue PropertyValue::dictionaryOf(Dictionary entries) {
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(entries.size());
    Dictionary unique;
    unique.reserve(entries.size());
    for (auto& [key, value] : entries) {
        // try_emplace copies the key into the map before the key is moved into unique, so the move
        // that follows does not empty the map's key.
        const auto [position, added] = positions.try_emplace(key, unique.size());
        if (added) {
            unique.emplace_back(std::move(key), std::move(value));
        } else {
            unique[position->second].second = std::move(value);
        }
    }
    return PropertyValue(std::move(unique));
}

// ---- PropertyList --------------------------------------------------------------------------

std::optional<PropertyValue> PropertyList::fromBytes(const std::string& bytes) {
    const auto text = PropertyListEncoding::toUtf8(bytes);
    // libplist takes a 32-bit length, so text longer than that cannot be handed to it.
    if (!text || text->empty() || text->size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const bool binary = text->starts_with("bplist");
    // What the platform writes is read in linear time; the library takes the rest of XML.
    if (!binary) {
        // When the platform reader returns nothing, the same text is still offered to libplist
        // below.
        if (auto value = PropertyListXmlReader::read(*text)) return value;
    }
    plist_t root = nullptr;
    plist_from_memory(text->data(), static_cast<std::uint32_t>(text->size()), &root);
    // The library's tree is freed when this returns, after fromNode has copied it.
    PlistPtr owner(root);
    if (root != nullptr) return fromNode(root, 0);
    // The old-style text form, which the library does not read; a damaged binary list is none.
    if (binary) return std::nullopt;
    return PropertyListText::parse(*text);
}

std::optional<std::string> PropertyList::whyNotReadBack(const PropertyValue& value, int depth) {
    // Walks the tree depth-first and returns the first reason found, or nullopt. Only depth and
    // NUL characters in text or keys are checked.
    if (depth > kMaxDepth) return "it is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (const auto* text = value.as<std::string>(); text && hasNul(*text)) return "its text holds a NUL character";
    if (const auto* array = value.as<PropertyValue::Array>()) {
        for (const auto& element : *array) {
            if (auto reason = whyNotReadBack(element, depth + 1)) return reason;
        }
    }
    if (const auto* dictionary = value.as<PropertyValue::Dictionary>()) {
        for (const auto& [key, element] : *dictionary) {
            if (hasNul(key)) return "a key holds a NUL character";
            if (auto reason = whyNotReadBack(element, depth + 1)) return reason;
        }
    }
    return std::nullopt;
}

std::string PropertyList::toBinary(const PropertyValue& value) {
    PlistPtr root(toNode(value));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &bytes, &length);
    // A failed conversion yields an empty string rather than an error.
    std::string result = bytes ? std::string(bytes, length) : std::string();
    plist_to_bin_free(bytes);
    return result;
}

std::string PropertyList::toXml(const PropertyValue& value) { return PropertyListXmlWriter::write(value); }

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error code keeps a failed status check from throwing; a missing or unreadable path
    // simply gives nullopt.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // bad() separates a read that failed from the normal end of the file, which sets only eof and
    // fail.
    if (stream.bad()) return std::nullopt;
    return fromBytes(bytes);
}

bool PropertyList::writeFileAtomically(const std::filesystem::path& path, const PropertyValue& value) {
    const std::string bytes = toXml(value);
    // An empty serialization is refused so that it never replaces an existing file.
    if (bytes.empty()) return false;

    const std::filesystem::path directory = directoryOf(path);
    // The temporary sits in the target's own directory so that the rename stays within one file
    // system.
    std::string temporary = (directory / (temporaryPrefix(path) + "XXXXXX")).string();
    // mkstemp creates the file with mode 0600, so the secrets in it are never readable by others.
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) return false;

    // The bytes are flushed before the rename, so the target's name never points at data that is
    // not yet on disk.
    bool ok = ::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 && writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    // close runs even after an earlier failure, and a failing close also fails the write.
    ok = (::close(descriptor) == 0) && ok;
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The write has already succeeded by this point; the directory flush only makes the rename
    // durable, and its result does not change the return value.
    syncDirectory(directory);
    return true;
}

void PropertyList::removeLeftoverTemporaryFiles(const std::filesystem::path& path) {
    const std::string prefix = temporaryPrefix(path);
    std::error_code error;
    std::filesystem::directory_iterator entry(directoryOf(path), error);
    // Any error opening or advancing the directory just ends the scan; each removal's own error is
    // ignored.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code ignored;
        if (entry->is_regular_file(ignored) && isTemporaryFileOf(entry->path().filename().string(), prefix)) {
            std::filesystem::remove(entry->path(), ignored);
        }
    }
}

}  // namespace vantorell::platform
