/*
 * Tests Config::mapConfigurationReply alone, on replies parsed in memory, with no server, store or
 * settings file involved. Each test builds a reply, maps it, and checks one of four things: which
 * code and message combinations are refused, the records and settings a reply yields, which
 * settings are left out for size (with their log lines), and which "LocationList" entries become
 * mobile-number rules.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/LogCapture.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;

// Turns an outcome into its failure text, or into the marker "<success>" when it holds a Download.
// One EXPECT_EQ per case can then check accepted and refused replies alike.
std::string failureOf(const Config::ReplyOutcome& outcome) {
    const auto* message = std::get_if<std::string>(&outcome);
    return message ? *message : "<success>";
}

TEST(ConfigMappingTest, RefusesRepliesWithoutAUsableCodeOrProperties) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    const auto& serverError = BaseBL::SERVER_ERROR;
    // The cases expect "MessageCode" to be read as text. The number 200 is refused with
    // SERVER_ERROR even beside "ok". " 200" and "200.0" are refused with their own message, while
    // "+200" and "0200" are accepted. A missing, null or empty "Message" gives SERVER_ERROR. A
    // "Properties" that is missing or not an object refuses with the reply's message.
    const std::vector<Case> cases = {
        {R"({"MessageCode":200,"Message":"ok","Properties":{}})", serverError},  // a number is no code
        {R"({"MessageCode":"200","Properties":{}})", serverError},
        {R"({"MessageCode":"200","Message":null,"Properties":{}})", serverError},
        {R"({"Message":"ok","Properties":{}})", serverError},
        {R"({"MessageCode":"500","Message":"bad"})", "bad"},
        {R"({"MessageCode":"500","Message":""})", serverError},
        {R"({"MessageCode":"200","Message":"no properties"})", "no properties"},
        {R"({"MessageCode":"200","Message":"a list","Properties":[]})", "a list"},
        {R"({"MessageCode":"200","Message":"","Properties":"x"})", serverError},
        {R"({"MessageCode":" 200","Message":"blank","Properties":{}})", "blank"},
        {R"({"MessageCode":"200.0","Message":"real","Properties":{}})", "real"},
        {R"({"MessageCode":"+200","Message":"ok","Properties":{}})", "<success>"},
        {R"({"MessageCode":"0200","Message":"ok","Properties":{}})", "<success>"},
    };
    // The reply text is streamed after a failed expectation so the failing case can be told apart
    // in the loop.
    for (const auto& c : cases) EXPECT_EQ(failureOf(Config::mapConfigurationReply(Json::parse(c.reply))), c.failure) << c.reply;
}

TEST(ConfigMappingTest, MakesOneRecordPerPropertyAndPicksTheSettingsToWrite) {
    const auto reply = Json::parse(R"({"MessageCode":"200","Message":"ok","Properties":{
        "imagepath":"x",
        "password_length":8,
        "ImagePath":"y",
        "about_us":null,
        "stage_dev_api_url":{"a":[1,true,2.5]},
        "contentimagepath":[1,null],
        "LocationList":"[{\"mobile_no_length\":\"10\",\"mobile_no_start\":\"9\"},{\"mobile_no_length\":\"8\",\"mobile_no_start\":\"6\"}]",
        "order_status_list":"[{\"id\":1}]"}})");

    const auto outcome = Config::mapConfigurationReply(reply);
    ASSERT_TRUE(std::holds_alternative<Config::Download>(outcome)) << failureOf(outcome);
    const auto& download = std::get<Config::Download>(outcome);

    std::vector<std::pair<std::string, std::string>> records;
    for (const auto& record : download.records) records.emplace_back(record->propertyname, record->propertyvalue);
    // One record per property, in reply order. Text values keep their exact characters, including
    // the JSON text of "LocationList" and "order_status_list". A number, null, object or list
    // gives "".
    EXPECT_EQ(records, (std::vector<std::pair<std::string, std::string>>{
                           {"imagepath", "x"},
                           {"password_length", ""},
                           {"ImagePath", "y"},
                           {"about_us", ""},
                           {"stage_dev_api_url", ""},
                           {"contentimagepath", ""},
                           {"LocationList", reply["Properties"]["LocationList"].get<std::string>()},
                           {"order_status_list", R"([{"id":1}])"},
                       }));

    // Values as received; names compared exactly; a null (even inside a list) is not written.
    const std::vector<std::pair<std::string, PropertyValue>> settings = {
        {"imagepath", PropertyValue("x")},
        {"password_length", PropertyValue(std::int64_t{8})},
        {"stage_dev_api_url", PropertyValue(PropertyValue::Dictionary{
                                  {"a", PropertyValue(PropertyValue::Array{PropertyValue(std::int64_t{1}),
                                                                           PropertyValue(true), PropertyValue(2.5)})}})},
    };
    // Only three of the eight properties are expected here. "ImagePath" is left out beside
    // "imagepath", and so are the null, the list holding a null, and both list-valued text
    // properties.
    EXPECT_EQ(download.settings, settings);
    // Rules come in list order, so {10,"9"} then {8,"6"}. The header says the settings keep the
    // last one, so the settings would take length 8 and start "6".
    EXPECT_EQ(download.mobileNumberRules, (std::vector<Config::MobileNumberRule>{{10, "9"}, {8, "6"}}));
}

// A property that the settings would not take from a reply keeps its setting as it was, with a
// Warning that says why; a text of megabytes is weighed without being written out.
TEST(ConfigMappingTest, LeavesOutASettingLargerThanASettingMayTakeFromAReply) {
    // 8 * 1024 * 1024 = 8388608 bytes, the figure the first warning must quote, against the bound
    // 262144 (256 * 1024).
    const std::string eightMegabytes(8 * 1024 * 1024, 'a');
    const std::string escapedToTheBound(200 * 1024, '&');  // 200 KB of text, 1,000 KB written out
    Json reply = Json::parse(R"({"MessageCode":"200","Message":"ok","Properties":{"imagepath":"x"}})");
    reply["Properties"]["about_us"] = eightMegabytes;
    // 204800 bytes of text is itself under the 262144 bound. It is the written-out size, five
    // times larger per the comment above, that must exceed it.
    reply["Properties"]["contentimagepath"] = escapedToTheBound;
    testing::LogCapture log;

    const auto outcome = Config::mapConfigurationReply(reply);

    ASSERT_TRUE(std::holds_alternative<Config::Download>(outcome)) << failureOf(outcome);
    EXPECT_EQ(std::get<Config::Download>(outcome).settings,
              (std::vector<std::pair<std::string, PropertyValue>>{{"imagepath", PropertyValue("x")}}));
    const auto lines = log.lines();
    // Exactly two warnings are expected, one per property left out. Nothing is logged for the
    // "imagepath" setting that is kept.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The property \"about_us\" takes 8388608 bytes, more than a setting may take from a reply "
                        "(262144); its setting keeps its value");
    // Only the start of the second line is compared, so the expectation does not depend on the
    // byte count that writing the text out produces.
    EXPECT_EQ(lines[1].rfind("The property \"contentimagepath\" takes ", 0), 0u) << lines[1];
}

TEST(ConfigMappingTest, TakesOnlyUsableLocationEntries) {
    struct Case {
        Json locationList;
        std::vector<Config::MobileNumberRule> rules;
    };
    // An empty string, text that is not JSON, an empty list, a lone object and a number all yield
    // no rule. A "}]" inside a value does not end the list. In the mixed list only the last entry
    // yields a rule: "+7" becomes 7. The numeric length, the length "x", the entry without a start
    // and the bare string are all skipped.
    const std::vector<Case> cases = {
        {"", {}},
        {"not json", {}},
        {"[]", {}},
        {R"({"mobile_no_length":"9","mobile_no_start":"8"})", {}},  // not a list
        {42, {}},
        {R"([{"mobile_no_length":"9","mobile_no_start":"}]x"}])", {{9, "}]x"}}},  // "}]" inside a value
        {R"([{"mobile_no_length":10,"mobile_no_start":"9"}, {"mobile_no_length":"x","mobile_no_start":"9"},
             {"mobile_no_length":"8"}, "entry", {"mobile_no_length":"+7","mobile_no_start":"3"}])",
         {{7, "3"}}},
    };
    for (const auto& c : cases) {
        // Each case is wrapped in a minimal accepted reply, so the outcome must be a Download
        // whatever the list holds.
        Json reply = {{"MessageCode", "200"}, {"Message", "ok"}, {"Properties", {{"LocationList", c.locationList}}}};
        const auto outcome = Config::mapConfigurationReply(reply);
        ASSERT_TRUE(std::holds_alternative<Config::Download>(outcome)) << c.locationList;
        const auto& download = std::get<Config::Download>(outcome);
        EXPECT_EQ(download.mobileNumberRules, c.rules) << c.locationList;
        ASSERT_EQ(download.records.size(), 1u);
        // The single record keeps the list's text when it is text, and "" for the number 42.
        EXPECT_EQ(download.records[0]->propertyvalue, c.locationList.is_string() ? c.locationList.get<std::string>() : "");
    }
}

}  // namespace
}  // namespace vantorell
