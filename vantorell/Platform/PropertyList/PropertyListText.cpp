/*
 * Parses the old-style text form of property lists with a recursive-descent Reader that moves one
 * position through a string_view. document calls value, which dispatches on the next character to
 * dictionary, array or string, and these call back into value one level deeper. Each step skips
 * blanks and comments before its token and returns nullopt at the first error; the error
 * propagates out unchanged and nothing is read past it. Every scalar is a string. quoted() holds
 * consecutive \U escapes back so that a surrogate pair written as two escapes decodes as one
 * character.
 */
#include "vantorell/Platform/PropertyList/PropertyListText.hpp"

#include <cctype>
#include <cstdint>
#include <vector>

#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"

namespace vantorell::platform {
namespace {

// The characters an unquoted string may hold. A "/" is one of them, so "a//b" reads whole; "//"
// begins a comment only where a token would start.
bool isUnquotedCharacter(char character) {
    const auto byte = static_cast<unsigned char>(character);
    if (std::isalnum(byte)) return true;
    switch (character) {
    case '_': case '$': case '+': case '/': case ':': case '.': case '-':
        return true;
    default:
        return false;
    }
}

// -1 for anything that is not a hex digit, which ends a \U escape.
int hexDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    return -1;
}

/// A recursive-descent reader over the text; every step fails with nullopt.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<PropertyValue> document() {
        auto root = value(0);
        if (!root || !skipBlanks() || position_ != text_.size()) return std::nullopt;
        return root;
    }

