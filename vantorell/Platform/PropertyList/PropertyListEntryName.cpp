#include "vantorell/Platform/PropertyList/PropertyListEntryName.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string escapedByte(unsigned char byte) {
    return std::string("\\x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xF];
}

struct CodePointRange {
    char32_t first;
    char32_t last;
};

/// The format characters (Unicode 15's general category Cf). Nothing shows for them, yet they
/// hide the text around them, split or join it, or make a viewer show what follows in another
/// order than it was logged (the bidirectional controls U+202A to U+202E and U+2066 to U+2069).
constexpr std::array<CodePointRange, 21> kFormatCharacters = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool isFormatCharacter(char32_t codePoint) {
    return std::any_of(kFormatCharacters.begin(), kFormatCharacters.end(), [codePoint](const CodePointRange& range) {
        return codePoint >= range.first && codePoint <= range.last;
    });
}

/// The C1 control characters (U+0080 to U+009F; U+0085 ends a line in some viewers), U+2028
/// and U+2029, which end a line in some viewers, and the format characters.
bool isHiddenOrBreaksTheLine(char32_t codePoint) {
    const bool c1Control = codePoint >= 0x80 && codePoint < 0xA0;
    return c1Control || codePoint == 0x2028 || codePoint == 0x2029 || isFormatCharacter(codePoint);
}

/// The code point of the well-formed UTF-8 sequence of `length` (2 to 4) bytes at `at`.
char32_t codePointOf(std::string_view text, std::size_t at, std::size_t length) {
    static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t codePoint = static_cast<unsigned char>(text[at]) & kLeadBits[length];
    for (std::size_t next = at + 1; next < at + length; ++next) {
        codePoint = codePoint << 6 | (static_cast<unsigned char>(text[next]) & 0x3Fu);
    }
    return codePoint;
}

/// "\u" and four hex digits, or "\U" and eight beyond U+FFFF.
std::string escapedCodePoint(char32_t codePoint) {
    const int digits = codePoint > 0xFFFF ? 8 : 4;
    std::string escape(digits == 8 ? "\\U" : "\\u");
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) escape += kHexDigits[codePoint >> shift & 0xF];
    return escape;
}

/// How the character (or the byte that is not UTF-8) at `at` of a key shows in a name, and how
/// many bytes of the key it takes.
std::pair<std::string, std::size_t> shownCharacter(std::string_view key, std::size_t at) {
    const auto byte = static_cast<unsigned char>(key[at]);
    const std::size_t length = utf8SequenceLength(key, at);
    if (length == 0) return {escapedByte(byte), 1};
    if (length > 1) {
        const char32_t codePoint = codePointOf(key, at, length);
        if (isHiddenOrBreaksTheLine(codePoint)) return {escapedCodePoint(codePoint), length};
        return {std::string(key.substr(at, length)), length};
    }
    switch (byte) {
        case '\n': return {"\\n", 1};
        case '\r': return {"\\r", 1};
        case '\t': return {"\\t", 1};
        // Escaped so that a name can neither close the quotes a line puts it in nor pass for an
        // escape: a key of a backslash and an "n" must not log as a key with a line break does.
        case '"': return {"\\\"", 1};
        case '\\': return {"\\\\", 1};
        // The "/" between two keys is the only one a name shows raw: a root key "a/b" must not
        // log as the key "b" inside "a".
        case '/': return {"\\/", 1};
        default: break;
    }
    if (byte >= 0x20 && byte != 0x7F) return {std::string(1, key[at]), 1};
    return {escapedByte(byte), 1};
}

}  // namespace

void PropertyListEntryName::appendKey(std::string_view key) {
    if (hasKey_ && !add("/")) return;
    hasKey_ = true;
    for (std::size_t at = 0; at < key.size();) {
        auto [shown, length] = shownCharacter(key, at);
        if (!add(shown)) return;
        at += length;
    }
}

bool PropertyListEntryName::add(std::string_view shown) {
    if (cut_ || text_.size() + shown.size() > PropertyList::kMaxLeftOutNameBytes) {
        cut_ = true;
        return false;
    }
    text_ += shown;
    return true;
}

std::string PropertyListEntryName::text() const { return cut_ ? text_ + PropertyList::kLeftOutNameCutMark : text_; }

}  // namespace vantorell::platform
