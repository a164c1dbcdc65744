/*
 * Reads an XML property list in a single pass over a string_view. Failures come in two kinds. A
 * structural error makes the whole document unreadable: the first one is stored with its byte
 * position, every caller returns false or nullopt, and document() turns the position into a line
 * and column. A scalar that does not read as its type comes back instead as a Refusal inside the
 * Reading. A dictionary then leaves that entry out under its key path in leftOut_ and goes on,
 * while an array refuses itself whole. The free functions before Reader turn an element's text
 * content into a value or a refusal.
 */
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

// Only the four characters XML calls white space; std::isspace would also accept vertical tab and
// form feed.
bool isXmlSpace(char character) { return character == ' ' || character == '\t' || character == '\r' || character == '\n'; }

bool isAsciiLetter(char character) { return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'); }

// XML names: ASCII letters, "_" and ":" first, digits, "-" and "." after; every character
// beyond ASCII is taken as a name character.
bool isNameStart(char character) {
    // A byte at or above 0x80 starts or continues a name as it is, so the bytes of a multibyte
    // name are not decoded or checked.
    return isAsciiLetter(character) || character == '_' || character == ':' || static_cast<unsigned char>(character) >= 0x80;
}

bool isNameCharacter(char character) {
    return isNameStart(character) || (character >= '0' && character <= '9') || character == '-' || character == '.';
}

// Used for integers, reals, dates and Booleans. Strings keep their blanks, and data skips blanks
// itself.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The standard base64 alphabet only; "-" and "_" give -1.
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
        // This uses std::isspace, so data may also hold vertical tabs and form feeds, which XML
        // text elsewhere does not treat as blanks.
        if (std::isspace(static_cast<unsigned char>(character))) continue;
        if (character == '=') {
            padded = true;
            continue;
        }
        const int digit = base64Digit(character);
        // Padding only marks the end: any number of "=" may follow, but a digit after one is
        // refused.
        if (digit < 0 || padded) return std::nullopt;
        bits = bits << 6 | static_cast<std::uint32_t>(digit);
        // Four digits make 24 bits, written out as three bytes; bits never holds more than 24
        // bits.
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit is six bits, less than a byte.
    if (count == 1) return std::nullopt;
    // Two digits are 12 bits: the top 8 form a byte and the low 4 are dropped. Example: "QQ" gives
    // 16 << 6 | 16 = 1040, and 1040 >> 4 = 65.
    if (count == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    // Three digits are 18 bits: bits 17 to 10 and bits 9 to 2 give two bytes, and the low 2 bits
    // are dropped.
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
    // A digit too large for the base gives -1: "a" in base 10, "9" in base 8.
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
    // "0x" with no digits stays base 10 and then fails on the "x"; a sign may come before it, so
    // "-0x10" is -16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Catches an empty text and a bare sign.
    if (text.empty()) return Refusal{"its integer is not a whole number"};
    std::uint64_t magnitude = 0;
    bool beyond = false;
    for (const char character : text) {
        const int digit = digitValue(character, base);
        if (digit < 0) return Refusal{"its integer is not a whole number"};
        const auto unsignedDigit = static_cast<std::uint64_t>(digit);
        // Checked before the multiplication so magnitude never wraps. After an overflow the scan
        // goes on, so a later character that is not a digit still reports "not a whole number".
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - unsignedDigit) / static_cast<std::uint64_t>(base)) {
            beyond = true;
        } else {
            magnitude = magnitude * static_cast<std::uint64_t>(base) + unsignedDigit;
        }
    }
    // The negative limit is one larger: "-9223372036854775808" is read, but "9223372036854775808"
    // is refused.
    const std::uint64_t largest = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (beyond || magnitude > largest) return Refusal{Refusal::kBeyond64Bits};
    // Two's complement: the negated magnitude of INT64_MIN is its own bits.
    return PropertyValue(negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude));
}

Reading realIn(std::string_view text) {
    text = trimmed(text);
    // These spellings are matched exactly, case included, before parseDouble sees the text.
    if (text == "+infinity" || text == "infinity" || text == "inf") return PropertyValue(HUGE_VAL);
    if (text == "-infinity" || text == "-inf") return PropertyValue(-HUGE_VAL);
    const auto number = parseDouble(text);
    if (!number) return Refusal{"its real is not a number"};
    return PropertyValue(*number);
}