private:
    std::optional<PropertyValue> value(int depth) {
        // The root is read at depth 0, so values are read at depths 0 through kMaxDepth inclusive.
        if (depth > PropertyList::kMaxDepth || !skipBlanks() || atEnd()) return std::nullopt;
        // Any other first character, including '"', is read as a string; no value has a number or
        // Boolean type here, so "12" stays text.
        switch (text_[position_]) {
        case '{':
            return dictionary(depth);
        case '(':
            return array(depth);
        default: {
            auto text = string();
            if (!text) return std::nullopt;
            return PropertyValue(std::move(*text));
        }
        }
    }

    std::optional<PropertyValue> dictionary(int depth) {
        ++position_;  // '{'
        PropertyValue::Dictionary entries;
        for (;;) {
            if (!skipBlanks() || atEnd()) return std::nullopt;
            if (text_[position_] == '}') {
                ++position_;
                // Entries are kept in file order until dictionaryOf receives them.
                return PropertyValue::dictionaryOf(std::move(entries));
            }
            auto key = string();
            // A key is any string, quoted or unquoted; expect skips blanks before the '='.
            if (!key || !expect('=')) return std::nullopt;
            auto entry = value(depth + 1);
            // Every entry, the last one included, ends in ';': "{ a = b }" is refused.
            if (!entry || !expect(';')) return std::nullopt;
            entries.emplace_back(std::move(*key), std::move(*entry));
        }
    }

    std::optional<PropertyValue> array(int depth) {
        ++position_;  // '('
        PropertyValue::Array elements;
        for (;;) {
            if (!skipBlanks() || atEnd()) return std::nullopt;
            if (text_[position_] == ')') {
                ++position_;
                return PropertyValue(std::move(elements));
            }
            auto element = value(depth + 1);
            // After each element comes ',' or ')'. A trailing comma is allowed, since the loop
            // then finds ')', but "(,)" fails because ',' cannot begin a string.
            if (!element || !skipBlanks() || atEnd()) return std::nullopt;
            elements.push_back(std::move(*element));
            if (text_[position_] == ',') {
                ++position_;
            } else if (text_[position_] != ')') {
                return std::nullopt;
            }
        }
    }

    std::optional<std::string> string() {
        if (!skipBlanks() || atEnd()) return std::nullopt;
        if (text_[position_] == '"') return quoted();
        const std::size_t start = position_;
        while (!atEnd() && isUnquotedCharacter(text_[position_])) ++position_;
        // An empty unquoted string means no token could start here, for example a ';' where a
        // value should be.
        if (position_ == start) return std::nullopt;
        return std::string(text_.substr(start, position_ - start));
    }

    std::optional<std::string> quoted() {
        ++position_;  // '"'
        std::string text;
        std::vector<std::uint16_t> pendingUnits;  // \U escapes, which may pair up as surrogates
        // Decodes the \U units held so far as one run. It runs before any other character is
        // added, so a lone surrogate fails, while "\UD83D\UDE00" becomes one character.
        const auto flushUnits = [&] {
            if (pendingUnits.empty()) return true;
            auto decoded = PropertyListEncoding::utf16ToUtf8(pendingUnits);
            pendingUnits.clear();
            if (!decoded) return false;
            text += *decoded;
            return true;
        };
        while (!atEnd()) {
            const char character = text_[position_++];
            if (character == '"') {
                if (!flushUnits()) return std::nullopt;
                return text;
            }
            if (character != '\\') {
                if (!flushUnits()) return std::nullopt;
                // Bytes that are not escaped are copied as they are, without checking that they
                // form UTF-8.
                text += character;
                continue;
            }
            // A backslash at the very end of the text fails.
            if (atEnd()) return std::nullopt;
            const char escaped = text_[position_++];
            if (escaped == 'U') {
                auto unit = hexUnit();
                if (!unit) return std::nullopt;
                pendingUnits.push_back(*unit);
                continue;
            }
            if (!flushUnits()) return std::nullopt;
            if (escaped >= '0' && escaped <= '7') {
                auto byte = octal(escaped);
                if (!byte) return std::nullopt;
                text += static_cast<char>(*byte);
                continue;
            }
            switch (escaped) {
            case 'a': text += '\a'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'v': text += '\v'; break;
            default: text += escaped; break;  // \\, \" and any other character stand for themselves
            }
        }
        return std::nullopt;  // no closing quote
    }

    // Up to four hex digits after \U.
    std::optional<std::uint16_t> hexUnit() {
        std::uint16_t unit = 0;
        int digits = 0;
        while (digits < 4 && !atEnd() && hexDigit(text_[position_]) >= 0) {
            // Reads at most four digits and stops at the first non-hex character: "\U00e91" gives
            // U+00E9 followed by the text "1", and "\U41g" gives U+0041 followed by "g".
            unit = static_cast<std::uint16_t>(unit << 4 | hexDigit(text_[position_++]));
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return unit;
    }

    // Up to three octal digits, the first already read. Only ASCII: the higher values stand for
    // characters of a legacy encoding that these files no longer use.
    std::optional<unsigned char> octal(char first) {
        // Reads at most three digits, the first included: "\101" is 65 and "\1011" is 65 followed
        // by "1". "\200" reaches 128 and is refused.
        unsigned value = static_cast<unsigned>(first - '0');
        for (int digits = 1; digits < 3 && !atEnd() && text_[position_] >= '0' && text_[position_] <= '7'; ++digits) {
            value = value * 8 + static_cast<unsigned>(text_[position_++] - '0');
        }
        if (value >= 0x80) return std::nullopt;
        return static_cast<unsigned char>(value);
    }

    bool expect(char wanted) {
        if (!skipBlanks() || atEnd() || text_[position_] != wanted) return false;
        ++position_;
        return true;
    }

    // Skips white space and comments; false for a comment that never ends.
    bool skipBlanks() {
        for (;;) {
            while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
            // A line comment runs to the line feed, which it consumes, or to the end of the text.
            if (text_.substr(position_).starts_with("//")) {
                const auto end = text_.find('\n', position_);
                position_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(position_).starts_with("/*")) {
                const auto end = text_.find("*/", position_ + 2);
                if (end == std::string_view::npos) return false;
                position_ = end + 2;
            } else {
                return true;
            }
        }
    }

    bool atEnd() const { return position_ >= text_.size(); }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

// A new Reader reads each text. The text must already be UTF-8; PropertyListEncoding does that
// conversion.
std::optional<PropertyValue> PropertyListText::parse(std::string_view text) { return Reader(text).document(); }

}  // namespace vantorell::platform
