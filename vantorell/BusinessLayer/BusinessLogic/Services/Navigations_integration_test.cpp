/*
 * Runs Navigations::getallCategoryMenu against a local HTTP server and a real SQLite store. Each
 * test starts with a three-row menu already stored and scripts the reply to
 * "/front/Navigations/77". It then checks the single callback's text and what the store holds
 * afterwards. The fixture's members rely on their declaration order: the server's URL feeds the
 * environment, and the environment's directory holds the shared store.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Navigations.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/MainQueue.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

Ref<CategoryBO> category(std::string name, std::string id) {
    auto entry = std::make_shared<CategoryBO>();
    entry->level1 = std::move(name);
    entry->level1_Id = std::move(id);
    return entry;
}

// Stored after the level shift as level1 "Fruit"/"f" and level2 "Apples"/"a", with display
// sequence 3.
const std::string kOneEntry = R"({"MessageCode":"200","Message":"ok","Navigations":[
    {"Level2Name":"Fruit","Level2":"f","Level3Name":"Apples","Level3":"a","LevelType":"L2","DisplaySequence":3}]})";

class NavigationsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The menu an earlier download left behind.
        store_.saveAllCategoryObject({category("Old1", "1"), category("Old2", "2"), category("Old3", "3")});
    }
    // Waiting for the transport to go idle keeps a request from running after this test's server
    // and store are gone.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    /// The stored menu as "level1:level1_Id" lines, in row order.
    std::vector<std::string> storedMenu() {
        std::vector<std::string> lines;
        for (const auto& row : store_.getDataForCategoryMenuEntity("")) {
            lines.push_back(row.level1.value_or("") + ":" + row.level1_Id.value_or(""));
        }
        return lines;
    }

    /// Runs one download and returns the text its one callback received, prefixed by its kind.
    std::string download() {
        testing::CallbackProbe<std::string> outcome;
        auto record = outcome.callback();
        Navigations().getallCategoryMenu("R1", [record](std::string text) { record("success " + text); },
                                         [record](std::string text) { record("failure " + text); });
        EXPECT_TRUE(outcome.waitForCall());
        // Waiting for the transport after the first call gives a second callback time to arrive,
        // so the count of 1 below would catch it.
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
        return outcome.last().value_or("<none>");
    }

    TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"MERCHANT_ID", "77"},
        {"languagecode", "en"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
};

TEST_F(NavigationsIntegrationTest, TheNewMenuIsStoredBeforeSuccessIsReported) {
    server_.on("/front/Navigations/77", ScriptedReply::json(kOneEntry));
    testing::CallbackProbe<std::vector<std::string>> menuAtSuccess;
    testing::CallbackProbe<std::string> failure;
    auto record = menuAtSuccess.callback();
    // The success callback reads the store itself, so the recorded menu shows the save finished
    // before success was reported.
    Navigations().getallCategoryMenu("R1", [&, record](std::string text) {
        EXPECT_EQ(text, "Sucess");
        record(storedMenu());
    }, failure.callback());
    ASSERT_TRUE(menuAtSuccess.waitForCall());
    platform::HttpTransport::defaultTransport()->waitIdle();

    ASSERT_EQ(server_.requestCount(), 1u);
    // The language "en" comes from the session, merchant 77 from the environment, and "R1" from
    // the call.
    EXPECT_EQ(server_.requests().front().target, "/front/Navigations/77?languagecode=en&refcode=R1");
    EXPECT_EQ(failure.calls(), 0);
    EXPECT_EQ(menuAtSuccess.last(), std::vector<std::string>{"Fruit:f"});
    const auto rows = store_.getDataForCategoryMenuEntity("");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].level2, "Apples");
    EXPECT_EQ(rows[0].level2_Id, "a");
    EXPECT_EQ(rows[0].leveltype, "L2");
    // The stored row keeps the reply's DisplaySequence under dataSequence.
    EXPECT_EQ(rows[0].dataSequence, 3);
}

TEST_F(NavigationsIntegrationTest, AnEmptyMenuEmptiesTheStore) {
    server_.on("/front/Navigations/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Navigations":[]})"));
    EXPECT_EQ(download(), "success Sucess");
    // An empty list counts as success and replaces the three old rows with none.
    EXPECT_TRUE(storedMenu().empty());
}

TEST_F(NavigationsIntegrationTest, EveryFailureKeepsTheOldMenu) {
    struct Case {
        std::string reply;
        std::string outcome;
    };
    // The cases fail in different places: a null list, a list with a non-object and an empty
    // message, no "Message" at all, and a non-200 code with its own message.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"no menu","Navigations":null})", "failure no menu"},
        {R"({"MessageCode":"200","Message":"","Navigations":[{},"x"]})", "failure " + BaseBL::SERVER_ERROR},
        {R"({"MessageCode":"200","Navigations":[]})", "failure " + BaseBL::SERVER_ERROR},
        {R"({"MessageCode":"404","Message":"Not found","Navigations":[]})", "failure Not found"},
    };
    for (const auto& c : cases) {
        server_.on("/front/Navigations/77", ScriptedReply::json(c.reply));
        EXPECT_EQ(download(), c.outcome) << c.reply;
        // The menu is seeded only once, so each case also shows that the earlier cases left it
        // intact.
        EXPECT_EQ(storedMenu(), (std::vector<std::string>{"Old1:1", "Old2:2", "Old3:3"})) << c.reply;
    }
}

TEST_F(NavigationsIntegrationTest, AMenuTheStoreCannotKeepLeavesTheOldOneAndFails) {
    // A trigger that aborts every insert into CategoryMenu makes the save fail after the reply has
    // already mapped to records.
    platform::SqliteDatabase(environment_.directory() / "Vantorell.sqlite")
        .execute("CREATE TRIGGER refuseCategory BEFORE INSERT ON CategoryMenu "
                 "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");
    server_.on("/front/Navigations/77", ScriptedReply::json(kOneEntry));
    EXPECT_EQ(download(), "failure " + BaseBL::SERVER_ERROR);
    // All three old rows remain, so the failed insert undid the replacement as a whole.
    EXPECT_EQ(storedMenu(), (std::vector<std::string>{"Old1:1", "Old2:2", "Old3:3"}));
}

TEST_F(NavigationsIntegrationTest, AHostMainLoopThatNeverRunsDoesNotHoldUpTheReply) {
    // An executor that drops every task behaves like a host main loop that never runs. The
    // download still completes, so no step waits on the main queue.
    platform::MainQueue::shared().setExecutor([](platform::MainQueue::Task) {});
    server_.on("/front/Navigations/77", ScriptedReply::json(kOneEntry));
    EXPECT_EQ(download(), "success Sucess");
    // Clearing the executor keeps later tests from losing main-queue tasks.
    platform::MainQueue::shared().setExecutor({});
    EXPECT_EQ(storedMenu(), std::vector<std::string>{"Fruit:f"});
}

}  // namespace
}  // namespace vantorell
