#include "vantorell/Platform/PropertyList/PropertyListXmlReader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vantorell/Platform/PropertyList/PropertyListDate.hpp"
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"
#include "vantorell/Platform/PropertyList/PropertyListRefusal.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

using Reading = PropertyListReading;
using Refusal = PropertyListRefusal;

bool isXmlSpace(char character) { return character == ' ' || character == '\t' || character == '\r' || character == '\n'; }

bool isAsciiLetter(char character) { return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'); }

// XML names: ASCII letters, "_" and ":" first, digits, "-" and "." after; every character
// beyond ASCII is taken as a name character.
bool isNameStart(char character) {
    return isAsciiLetter(character) || character == '_' || character == ':' || static_cast<unsigned char>(character) >= 0x80;
}

bool isNameCharacter(char character) {
    return isNameStart(character) || (character >= '0' && character <= '9') || character == '-' || character == '.';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

int base64Digit(char character) {
    if (character >= 'A' && character <= 'Z') return character - 'A';
    if (character >= 'a' && character <= 'z') return character - 'a' + 26;
    if (character >= '0' && character <= '9') return character - '0' + 52;
    if (character == '+') return 62;
    if (character == '/') return 63;
    return -1;
}

// Base64 with white space anywhere and optional padding.
std::optional<PropertyValue::Data> base64Decode(std::string_view text) {
    PropertyValue::Data bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (const char character : text) {
        if (std::isspace(static_cast<unsigned char>(character))) continue;
        if (character == '=') {
            padded = true;
            continue;
        }
        const int digit = base64Digit(character);
        if (digit < 0 || padded) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(digit);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 1) return std::nullopt;
    if (count == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

int digitValue(char character, int base) {
    int digit = -1;
    if (character >= '0' && character <= '9') digit = character - '0';
    else if (character >= 'a' && character <= 'f') digit = character - 'a' + 10;
    else if (character >= 'A' && character <= 'F') digit = character - 'A' + 10;
    return digit < base ? digit : -1;
}

// An optional sign, then decimal digits or "0x" and hexadecimal digits.
Reading integerIn(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return Refusal{"its integer is not a whole number"};
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (const char character : text) {
        const int digit = digitValue(character, base);
        if (digit < 0) return Refusal{"its integer is not a whole number"};
        const auto unsignedDigit = static_cast<std::uint64_t>(digit);
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - unsignedDigit) / static_cast<std::uint64_t>(base)) {
            beyond = true;
        } else {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + unsignedDigit;
        }
    }
    const std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (beyond || magnitude > largest) return Refusal{Refusal::kBeyond64Bits};
    // Two's complement: the negated magnitude of INT64_MIN is its own bits.
    return PropertyValue(negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude));
}

Reading realIn(std::string_view text) {
    text = trimmed(text);
    if (text == "+infinity" || text == "infinity" || text == "inf") return PropertyValue(HUGE_VAL);
    if (text == "-infinity" || text == "-inf") return PropertyValue(-HUGE_VAL);
    const auto number = parseDouble(text);
    if (!number) return Refusal{"its real is not a number"};
    return PropertyValue(*number);
}

Reading dateIn(std::string_view text) {
    const auto sinceUnix = PropertyListDate::parseUnixSeconds(trimmed(text));
    if (!sinceUnix) return Refusal{"its date is not in the layout YYYY-MM-DDTHH:MM:SSZ"};
    const auto value = PropertyListDate::fromUnixSeconds(*sinceUnix);
    if (!value) return Refusal{PropertyListDate::kOutOfRange};
    return PropertyValue(*value);
}

Reading dataIn(std::string_view text) {
    auto bytes = base64Decode(text);
    if (!bytes) return Refusal{"its data is not base64"};
    return PropertyValue(std::move(*bytes));
}

Reading booleanIn(bool flag, std::string_view text) {
    if (!trimmed(text).empty()) return Refusal{"its Boolean holds text"};
    return PropertyValue(flag);
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    PropertyListXmlReader::Result document() {
        PropertyListXmlReader::Result result;
        auto root = rootValue();
        if (root && !(skipMisc() && atEnd())) root = fail(Failure::NotXml);  // content after the root element
        result.notXml = failure_ == Failure::NotXml;
        if (root && std::holds_alternative<PropertyValue>(*root)) {
            result.value = std::get<PropertyValue>(std::move(*root));
            result.leftOut = std::move(leftOut_);
        }
        return result;
    }

private:
    enum class Failure { None, NotXml, NotAPropertyList };

    struct Tag {
        std::string_view name;
        bool empty = false;  // <name/>
    };

    // ---- The property list -----------------------------------------------------------------

    // <plist> holding one value, or the value's element alone.
    std::optional<Reading> rootValue() {
        Tag root;
        if (!prolog() || !startTag(root)) return std::nullopt;
        if (root.name != "plist") return element(root, 0);
        if (root.empty) return fail(Failure::NotAPropertyList);
        Tag tag;
        if (!childStartTag(tag)) return std::nullopt;
        auto value = element(tag, 0);
        if (!value || !skipMisc()) return std::nullopt;
        if (!rest().starts_with("</")) return fail(Failure::NotAPropertyList);
        if (!endTag("plist")) return std::nullopt;
        return value;
    }

    std::optional<Reading> element(const Tag& tag, int depth) {
        if (depth > PropertyList::kMaxDepth) return fail(Failure::NotAPropertyList);
        const std::string_view name = tag.name;
        if (name == "dict") return dictionary(tag, depth);
        if (name == "array") return array(tag, depth);
        const bool known = name == "string" || name == "integer" || name == "real" || name == "date" ||
                           name == "data" || name == "true" || name == "false";
        if (!known) return fail(Failure::NotAPropertyList);
        std::string content;
        if (!tag.empty && !textContent(name, content)) return std::nullopt;
        if (name == "string") return PropertyValue(std::move(content));
        if (name == "integer") return integerIn(content);
        if (name == "real") return realIn(content);
        if (name == "date") return dateIn(content);
        if (name == "data") return dataIn(content);
        return booleanIn(name == "true", content);
    }

    std::optional<Reading> dictionary(const Tag& tag, int depth) {
        PropertyValue::Dictionary entries;
        if (tag.empty) return PropertyValue(std::move(entries));
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            if (rest().starts_with("</")) {
                if (!endTag("dict")) return std::nullopt;
                return PropertyValue::dictionaryOf(std::move(entries));
            }
            Tag keyTag;
            if (!childStartTag(keyTag)) return std::nullopt;
            if (keyTag.name != "key") return fail(Failure::NotAPropertyList);
            std::string key;
            if (!keyTag.empty && !textContent("key", key)) return std::nullopt;
            if (!skipMisc()) return std::nullopt;
            Tag valueTag;
            if (rest().starts_with("</") || !childStartTag(valueTag)) return fail(Failure::NotAPropertyList);
            keys_.push_back(key);
            auto entry = element(valueTag, depth + 1);
            keys_.pop_back();
            if (!entry) return std::nullopt;
            if (const auto* refusal = std::get_if<Refusal>(&*entry)) {
                leftOut_.push_back(Refusal::entry(keys_, key, *refusal));
                continue;
            }
            entries.emplace_back(std::move(key), std::get<PropertyValue>(std::move(*entry)));
        }
    }

    std::optional<Reading> array(const Tag& tag, int depth) {
        PropertyValue::Array elements;
        if (tag.empty) return PropertyValue(std::move(elements));
        std::optional<Refusal> refused;
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            if (rest().starts_with("</")) {
                if (!endTag("array")) return std::nullopt;
                if (refused) return Refusal::ofListHolding(*refused);
                return PropertyValue(std::move(elements));
            }
            Tag elementTag;
            if (!childStartTag(elementTag)) return std::nullopt;
            auto item = element(elementTag, depth + 1);
            if (!item) return std::nullopt;
            if (const auto* refusal = std::get_if<Refusal>(&*item)) {
                if (!refused) refused = *refusal;
            } else if (!refused) {
                elements.push_back(std::get<PropertyValue>(std::move(*item)));
            }
        }
    }

    // The start tag of an element inside a dictionary, list or <plist>: anything else there
    // (text, a missing element) is no property list.
    bool childStartTag(Tag& tag) {
        if (!skipMisc()) return false;
        if (atEnd()) return failed(Failure::NotXml);
        if (text_[position_] != '<' || rest().starts_with("</") || rest().starts_with("<!")) {
            return failed(Failure::NotAPropertyList);
        }
        return startTag(tag);
    }

    // ---- XML -------------------------------------------------------------------------------

    // The XML declaration, comments, processing instructions and one DOCTYPE before the root.
    bool prolog() {
        if (!skipMisc()) return false;
        if (rest().starts_with("<!DOCTYPE")) {
            if (!doctype() || !skipMisc()) return false;
        }
        return true;
    }

    // A DOCTYPE naming an external definition; quoted literals may hold ">". An internal
    // subset is not read.
    bool doctype() {
        position_ += 9;
        while (!atEnd()) {
            const char character = text_[position_];
            if (character == '"' || character == '\'') {
                const auto end = text_.find(character, position_ + 1);
                if (end == std::string_view::npos) break;
                position_ = end + 1;
            } else if (character == '[') {
                break;
            } else {
                ++position_;
                if (character == '>') return true;
            }
        }
        return failed(Failure::NotXml);
    }

    // "<name attribute="value" ...>" or ".../>": attribute values are quoted with " or ' and
    // may hold ">" but not "<"; each name appears once.
    bool startTag(Tag& tag) {
        if (atEnd() || text_[position_] != '<') return failed(Failure::NotXml);
        ++position_;
        const auto name = readName();
        if (!name) return failed(Failure::NotXml);
        tag = Tag{*name};
        std::vector<std::string_view> attributes;
        for (;;) {
            const bool spaced = skipSpace();
            if (rest().starts_with(">")) {
                ++position_;
                return true;
            }
            if (rest().starts_with("/>")) {
                position_ += 2;
                tag.empty = true;
                return true;
            }
            if (!spaced) return failed(Failure::NotXml);
            const auto attribute = readName();
            if (!attribute || std::find(attributes.begin(), attributes.end(), *attribute) != attributes.end()) {
                return failed(Failure::NotXml);
            }
            attributes.push_back(*attribute);
            skipSpace();
            if (atEnd() || text_[position_] != '=') return failed(Failure::NotXml);
            ++position_;
            skipSpace();
            if (atEnd() || (text_[position_] != '"' && text_[position_] != '\'')) return failed(Failure::NotXml);
            const auto end = text_.find(text_[position_], position_ + 1);
            if (end == std::string_view::npos) return failed(Failure::NotXml);
            if (text_.substr(position_, end - position_).find('<') != std::string_view::npos) return failed(Failure::NotXml);
            position_ = end + 1;
        }
    }

    // "</name>" with optional blanks before ">"; it must close the element that is open.
    bool endTag(std::string_view expected) {
        position_ += 2;
        const auto name = readName();
        skipSpace();
        if (!name || *name != expected || atEnd() || text_[position_] != '>') return failed(Failure::NotXml);
        ++position_;
        return true;
    }

    // The text of an element up to its end tag, with references and CDATA resolved and
    // comments and processing instructions skipped. An element inside it is no property list.
    bool textContent(std::string_view name, std::string& text) {
        while (!atEnd()) {
            const char character = text_[position_];
            if (character == '&') {
                if (!reference(text)) return failed(Failure::NotXml);
            } else if (character != '<') {
                if (character == ']' && rest().starts_with("]]>")) return failed(Failure::NotXml);
                text += character;
                ++position_;
            } else if (rest().starts_with("<![CDATA[")) {
                const auto end = text_.find("]]>", position_);
                if (end == std::string_view::npos) return failed(Failure::NotXml);
                text += text_.substr(position_ + 9, end - position_ - 9);
                position_ = end + 3;
            } else if (rest().starts_with("<!--") || rest().starts_with("<?")) {
                if (!skipMisc()) return false;
            } else if (rest().starts_with("</")) {
                return endTag(name);
            } else {
                return failed(position_ + 1 < text_.size() && isNameStart(text_[position_ + 1]) ? Failure::NotAPropertyList
                                                                                                 : Failure::NotXml);
            }
        }
        return failed(Failure::NotXml);
    }

    bool reference(std::string& text) {
        const auto end = text_.find(';', position_);
        if (end == std::string_view::npos || end - position_ > 12) return false;
        const std::string_view name = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        if (name == "amp") text += '&';
        else if (name == "lt") text += '<';
        else if (name == "gt") text += '>';
        else if (name == "quot") text += '"';
        else if (name == "apos") text += '\'';
        else if (name.starts_with("#")) return characterReference(name.substr(1), text);
        else return false;
        return true;
    }

    static bool characterReference(std::string_view digits, std::string& text) {
        const int base = digits.starts_with("x") ? 16 : 10;
        if (base == 16) digits.remove_prefix(1);
        if (digits.empty()) return false;
        std::uint32_t codePoint = 0;
        for (const char character : digits) {
            const int digit = digitValue(character, base);
            if (digit < 0) return false;
            codePoint = codePoint * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
            if (codePoint > 0x10FFFF) return false;
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        PropertyListEncoding::appendUtf8(text, codePoint);
        return true;
    }

    std::optional<std::string_view> readName() {
        const std::size_t start = position_;
        if (atEnd() || !isNameStart(text_[position_])) return std::nullopt;
        while (!atEnd() && isNameCharacter(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }

    // White space, comments and processing instructions; false for one that never ends.
    bool skipMisc() {
        for (;;) {
            skipSpace();
            std::string_view opener = "<!--", terminator = "-->";
            if (!rest().starts_with(opener)) {
                opener = "<?";
                terminator = "?>";
                if (!rest().starts_with(opener)) return true;
            }
            const auto end = text_.find(terminator, position_ + opener.size());
            if (end == std::string_view::npos) return failed(Failure::NotXml);
            position_ = end + terminator.size();
        }
    }

    // True when there was white space to skip.
    bool skipSpace() {
        const std::size_t start = position_;
        while (!atEnd() && isXmlSpace(text_[position_])) ++position_;
        return position_ != start;
    }

    bool failed(Failure failure) {
        if (failure_ == Failure::None) failure_ = failure;
        return false;
    }

    std::nullopt_t fail(Failure failure) {
        failed(failure);
        return std::nullopt;
    }

    std::string_view rest() const { return text_.substr(position_); }
    bool atEnd() const { return position_ >= text_.size(); }

    std::string_view text_;
    std::size_t position_ = 0;
    Failure failure_ = Failure::None;
    std::vector<std::string> keys_;  // of the dictionaries around the value being read
    std::vector<PropertyList::LeftOutEntry> leftOut_;
};

}  // namespace

PropertyListXmlReader::Result PropertyListXmlReader::read(std::string_view text) { return Reader(text).document(); }

}  // namespace vantorell::platform
