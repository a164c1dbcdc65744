// A randomized search of JsonReader against nlohmann's Json::sax_parse, which it stands in for:
// random JSON texts (documents of every shape, numbers of every kind and at every edge, texts with
// escapes, surrogate pairs, raw UTF-8 and blanks), often damaged afterwards (cut short, bytes
// changed, put in or taken out, drawn among those that mean something to a reader), each read
// by both through a recorder that may refuse one event. Both readers must give the same events
// with the same values, bit for bit, and the same result.
//
// CI runs a fixed budget with a fixed seed; a longer search (some minutes) with a random seed:
//     RC_PARAMS="max_success=10000000" build/default/platform_search_tests --gtest_filter='JsonReaderSearch.*'

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/JsonEventRecorder.hpp"
#include "testing/PropertySearch.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/JsonReader.hpp"

namespace vantorell::platform {
namespace {

using vantorell::testing::JsonEventRecorder;

constexpr int kDeepestContainer = 4;

// Bytes that mean something to a JSON reader, where they stand or as a part of something.
const std::vector<char> kTellingBytes = {
    '"', '\\', 'u', '/', 'b', 'n', '0', '1', '9', '-', '+', '.', 'e', 'E', '[', ']', '{', '}', ':', ',', ' ', '\t',
    '\n', '\r', 't', 'r', 'f', 'a', 'l', 's', 'D', 'd', 'C', 'F', 'x', '\0', '\x01', '\x08', '\x0C', '\x10', '\x1F', '\x7F', '\x80',
    '\x8F', '\x9F', '\xA0', '\xBB', '\xBF', '\xC0', '\xC1', '\xC2', '\xDF', '\xE0', '\xED', '\xEF', '\xF0', '\xF4',
    '\xF5', '\xFF'};

// Lead bytes of UTF-8 at the edges of its ranges, and bytes that may follow them.
const std::vector<char> kLeadBytes = {'\x80', '\xBF', '\xC0', '\xC1', '\xC2', '\xDF', '\xE0', '\xE1', '\xEC', '\xED',
                                      '\xEE', '\xEF', '\xF0', '\xF1', '\xF3', '\xF4', '\xF5', '\xF8', '\xFF'};
const std::vector<char> kFollowingBytes = {'\x7F', '\x80', '\x8F', '\x90', '\x9F', '\xA0', '\xBF', '\xC0', 'a'};

// Pieces that begin or end something: escapes cut short, numbers cut short, literals cut short.
const std::vector<std::string> kTellingPieces = {
    "\\u", "\\uD800", "\\uDBFF\\u", "\\uDC00", "\\u00", "1e", "1.", "-", "-0", "0", "e+", "tru", "fals", "nul",
    "\xEF\xBB\xBF", "\xEF\xBB", "\xEF", "\xF0\x9F", "\xE2\x82", "\":", ",\"", "[", "{\"", "\"\"", std::string(1, '\0')};

const std::vector<std::string> kEdgeNumbers = {
    "0", "-0", "0.0", "-0.0", "0e0", "-0E-0", "1E+2", "1e-2", "1.5E400", "-1e309", "1e308", "1.7976931348623157e308",
    "1.7976931348623158e308", "1.7976931348623159e308", "179769313486231570000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000", "4.9e-324", "5e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "-2.4703282292062328e-324", "2.2250738585072011e-308", "2.2250738585072014e-308",
    "1e-400", "-1e-400", "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "18446744073709551615", "18446744073709551616", "-18446744073709551616", "99999999999999999999",
    "0.1000000000000000055511151231257827021181583404541015625", "9007199254740993", "9007199254740993.0",
    "123456789012345678901234567890", "-123456789012345678901234567890e-10", "1" + std::string(400, '0'),
    "0." + std::string(400, '0') + "1", "1e00000000000000000000000001", "1e-00000000000000000000000001"};

std::string drawDigits(int most, bool leadingZeroAllowed) {
    const int count = *rc::gen::inRange(1, most + 1);
    std::string digits;
    for (int i = 0; i < count; ++i) {
        const char lowest = (i == 0 && !leadingZeroAllowed) ? '1' : '0';
        digits.push_back(*rc::gen::inRange<char>(lowest, '9' + 1));
    }
    return digits;
}

std::string drawNumber() {
    switch (*rc::gen::weightedElement<int>({{2, 0}, {3, 1}, {3, 2}})) {
        case 0:
            return *rc::gen::elementOf(kEdgeNumbers);
        case 1: {  // an integer of any length, mostly about the 64-bit bounds
            std::string number = *rc::gen::element<std::string>("", "-");
            number += *rc::gen::element(true, false) ? "0" : drawDigits(*rc::gen::element(5, 19, 20, 21, 40), false);
            return number;
        }
        default: {  // a float of any shape
            std::string number = *rc::gen::element<std::string>("", "-");
            number += *rc::gen::element(true, false) ? "0" : drawDigits(*rc::gen::element(3, 20), false);
            if (*rc::gen::element(true, false)) number += "." + drawDigits(*rc::gen::element(3, 20), true);
            if (*rc::gen::element(true, false)) {
                number += *rc::gen::element<std::string>("e", "E", "e+", "e-", "E+", "E-");
                number += drawDigits(*rc::gen::element(1, 3, 4), true);
            }
            return number;
        }
    }
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::string unicodeEscape(std::uint32_t unit) {
    const char* const digits = *rc::gen::element(true, false) ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string escape = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) escape.push_back(digits[(unit >> shift) & 0xF]);
    return escape;
}

std::uint32_t drawCodePoint() {
    const auto [lowest, highest] = *rc::gen::element(std::pair<std::uint32_t, std::uint32_t>{0x80, 0x7FF},
                                                     std::pair<std::uint32_t, std::uint32_t>{0x800, 0xD7FF},
                                                     std::pair<std::uint32_t, std::uint32_t>{0xE000, 0xFFFF},
                                                     std::pair<std::uint32_t, std::uint32_t>{0x10000, 0x10FFFF});
    return *rc::gen::inRange(lowest, highest + 1);
}

// A quoted text: plain runs (some longer than a word of eight bytes), escapes of every kind, raw
// UTF-8 of two to four bytes, and now and then a surrogate escape alone.
std::string drawText() {
    std::string text = "\"";
    const int pieces = *rc::gen::inRange(0, 8);
    for (int i = 0; i < pieces; ++i) {
        switch (*rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {2, 2}, {1, 3}, {2, 4}, {1, 5}, {1, 6}})) {
            case 0: {
                std::string run = *rc::gen::container<std::string>(*rc::gen::inRange(1, 20), rc::gen::inRange<char>(' ', '\x7F'));
                // A quote or a backslash drawn here is made plain: damage comes later.
                for (char& c : run) {
                    if (c == '"' || c == '\\') c = '_';
                }
                text += run;
                break;
            }
            case 1:
                text += *rc::gen::element<std::string>("\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t");
                break;
            case 2:
                text += unicodeEscape(*rc::gen::element(true, false) ? *rc::gen::inRange<std::uint32_t>(0, 0x80)
                                                                    : drawCodePoint() & 0xFFFF);
                break;
            case 3: {
                const std::uint32_t high = *rc::gen::inRange<std::uint32_t>(0xD800, 0xDC00);
                const std::uint32_t low = *rc::gen::inRange<std::uint32_t>(0xDC00, 0xE000);
                text += *rc::gen::weightedElement<std::string>(
                    {{6, unicodeEscape(high) + unicodeEscape(low)}, {1, unicodeEscape(high)}, {1, unicodeEscape(low)},
                     {1, unicodeEscape(high) + unicodeEscape(high)}, {1, unicodeEscape(high) + "\\n"}});
                break;
            }
            case 4:
                appendUtf8(text, drawCodePoint());
                break;
            case 5:  // bytes about the edges of UTF-8's ranges, well-formed or not
                text += *rc::gen::elementOf(kLeadBytes);
                for (int more = *rc::gen::inRange(0, 4); more > 0; --more) text += *rc::gen::elementOf(kFollowingBytes);
                break;
            default:
                text.append(*rc::gen::inRange(9, 40), 'a');
                break;
        }
    }
    return text + "\"";
}

