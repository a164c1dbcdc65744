#include "vantorell/Platform/PropertyList/PropertyListEntryName.hpp"

#include <utility>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string escapedByte(unsigned char byte, std::string_view prefix) {
    return std::string(prefix) + kHexDigits[byte >> 4] + kHexDigits[byte & 0xF];
}

/// The code point of a three-byte UTF-8 sequence.
unsigned codePointOf3(std::string_view text, std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0x0Fu) << 12 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
}

/// U+2028 and U+2029 end a line in some viewers; the bidirectional controls (U+202A to U+202E,
/// U+2066 to U+2069) make a viewer show what follows in another order than it was logged.
bool breaksOrReordersTheLine(unsigned codePoint) {
    return (codePoint >= 0x2028 && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

std::string escapedCodePoint(unsigned codePoint) {
    return std::string("\\u") + kHexDigits[codePoint >> 12 & 0xF] + kHexDigits[codePoint >> 8 & 0xF] +
           kHexDigits[codePoint >> 4 & 0xF] + kHexDigits[codePoint & 0xF];
}

/// How the character (or the byte that is not UTF-8) at `at` shows in a name, and how many
/// bytes of the text it takes.
std::pair<std::string, std::size_t> shownCharacter(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return {escapedByte(byte, "\\x"), 1};
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
        // U+0080 to U+009F, the C1 control characters (U+0085 ends a line in some viewers).
        return {escapedByte(static_cast<unsigned char>(text[at + 1]), "\\u00"), 2};
    }
    if (length == 3 && breaksOrReordersTheLine(codePointOf3(text, at))) return {escapedCodePoint(codePointOf3(text, at)), 3};
    if (length > 1) return {std::string(text.substr(at, length)), length};
    switch (byte) {
        case '\n': return {"\\n", 1};
        case '\r': return {"\\r", 1};
        case '\t': return {"\\t", 1};
        // Escaped so that a name can neither close the quotes a line puts it in nor pass for an
        // escape: a key of a backslash and an "n" must not log as a key with a line break does.
        case '"': return {"\\\"", 1};
        case '\\': return {"\\\\", 1};
        default: break;
    }
    if (byte >= 0x20 && byte != 0x7F) return {std::string(1, text[at]), 1};
    return {escapedByte(byte, "\\x"), 1};
}

}  // namespace

void PropertyListEntryName::append(std::string_view part) {
    for (std::size_t at = 0; at < part.size() && !cut_;) {
        auto [shown, length] = shownCharacter(part, at);
        if (text_.size() + shown.size() > PropertyList::kMaxLeftOutNameBytes) {
            cut_ = true;
            break;
        }
        text_ += shown;
        at += length;
    }
}

std::string PropertyListEntryName::text() const { return cut_ ? text_ + PropertyList::kLeftOutNameCutMark : text_; }

}  // namespace vantorell::platform
