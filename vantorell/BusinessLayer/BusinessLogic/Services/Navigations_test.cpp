/*
 * Tests mapCategoryMenuReply on parsed replies without any network, and the URL getallCategoryMenu
 * builds, through a recording transport. The mapping cases fix which replies give records and
 * which failure text each other reply gives.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Navigations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;
// The failure text used when the server gives no usable message.
const std::string& kServerError = BaseBL::SERVER_ERROR;

TEST(NavigationsMappingTest, NeedsCode200AndAListOfEntries) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // "<menu>" marks a reply that maps to records. "+200" counts as 200, while " 200" falls back
    // to the message. A numeric 200, a missing "Message", or an empty message with a failing code
    // gives SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"ok","Navigations":[]})", "<menu>"},
        {R"({"MessageCode":"+200","Message":"","Navigations":[{}]})", "<menu>"},
        {R"({"MessageCode":"200","Message":"no menu","Navigations":null})", "no menu"},
        {R"({"MessageCode":"200","Message":"bad entry","Navigations":[{},"x"]})", "bad entry"},
        {R"({"MessageCode":"200","Message":"","Navigations":{}})", kServerError},
        {R"({"MessageCode":"200","Navigations":[]})", kServerError},
        {R"({"MessageCode":200,"Message":"ok","Navigations":[]})", kServerError},
        {R"({"MessageCode":" 200","Message":"blank","Navigations":[]})", "blank"},
        {R"({"MessageCode":"500","Message":"","Navigations":[]})", kServerError},
    };
    for (const auto& c : cases) {
        const auto outcome = Navigations::mapCategoryMenuReply(Json::parse(c.reply));
        const auto* failure = std::get_if<std::string>(&outcome);
        EXPECT_EQ(failure ? *failure : "<menu>", c.failure) << c.reply;
    }
}

TEST(NavigationsMappingTest, ShiftsTheLevelsOneDown) {
    // The first entry shows the shift and that "Level1Name" is ignored. The others show how
    // DisplaySequence converts: text "2" gives 0, 2.9 gives 2 and true gives 1. A numeric "Level2"
    // leaves level1_Id empty.
    const auto outcome = Navigations::mapCategoryMenuReply(Json::parse(R"({"MessageCode":"200","Message":"ok","Navigations":[
        {"Level2Name":"Fruit","Level2":"f","Level3Name":"Apples","Level3":"a","Level4Name":"Red","Level4":"r",
         "LevelType":"L3","DisplaySequence":3,"Level1Name":"ignored"},
        {"Level2":7,"DisplaySequence":"2"},
        {"DisplaySequence":2.9},
        {"DisplaySequence":true}]})"));
    const auto& menu = std::get<std::vector<Ref<CategoryBO>>>(outcome);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0]->level1, "Fruit");
    EXPECT_EQ(menu[0]->level1_Id, "f");
    EXPECT_EQ(menu[0]->level2, "Apples");
    EXPECT_EQ(menu[0]->level2_Id, "a");
    EXPECT_EQ(menu[0]->level3, "Red");
    EXPECT_EQ(menu[0]->level3_Id, "r");
    EXPECT_EQ(menu[0]->level4, "");
    EXPECT_EQ(menu[0]->level4_Id, "");
    EXPECT_EQ(menu[0]->leveltype, "L3");
    EXPECT_EQ(menu[0]->displaySequence, 3);
    EXPECT_EQ(menu[1]->level1_Id, "");
    EXPECT_EQ(menu[1]->displaySequence, 0);
    EXPECT_EQ(menu[2]->displaySequence, 2);
    EXPECT_EQ(menu[3]->displaySequence, 1);
}

TEST(NavigationsRequestTest, SendsTheLanguageAndTheReferenceCode) {
    // No "languagecode" is configured, so the query carries it empty.
    testing::ServiceEnvironment environment{{{"FRONT_API", "http://127.0.0.1:8080/front/"}, {"MERCHANT_ID", "77"}}};
    auto transport = std::make_shared<RecordingTransport>();
    // The recording transport becomes the default only for this test and is removed at its end.
    platform::HttpTransport::setDefault(transport);
    testing::CallbackProbe<std::string> failure;
    Navigations().getallCategoryMenu("R 1&x", [](std::string) {}, failure.callback());
    transport->waitIdle();
    // The space and ampersand in the refcode are percent-encoded, so they cannot split the query.
    EXPECT_EQ(transport->lastRequest().value().url, "http://127.0.0.1:8080/front/Navigations/77?languagecode=&refcode=R%201%26x");
    EXPECT_EQ(failure.last(), kServerError);  // the transport's "{}" is no usable reply
    platform::HttpTransport::setDefault(nullptr);
}

}  // namespace
}  // namespace vantorell