void appendBlanks(std::string& out) {
    if (*rc::gen::weightedElement<bool>({{3, false}, {1, true}})) {
        out += *rc::gen::container<std::string>(*rc::gen::inRange(1, 4), rc::gen::element(' ', '\t', '\n', '\r'))
                    .as("blanks");
    }
}

void appendValue(std::string& out, int depth) {
    const int containers = depth < 2 ? 4 : 1;
    switch (*rc::gen::weightedElement<int>({{1, 0}, {3, 1}, {3, 2}, {containers, 3}})) {
        case 0:
            out += *rc::gen::element<std::string>("true", "false", "null");
            return;
        case 1:
            out += drawNumber();
            return;
        case 2:
            out += drawText();
            return;
        default:
            break;
    }
    if (depth >= kDeepestContainer) {
        out += "null";
        return;
    }
    const bool object = *rc::gen::element(true, false);
    const int count = *rc::gen::inRange(0, 5);
    out += object ? '{' : '[';
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        appendBlanks(out);
        if (object) {
            // Few names, so that a name comes back within an object now and then.
            out += *rc::gen::element(true, false) ? *rc::gen::element<std::string>("\"a\"", "\"b\"", "\"\"") : drawText();
            appendBlanks(out);
            out += ':';
            appendBlanks(out);
        }
        appendValue(out, depth + 1);
        appendBlanks(out);
    }
    out += object ? '}' : ']';
}

