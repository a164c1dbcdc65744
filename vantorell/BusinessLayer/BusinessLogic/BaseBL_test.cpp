/*
 * Checks BaseBL's fixed failure text, its cart-line sequence number, its text, query, form and
 * JSON helpers, its message checks and its deferred failure reports. Most tests call the static
 * helpers directly over tables of inputs and expected outputs. The category tests build a service
 * over a store in a temporary directory and block the main queue to show that saving does not wait
 * for it.
 */
#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/MainQueue.hpp"

namespace vantorell {
namespace {

using platform::Log;
using platform::LogLevel;

TEST(BaseBLTest, ServerErrorIsTheFixedTwoLineText) {
    EXPECT_EQ(BaseBL::SERVER_ERROR, "Server not responding.\nPlease try after some time.");
    // 22 characters, the newline, then 27: 50 in all.
    EXPECT_EQ(BaseBL::SERVER_ERROR.size(), 50u);
}

struct SupportIdCase {
    std::vector<std::string> parentIds;
    std::int64_t expected;
};

class SupportIdTest : public ::testing::TestWithParam<SupportIdCase> {};

// Each line carries only a parent id, and every case asks for the next number under parent "B".
TEST_P(SupportIdTest, CountsOnlyTheTrailingRunOfDistinctParents) {
    std::vector<Ref<CartItemBO>> lines;
    for (const auto& parentId : GetParam().parentIds) {
        auto line = std::make_shared<CartItemBO>();
        line->parentId = parentId;
        lines.push_back(line);
    }
    EXPECT_EQ(BaseBL::getSupportIdWithArray(lines, "B"), GetParam().expected);
}

// More traces: "B_+4" parses as 4 and gives 5, the maximum is kept rather than wrapping, and "b_3"
// does not match "B", so the list ends on another parent and gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, SupportIdTest, ::testing::Values(
    SupportIdCase{{"B_1", "B_1", "C_1", "B_2"}, 3},  // distinct list B_1, C_1, B_2
    SupportIdCase{{"B_2", "C_1"}, 0},                // another parent at the end resets
    SupportIdCase{{"B"}, 1},
    SupportIdCase{{"B_5", "B"}, 7},                  // 5 + 1, then + 1
    SupportIdCase{{}, 0},
    SupportIdCase{{"B_x"}, 1},                       // a number that is not decimal counts as 0
    SupportIdCase{{"B_+4"}, 5},
    SupportIdCase{{"B_9223372036854775807"}, 9223372036854775807},  // no overflow
    SupportIdCase{{"b_3"}, 0},                       // parents compare exactly
    SupportIdCase{{"B__7"}, 1}));                    // the second piece is empty

// An empty key and value still give "=", and pairs are joined by a single "&" with no escaping.
TEST(BaseBLTest, ConvertDictionaryToStringJoinsPairsUnescaped) {
    EXPECT_EQ(BaseBL::convertDictionaryToString({}), "");
    EXPECT_EQ(BaseBL::convertDictionaryToString({{"a", "b"}}), "a=b");
    EXPECT_EQ(BaseBL::convertDictionaryToString({{"", ""}}), "=");
    EXPECT_EQ(BaseBL::convertDictionaryToString({{"", ""}, {"", ""}}), "=&=");
    EXPECT_EQ(BaseBL::convertDictionaryToString({{"q", "a b&c"}, {"page", "1"}}), "q=a b&c&page=1");
}

TEST(BaseBLTest, ConvertStringToDictionaryGivesObjectsOnlyAndLogsBadJson) {
    struct Case {
        std::string text;
        bool givesObject;
        bool logs;
    };
    // Arrays, strings and numbers are valid JSON but not objects, so they give nullopt without a
    // log; only unparsable text, the empty string included, logs.
    const std::vector<Case> cases = {
        {R"({"a":1})", true, false},
        {R"({})", true, false},
        {R"([1,2])", false, false},
        {R"("text")", false, false},
        {"42", false, false},
        {"{", false, true},
        {"", false, true},
        {"<html>500</html>", false, true},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so each expectation sees only the lines of its own call.
        testing::LogCapture log{LogLevel::Debug};
        const auto result = BaseBL::convertStringToDictionary(c.text);
        EXPECT_EQ(result.has_value(), c.givesObject) << c.text;
        if (result) {
            EXPECT_EQ(*result, Json::parse(c.text)) << c.text;
        }
        const auto lines = log.lines();
        // The warning must be the last captured line.
        EXPECT_EQ(!lines.empty() && lines.back() == "Something went wrong", c.logs) << c.text;
    }
}

