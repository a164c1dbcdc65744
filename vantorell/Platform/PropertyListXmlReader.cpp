/*
 * Parses the text of an XML property list into a PropertyValue tree using recursive descent.
 * PropertyListXmlReader::read builds a Reader over the text and calls document. document skips the
 * prolog, requires a <plist> root and parses exactly one value. After </plist> it allows only
 * white space and comments. Every Reader helper moves the single cursor position_ through the
 * borrowed text and reports failure as nullopt or false, and each caller passes that failure up,
 * so one malformed piece rejects the whole input. The free helpers decode data, date and real
 * content.
 */
#include "vantorell/Platform/PropertyListXmlReader.hpp"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "vantorell/Platform/PropertyListEncoding.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// Maps the standard base64 alphabet to 0..63, so 'a' gives 26 and '0' gives 52; any other
// character gives -1.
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
    // Three bytes come from every four digits, so this reservation is an upper estimate when the
    // text holds white space or padding.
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
        // Once an '=' has been seen, any further digit rejects the text, so padding can only end
        // the data.
        if (digit < 0 || padded) return std::nullopt;
        // Each digit adds six bits; four digits make 24 bits, which are emitted as three bytes.
        // For example, "TWFu" gives 19, 22, 5, 46, so bits is 0x4D616E, the bytes "Man".
        bits = bits << 6 | static_cast<std::uint32_t>(digit);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover digit holds only six bits, which is too few for a byte. Two digits hold 12
    // bits, and shifting by 4 keeps the top eight. Three digits hold 18 bits, which yield two
    // bytes through shifts of 10 and 2, with the uint8_t casts dropping the higher bits.
    if (count == 1) return std::nullopt;
    if (count == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (count == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

// "YYYY-MM-DDTHH:MM:SSZ", UTC.
std::optional<PropertyValue::Date> parseDate(std::string_view text) {
    // Only the fixed 20-character form is accepted, and the separators are checked by position
    // before any digits are parsed.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) { return parseInteger<std::int32_t>(text.substr(at, length)); };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // Hour, minute and second are range-checked here, while month and day validity, including leap
    // years, is left to year_month_day::ok below; for example, 2023-02-30 fails there.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    // The calendar day converted to sys_days, plus the time of day, gives a UTC time point.
    return PropertyValue::Date(sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second));
}

std::optional<double> parseReal(std::string_view text) {
    // These infinity spellings are matched exactly before the general number parser sees the text.
    if (text == "+infinity" || text == "infinity" || text == "inf") return HUGE_VAL;
    if (text == "-infinity" || text == "-inf") return -HUGE_VAL;
    return parseDouble(text);
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<PropertyValue> document() {
        if (!skipProlog() || !openTag("plist", true)) return std::nullopt;
        auto root = value(0);
        // The final position check rejects any content after the closing tag and its trailing
        // comments.
        if (!root || !skipMisc() || !closeTag("plist") || !skipMisc() || position_ != text_.size()) return std::nullopt;
        return root;
    }

private:
    // name views into the parsed text, so a Tag is valid only while that text lives.
    struct Tag {
        std::string_view name;
        bool empty = false;  // <name/>
    };

    // Depth grows by one per dict or array level, so nesting deeper than PropertyList::kMaxDepth
    // fails instead of recursing further.
    std::optional<PropertyValue> value(int depth) {
        if (depth > PropertyList::kMaxDepth || !skipMisc()) return std::nullopt;
        const auto tag = readTag();
        if (!tag) return std::nullopt;
        const std::string_view name = tag->name;
        // Empty <dict/> and <array/> give empty containers; otherwise the element body is parsed
        // until its close tag.
        if (name == "dict") return tag->empty ? PropertyValue(PropertyValue::Dictionary{}) : dictionary(depth);
        if (name == "array") return tag->empty ? PropertyValue(PropertyValue::Array{}) : array(depth);
        // true and false are accepted only in the self-closing form; <true></true> reads its
        // content and then matches no name below, so it fails.
        if (name == "true" && tag->empty) return PropertyValue(true);
        if (name == "false" && tag->empty) return PropertyValue(false);
        // A self-closing scalar such as <string/> leaves content empty, and the name tests below
        // then decide whether that is valid.
        std::string content;
        if (!tag->empty) {
            auto read = characterData();
            if (!read || !closeTag(name)) return std::nullopt;
            content = std::move(*read);
        }
        if (name == "string") return PropertyValue(std::move(content));
        if (name == "integer") {
            auto number = parseInteger<std::int64_t>(content);
            if (!number) return std::nullopt;
            return PropertyValue(*number);
        }
        if (name == "real") {
            auto number = parseReal(content);
            if (!number) return std::nullopt;
            return PropertyValue(*number);
        }
        if (name == "date") {
            auto date = parseDate(content);
            if (!date) return std::nullopt;
            return PropertyValue(*date);
        }
        if (name == "data") {
            auto bytes = base64Decode(content);
            if (!bytes) return std::nullopt;
            return PropertyValue(std::move(*bytes));
        }
        // Any element name not handled above rejects the document.
        return std::nullopt;
    }

    std::optional<PropertyValue> dictionary(int depth) {
        PropertyValue::Dictionary entries;
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            // A dictionary is a sequence of <key> elements, each followed by one value. The
            // entries keep document order and are handed to dictionaryOf.
            if (atCloseTag("dict")) return PropertyValue::dictionaryOf(std::move(entries));
            // Keys must be written exactly as <key>, with no attributes and no self-closing form.
            if (!openTag("key", false)) return std::nullopt;
            auto key = characterData();
            if (!key || !closeTag("key")) return std::nullopt;
            auto entry = value(depth + 1);
            if (!entry) return std::nullopt;
            entries.emplace_back(std::move(*key), std::move(*entry));
        }
    }

    std::optional<PropertyValue> array(int depth) {
        PropertyValue::Array elements;
        for (;;) {
            if (!skipMisc()) return std::nullopt;
            // A close tag for a different element is not consumed here, so value then fails on it,
            // because readTag rejects "</".
            if (atCloseTag("array")) return PropertyValue(std::move(elements));
            auto element = value(depth + 1);
            if (!element) return std::nullopt;
            elements.push_back(std::move(*element));
        }
    }

    // The text up to the next tag, with entities, character references and CDATA resolved.
    std::optional<std::string> characterData() {
        std::string text;
        while (position_ < text_.size()) {
            const char character = text_[position_];
            if (character == '&') {
                if (!entity(text)) return std::nullopt;
            } else if (rest().starts_with("<![CDATA[")) {
                const auto end = text_.find("]]>", position_);
                if (end == std::string_view::npos) return std::nullopt;
                // 9 is the length of "<![CDATA[", so the section's body is copied verbatim, with
                // no entity handling.
                text += text_.substr(position_ + 9, end - position_ - 9);
                position_ = end + 3;
            } else if (character == '<') {
                return text;
            } else {
                text += character;
                ++position_;
            }
        }
        return std::nullopt;
    }

    bool entity(std::string& text) {
        const auto end = text_.find(';', position_);
        // position_ is on '&', so the name between '&' and ';' is at most 11 characters;
        // "&#x10FFFF;" uses 8.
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

    // Accepts decimal digits, or hexadecimal after a lowercase "x"; "#x41" and "#65" both append
    // 'A'.
    static bool characterReference(std::string_view digits, std::string& text) {
        const bool hex = digits.starts_with("x");
        if (hex) digits.remove_prefix(1);
        if (digits.empty()) return false;
        std::uint32_t codePoint = 0;
        for (const char character : digits) {
            const int digit = hex ? (std::isxdigit(static_cast<unsigned char>(character))
                                         ? (std::isdigit(static_cast<unsigned char>(character)) ? character - '0'
                                                                                                 : (std::tolower(character) - 'a' + 10))
                                         : -1)
                                  : (std::isdigit(static_cast<unsigned char>(character)) ? character - '0' : -1);
            if (digit < 0) return false;
            codePoint = codePoint * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            // Checking after each digit keeps the value at most 0x10FFFF * 16 + 15, so the 32-bit
            // value cannot wrap before it is rejected.
            if (codePoint > 0x10FFFF) return false;
        }
        // Surrogate code points are rejected because they cannot be encoded on their own in UTF-8.
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        PropertyListEncoding::appendUtf8(text, codePoint);
        return true;
    }

    // "<name ...>" or "<name .../>"; attributes are skipped.
    std::optional<Tag> readTag() {
        if (position_ >= text_.size() || text_[position_] != '<') return std::nullopt;
        const std::size_t start = ++position_;
        while (position_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[position_])))) ++position_;
        Tag tag{text_.substr(start, position_ - start)};
        if (tag.name.empty()) return std::nullopt;
        const auto end = text_.find('>', position_);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view attributes = text_.substr(position_, end - position_);
        // After the name there must be nothing, white space before attributes, or just "/", so
        // "<keyx>" cannot match "key" through a prefix.
        if (!attributes.empty() && !std::isspace(static_cast<unsigned char>(attributes.front())) && attributes != "/") {
            return std::nullopt;
        }
        tag.empty = attributes.ends_with("/");
        position_ = end + 1;
        return tag;
    }

    bool openTag(std::string_view name, bool mayHaveAttributes) {
        const std::size_t start = position_;
        const auto tag = readTag();
        if (!tag || tag->name != name || tag->empty) return false;
        // Without attributes allowed, the raw text consumed must be exactly "<name>".
        if (!mayHaveAttributes && text_.substr(start, position_ - start) != "<" + std::string(name) + ">") return false;
        return true;
    }

    bool atCloseTag(std::string_view name) {
        if (!rest().starts_with("</")) return false;
        return closeTag(name);
    }

    // White space is allowed between the name and '>', as in "</dict >".
    bool closeTag(std::string_view name) {
        const std::string expected = "</" + std::string(name);
        if (!rest().starts_with(expected)) return false;
        position_ += expected.size();
        while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
        if (position_ >= text_.size() || text_[position_] != '>') return false;
        ++position_;
        return true;
    }

    // The XML declaration, comments and a DOCTYPE without an internal subset, before <plist>.
    bool skipProlog() {
        for (;;) {
            if (!skipMisc()) return false;
            if (rest().starts_with("<?")) {
                const auto end = text_.find("?>", position_);
                if (end == std::string_view::npos) return false;
                position_ = end + 2;
            } else if (rest().starts_with("<!DOCTYPE")) {
                const auto end = text_.find('>', position_);
                if (end == std::string_view::npos || text_.substr(position_, end - position_).find('[') != std::string_view::npos) {
                    return false;
                }
                position_ = end + 1;
            } else {
                return true;
            }
        }
    }

    // White space and comments.
    bool skipMisc() {
        // Fails only on an unterminated comment. The search starts after "<!--", so "<!-->" does
        // not count as a closed comment.
        for (;;) {
            while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
            if (!rest().starts_with("<!--")) return true;
            const auto end = text_.find("-->", position_ + 4);
            if (end == std::string_view::npos) return false;
            position_ = end + 3;
        }
    }

    std::string_view rest() const { return text_.substr(position_); }

    // A borrowed view: the caller's text must outlive the Reader.
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

// Each call builds a fresh Reader, so no parsing state carries over between calls.
std::optional<PropertyValue> PropertyListXmlReader::read(std::string_view text) { return Reader(text).document(); }

}  // namespace vantorell::platform
