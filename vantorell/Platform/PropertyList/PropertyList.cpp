#include "vantorell/Platform/PropertyList/PropertyList.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "vantorell/Platform/ForkClosedDescriptors.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyListDate.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"
#include "vantorell/Platform/PropertyList/PropertyListRefusal.hpp"
#include "vantorell/Platform/PropertyList/PropertyListText.hpp"
#include "vantorell/Platform/PropertyList/PropertyListXmlReader.hpp"
#include "vantorell/Platform/PropertyList/PropertyListXmlWriter.hpp"
#include "vantorell/Platform/PinnedFile.hpp"
#include "vantorell/Platform/SystemFailure.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

constexpr int kMaxDepth = PropertyList::kMaxDepth;

// The file format holds dates as 32-bit seconds from the reference date (about 1933 to 2069).
constexpr std::int64_t kEarliestDateSeconds = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kLatestDateSeconds = std::numeric_limits<std::int32_t>::max();


struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t newDate(PropertyValue::Date date) {
    using namespace std::chrono;
    const auto sinceUnix = duration_cast<microseconds>(date.time_since_epoch()).count();
    const std::int64_t micros = sinceUnix - PropertyListDate::kReferenceDateUnixSeconds * 1'000'000;
    std::int64_t seconds = micros / 1'000'000;
    std::int64_t fraction = micros % 1'000'000;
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
    return plist_new_date(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(fraction));
}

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

// libplist's accessors narrow what it read: an integer to its low 64 bits, a date to 32-bit
// seconds. The binary form of the node alone still shows what it read (a 16-byte integer, the
// date's 64-bit floating-point seconds), so that is where both are checked.
std::string binaryOf(plist_t node) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    std::string result = bytes ? std::string(bytes, length) : std::string();
    plist_to_bin_free(bytes);
    return result;
}

// In a binary list of one object, the object follows the 8-byte header.
constexpr std::size_t kFirstObject = 8;
constexpr unsigned char kSixteenByteInteger = 0x14;
constexpr unsigned char kDate = 0x33;

PropertyListReading integerOf(plist_t node) {
    const std::string binary = binaryOf(node);
    if (binary.size() <= kFirstObject || static_cast<unsigned char>(binary[kFirstObject]) == kSixteenByteInteger) {
        return PropertyListRefusal{PropertyListRefusal::kBeyond64Bits};
    }
    std::uint64_t number = 0;
    plist_get_uint_val(node, &number);
    // The library keeps every integer as its unsigned bits; the signed number is the same bits.
    return PropertyValue(static_cast<std::int64_t>(number));
}

PropertyListReading dateOf(plist_t node) {
    const std::string binary = binaryOf(node);
    if (binary.size() < kFirstObject + 9 || static_cast<unsigned char>(binary[kFirstObject]) != kDate) {
        return PropertyListRefusal{PropertyListDate::kOutOfRange};
    }
    std::uint64_t bits = 0;
    for (std::size_t index = kFirstObject + 1; index < kFirstObject + 9; ++index) {
        bits = bits << 8 | static_cast<unsigned char>(binary[index]);
    }
    const auto date = PropertyListDate::fromReferenceSeconds(std::bit_cast<double>(bits));
    if (!date) return PropertyListRefusal{PropertyListDate::kOutOfRange};
    return PropertyValue(*date);
}

// The value tree of what libplist read; a refused value leaves out its dictionary entry.
class NodeReader {
public:
    explicit NodeReader(std::vector<PropertyList::LeftOutEntry>& leftOut) : leftOut_(leftOut) {}

    /// nullopt when the tree holds what has no place in a value tree.
    std::optional<PropertyListReading> value(plist_t node, int depth) {
        if (node == nullptr || depth > kMaxDepth) return std::nullopt;
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return PropertyValue(flag != 0);
        }
        case PLIST_UINT:
            return integerOf(node);
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return PropertyValue(number);
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return PropertyValue(text ? std::string(text, length) : std::string());
        }
        case PLIST_DATE:
            return dateOf(node);
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            PropertyValue::Data data;
            if (bytes && length > 0) data.assign(bytes, bytes + length);
            return PropertyValue(std::move(data));
        }
        case PLIST_ARRAY:
            return array(node, depth);
        case PLIST_DICT:
            return dictionary(node, depth);
        default:
            // Keys, UIDs and unknown kinds have no place in the value tree.
            return std::nullopt;
        }
    }

