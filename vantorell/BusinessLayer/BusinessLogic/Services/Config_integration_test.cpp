#include "vantorell/BusinessLayer/BusinessLogic/Services/Config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;
using platform::Settings;
using testing::ScriptedReply;
using testing::TestHttpServer;

using Records = std::vector<Ref<ConfigureBO>>;

// Work that goes on on other threads while the process exits: once set, the exit handler below
// waits for two more rounds of it.
std::atomic<std::atomic<int>*> workDuringExit{nullptr};

void waitForWorkDuringExit() {
    std::atomic<int>* rounds = workDuringExit.load();
    if (rounds == nullptr) return;
    const int target = rounds->load() + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rounds->load() < target && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Registered before the library makes any object of its own, so that it runs after every exit
// handler and destructor of them: whatever the exit would destroy is gone by then.
const int exitHandlerRegistered = std::atexit(waitForWorkDuringExit);

Ref<ConfigureBO> record(std::string name, std::string value) {
    auto configure = std::make_shared<ConfigureBO>();
    configure->propertyname = std::move(name);
    configure->propertyvalue = std::move(value);
    return configure;
}

class ConfigIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What an earlier download left behind.
        store_.insertAllConfigurationsWithArray({record("imagepath", "old"), record("old_only", "1")});
        Settings::shared().setObject("imagepath", "old");
        Settings::shared().setObject("MobileNoLength", std::int64_t{5});
    }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    struct Result {
        testing::CallbackProbe<Records> success;
        testing::CallbackProbe<std::string> failure;
    };

    /// Runs one download and waits until its callback has come, checking that exactly one did.
    void download(Result& result) {
        auto service = std::make_unique<Config>();
        service->getConfigiurationDetails(result.success.callback(), result.failure.callback());
        service.reset();  // the host may let go of the service before the reply
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (result.success.calls() + result.failure.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(result.success.calls() + result.failure.calls(), 1);
    }

    void expectOldStateKept() {
        EXPECT_EQ(store_.getAllConfigurationsCount(), 2u);
        EXPECT_EQ(store_.getConfigurationWithName("imagepath")->propertyValue, "old");
        EXPECT_EQ(Settings::shared().stringValue("imagepath"), "old");
        EXPECT_EQ(Settings::shared().integerValue("MobileNoLength"), 5);
    }

    /// Starts downloads (some answered, some dropped) and store writes on another thread, and
    /// leaves the process the way a host's main returns once the first reply has been handled,
    /// with the rest still in flight.
    [[noreturn]] void exitWhileRepliesAreHandled() {
        ScriptedReply answered = ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Properties":{
            "imagepath":"x","LocationList":"[{\"mobile_no_length\":\"10\",\"mobile_no_start\":\"9\"}]"}})");
        answered.delay = std::chrono::milliseconds(5);
        ScriptedReply dropped;
        dropped.drop = ScriptedReply::Drop::BeforeReply;

        auto* replies = new std::atomic<int>(0);
        auto* storeWrites = new std::atomic<int>(0);
        std::thread([storeWrites] {
            for (;;) {
                CoreDataAccessLayer::sharedInstance().insertAllConfigurationsWithArray({record("a", "1")});
                CartTable line;
                line.productId = "p";
                (void)line.toRow();
                std::string failure = BaseBL::SERVER_ERROR;
                ++*storeWrites;
            }
        }).detach();
        for (int index = 0; index < 40; ++index) {
            server_.on("/front/Config/M1", index % 2 == 0 ? answered : dropped);
            Config().getConfigiurationDetails([replies](Records) { ++*replies; },
                                              [replies](std::string message) { *replies += int(message.size() > 0); });
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (*replies == 0 || *storeWrites == 0) {
            if (std::chrono::steady_clock::now() > deadline) std::exit(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        workDuringExit = storeWrites;
        std::exit(exitHandlerRegistered == 0 ? 0 : 3);
    }

    TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"MERCHANT_ID", "M1"},
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
};

TEST_F(ConfigIntegrationTest, StoresTheNewPropertiesBeforeReportingSuccess) {
    server_.on("/front/Config/M1", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Properties":{
        "imagepath":"x","password_length":8,"ImagePath":"y",
        "LocationList":"[{\"mobile_no_length\":\"10\",\"mobile_no_start\":\"9\"},{\"mobile_no_length\":\"8\",\"mobile_no_start\":\"6\"}]",
        "order_status_list":"[{\"id\":1}]"}})"));

    // At the default level a download that goes well leaves the host's log alone.
    testing::LogCapture logged(platform::LogLevel::Info);

    // What the store holds at the moment the host hears of success.
    Result result;
    std::optional<std::size_t> rowsAtSuccess;
    auto recordSuccess = result.success.callback();
    auto service = std::make_shared<Config>();
    service->getConfigiurationDetails(
        [&, recordSuccess](Records records) {
            rowsAtSuccess = store_.getAllConfigurationsCount();
            recordSuccess(std::move(records));
        },
        result.failure.callback());
    ASSERT_TRUE(result.success.waitForCall());
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(result.failure.calls(), 0);
    EXPECT_EQ(logged.lines(), std::vector<std::string>{});

    ASSERT_EQ(server_.requestCount(), 1u);
    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/front/Config/M1");
    EXPECT_EQ(sent.body, "");
    EXPECT_FALSE(sent.hasHeader("AccessToken"));

    const auto records = result.success.last().value();
    std::vector<std::string> names;
    for (const auto& configure : records) names.push_back(configure->propertyname);
    EXPECT_EQ(names, (std::vector<std::string>{"imagepath", "password_length", "ImagePath", "LocationList",
                                               "order_status_list"}));
    EXPECT_EQ(records[1]->propertyvalue, "");

    EXPECT_EQ(rowsAtSuccess, 5u);
    EXPECT_EQ(store_.getConfigurationWithName("imagepath")->propertyValue, "x");
    EXPECT_FALSE(store_.getConfigurationWithName("old_only"));
    EXPECT_EQ(Settings::shared().object("imagepath"), PropertyValue("x"));
    EXPECT_EQ(Settings::shared().object("password_length"), PropertyValue(std::int64_t{8}));
    EXPECT_FALSE(Settings::shared().object("ImagePath"));
    EXPECT_EQ(Settings::shared().object("MobileNoLength"), PropertyValue(std::int64_t{8}));
    EXPECT_EQ(Settings::shared().object("MobileNoStart"), PropertyValue("6"));
}

