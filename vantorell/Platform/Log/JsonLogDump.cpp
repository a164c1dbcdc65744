#include "vantorell/Platform/Log/JsonLogDump.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// A number, a boolean or null as Json::dump writes it; whole numbers and literals without the
// writer's own set-up, which costs more than they do (a reply may hold hundreds of thousands).
void appendScalar(std::string& out, const Json& value) {
    char digits[24];
    if (value.is_number_unsigned()) {
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr);
    } else if (value.is_number_integer()) {
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else if (value.is_null()) {
        out += "null";
    } else {
        out += value.dump();
    }
}

// True when the dump writes each byte of `text` as it stands (no quote, backslash or control
// character): most texts of most replies, read eight bytes at a time.
bool standsAsItIs(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t word = eightBytesAt(text, at);
        if ((bytesEqualTo(word, '"') | bytesEqualTo(word, '\\')) != 0 || holdsByteBelow(word, 0x20)) return false;
    }
    for (; at < text.size(); ++at) {
        if (dumpedLength(static_cast<unsigned char>(text[at])) != 1) return false;
    }
    return true;
}

}  // namespace

JsonLogDump::JsonLogDump(const Json& value, std::size_t budget, std::size_t shown) : budget_(budget), shown_(shown) {
    // Room for most replies at once, rather than growing it a few bytes at a time.
    constexpr std::size_t kFirstRoom = 4096;
    text_.reserve(std::min(budget, kFirstRoom));
    write(value, false);
}

void JsonLogDump::write(const Json& value, bool maskedByName) {
    if (value.is_string()) return writeText(value.get_ref<const Json::string_t&>(), maskedByName, true);
    const std::size_t start = text_.size();
    if (value.is_object()) {
        writeObject(value);
    } else if (value.is_array()) {
        writeArray(value);
    } else {
        appendScalar(text_, value);
    }
    // A null says only that nothing is there.
    if (maskedByName && !value.is_null() && start < shown_) {
        named_.emplace_back(start, text_.size());
        wholeValues_.emplace_back(start, text_.size());
    }
}

void JsonLogDump::writeObject(const Json& object) {
    const bool secretPair = Log::holdsSecretPair(object);
    text_ += '{';
    bool first = true;
    for (const auto& [name, member] : object.get_ref<const Json::object_t&>()) {
        if (full()) {
            complete_ = false;
            break;
        }
        if (!first) text_ += ',';
        first = false;
        writeText(name, false, false);  // names are masked by value only
        text_ += ':';
        write(member, Log::isMaskedByName(name, secretPair));
    }
    text_ += '}';
}

void JsonLogDump::writeArray(const Json& array) {
    text_ += '[';
    bool first = true;
    for (const Json& element : array) {
        if (full()) {
            complete_ = false;
            break;
        }
        if (!first) text_ += ',';
        first = false;
        write(element, false);
    }
    text_ += ']';
}

void JsonLogDump::writeText(std::string_view text, bool maskedByName, bool freeText) {
    text_ += '"';
    const std::size_t start = text_.size();
    const std::size_t shownBytes = appendEscaped(text);
    const std::size_t end = text_.size();
    text_ += '"';
    if (start >= shown_ || end == start) return;
    if (maskedByName) {
        named_.emplace_back(start, end);
    } else if (freeText) {
        addFreeTextPlaces(text.substr(0, shownBytes), start);
    }
}