private:
    std::optional<PropertyListReading> array(plist_t node, int depth) {
        PropertyValue::Array array;
        const std::uint32_t size = plist_array_get_size(node);
        array.reserve(size);
        for (std::uint32_t index = 0; index < size; ++index) {
            auto element = value(plist_array_get_item(node, index), depth + 1);
            if (!element) return std::nullopt;
            if (const auto* refusal = std::get_if<PropertyListRefusal>(&*element)) {
                return PropertyListRefusal::ofListHolding(*refusal);
            }
            array.push_back(std::get<PropertyValue>(std::move(*element)));
        }
        return PropertyValue(std::move(array));
    }

    std::optional<PropertyListReading> dictionary(plist_t node, int depth) {
        PropertyValue::Dictionary entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        if (iterator == nullptr) return std::nullopt;
        bool ok = true;
        while (true) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (key == nullptr || item == nullptr) {
                std::free(key);
                break;
            }
            std::string name(key);
            std::free(key);
            keys_.push_back(name);
            auto element = value(item, depth + 1);
            keys_.pop_back();
            if (!element) {
                ok = false;
                break;
            }
            if (const auto* refusal = std::get_if<PropertyListRefusal>(&*element)) {
                leftOut_.push_back(PropertyListRefusal::entry(keys_, name, *refusal));
                continue;
            }
            entries.emplace_back(std::move(name), std::get<PropertyValue>(std::move(*element)));
        }
        std::free(iterator);
        if (!ok) return std::nullopt;
        return PropertyValue::dictionaryOf(std::move(entries));
    }

    std::vector<PropertyList::LeftOutEntry>& leftOut_;
    std::vector<std::string> keys_;  // of the dictionaries around the node being read
};

// The first character XML 1.0 cannot carry in a UTF-8 text, as "U+XXXX", or nullopt: control
// characters other than tab, line feed and carriage return, surrogates, U+FFFE and U+FFFF.
std::optional<std::string> characterXmlCannotCarry(std::string_view text) {
    const auto codePointText = [](unsigned codePoint) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string name = "U+";
        for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(codePoint >> shift) & 0xF];
        return name;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return codePointText(byte);
        if (byte == 0xED && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0xA0) {
            return "a surrogate";
        }
        if (byte == 0xEF && text.substr(index + 1, 2) == "\xBF\xBE") return codePointText(0xFFFE);
        if (byte == 0xEF && text.substr(index + 1, 2) == "\xBF\xBF") return codePointText(0xFFFF);
    }
    return std::nullopt;
}

// After the blanks that may open it, XML begins with "<"; the old-style text form never does.
bool looksLikeXml(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

std::optional<PropertyValue> fromBinary(const std::string& bytes, std::vector<PropertyList::LeftOutEntry>& leftOut,
                                        std::string& whyUnreadable) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        whyUnreadable = "it is a binary property list larger than 4 GiB";
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr) {
        whyUnreadable = "it is a damaged binary property list";
        return std::nullopt;
    }
    std::vector<PropertyList::LeftOutEntry> leftOutOfTree;
    auto value = NodeReader(leftOutOfTree).value(root, 0);
    if (!value) {
        whyUnreadable = "its binary property list holds what no value holds (a UID, or values nested deeper than " +
                        std::to_string(kMaxDepth) + " levels)";
        return std::nullopt;
    }
    if (const auto* refusal = std::get_if<PropertyListRefusal>(&*value)) {
        whyUnreadable = "its root value was refused: " + refusal->reason;
        return std::nullopt;
    }
    leftOut.insert(leftOut.end(), leftOutOfTree.begin(), leftOutOfTree.end());
    return std::get<PropertyValue>(std::move(*value));
}

void logLeftOut(const std::vector<PropertyList::LeftOutEntry>& leftOut, const std::string& where) {
    const auto lines = PropertyList::leftOutLines(leftOut, where, [&](const PropertyList::LeftOutEntry& entry) {
        return "The entry \"" + entry.key + "\" of " + where + " was left out: " + entry.reason;
    });
    for (const auto& line : lines) Log::warning(line);
}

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

// The system's error when the directory's entries could not be flushed to disk, or 0.
int syncDirectory(const std::filesystem::path& directory) {
    const int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    const int error = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return error;
}

// A write's temporary file is ".<name>.tmp-" and six characters that mkstemp picks: a name that
// no person gives a file of their own (".Settings.plist.backup"), since the clean-up removes it.
constexpr std::string_view kTemporaryMark = ".tmp-";
std::string temporaryPrefix(const std::filesystem::path& path) {
    return "." + path.filename().string() + std::string(kTemporaryMark);
}
constexpr std::size_t kTemporarySuffixLength = 6;

