/*
 * Tests the linear-time property-list XML reader two ways. A tree with every value kind, written
 * by PropertyList::toXml, must read back equal. Bodies wrapped by document() cover forms the
 * writer does not emit but the reader accepts, and malformed bodies that must give nullopt.
 */
#include "vantorell/Platform/PropertyListXmlReader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantorell::platform {
namespace {

using Dictionary = PropertyValue::Dictionary;

// Wraps a body in the whole prologue the reader must skip (XML declaration, comment, DOCTYPE, and
// a plist element with an attribute), so every body case also exercises that prologue.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a comment -->\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

TEST(PropertyListXmlReaderTest, ReadsWhatTheWriterWrites) {
    PropertyValue root{Dictionary{}};
    root.set("text", "caf\xC3\xA9 <&> \"quoted\" ]]> tab\tline\nend\x01");
    root.set("empty", "");
    root.set("flags", PropertyValue::Array{true, false});
    root.set("min", std::numeric_limits<std::int64_t>::min());
    root.set("max", std::numeric_limits<std::int64_t>::max());
    root.set("reals", PropertyValue::Array{0.1, -2.5e-300, 2.0});
    root.set("date", PropertyValue::Date(std::chrono::seconds(4'102'444'800)));  // 2100-01-01
    root.set("data", PropertyValue::Data{0, 1, 2, 255});
    root.set("noData", PropertyValue::Data{});
    root.set("nested", PropertyValue::Array{PropertyValue::Array{}, PropertyValue{Dictionary{}}, Dictionary{{"<k&>", "v"}}});
    const auto read = PropertyListXmlReader::read(PropertyList::toXml(root));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, root);
}

TEST(PropertyListXmlReaderTest, ReadsTheRestOfWhatThePlatformWrites) {
    // The dictionary case puts a comment between entries, whitespace around values, an integer
    // with a leading plus, and a repeated key k whose later true replaces the integer. The data
    // case spreads its base64 over indented lines.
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
        ASSERT_TRUE(read.has_value()) << body;
        EXPECT_EQ(*read, expected) << body;
    }
    // Each body breaks one rule: a mismatched end tag, an entity other than the five named ones, a
    // fraction in an integer, a value above the int64 range, a date without T and Z, a day that
    // does not exist, one base64 character, a dictionary value with no key, a key with no value,
    // an unknown element, and unclosed text.
    for (const std::string body : {"<string>a</strin>", "<string>&nbsp;</string>", "<integer>1.5</integer>",
                                   "<integer>18446744073709551615</integer>", "<date>2100-01-01 00:00:00</date>",
                                   "<date>2100-02-30T00:00:00Z</date>", "<data>A</data>", "<dict><string>a</string></dict>",
                                   "<dict><key>a</key></dict>", "<unknown/>", "<string>open"}) {
        EXPECT_FALSE(PropertyListXmlReader::read(document(body)).has_value()) << body;
    }
    EXPECT_FALSE(PropertyListXmlReader::read("<plist><string>a</string></plist> trailing").has_value());
    std::string tooDeep;
    // level runs from 0 to kMaxDepth + 1, so kMaxDepth + 2 arrays are opened, past the depth the
    // reader accepts.
    for (int level = 0; level <= PropertyList::kMaxDepth + 1; ++level) tooDeep += "<array>";
    EXPECT_FALSE(PropertyListXmlReader::read(document(tooDeep)).has_value());
}

}  // namespace
}  // namespace vantorell::platform