Reading dateIn(std::string_view text) {
    // Layout and range are checked apart so that the two refusals give different reasons.
    const auto sinceUnix = PropertyListDate::parseUnixSeconds(trimmed(text));
    if (!sinceUnix) return Refusal{"its date is not in the layout YYYY-MM-DDTHH:MM:SSZ"};
    const auto value = PropertyListDate::fromUnixSeconds(*sinceUnix);
    if (!value) return Refusal{PropertyListDate::kOutOfRange};
    return PropertyValue(*value);
}

Reading dataIn(std::string_view text) {
    // Not trimmed: base64Decode skips blanks wherever they are.
    auto bytes = base64Decode(text);
    if (!bytes) return Refusal{"its data is not base64"};
    return PropertyValue(std::move(*bytes));
}

Reading booleanIn(bool flag, std::string_view text) {
    // "<true/>" and "<true> </true>" read as true; any other text inside refuses it.
    if (!trimmed(text).empty()) return Refusal{"its Boolean holds text"};
    return PropertyValue(flag);
}

constexpr const char* kEndsInsideTag = "the document ends inside a tag";

// Called only with element names the reader itself passes in, so a failure reason never quotes the
// document.
std::string endTagOf(std::string_view name) { return "</" + std::string(name) + ">"; }

// Reads one document. Where it is refused whole, the reason names the line and column and what
// is wrong there, and never quotes the document's text: it may hold secrets. (Only the
// property-list element names that the reader itself knows appear in a reason.)
class Reader {
public:
    // The reader keeps views into text, including each Tag's name, so the text must outlive it.
    explicit Reader(std::string_view text) : text_(text) {}

    PropertyListXmlReader::Result document() {
        PropertyListXmlReader::Result result;
        auto root = rootValue();
        // A root followed by anything that is not allowed there is dropped, and endOfDocument's
        // failure is reported instead.
        if (root && !endOfDocument()) root.reset();
        if (!root) {
            result.whyUnreadable = failureText();
        } else if (const auto* refusal = std::get_if<Refusal>(&*root)) {
            result.whyUnreadable = "its root value was refused: " + refusal->reason;
        } else {
            // Entries left out are returned only along with a value; when the document is
            // unreadable they are dropped.
            result.value = std::get<PropertyValue>(std::move(*root));
            result.leftOut = std::move(leftOut_);
        }
        return result;
    }

private:
    // name views the document's text; start is where failures inside the tag are reported.
    struct Tag {
        std::string_view name;
        std::size_t start = 0;  // of its "<"
        bool empty = false;     // <name/>
    };

    struct Failure {
        std::size_t position;
        std::string what;
    };

    // ---- The property list -----------------------------------------------------------------

    // <plist> holding one value, or the value's element alone.
    std::optional<Reading> rootValue() {
        Tag root;
        if (!prolog() || !rootStartTag(root)) return std::nullopt;
        // A bare value element such as <dict> is taken as the root without <plist>. Attributes on
        // <plist> are read and ignored by startTag.
        if (root.name != "plist") return element(root, 0);
        if (root.empty) return failAt(root.start, "<plist> holds no value");
        if (!skipMisc()) return std::nullopt;
        // An end tag right after <plist> means it holds no value; endTag is not reached.
        if (rest().starts_with("</")) return fail("<plist> holds no value");
        Tag tag;
        if (!childStartTag(tag, "plist")) return std::nullopt;
        auto value = element(tag, 0);
        if (!value || !skipMisc()) return std::nullopt;
        if (atEnd()) return fail("the document ends before </plist>");
        // After the one value, only an end tag may follow; endTag then checks that it is </plist>.
        if (text_[position_] != '<') return fail("text where an element should be");
        if (!rest().starts_with("</")) return fail("<plist> holds more than one value");
        if (!endTag("plist")) return std::nullopt;
        return value;
    }