// Damages the text in place: cut short, a byte changed, put in or taken out, a piece put in.
void damage(std::string& text) {
    const auto place = [&text](std::size_t extra) { return *rc::gen::inRange<std::size_t>(0, text.size() + extra); };
    switch (*rc::gen::inRange(0, 6)) {
        case 0:
            text.resize(place(0));
            break;
        case 1:
            if (!text.empty()) text[place(0)] = *rc::gen::elementOf(kTellingBytes);
            break;
        case 2:
            text.insert(place(1), 1, *rc::gen::elementOf(kTellingBytes));
            break;
        case 3:
            if (!text.empty()) text.erase(place(0), 1);
            break;
        case 4:
            text.insert(place(1), *rc::gen::elementOf(kTellingPieces));
            break;
        default:
            if (!text.empty()) text[place(0)] = *rc::gen::arbitrary<char>();
            break;
    }
}

std::string drawJsonText() {
    std::string text;
    text += *rc::gen::weightedElement<std::string>({{12, ""}, {2, "\xEF\xBB\xBF"}, {1, "\xEF\xBB"}, {1, "\xEF"}});
    appendBlanks(text);
    appendValue(text, 0);
    appendBlanks(text);
    text += *rc::gen::weightedElement<std::string>(
        {{12, ""}, {1, std::string("\0x", 2)}, {1, std::string(1, '\0')}, {1, "1"}, {1, "{}"}, {1, ","}});
    const int damages = *rc::gen::weightedElement<int>({{2, 0}, {2, 1}, {1, 2}, {1, 3}});
    for (int i = 0; i < damages; ++i) damage(text);
    return text;
}

std::string eventList(const std::vector<std::string>& events, bool result) {
    std::string list;
    for (const auto& event : events) list += "    " + event + "\n";
    return list + "    returned " + (result ? "true" : "false") + "\n";
}

TEST(JsonReaderSearch, EveryTextGivesTheLibraryReadersEvents) {
    testing::searchProperty(testing::SearchBudget{.cases = 150000, .casesUnderAsan = 3000, .seed = 20261215, .maxSize = 100}, [] {
        // Drawn at full size throughout: RapidCheck's smaller sizes would draw mostly the first of
        // each choice above, where the drawing itself keeps the texts short.
        const auto [text, refusedEvent] = *rc::gen::resize(100, rc::gen::exec([] {
            const std::string drawn = drawJsonText();
            const std::size_t refused = *rc::gen::weightedElement<std::size_t>(
                {{6, std::numeric_limits<std::size_t>::max()}, {1, *rc::gen::inRange<std::size_t>(1, 30)}});
            return std::make_pair(drawn, refused);
        }));

        JsonEventRecorder expected(refusedEvent);
        const bool expectedResult = Json::sax_parse(text.data(), text.data() + text.size(), &expected);
        JsonEventRecorder read(refusedEvent);
        // In a buffer of the text's size alone, so that AddressSanitizer sees a read past its end.
        const std::vector<char> exactCopy(text.begin(), text.end());
        const bool result = JsonReader(std::string_view(exactCopy.data(), exactCopy.size())).read(read);

        if (result != expectedResult || read.events() != expected.events()) {
            RC_FAIL("JsonReader parts from the library's reader on " + JsonEventRecorder::escaped(text) +
                    (refusedEvent == std::numeric_limits<std::size_t>::max() ? std::string()
                                                                               : " refusing event " + std::to_string(refusedEvent)) +
                    "\n  the library's reader:\n" + eventList(expected.events(), expectedResult) +
                    "  JsonReader:\n" + eventList(read.events(), result));
        }
        RC_TAG(result ? "a document" : "no document");
    });
}

}  // namespace
}  // namespace vantorell::platform
