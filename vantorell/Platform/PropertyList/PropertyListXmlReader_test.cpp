/*
 * Tests the reader against three kinds of input. Documents written by PropertyList::toXml must
 * read back equal to the value written. Hand-written bodies, wrapped in a full prolog, cover
 * entities, CDATA, comments, self-closing tags and repeated keys. Bare documents cover the XML
 * syntax the reader accepts, and the exact position and reason it gives when it refuses a whole
 * document. Each table pairs an input with its expectation and is checked in a loop that streams
 * the failing input into the assertion message.
 */
#include "vantorell/Platform/PropertyList/PropertyListXmlReader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantorell::platform {
namespace {

using Dictionary = PropertyValue::Dictionary;

std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Round trip through the writer. The string holds every byte the writer escapes, a "]]>" that
// stays legal only because ">" is written as "&gt;", tabs and line feeds, and a carriage return
// that must survive line-end handling. It also holds a raw control byte, which the reader keeps as
// it is, and a two-byte UTF-8 sequence.
TEST(PropertyListXmlReaderTest, ReadsWhatTheWriterWrites) {
    PropertyValue root{Dictionary{}};
    root.set("text", "caf\xC3\xA9 <&> \"quoted\" ]]> tab\tline\nreturn\r\nend\x01");
    root.set("empty", "");
    root.set("flags", PropertyValue::Array{true, false});
    // The two 64-bit extremes check that integer parsing neither overflows at the minimum nor
    // loses the maximum.
    root.set("min", std::numeric_limits<std::int64_t>::min());
    root.set("max", std::numeric_limits<std::int64_t>::max());
    // A tiny exponent like -2.5e-300 checks that the real text reads back to the identical double.
    root.set("reals", PropertyValue::Array{0.1, -2.5e-300, 2.0});
    root.set("date", PropertyValue::Date(std::chrono::seconds(4'102'444'800)));  // 2100-01-01
    root.set("data", PropertyValue::Data{0, 1, 2, 255});
    root.set("noData", PropertyValue::Data{});
    // Empty containers come back from the writer's self-closing forms, and the key "<k&>" needs
    // escaping inside <key>.
    root.set("nested", PropertyValue::Array{PropertyValue::Array{}, PropertyValue{Dictionary{}}, Dictionary{{"<k&>", "v"}}});
    const auto read = PropertyListXmlReader::read(PropertyList::toXml(root));
    ASSERT_TRUE(read.value.has_value());
    EXPECT_EQ(*read.value, root);
}

TEST(PropertyListXmlReaderTest, ReadsTheRestOfWhatThePlatformWrites) {
    // Forms the writer never produces but the reader accepts: named and numeric references, CDATA
    // kept verbatim, a self-closing <string/>, a comment between entries, a leading "+" on an
    // integer, and base64 split by blanks. In the dictionary case the key "k" appears twice and
    // the later value wins.
    const std::vector<std::pair<std::string, PropertyValue>> readable = {
        {"<string>&amp;&lt;&gt;&quot;&apos;&#65;&#x20AC;</string>", "&<>\"'A\xE2\x82\xAC"},
        {"<string>a<![CDATA[<b>&amp;]]>c</string>", "a<b>&amp;c"},
        {"<string/>", ""},
        {"<dict>\n<!-- note -->\n<key>k</key> <integer>+7</integer>\n<key>k</key><true/></dict>", Dictionary{{"k", true}}},
        {"<data>\n\tAAEC\n\t/w==\n</data>", PropertyValue::Data{0, 1, 2, 255}},
        {"<real>1e3</real>", 1000.0},
    };
    for (const auto& [body, expected] : readable) {
        const auto read = PropertyListXmlReader::read(document(body));
        ASSERT_TRUE(read.value.has_value()) << body;
        EXPECT_EQ(*read.value, expected) << body;
    }
    // Each body breaks at the root value, so the whole document is refused. Cases include a
    // mistyped end tag, an entity XML does not define, a fraction or 2^64-1 as an integer, a date
    // with a blank instead of "T" or a February 30, a lone base64 digit, a dictionary entry
    // without <key>, a <key> without a value, an unknown element and an unclosed string.
    for (const std::string body : {"<string>a</strin>", "<string>&nbsp;</string>", "<integer>1.5</integer>",
                                   "<integer>18446744073709551615</integer>", "<date>2100-01-01 00:00:00</date>",
                                   "<date>2100-02-30T00:00:00Z</date>", "<data>A</data>", "<dict><string>a</string></dict>",
                                   "<dict><key>a</key></dict>", "<unknown/>", "<string>open"}) {
        EXPECT_FALSE(PropertyListXmlReader::read(document(body)).value.has_value()) << body;
    }
    // Text after the root element refuses the document even though the value before it was
    // complete.
    EXPECT_FALSE(PropertyListXmlReader::read("<plist><string>a</string></plist> trailing").value.has_value());
    std::string tooDeep;
    // Opens kMaxDepth + 2 arrays and never closes them; only the refusal is checked, not which of
    // the two faults is reported.
    for (int level = 0; level <= PropertyList::kMaxDepth + 1; ++level) tooDeep += "<array>";
    EXPECT_FALSE(PropertyListXmlReader::read(document(tooDeep)).value.has_value());
}

}  // namespace
}  // namespace vantorell::platform

namespace vantorell::platform {
namespace {

using namespace std::string_literals;

// What this reader reads, and where and why it refuses the rest: no other reader gets a try.
TEST(PropertyListXmlReaderTest, FollowsXmlSyntaxAndTellsWhereADocumentBreaks) {
    // Accepted syntax: a ">" inside a quoted DOCTYPE literal, a value with no <plist> around it,
    // blanks around "=" and before an end tag's ">", and either quote holding the other kind and
    // "/>". It also covers processing instructions and comments dropped from text, and NULs,
    // comments and processing instructions after the root. Character references with leading zeros
    // are accepted, and so are the code points bordering the surrogate range and U+10FFFF, which
    // come back as UTF-8.
    const std::vector<std::pair<std::string, PropertyValue>> readable = {
        {"<!DOCTYPE plist SYSTEM 'a>b'><plist><string>x</string></plist>", "x"},
        {"<?xml version='1.0'?><dict><key>bare</key><true/></dict>", PropertyValue(Dictionary{{"bare", true}})},
        {"<plist\tversion = '1.0'\n><string a=\"'>'\" b='\"/>'>y</string ></plist>", "y"},
        {"<plist><string>a<?pi ?>b<!-- <c> -->d</string></plist>", "abd"},
        {"<plist><string>x</string></plist>\n<!-- c -->\0\0 <?pi?>\0"s, "x"},
        // A reference is bounded by its value, not by the length of its spelling.
        {"<plist><string>&#0000000000065;&#x000000000000042;</string></plist>", "AB"},
        {"<plist><string>&#xD7FF;&#xE000;&#x10FFFF;</string></plist>", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [text, expected] : readable) {
        const auto read = PropertyListXmlReader::read(text);
        ASSERT_TRUE(read.value.has_value()) << text << ": " << read.whyUnreadable;
        EXPECT_EQ(*read.value, expected) << text;
        EXPECT_EQ(read.whyUnreadable, "") << text;
    }
    // Lines and columns start at 1 and count bytes, so the "\xC3\xA9" before "&#xD800;" puts the
    // "&" at column 36. A carriage return does not start a line, so in "\r\n" only the line feed
    // does. Some errors point at the offending byte: the unquoted "x" is at column 18 and the
    // repeated "a" at column 22. Others point at where a construct began: the "<" of an unfinished
    // tag, or the "&" of a bad reference. A refused root value has no position, only the "its root
    // value was refused: " prefix.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"<plist><string q=x>y</string></plist>", "line 1, column 18: attribute value not quoted"},
        {"<plist><string q=\">y</string></plist>", "line 1, column 8: the document ends inside a tag"},
        {"<plist><string a='1' a='2'>y</string></plist>", "line 1, column 22: an attribute repeated in one tag"},
        {"<plist><string a='<'>y</string></plist>", "line 1, column 19: a \"<\" in an attribute value"},
        {"<plist><string a='1'b='2'>y</string></plist>", "line 1, column 21: attributes not separated by a blank"},
        {"<plist>\n<string>y</plist></string>", "line 2, column 10: an end tag other than </string>"},
        {"<plist><string>&nbsp;</string></plist>", "line 1, column 16: an entity reference other than the five that XML defines"},
        {"<plist><string>\n]]></string></plist>", "line 2, column 1: \"]]>\" in text"},
        {"<!DOCTYPE plist [<!ENTITY e 'x'>]><plist><string>&e;</string></plist>",
         "line 1, column 17: a DOCTYPE with an internal subset is not read"},
        {"<plist><string>y</string></plist><plist/>", "line 1, column 34: a tag after the end of the document"},
        {"<plist><string>y</string></plist>\0x"s, "line 1, column 35: text after the end of the document"},
        {"<plist>\r\n<!-- open</plist>", "line 2, column 1: a comment that never ends"},
        {"<plist><string>y</string></pl", "line 1, column 26: the document ends inside a tag"},
        {"<plist><dict>\n\t<key>a</key>", "line 2, column 14: the document ends before </dict>"},
        {"<plist><dict><key>a</key><string>\xC3\xA9&#xD800;</string></dict></plist>",
         "line 1, column 36: a character reference to a surrogate"},
        {"<plist><string>&#xDBFF;</string></plist>", "line 1, column 16: a character reference to a surrogate"},
        {"<plist><string>&#xDC00;</string></plist>", "line 1, column 16: a character reference to a surrogate"},
        {"<plist><string>&#57343;</string></plist>", "line 1, column 16: a character reference to a surrogate"},
        {"<plist><string>&#x00000000110000;</string></plist>", "line 1, column 16: a character reference beyond U+10FFFF"},
        {"<plist><string>&#99999999999999999999999;</string></plist>",
         "line 1, column 16: a character reference beyond U+10FFFF"},
        {"<plist><string>&#x;</string></plist>", "line 1, column 16: a character reference without digits"},
        {"<plist><string>&#12a;</string></plist>", "line 1, column 16: a character reference that is not a number"},
        // An "&" that no name and ";" follow, however far away a ";" stands.
        {"<plist><string>AT&T</string></plist>", "line 1, column 18: an \"&\" that begins no reference"},
        {"<plist><string>a & b; c</string></plist>", "line 1, column 18: an \"&\" that begins no reference"},
        {"<plist><string>&#65</string></plist>", "line 1, column 16: an \"&\" that begins no reference"},
        {"<plist><string>&", "line 1, column 16: an \"&\" that begins no reference"},
        {"{ a = b; }", "line 1, column 1: text before the root element"},
        {"<plist><unknown/></plist>", "line 1, column 8: an element that is no property-list value"},
        {"<plist><dict><key>a</key></dict></plist>", "line 1, column 26: a <key> without a value"},
        {"<plist><dict>text<key>a</key><true/></dict></plist>", "line 1, column 14: text where an element should be"},
        {"<plist><string>a<b/></string></plist>", "line 1, column 17: an element inside <string>"},
        {"<plist><true/><false/></plist>", "line 1, column 15: <plist> holds more than one value"},
        {"<plist/>", "line 1, column 1: <plist> holds no value"},
        {"<plist><date>0001-01-01T00:00:00Z</date></plist>",
         "its root value was refused: its date lies outside the years 1677 to 2262 that a date can hold"},
    };
    for (const auto& [text, why] : refused) {
        const auto read = PropertyListXmlReader::read(text);
        EXPECT_FALSE(read.value.has_value()) << text;
        EXPECT_EQ(read.whyUnreadable, why) << text;
    }
}

}  // namespace
}  // namespace vantorell::platform