// The name of the file that a temporary file's write is for, or nullopt when the name is not a
// temporary file's.
std::optional<std::string_view> targetOfTemporaryFile(std::string_view name) {
    const std::size_t ending = kTemporaryMark.size() + kTemporarySuffixLength;
    if (name.size() <= 1 + ending || !name.starts_with('.')) return std::nullopt;
    const std::string_view suffix = name.substr(name.size() - kTemporarySuffixLength);
    const bool randomSuffix = std::all_of(suffix.begin(), suffix.end(), [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) != 0;
    });
    if (!randomSuffix || name.substr(name.size() - ending, kTemporaryMark.size()) != kTemporaryMark) return std::nullopt;
    return name.substr(1, name.size() - 1 - ending);
}

// Attempts at a temporary file that a clean-up removed before this write could lock it.
constexpr int kTemporaryFileAttempts = 8;

// A temporary file held under an flock from its creation until its rename: the clean-up removes
// only copies whose flock it can take, so never the copy of a live writer, one stopped by a
// signal or a debugger included. Until this flock is taken the new copy looks like a dead
// writer's: when a clean-up took it first (or already removed it), another copy is made. A file
// system without flock gives copies without one; it has no clean-up either, which runs under
// a lock. The descriptor is one that a forked child closes (a child that outlived this writer
// would otherwise keep the flock, and the copy from the clean-up). The descriptor, or -1 with
// `whyNot` set; it is closed with ForkClosedDescriptors::close.
int createLockedTemporaryFile(const std::filesystem::path& path, std::string& temporary, std::string& whyNot) {
    const std::filesystem::path directory = PropertyList::directoryOf(path);
    const std::string pattern = (directory / (temporaryPrefix(path) + "XXXXXX")).string();
    for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
        temporary = pattern;
        // mkstemp creates the file with mode 0600, so the secrets in it are never readable by others.
        const int descriptor = ForkClosedDescriptors::makeTemporary(temporary);
        if (descriptor < 0) {
            whyNot = "could not create a temporary file in " + directory.string() + ": " + SystemFailure::reason(errno);
            return -1;
        }
        const bool takenByCleanUp = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat info {};
        const bool removed = ::fstat(descriptor, &info) == 0 && info.st_nlink == 0;
        if (!takenByCleanUp && !removed) return descriptor;
        // A copy that could not be locked goes with its writer, should no clean-up remove it.
        struct stat named {};
        if (!removed && ::lstat(temporary.c_str(), &named) == 0 && named.st_ino == info.st_ino &&
            named.st_dev == info.st_dev) {
            ::unlink(temporary.c_str());
        }
        ForkClosedDescriptors::close(descriptor);
    }
    whyNot = "could not keep a temporary file in " + directory.string() + ": each one was removed as it was made";
    return -1;
}

// A copy whose flock can be taken is no live writer's: its writer died before the rename.
void removeIfNoWriterHolds(const std::filesystem::path& copy) {
    // One that a forked child closes as well: a child must not keep a copy that could not be
    // removed looking like a live writer's.
    const int descriptor = ForkClosedDescriptors::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) ::unlink(copy.c_str());
    ForkClosedDescriptors::close(descriptor);
}

}  // namespace

// ---- PropertyValue -------------------------------------------------------------------------

const PropertyValue* PropertyValue::find(const std::string& key) const {
    const auto* dictionary = as<Dictionary>();
    if (dictionary == nullptr) return nullptr;
    for (const auto& entry : *dictionary) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

void PropertyValue::set(const std::string& key, PropertyValue value) {
    if (!is<Dictionary>()) storage_ = Dictionary{};
    auto& dictionary = std::get<Dictionary>(storage_);
    for (auto& entry : dictionary) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    dictionary.emplace_back(key, std::move(value));
}

void PropertyValue::remove(const std::string& key) {
    auto* dictionary = std::get_if<Dictionary>(&storage_);
    if (dictionary == nullptr) return;
    std::erase_if(*dictionary, [&](const auto& entry) { return entry.first == key; });
}

bool PropertyValue::operator==(const PropertyValue& other) const {
    // Two dictionaries are equal when they hold the same entries, in whatever order.
    const auto* mine = as<Dictionary>();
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
    default:
        return std::nullopt;
    }
}