TEST(BaseBLTest, ConvertStringToDictionaryKeepsDocumentOrder) {
    const auto result = BaseBL::convertStringToDictionary(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(result);
    std::string keys;
    // Keys come back in document order, z, a, m, not sorted.
    for (const auto& item : result->items()) keys += item.key();
    EXPECT_EQ(keys, "zam");
}

TEST(BaseBLTest, TextHelpersFollowTheirTables) {
    struct Case {
        // Static members convert to plain function pointers, so one table can mix the three
        // helpers.
        std::string (*helper)(std::string_view);
        std::string input;
        std::string expected;
    };
    const auto encode = &BaseBL::encodeSpecialCharactersManually;
    const auto escape = &BaseBL::convertSpecialCharactersFromStringForAddress;
    const auto unescape = &BaseBL::convertStringFromSpecialCharacters;
    // The encode rows show the URL-path set keeps "/", ":" and "@" and encodes ";", "?", "#", "%"
    // and blanks.
    const std::vector<Case> cases = {
        {encode, "a b&c", "a%20b%26c"},
        {encode, "a/b:c@d", "a/b:c@d"},
        {encode, "x;y?z#", "x%3By%3Fz%23"},
        {encode, "50%", "50%25"},
        {encode, "\xC3\xA9", "%C3%A9"},
        {encode, "", ""},
        {escape, "a&b", "a&amp;b"},
        {escape, "<'>", "&lt;&apos;&gt;"},
        {escape, "\"&lt;\"", "&quot;&amp;lt;&quot;"},  // existing entities are escaped again
        {unescape, "a%26amp;b", "a&b"},                  // "%26" first, then "&amp;"
        {unescape, "&gt;&lt;", "&gt;&lt;"},              // not turned back
        {unescape, "%3E%3C%3e%3c", "><%3e%3c"},          // upper case only
        {unescape, "&quot;x&apos;", "\"x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.helper(c.input), c.expected) << c.input;
}

TEST(BaseBLTest, SaveCategoriesInDbReplacesTheMenuAndWorksFromTheMainQueueItself) {
    testing::TemporaryDirectory directory;
    testing::SharedStoreIn shared(directory.path());
    BaseBL service;
    // The service's store is the process-wide instance.
    EXPECT_EQ(service.data_layer, &CoreDataAccessLayer::sharedInstance());

    auto fruit = std::make_shared<CategoryBO>();
    fruit->level1 = "Fruit";
    fruit->level1_Id = "7";
    service.saveCategoriesInDb({fruit});
    // The store lists first-level categories as name, colon, id.
    EXPECT_EQ(shared.store().getFirstLevelList(), std::vector<std::string>{"Fruit:7"});

    // Called from the main queue, it runs at once instead of waiting for itself.
    platform::MainQueue::shared().runSync([&] { service.saveCategoriesInDb({}); });
    // An empty list replaces the menu with nothing.
    EXPECT_TRUE(shared.store().getFirstLevelList().empty());
}

TEST(BaseBLTest, SaveCategoriesInDbRunsOnTheCallingThreadWhileTheMainQueueIsBusy) {
    testing::TemporaryDirectory directory;
    testing::SharedStoreIn shared(directory.path());
    BaseBL service;
    std::promise<void> release;
    // Blocks the main queue on a future until release is set, so a save that needed the main queue
    // would stall.
    platform::MainQueue::shared().post([busy = release.get_future().share()] { busy.wait(); });

    auto fruit = std::make_shared<CategoryBO>();
    fruit->level1 = "Fruit";
    fruit->level1_Id = "7";
    // Runs the save on another thread and gives it ten seconds to finish.
    auto saved = std::async(std::launch::async, [&] { service.saveCategoriesInDb({fruit}); });
    const bool finished = saved.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The queue is released before waiting, so the blocked task ends whether or not the save
    // finished, and the future is done before the locals go.
    release.set_value();
    saved.wait();
    EXPECT_TRUE(finished) << "the save waited for the main queue";
    EXPECT_EQ(shared.store().getFirstLevelList(), std::vector<std::string>{"Fruit:7"});
}

}  // namespace
}  // namespace vantorell

namespace vantorell {
namespace {

TEST(BaseBLServiceHelpersTest, OutsideValuesCannotAddPairsOrSegments) {
    // "&", "=" and "#" are each encoded, so the value stays one query value; "," is kept, as in
    // the id list on the next line.
    EXPECT_EQ(BaseBL::queryValue("shoes&storeid=99#x"), "shoes%26storeid%3D99%23x");
    EXPECT_EQ(BaseBL::queryValue("12,7,305"), "12,7,305");
    EXPECT_EQ(BaseBL::queryValue("a b+c/d:e"), "a%20b%2Bc/d:e");
    // An escape in the input is encoded again: its "%" becomes "%25".
    EXPECT_EQ(BaseBL::queryValue("100%2B"), "100%252B");
    // The dots stay because the segment is not only dots; "..." is left as it is for the same
    // reason.
    EXPECT_EQ(BaseBL::pathSegment("../x?y"), "..%2Fx%3Fy");
    EXPECT_EQ(BaseBL::pathSegment("A1-b_2"), "A1-b_2");
    EXPECT_EQ(BaseBL::pathSegment(".."), "%2E%2E");
    EXPECT_EQ(BaseBL::pathSegment("."), "%2E");
    EXPECT_EQ(BaseBL::pathSegment("..."), "...");
    EXPECT_EQ(BaseBL::formValue("a&b=c"), "a%26b=c");
}

TEST(BaseBLServiceHelpersTest, FormValuesAreWrittenForAFormDecoderAndCredentialsKeepTheirBytes) {
    struct Case {
        std::string value;
        std::string form;
        std::string credential;
    };
    const std::vector<Case> cases = {
        {"+65 9123 4567", "%2B65 9123 4567", "+65 9123 4567"},
        {"100%25", "100%2525", "100%25"},
        {"50%", "50%25", "50%"},
        {"x&y=z", "x%26y=z", "x%26y=z"},
        {"%2B+&", "%252B%2B%26", "%2B+%26"},  // "%" first: the later escapes are not escaped again
        {"caf\xC3\xA9 <a>", "caf\xC3\xA9 <a>", "caf\xC3\xA9 <a>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BaseBL::formValue(c.value), c.form) << c.value;
        EXPECT_EQ(BaseBL::credentialValue(c.value), c.credential) << c.value;
    }
    // A value the operation has percent-encoded itself keeps its escapes; only "+" is written.
    EXPECT_EQ(BaseBL::encodedFormValue(BaseBL::encodeSpecialCharactersManually("c++ 100%")), "c%2B%2B%20100%25");
}

TEST(BaseBLServiceHelpersTest, JsonTextEscapesOnlyWhatWouldBreakTheDocument) {
    EXPECT_EQ(BaseBL::jsonText("plain caf\xC3\xA9"), "\"plain caf\xC3\xA9\"");
    EXPECT_EQ(BaseBL::jsonText("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
    // Byte 0xFF cannot occur in UTF-8, so the value gives nullopt.
    EXPECT_EQ(BaseBL::jsonText("bad \xFF"), std::nullopt);
}

TEST(BaseBLServiceHelpersTest, SuccessMessages) {
    EXPECT_TRUE(BaseBL::messageSaysSuccess("Order placed success"));
    // The default word is lower-case "success", and matching is case-sensitive.
    EXPECT_FALSE(BaseBL::messageSaysSuccess("Success"));
    EXPECT_TRUE(BaseBL::messageSaysSuccess("Success", "Success"));
    EXPECT_FALSE(BaseBL::messageSaysSuccess("Payment unsuccessful"));
    EXPECT_FALSE(BaseBL::messageSaysSuccess("UNSUCCESSFUL success"));
    // "successfully" contains "successful" and no "unsuccessful", so it passes.
    EXPECT_TRUE(BaseBL::messageSaysSuccess("saved successfully", "successful"));
}

TEST(BaseBLServiceHelpersTest, MessageOrServerError) {
    EXPECT_EQ(BaseBL::messageOrServerError(Json{{"Message", "No stock"}}), "No stock");
    EXPECT_EQ(BaseBL::messageOrServerError(Json{{"Message", ""}}), BaseBL::SERVER_ERROR);
    // A number is not text, so the fixed text is returned.
    EXPECT_EQ(BaseBL::messageOrServerError(Json{{"Message", 5}}), BaseBL::SERVER_ERROR);
    EXPECT_EQ(BaseBL::messageOrServerError(Json::object()), BaseBL::SERVER_ERROR);
}

TEST(BaseBLServiceHelpersTest, FailureBeforeSendingIsReportedOnceOnAnotherThread) {
    testing::LogCapture log;
    testing::CallbackProbe<std::string> failure;
    BaseBL::failWithoutSending(failure.callback());
    ASSERT_TRUE(failure.waitForCall());
    EXPECT_EQ(failure.last(), BaseBL::SERVER_ERROR);
    // The callback ran once, on a pool thread and not the caller's.
    EXPECT_NE(failure.thread(), std::this_thread::get_id());
    EXPECT_EQ(failure.calls(), 1);
    // The overload without an operation logs nothing.
    EXPECT_TRUE(log.lines().empty());

    // A stored value that the host can supply is named in the log, with the operation.
    testing::CallbackProbe<std::string> named;
    BaseBL::failWithoutSending("getOrderHistoryWithStatus", BaseBL::kNoUserId, named.callback());
    ASSERT_TRUE(named.waitForCall());
    EXPECT_EQ(named.last(), BaseBL::SERVER_ERROR);
    // The warning joins the operation and the reason with the fixed phrase.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"getOrderHistoryWithStatus fails without sending: "
                                                    "no usable user id is stored (log in first)"});
}

}  // namespace
}  // namespace vantorell
