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

TEST(PropertyListXmlReaderTest, ReadsWhatTheWriterWrites) {
    PropertyValue root{Dictionary{}};
    root.set("text", "caf\xC3\xA9 <&> \"quoted\" ]]> tab\tline\nreturn\r\nend\x01");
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
    ASSERT_TRUE(read.value.has_value());
    EXPECT_EQ(*read.value, root);
}

TEST(PropertyListXmlReaderTest, ReadsTheRestOfWhatThePlatformWrites) {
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
    for (const std::string body : {"<string>a</strin>", "<string>&nbsp;</string>", "<integer>1.5</integer>",
                                   "<integer>18446744073709551615</integer>", "<date>2100-01-01 00:00:00</date>",
                                   "<date>2100-02-30T00:00:00Z</date>", "<data>A</data>", "<dict><string>a</string></dict>",
                                   "<dict><key>a</key></dict>", "<unknown/>", "<string>open"}) {
        EXPECT_FALSE(PropertyListXmlReader::read(document(body)).value.has_value()) << body;
    }
    EXPECT_FALSE(PropertyListXmlReader::read("<plist><string>a</string></plist> trailing").value.has_value());
    std::string tooDeep;
    for (int level = 0; level <= PropertyList::kMaxDepth + 1; ++level) tooDeep += "<array>";
    EXPECT_FALSE(PropertyListXmlReader::read(document(tooDeep)).value.has_value());
}

}  // namespace
}  // namespace vantorell::platform

namespace vantorell::platform {
namespace {

// Which documents this reader settles itself, and which it leaves to a more lenient reader.
TEST(PropertyListXmlReaderTest, FollowsXmlSyntaxAndTellsWhatIsNoXml) {
    const std::vector<std::pair<std::string, PropertyValue>> readable = {
        {"<!DOCTYPE plist SYSTEM 'a>b'><plist><string>x</string></plist>", "x"},
        {"<?xml version='1.0'?><dict><key>bare</key><true/></dict>", PropertyValue(Dictionary{{"bare", true}})},
        {"<plist\tversion = '1.0'\n><string a=\"'>'\" b='\"/>'>y</string ></plist>", "y"},
        {"<plist><string>a<?pi ?>b<!-- <c> -->d</string></plist>", "abd"},
    };
    for (const auto& [text, expected] : readable) {
        const auto read = PropertyListXmlReader::read(text);
        ASSERT_TRUE(read.value.has_value()) << text;
        EXPECT_EQ(*read.value, expected) << text;
    }
    for (const std::string text : {"<plist><string q=x>y</string></plist>", "<plist><string q=\">y</string></plist>",
                                   "<plist><string a='1' a='2'>y</string></plist>", "<plist><string a='<'>y</string></plist>",
                                   "<plist><string a='1'b='2'>y</string></plist>", "<plist><string>y</plist></string>",
                                   "<plist><string>&nbsp;</string></plist>", "<plist><string>]]></string></plist>",
                                   "<!DOCTYPE plist [<!ENTITY e 'x'>]><plist><string>&e;</string></plist>",
                                   "<plist><string>y</string></plist><plist/>", "<plist><!-- open</plist>",
                                   "{ a = b; }"}) {
        const auto read = PropertyListXmlReader::read(text);
        EXPECT_FALSE(read.value.has_value()) << text;
        EXPECT_TRUE(read.notXml) << text;
    }
    // Well-formed XML that holds no property list is settled here, never by a lenient reader.
    for (const std::string text : {"<plist><unknown/></plist>", "<plist><dict><key>a</key></dict></plist>",
                                   "<plist><dict>text<key>a</key><true/></dict></plist>",
                                   "<plist><string>a<b/></string></plist>", "<plist><true/><false/></plist>",
                                   "<plist/>"}) {
        const auto read = PropertyListXmlReader::read(text);
        EXPECT_FALSE(read.value.has_value()) << text;
        EXPECT_FALSE(read.notXml) << text;
    }
}

}  // namespace
}  // namespace vantorell::platform
