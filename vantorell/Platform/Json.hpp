#pragma once

// JSON values and the non-throwing typed reads that reply mapping relies on.
//
// Reply data follows a dynamic object model in which integers, floats and booleans are all
// "numbers": a number is never read as text and text never as a number, and a list with one
// element of the wrong kind is no list of that kind. Every read here returns std::nullopt
// (or nullptr) instead of throwing; nlohmann accessors that can throw are never used on replies.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorell {

/// Documents keep their key order, so that walking an object follows the reply.
using Json = nlohmann::ordered_json;

namespace platform {

enum class JsonParseOutcome {
    Ok,         ///< valid JSON whose top level is an object
    NotObject,  ///< valid JSON, but the top level is an array, text, number, boolean or null
    NotJson,    ///< not JSON at all (empty text and a NUL byte included), or beyond the limits
};

/// What one parsed document may cost. A document in memory takes many times its text (a
/// one-byte number becomes a 16-byte value, an empty text a value and an allocation), so the
/// text alone does not bound it: the count of values does. The defaults hold the largest real
/// replies (a list of 10,000 products of some 70 values each, a full configuration) with room
/// to spare, and keep a hostile reply to about 100 MB while it is parsed.
struct JsonLimits {
    std::size_t maxBytes = std::size_t{32} << 20;  ///< length of the text
    std::size_t maxValues = 1'000'000;             ///< objects, arrays, texts, numbers, booleans and nulls
    std::size_t maxDepth = 512;                    ///< objects and arrays open at once
};

struct JsonParseResult {
    JsonParseOutcome outcome = JsonParseOutcome::NotJson;
    Json value;  ///< the parsed document (any kind) unless outcome is NotJson
    /// True when the text was refused for going beyond the limits (outcome NotJson).
    bool beyondLimits = false;
};

/// Parses text; never throws. Trailing bytes after the document, a NUL among them, make it NotJson.
JsonParseResult parseJson(std::string_view text, const JsonLimits& limits = {});

/// The parsed object, or nullopt when the text is not JSON or its top level is not an object.
std::optional<Json> parseJsonObject(std::string_view text);

// ---- reads of one value ----------------------------------------------------------------

/// JSON text only; numbers, booleans and null give nullopt.
std::optional<std::string> asText(const Json& value);
/// A number or boolean as a whole number, truncated toward zero; nullopt when out of int64 range.
std::optional<std::int64_t> asWhole(const Json& value);
/// A number or boolean as a double (true is 1).
std::optional<double> asNumber(const Json& value);
/// A number or boolean narrowed to float; nullopt for a finite number beyond float's range.
std::optional<float> asFloat(const Json& value);
/// A boolean, or a number (non-zero is true).
std::optional<bool> asBool(const Json& value);
/// asWhole in decimal digits ("-" for negatives); JSON text is not taken.
std::optional<std::string> asWholeText(const Json& value);
/// A JSON object, or nullptr.
const Json* asObject(const Json& value);
/// A JSON array, or nullptr.
const Json* asArray(const Json& value);
/// An array whose every element is an object (an empty array qualifies), or nullptr.
const Json* asListOfObjects(const Json& value);
/// An array whose every element is text, or nullopt.
std::optional<std::vector<std::string>> asListOfTexts(const Json& value);

/// The text form of any value, as the platform prints it: text unchanged, numbers in their
/// shortest decimal form (5.0 gives "5", 12.5 gives "12.5"), true "1", false "0", null "<null>",
/// arrays and objects as compact JSON.
std::string textForm(const Json& value);

/// For each byte of a UTF-8 text, the letter after the backslash that Json::dump writes for it:
/// 0 for a byte that stands as it is, 'u' for a control character written as "\u00XX".
inline constexpr std::array<char, 256> kDumpedEscapeLetter = [] {
    std::array<char, 256> letters{};
    for (int byte = 0; byte < 0x20; ++byte) letters[byte] = 'u';
    letters['"'] = '"';
    letters['\\'] = '\\';
    letters['\b'] = 'b';
    letters['\f'] = 'f';
    letters['\n'] = 'n';
    letters['\r'] = 'r';
    letters['\t'] = 't';
    return letters;
}();

/// How many bytes Json::dump writes for a byte of a UTF-8 text: the quote, the backslash and the
/// control characters escaped, every other byte as it stands.
inline std::size_t dumpedLength(unsigned char byte) {
    const char letter = kDumpedEscapeLetter[byte];
    return letter == 0 ? 1 : letter == 'u' ? 6 : 2;
}

/// Writes a byte of a UTF-8 text as Json::dump writes it at `out` (room for dumpedLength bytes),
/// and gives where the next one goes.
inline char* writeDumpedByte(char* out, unsigned char byte) {
    const char letter = kDumpedEscapeLetter[byte];
    if (letter == 0) {
        *out++ = static_cast<char>(byte);
        return out;
    }
    *out++ = '\\';
    *out++ = letter;
    if (letter == 'u') {
        *out++ = '0';
        *out++ = '0';
        *out++ = "0123456789abcdef"[byte >> 4];
        *out++ = "0123456789abcdef"[byte & 0xF];
    }
    return out;
}

/// A UTF-8 text as Json::dump writes it between the quotes, without them.
std::string dumpedText(std::string_view text);

// ---- reads of one member of an object --------------------------------------------------

/// The member's value, or nullptr when the object is not an object or lacks the key.
/// A member whose value is null is present.
const Json* member(const Json& object, std::string_view key);
bool hasMember(const Json& object, std::string_view key);

std::optional<std::string> textAt(const Json& object, std::string_view key);
std::optional<std::int64_t> wholeAt(const Json& object, std::string_view key);
std::optional<double> numberAt(const Json& object, std::string_view key);
std::optional<float> floatAt(const Json& object, std::string_view key);
std::optional<bool> boolAt(const Json& object, std::string_view key);
std::optional<std::string> wholeTextAt(const Json& object, std::string_view key);
const Json* objectAt(const Json& object, std::string_view key);
const Json* arrayAt(const Json& object, std::string_view key);
const Json* listOfObjectsAt(const Json& object, std::string_view key);
/// textForm of the member, or nullopt when the key is missing (a null member gives "<null>").
std::optional<std::string> textFormAt(const Json& object, std::string_view key);

}  // namespace platform
}  // namespace vantorell