TEST_F(ConfigIntegrationTest, AnEmptyPropertyListLeavesNoRows) {
    server_.on("/front/Config/M1", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Properties":{}})"));
    Result result;
    download(result);
    EXPECT_EQ(result.success.last(), Records{});
    EXPECT_EQ(store_.getAllConfigurationsCount(), 0u);
}

TEST_F(ConfigIntegrationTest, EveryFailureKeepsTheOldRowsAndSettings) {
    const auto drop = [] {
        ScriptedReply reply;
        reply.drop = ScriptedReply::Drop::BeforeReply;
        return reply;
    };
    const auto html = [] {
        ScriptedReply reply;
        reply.status = 500;
        reply.body = "<html><body>Internal Server Error</body></html>";
        return reply;
    };
    struct Case {
        std::string name;
        ScriptedReply reply;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"code as a number", ScriptedReply::json(R"({"MessageCode":200,"Message":"ok","Properties":{"imagepath":"x"}})"),
         BaseBL::SERVER_ERROR},
        {"refusal", ScriptedReply::json(R"({"MessageCode":"500","Message":"Merchant not found"})"), "Merchant not found"},
        {"no message", ScriptedReply::json(R"({"MessageCode":"200","Properties":{"imagepath":"x"}})"), BaseBL::SERVER_ERROR},
        {"html error page", html(), BaseBL::SERVER_ERROR},
        {"dropped connection", drop(), BaseBL::SERVER_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.on("/front/Config/M1", c.reply);
        Result result;
        download(result);
        EXPECT_EQ(result.failure.last(), c.failure);
        expectOldStateKept();
    }
}

// A property that the settings could not read back, or that would make them large, is not copied:
// the other properties are, and the session survives the next start.
TEST_F(ConfigIntegrationTest, AHostilePropertyNeverCostsTheSession) {
    std::string deep = "\"leaf\"";
    for (int level = 0; level < 300; ++level) deep = "{\"a\":" + deep + "}";
    Json large = Json::object();
    for (int index = 0; index < 20'000; ++index) large["key" + std::to_string(index)] = "value";
    for (const auto& [name, about] : std::vector<std::pair<std::string, std::string>>{{"deep", deep}, {"large", large.dump()}}) {
        SCOPED_TRACE(name);
        Settings::shared().setObject("AccessToken", "token");
        Settings::shared().setObject("about_us", "old");
        server_.on("/front/Config/M1", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Properties":{
            "about_us":)" + about + R"(,"imagepath":"new"}})"));
        Result result;
        download(result);
        ASSERT_EQ(result.success.calls(), 1);
        EXPECT_EQ(result.success.last()->size(), 2u);

        vantorell::testing::SettingsTestSeam::reload(Settings::shared(), Settings::shared().filePath());
        EXPECT_EQ(Settings::shared().stringValue("AccessToken"), "token");
        EXPECT_EQ(Settings::shared().stringValue("about_us"), "old");
        EXPECT_EQ(Settings::shared().stringValue("imagepath"), "new");
    }
}

/// Sets an environment variable, which a death test's child inherits, for the life of this object.
class EnvironmentVariableSet {
public:
    EnvironmentVariableSet(const char* name, const std::string& value) : name_(name) {
        const char* previous = std::getenv(name);
        if (previous) previous_ = previous;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariableSet() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentVariableSet(const EnvironmentVariableSet&) = delete;
    EnvironmentVariableSet& operator=(const EnvironmentVariableSet&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST_F(ConfigIntegrationTest, AHostCanExitWhileRepliesAreStillHandled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves its process-wide objects to the end on purpose; and a leak check at exit
    // would hold the sanitizer's locks that a report from a reply thread needs, so that a fault
    // would hang the child instead of failing it.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string options = sanitizerOptions ? std::string(sanitizerOptions) + ":" : "";
    const EnvironmentVariableSet noLeakCheck("ASAN_OPTIONS", options + "detect_leaks=0");
    // A child exits without removing its data directory, which its exit still uses; it makes
    // that directory in one of this process's, removed with it.
    const testing::TemporaryDirectory childDirectories;
    const EnvironmentVariableSet childTemporaries("TMPDIR", childDirectories.path().string());
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(exitWhileRepliesAreHandled(), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(ConfigIntegrationTest, ADownloadTheStoreCannotKeepKeepsNothingAndFails) {
    platform::SqliteDatabase(environment_.directory() / "Vantorell.sqlite")
        .execute("CREATE TRIGGER refuseConfiguration BEFORE INSERT ON Configuration "
                 "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");
    server_.on("/front/Config/M1", ScriptedReply::json(R"({"MessageCode":"200","Message":"ok","Properties":{
        "imagepath":"x","LocationList":"[{\"mobile_no_length\":\"10\",\"mobile_no_start\":\"9\"}]"}})"));
    Result result;
    download(result);
    EXPECT_EQ(result.failure.last(), BaseBL::SERVER_ERROR);
    expectOldStateKept();
}

}  // namespace
}  // namespace vantorell