    std::optional<Reading> element(const Tag& tag, int depth) {
        // The root value is at depth 0, both bare and inside <plist>, so the check matches the
        // text reader's.
        if (depth > PropertyList::kMaxDepth) {
            return failAt(tag.start, "values nested deeper than " + std::to_string(PropertyList::kMaxDepth) + " levels");
        }
        const std::string_view name = tag.name;
        if (name == "dict") return dictionary(tag, depth);
        if (name == "array") return array(tag, depth);
        const bool known = name == "string" || name == "integer" || name == "real" || name == "date" ||
                           name == "data" || name == "true" || name == "false";
        if (!known) return failAt(tag.start, "an element that is no property-list value");
        std::string content;
        // An empty-element tag gives empty content: <string/> reads as "" and <data/> as no bytes,
        // while <integer/> and <date/> are refused.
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
        // <dict/> reads as an empty dictionary.
        if (tag.empty) return PropertyValue(std::move(entries));
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            if (rest().starts_with("</")) {
                if (!endTag("dict")) return std::nullopt;
                return PropertyValue::dictionaryOf(std::move(entries));
            }
            Tag keyTag;
            if (!childStartTag(keyTag, "dict")) return std::nullopt;
            // Unlike a refused value, a value with no key breaks the structure and makes the whole
            // document unreadable.
            if (keyTag.name != "key") return failAt(keyTag.start, "a dictionary value without a <key> before it");
            std::string key;
            // <key/> gives the empty key.
            if (!keyTag.empty && !textContent("key", key)) return std::nullopt;
            if (!skipMisc()) return std::nullopt;
            if (rest().starts_with("</")) return fail("a <key> without a value");
            Tag valueTag;
            if (!childStartTag(valueTag, "dict")) return std::nullopt;
            // Two <key> elements in a row fail at the second one.
            if (valueTag.name == "key") return failAt(valueTag.start, "a <key> without a value");
            // keys_ holds the key only while its value is read, so entries left out deeper down
            // are named by the full path. After the pop, keys_ holds only the outer keys, and
            // entry adds key itself.
            keys_.push_back(key);
            auto entry = element(valueTag, depth + 1);
            keys_.pop_back();
            if (!entry) return std::nullopt;
            if (const auto* refusal = std::get_if<Refusal>(&*entry)) {
                // The refused entry is left out, and reading goes on with the next key.
                leftOut_.push_back(Refusal::entry(keys_, key, *refusal));
                continue;
            }
            entries.emplace_back(std::move(key), std::get<PropertyValue>(std::move(*entry)));
        }
    }

    std::optional<Reading> array(const Tag& tag, int depth) {
        PropertyValue::Array elements;
        if (tag.empty) return PropertyValue(std::move(elements));
        // Only the first refusal is kept. The later elements are still read, so a structural error
        // among them still fails the document, but they are dropped. A refusal inside a nested
        // array refuses the outer one too, nesting the reasons.
        std::optional<Refusal> refused;
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            if (rest().starts_with("</")) {
                if (!endTag("array")) return std::nullopt;
                if (refused) return Refusal::ofListHolding(*refused);
                return PropertyValue(std::move(elements));
            }
            Tag elementTag;
            if (!childStartTag(elementTag, "array")) return std::nullopt;
            auto item = element(elementTag, depth + 1);
            if (!item) return std::nullopt;
            if (const auto* refusal = std::get_if<Refusal>(&*item)) {
                if (!refused) refused = *refusal;
            } else if (!refused) {
                elements.push_back(std::get<PropertyValue>(std::move(*item)));
            }
        }
    }

    // The start tag of an element inside a dictionary, list or <plist> (`container`): anything
    // else there (text, the end of the document) is refused.
    bool childStartTag(Tag& tag, std::string_view container) {
        if (!skipMisc()) return false;
        // Each of these checks reports a different reason; only a real start tag is passed on to
        // startTag.
        if (atEnd()) return failed("the document ends before " + endTagOf(container));
        if (text_[position_] != '<') return failed("text where an element should be");
        if (rest().starts_with("</")) return failed("an end tag where an element should be");
        if (rest().starts_with("<!")) return failed("a CDATA section or declaration where an element should be");
        return startTag(tag);
    }

    // ---- XML -------------------------------------------------------------------------------

    // The XML declaration, comments, processing instructions and one DOCTYPE before the root.
    bool prolog() {
        // The XML declaration starts with "<?", so skipMisc takes it as a processing instruction.
        // A second DOCTYPE is not skipped and fails at rootStartTag as "<!".
        if (!skipMisc()) return false;
        if (rest().starts_with("<!DOCTYPE")) {
            if (!doctype() || !skipMisc()) return false;
        }
        return true;
    }

    bool rootStartTag(Tag& tag) {
        if (atEnd()) return failed("the document ends before its root element");
        if (text_[position_] != '<') return failed("text before the root element");
        if (rest().starts_with("<!")) return failed("a CDATA section or declaration where the root element should be");
        return startTag(tag);
    }

    // After the root element: blanks, comments and processing instructions, and NUL bytes,
    // which some writers add as a C string's terminator.
    bool endOfDocument() {
        for (;;) {
            if (!skipMisc()) return false;
            if (atEnd()) return true;
            if (text_[position_] != '\0') break;
            while (!atEnd() && text_[position_] == '\0') ++position_;
        }
        // Only picks the message; either way the trailing text is refused.
        const bool tag = text_[position_] == '<' && position_ + 1 < text_.size() &&
                         (isNameStart(text_[position_ + 1]) || text_[position_ + 1] == '/');
        return failed(tag ? "a tag after the end of the document" : "text after the end of the document");
    }

    // A DOCTYPE naming an external definition; quoted literals may hold ">". An internal
    // subset is not read.
    bool doctype() {
        const std::size_t start = position_;
        // Steps over the nine characters of "<!DOCTYPE", which prolog has already matched.
        position_ += 9;
        while (!atEnd()) {
            const char character = text_[position_];
            if (character == '"' || character == '\'') {
                // A quoted literal is skipped whole, so a ">" inside it does not end the DOCTYPE;
                // a quote that never closes ends the loop and fails at the DOCTYPE's start.
                const auto end = text_.find(character, position_ + 1);
                if (end == std::string_view::npos) break;
                position_ = end + 1;
            } else if (character == '[') {
                return failed("a DOCTYPE with an internal subset is not read");
            } else {
                ++position_;
                if (character == '>') return true;
            }
        }
        return failedAt(start, "the document ends inside its DOCTYPE");
    }

    // "<name attribute="value" ...>" or ".../>": attribute values are quoted with " or ' and
    // may hold ">" but not "<"; each name appears once.
    bool startTag(Tag& tag) {
        const std::size_t start = position_;
        ++position_;  // '<'
        const auto name = readName();
        // A document that ends right after "<" fails at the tag's start; any other character there
        // fails where it stands.
        if (!name) return atEnd() ? failedAt(start, kEndsInsideTag) : failed("a tag that does not begin with a name");
        tag = Tag{*name, start};
        std::vector<std::string_view> attributes;
        for (;;) {
            const bool spaced = skipSpace();
            // A "/" as the text's last byte is a tag cut off before its ">".
            if (atEnd() || rest() == "/") return failedAt(start, kEndsInsideTag);
            if (rest().starts_with(">")) {
                ++position_;
                return true;
            }
            if (rest().starts_with("/>")) {
                position_ += 2;
                tag.empty = true;
                return true;
            }
            if (!isNameStart(text_[position_])) return failed("a character that does not belong in a tag");
            // Each attribute needs a blank before it: `<a b="1"c="2">` is refused.
            if (!spaced) return failed("attributes not separated by a blank");
            if (!attribute(attributes, start)) return false;
        }
    }

    // One attribute of the tag that begins at `tagStart`, after those already read.
    bool attribute(std::vector<std::string_view>& attributes, std::size_t tagStart) {
        const std::size_t nameStart = position_;
        const auto name = readName();
        // readName cannot fail here, because startTag has already checked that a name starts at
        // this position.
        if (std::find(attributes.begin(), attributes.end(), *name) != attributes.end()) {
            return failedAt(nameStart, "an attribute repeated in one tag");
        }
        attributes.push_back(*name);
        skipSpace();
        if (atEnd()) return failedAt(tagStart, kEndsInsideTag);
        if (text_[position_] != '=') return failed("an attribute without a value");
        ++position_;
        skipSpace();
        if (atEnd()) return failedAt(tagStart, kEndsInsideTag);
        if (text_[position_] != '"' && text_[position_] != '\'') return failed("attribute value not quoted");
        // The value ends at the next quote of the kind that opened it; the other kind may appear
        // inside. The value is checked but never stored.
        const auto end = text_.find(text_[position_], position_ + 1);
        if (end == std::string_view::npos) return failedAt(tagStart, kEndsInsideTag);
        const auto lessThan = text_.substr(position_, end - position_).find('<');
        // The failure points at the "<" itself rather than at the start of the tag.
        if (lessThan != std::string_view::npos) return failedAt(position_ + lessThan, "a \"<\" in an attribute value");
        position_ = end + 1;
        return true;
    }

    // "</name>" with optional blanks before ">"; it must close the element that is open.
    bool endTag(std::string_view expected) {
        const std::size_t start = position_;
        // The caller has already matched "</". The end of the text is reported before a wrong or
        // missing name.
        position_ += 2;
        const auto name = readName();
        skipSpace();
        if (atEnd()) return failedAt(start, kEndsInsideTag);
        if (!name || *name != expected) return failedAt(start, "an end tag other than " + endTagOf(expected));
        if (text_[position_] != '>') return failed("a character that does not belong in a tag");
        ++position_;
        return true;
    }

    // The text of an element up to its end tag, with references and CDATA resolved and
    // comments and processing instructions skipped; the blanks around them are text. An element
    // inside it is refused.
    bool textContent(std::string_view name, std::string& text) {
        while (!atEnd()) {
            const char character = text_[position_];
            if (character == '&') {
                if (!reference(text)) return false;
            } else if (character != '<') {
                // "]]>" may appear in text only as the end of a CDATA section.
                if (character == ']' && rest().starts_with("]]>")) return failed("\"]]>\" in text");
                text += character;
                ++position_;
            } else if (rest().starts_with("<![CDATA[")) {
                const auto end = text_.find("]]>", position_);
                if (end == std::string_view::npos) return failed("a CDATA section that never ends");
                // The content between "<![CDATA[" (nine bytes) and "]]>" is copied without
                // resolving references.
                text += text_.substr(position_ + 9, end - position_ - 9);
                position_ = end + 3;
            } else if (rest().starts_with("<!--")) {
                if (!skipComment()) return false;
            } else if (rest().starts_with("<?")) {
                if (!skipProcessingInstruction()) return false;
            } else if (rest().starts_with("</")) {
                // Any end tag ends the text, and endTag refuses it unless it names this element.
                return endTag(name);
            } else if (position_ + 1 < text_.size() && isNameStart(text_[position_ + 1])) {
                return failed("an element inside <" + std::string(name) + ">");
            } else {
                return failed("a \"<\" in text");
            }
        }
        return failed("the document ends before " + endTagOf(name));
    }

    // "&name;" or "&#digits;", read by its characters up to the ";": a reference is bounded by
    // its value, as its digits are read, never by the length of its spelling ("&#0000000000065;"
    // is "A"). An "&" that no name and ";" follow begins no reference.
    bool reference(std::string& text) {
        const std::size_t start = position_;
        std::size_t end = position_ + 1;
        if (end < text_.size() && text_[end] == '#') ++end;
        while (end < text_.size() && isNameCharacter(text_[end])) ++end;
        // The failure is reported at the "&", because the scan has not moved position_.
        if (end == text_.size() || text_[end] != ';') return failed("an \"&\" that begins no reference");
        const std::string_view name = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        if (name == "amp") text += '&';
        else if (name == "lt") text += '<';
        else if (name == "gt") text += '>';
        else if (name == "quot") text += '"';
        else if (name == "apos") text += '\'';
        else if (name.starts_with("#")) return characterReference(name.substr(1), text, start);
        else return failedAt(start, "an entity reference other than the five that XML defines");
        return true;
    }

    bool characterReference(std::string_view digits, std::string& text, std::size_t start) {
        // Only a lower-case "x" marks hexadecimal: "&#X41;" fails as not a number.
        const int base = digits.starts_with("x") ? 16 : 10;
        if (base == 16) digits.remove_prefix(1);
        if (digits.empty()) return failedAt(start, "a character reference without digits");
        std::uint32_t codePoint = 0;
        for (const char character : digits) {
            const int digit = digitValue(character, base);
            if (digit < 0) return failedAt(start, "a character reference that is not a number");
            codePoint = codePoint * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
            // Checked after every digit, so the value cannot overflow: at most 0x10FFFF * 16 + 15
            // is ever computed. Example: "&#65;" gives 6 and then 65.
            if (codePoint > 0x10FFFF) return failedAt(start, "a character reference beyond U+10FFFF");
        }
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return failedAt(start, "a character reference to a surrogate");
        appendUtf8(text, codePoint);
        return true;
    }

    std::optional<std::string_view> readName() {
        const std::size_t start = position_;
        // On failure nothing is consumed, so the caller's position is the same.
        if (atEnd() || !isNameStart(text_[position_])) return std::nullopt;
        while (!atEnd() && isNameCharacter(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }

    // White space, comments and processing instructions; false for one that is refused.
    bool skipMisc() {
        // Reaching the end of the text is not an error here; callers check atEnd themselves.
        for (;;) {
            skipSpace();
            if (rest().starts_with("<!--")) {
                if (!skipComment()) return false;
            } else if (rest().starts_with("<?")) {
                if (!skipProcessingInstruction()) return false;
            } else {
                return true;
            }
        }
    }

    // One comment. Its text may hold "--" (decorative comments do), but not "<!--": that is a
    // comment whose mistyped end ran on into the next one, taking what lay between with it.
    bool skipComment() {
        const std::size_t start = position_;
        // The search starts after "<!--", so "<!-->" does not close itself.
        const auto end = text_.find("-->", start + 4);
        if (end == std::string_view::npos) return failed("a comment that never ends");
        // "<!--" inside a comment fails at the comment's start.
        if (text_.substr(start + 4, end - start - 4).find("<!--") != std::string_view::npos) {
            return failed("a comment that holds \"<!--\" (is its end mistyped?)");
        }
        position_ = end + 3;
        return true;
    }

    bool skipProcessingInstruction() {
        // The search starts after "<?", so "<?>" is not taken as a whole instruction.
        const auto end = text_.find("?>", position_ + 2);
        if (end == std::string_view::npos) return failed("a processing instruction that never ends");
        position_ = end + 2;
        return true;
    }

    // True when there was white space to skip.
    bool skipSpace() {
        const std::size_t start = position_;
        while (!atEnd() && isXmlSpace(text_[position_])) ++position_;
        return position_ != start;
    }

    // Only the first failure counts: it is where the document breaks.
    bool failedAt(std::size_t position, std::string what) {
        // Callers unwinding after a failure may report more reasons; those are ignored.
        if (!failure_) failure_ = Failure{position, std::move(what)};
        return false;
    }
    bool failed(std::string what) { return failedAt(position_, std::move(what)); }

    // Returns nullopt_t, which converts to whichever optional the caller returns.
    std::nullopt_t failAt(std::size_t position, std::string what) {
        failedAt(position, std::move(what));
        return std::nullopt;
    }
    std::nullopt_t fail(std::string what) { return failAt(position_, std::move(what)); }

    // "line L, column C: what", lines counted by line feeds and columns in bytes, both from 1.
    std::string failureText() const {
        // The fallback when no failure was recorded.
        if (!failure_) return "it is not a property list";
        const std::string_view before = text_.substr(0, std::min(failure_->position, text_.size()));
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lastLineFeed = before.rfind('\n');
        const std::size_t column = before.size() - (lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1) + 1;
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + failure_->what;
    }

    std::string_view rest() const { return text_.substr(position_); }
    bool atEnd() const { return position_ >= text_.size(); }

    std::string_view text_;
    std::size_t position_ = 0;
    std::optional<Failure> failure_;
    std::vector<std::string> keys_;  // of the dictionaries around the value being read
    // Kept in reading order and returned only with a readable document.
    std::vector<PropertyList::LeftOutEntry> leftOut_;
};

}  // namespace

// A new Reader reads each text, so no failure, key or left-out entry carries over from an earlier
// call.
PropertyListXmlReader::Result PropertyListXmlReader::read(std::string_view text) { return Reader(text).document(); }

}  // namespace vantorell::platform