PropertyValue PropertyValue::dictionaryOf(Dictionary entries) {
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(entries.size());
    Dictionary unique;
    unique.reserve(entries.size());
    for (auto& [key, value] : entries) {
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

std::vector<std::string> PropertyList::leftOutLines(const std::vector<LeftOutEntry>& leftOut, std::string_view where,
                                                    const std::function<std::string(const LeftOutEntry&)>& line) {
    std::vector<std::string> lines;
    const std::size_t named = std::min(leftOut.size(), kMaxLeftOutLines);
    lines.reserve(named + 1);
    for (std::size_t index = 0; index < named; ++index) lines.push_back(line(leftOut[index]));
    if (leftOut.size() > named) {
        const auto more = std::to_string(leftOut.size() - named);
        lines.push_back("and " + more + " more entries left out of " + std::string(where));
    }
    return lines;
}

std::optional<PropertyValue> PropertyList::fromBytes(const std::string& bytes, std::vector<LeftOutEntry>& leftOut) {
    std::string whyUnreadable;
    return fromBytes(bytes, leftOut, whyUnreadable);
}

std::optional<PropertyValue> PropertyList::fromBytes(const std::string& bytes, std::vector<LeftOutEntry>& leftOut,
                                                     std::string& whyUnreadable) {
    whyUnreadable.clear();
    const auto text = PropertyListEncoding::toUtf8(bytes);
    if (!text) {
        whyUnreadable = "it is UTF-16 that does not decode (an odd number of bytes, or an unpaired surrogate)";
        return std::nullopt;
    }
    if (text->empty()) {
        whyUnreadable = "it is empty";
        return std::nullopt;
    }
    if (text->starts_with("bplist")) return fromBinary(*text, leftOut, whyUnreadable);
    // XML is read here alone, in linear time and by XML's rules: what this reader refuses is
    // never handed to a more lenient one, which would read values as other values.
    if (looksLikeXml(*text)) {
        auto read = PropertyListXmlReader::read(*text);
        if (!read.value) {
            whyUnreadable = std::move(read.whyUnreadable);
            return std::nullopt;
        }
        leftOut.insert(leftOut.end(), read.leftOut.begin(), read.leftOut.end());
        return std::move(read.value);
    }
    auto value = PropertyListText::parse(*text);
    if (!value) {
        whyUnreadable = isValidUtf8(*text)
                            ? "it is neither XML, nor a binary property list, nor old-style property-list text"
                            : "it is neither a binary property list nor text in UTF-8 or UTF-16";
    }
    return value;
}

std::optional<PropertyValue> PropertyList::fromBytes(const std::string& bytes) {
    std::vector<LeftOutEntry> leftOut;
    auto value = fromBytes(bytes, leftOut);
    logLeftOut(leftOut, "a property list");
    return value;
}

std::optional<std::string> PropertyList::whyNotReadBack(const PropertyValue& value, int depth) {
    if (depth > kMaxDepth) return "it is nested deeper than " + std::to_string(kMaxDepth) + " levels";
    if (const auto* text = value.as<std::string>()) {
        if (auto reason = whyTextNotReadBack(*text)) return "its text " + *reason;
    }
    if (const auto* date = value.as<PropertyValue::Date>(); date && !PropertyListDate::textReadsBack(*date)) {
        return "its date is written as a second before the earliest a date can hold";
    }
    if (const auto* array = value.as<PropertyValue::Array>()) {
        for (const auto& element : *array) {
            if (auto reason = whyNotReadBack(element, depth + 1)) return reason;
        }
    }
    if (const auto* dictionary = value.as<PropertyValue::Dictionary>()) {
        for (const auto& [key, element] : *dictionary) {
            if (auto reason = whyTextNotReadBack(key)) return "a key " + *reason;
            if (auto reason = whyNotReadBack(element, depth + 1)) return reason;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PropertyList::whyTextNotReadBack(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "holds a NUL character";
    if (auto character = characterXmlCannotCarry(text)) return "holds " + *character + ", which XML cannot carry";
    // XML readers refuse the whole file for bytes that are not UTF-8 (Latin-1 input, say).
    if (!isValidUtf8(text)) return "holds bytes that are not UTF-8";
    return std::nullopt;
}

std::string PropertyList::toBinary(const PropertyValue& value) {
    PlistPtr root(toNode(value));
    return binaryOf(static_cast<plist_t>(root.get()));
}

std::string PropertyList::toXml(const PropertyValue& value) { return PropertyListXmlWriter::write(value); }

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path, std::vector<LeftOutEntry>& leftOut) {
    std::string whyUnreadable;
    return readFile(path, leftOut, whyUnreadable);
}

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path, std::vector<LeftOutEntry>& leftOut,
                                                    std::string& whyUnreadable) {
    // Never blocks, whatever is in the file's place (a FIFO, a device): it is looked at through
    // the descriptor, so that nothing swapped in after a look is read.
    const PinnedFile file(path);
    int error = 0;
    const auto bytes = file.bytes(error);
    if (bytes) return fromBytes(*bytes, leftOut, whyUnreadable);
    if (!file.exists()) {
        whyUnreadable = "it does not exist";
    } else if (error == 0) {
        whyUnreadable = "it is not a regular file";
    } else {
        const char* step = file.failedCall() == PinnedFile::Call::Open   ? "opened"
                           : file.failedCall() == PinnedFile::Call::Look ? "looked up"
                                                                         : "read";
        whyUnreadable = std::string("it could not be ") + step + ": " + SystemFailure::reason(error);
    }
    return std::nullopt;
}

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path, std::string& whyUnreadable) {
    std::vector<LeftOutEntry> leftOut;
    auto value = readFile(path, leftOut, whyUnreadable);
    logLeftOut(leftOut, path.string());
    return value;
}

std::optional<PropertyValue> PropertyList::readFile(const std::filesystem::path& path) {
    std::string whyUnreadable;
    return readFile(path, whyUnreadable);
}

bool PropertyList::writeFileAtomically(const std::filesystem::path& path, const PropertyValue& value) {
    std::string whyNot;
    return writeFileAtomically(path, value, whyNot);
}

bool PropertyList::writeFileAtomically(const std::filesystem::path& path, const PropertyValue& value, std::string& whyNot,
                                       const std::function<void()>& beforeRename) {
    whyNot.clear();
    const std::string bytes = toXml(value);
    std::string temporary;
    const int descriptor = createLockedTemporaryFile(path, temporary, whyNot);
    if (descriptor < 0) return false;
    // Each step that fails says so with the system's reason, and the temporary file goes.
    const auto failedTo = [&](const char* step, const std::string& after = "") {
        const int error = errno;
        whyNot = std::string("could not ") + step + " the temporary file " + temporary + after + ": " +
                 SystemFailure::reason(error);
        return false;
    };
    bool ok = (::fchmod(descriptor, S_IRUSR | S_IWUSR) == 0 || failedTo("set the mode 0600 of")) &&
              (writeAll(descriptor, bytes) || failedTo("write")) && (::fsync(descriptor) == 0 || failedTo("flush", " to disk"));
    if (ok && beforeRename) beforeRename();
    ok = ok && (::rename(temporary.c_str(), path.c_str()) == 0 || failedTo("rename", " to " + path.string()));
    if (!ok) ::unlink(temporary.c_str());
    // Closed only now, its flock with it: the bytes are already on disk.
    ForkClosedDescriptors::close(descriptor);
    if (!ok) return false;
    const auto directory = directoryOf(path);
    if (const int error = syncDirectory(directory); error != 0) {
        whyNot = "its directory " + directory.string() + " could not be flushed to disk (" + SystemFailure::reason(error) +
                 "): a crash of the system before it is may lose this write";
    }
    return true;
}

std::filesystem::path PropertyList::directoryOf(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

void PropertyList::removeLeftoverTemporaryFiles(const std::filesystem::path& path) {
    const std::string target = path.filename().string();
    removeLeftoverTemporaryFiles(directoryOf(path), [&target](std::string_view name) { return name == target; });
}

void PropertyList::removeLeftoverTemporaryFiles(const std::filesystem::path& directory,
                                                const std::function<bool(std::string_view)>& isTarget) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return;
    // Names first: the system is asked nothing of a file that is no temporary copy.
    std::vector<std::string> copies;
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        const auto target = targetOfTemporaryCopy(entry->d_name);
        if (target && isTarget(*target)) copies.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    for (const auto& copy : copies) removeTemporaryCopyIfNoWriterHolds(directory / copy);
}

std::optional<std::string_view> PropertyList::targetOfTemporaryCopy(std::string_view name) {
    return targetOfTemporaryFile(name);
}

void PropertyList::removeTemporaryCopyIfNoWriterHolds(const std::filesystem::path& copy) { removeIfNoWriterHolds(copy); }

}  // namespace vantorell::platform