std::size_t JsonLogDump::appendEscaped(std::string_view text) {
    // Most texts show whole and hold nothing to escape: copied as they stand.
    if (text_.size() + text.size() <= std::min(budget_, shown_) && standsAsItIs(text)) {
        text_.append(text);
        return text.size();
    }
    std::size_t length = 0;
    for (const char c : text) length += dumpedLength(static_cast<unsigned char>(c));
    if (text_.size() + length <= std::min(budget_, shown_)) {
        // All of it shows, escapes and all: written in one go.
        const std::size_t at = text_.size();
        text_.resize(at + length);
        char* out = text_.data() + at;
        for (const char c : text) out = writeDumpedByte(out, static_cast<unsigned char>(c));
        return text.size();
    }
    std::size_t written = 0;
    std::size_t shownBytes = 0;  // those written before the end of what shows
    while (written < text.size()) {
        if (full()) {
            complete_ = false;
            break;
        }
        // A run of bytes that stand as they are, up to the budget, in one go.
        const std::size_t limit = written + std::min(text.size() - written, budget_ - text_.size());
        std::size_t run = written;
        while (run < limit && dumpedLength(static_cast<unsigned char>(text[run])) == 1) ++run;
        if (run == limit) {
            while (run < text.size() && isUtf8Continuation(static_cast<unsigned char>(text[run]))) ++run;  // a character whole
        }
        if (text_.size() < shown_) shownBytes = written + std::min(run - written, shown_ - text_.size());
        text_.append(text.substr(written, run - written));
        written = run;
        if (written < text.size() && !full() && dumpedLength(static_cast<unsigned char>(text[written])) > 1) {
            if (text_.size() < shown_) shownBytes = written + 1;
            char escaped[6];
            text_.append(escaped, writeDumpedByte(escaped, static_cast<unsigned char>(text[written++])));
        }
    }
    return shownBytes;
}

// The places of the text's "name=value" secrets, moved to where the dump writes their bytes.
void JsonLogDump::addFreeTextPlaces(std::string_view text, std::size_t start) {
    std::size_t byte = 0;
    std::size_t at = start;
    const auto walkTo = [&](std::size_t end) {
        for (; byte < end; ++byte) at += dumpedLength(static_cast<unsigned char>(text[byte]));
    };
    for (const auto& [first, second] : Log::secretValuePlaces(text)) {
        walkTo(first);
        const std::size_t begin = at;
        walkTo(second);
        if (at > begin) named_.emplace_back(begin, at);
    }
}

bool JsonLogDump::appendMasked(std::string& line, const std::vector<Place>& knownPlaces) const {
    std::vector<Place> places = named_;
    places.insert(places.end(), knownPlaces.begin(), knownPlaces.end());
    places = SecretValueMask::joined(std::move(places));
    std::vector<Place> wholeValues = wholeValues_;
    std::sort(wholeValues.begin(), wholeValues.end());

    const std::size_t end = shownEnd(places);
    line.reserve(line.size() + end);
    const std::string_view dump = text_;
    std::size_t copied = 0;
    for (const auto& place : places) {
        if (place.first >= end) break;
        line.append(dump.substr(copied, place.first - copied));
        // What else joined it, a place that is exactly a masked value other than a text is one.
        const bool quoted = std::binary_search(wholeValues.begin(), wholeValues.end(), place);
        if (quoted) line += '"';
        line += Log::mask(dump.substr(place.first, place.second - place.first));
        if (quoted) line += '"';
        copied = place.second;
    }
    if (copied < end) line.append(dump.substr(copied, end - copied));
    return complete_ && end == text_.size();
}

bool JsonLogDump::writesAsItCame(std::string_view scalar) {
    const std::string written = writtenScalar(scalar);
    return !written.empty() && written == scalar;
}

std::string JsonLogDump::writtenScalar(std::string_view scalar) {
    const JsonParseResult parsed = parseJson(scalar);
    std::string written;
    if (parsed.outcome != JsonParseOutcome::NotObject || parsed.value.is_structured() || parsed.value.is_string()) return written;
    appendScalar(written, parsed.value);
    return written;
}

std::size_t JsonLogDump::shownEnd(const std::vector<Place>& places) const {
    if (complete_ && text_.size() <= shown_) return text_.size();
    const std::size_t end = Log::cutPlace(text_, shown_);
    for (const auto& [first, second] : places) {
        if (first >= end) break;
        if (end < second) return second;  // masked whole
    }
    return end;
}

}  // namespace vantorell::platform
