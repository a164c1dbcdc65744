/*
 * Brings a property-list file's bytes to UTF-8 by looking at its leading byte-order mark. A UTF-8
 * mark is cut off. A UTF-16 mark sets the byte order: each pair of bytes after it becomes one code
 * unit, and utf16ToUtf8 joins surrogate pairs and appends each code point through appendUtf8.
 * Bytes with no mark pass through unchanged.
 */
#include "vantorell/Platform/PropertyList/PropertyListEncoding.hpp"

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> PropertyListEncoding::toUtf8(const std::string& bytes) {
    const std::string_view text(bytes);
    if (text.starts_with(kUtf8Mark)) return std::string(text.substr(kUtf8Mark.size()));
    const bool littleEndian = text.starts_with(kUtf16LittleEndianMark);
    if (!littleEndian && !text.starts_with(kUtf16BigEndianMark)) return bytes;

    const std::string_view body = text.substr(2);
    // The body after the two-byte mark must split into whole 16-bit units; one trailing byte
    // refuses the whole text.
    if (body.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint16_t> units;
    units.reserve(body.size() / 2);
    for (std::size_t index = 0; index < body.size(); index += 2) {
        const auto first = static_cast<unsigned char>(body[index]);
        const auto second = static_cast<unsigned char>(body[index + 1]);
        // Example: the bytes 0x41 0x00 give unit 0x0041 in little-endian order and 0x4100 in
        // big-endian order.
        units.push_back(littleEndian ? std::uint16_t(first | second << 8) : std::uint16_t(first << 8 | second));
    }
    return utf16ToUtf8(units);
}

std::optional<std::string> PropertyListEncoding::utf16ToUtf8(const std::vector<std::uint16_t>& units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t index = 0; index < units.size(); ++index) {
        const std::uint16_t unit = units[index];
        // A low surrogate here has no high surrogate before it, because a paired one is consumed
        // together with its high surrogate below.
        if (isLowSurrogate(unit)) return std::nullopt;
        if (!isHighSurrogate(unit)) {
            platform::appendUtf8(text, unit);
            continue;
        }
        // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
        // surrogate at the end, or before a unit that is not a low surrogate, fails.
        if (index + 1 == units.size() || !isLowSurrogate(units[index + 1])) return std::nullopt;
        const std::uint16_t low = units[++index];
        platform::appendUtf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    }
    return text;
}


}  // namespace vantorell::platform
