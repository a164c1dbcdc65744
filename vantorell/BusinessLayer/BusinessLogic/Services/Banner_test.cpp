/*
 * Unit tests for Banner with a recording transport in place of the network. Mapping tests feed
 * mapBannersReply parsed replies directly. Request tests install the transport as the default in
 * SetUp and check the URL sent. They also check the order in which the delegate and the failure
 * callback hear of a failure.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Banner.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;

// Each case pairs a reply with whether it maps to records; every failure must carry the exact
// BANNERS_ERROR text.
TEST(BannerMappingTest, SucceedsOnlyOnCode200AndAMessageThatSaysSuccess) {
    struct Case {
        std::string reply;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"Success"})", true},
        {R"({"MessageCode":"0200","Message":"Fetched SUCCESSFULLY"})", true},
        {R"({"MessageCode":"+200","Message":"nosuccessyet"})", true},
        {R"({"MessageCode":"200","Message":"Unsuccessful"})", false},
        {R"({"MessageCode":"200","Message":"fetched"})", false},
        {R"({"MessageCode":"200","Message":""})", false},
        {R"({"MessageCode":"200"})", false},
        {R"({"MessageCode":"201","Message":"success"})", false},
        {R"({"MessageCode":200,"Message":"success"})", false},
        {R"({"MessageCode":" 200","Message":"success"})", false},
        {R"({"Message":"success"})", false},
    };
    for (const auto& c : cases) {
        const auto outcome = Banner::mapBannersReply(Json::parse(c.reply));
        if (c.succeeds) {
            EXPECT_TRUE(std::holds_alternative<std::vector<Ref<BannersBO>>>(outcome)) << c.reply;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.reply;
            EXPECT_EQ(std::get<std::string>(outcome), "Error in getting banners") << c.reply;
        }
    }
}

// Appends `list` after a success envelope, so `list` must be empty or start with a comma. It uses
// std::get, so it suits only replies that map to records.
std::vector<Ref<BannersBO>> bannersOf(const std::string& list) {
    auto outcome = Banner::mapBannersReply(Json::parse(R"({"MessageCode":"200","Message":"success")" + list + "}"));
    return std::get<std::vector<Ref<BannersBO>>>(outcome);
}

// The first banner has every field. The second, an empty object, gives an all-default record. The
// third holds only non-text values, which leave text fields empty and map true to StoreID 1. The
// fourth has a text StoreID, which gives 0.
TEST(BannerMappingTest, ReadsTextFieldsOnlyFromTextAndTheStoreAsAWholeNumber) {
    const auto banners = bannersOf(R"(,"Banners":[
        {"StoreID":12.9,"BrandID":"b","CityID":"c","ID":"i","Name":"Home","BrandTagID":"bt","CategoryID":"ca",
         "ContentType":"image","ContentUrl":"https://x/y.png","Description":"d","Height":"300","HostingProvider":"h",
         "IsTargetNewPage":"true","RefCode":"R1","ReferenceType":"rt","TargetID":"t","TargetType":"tt",
         "Thumbnail":"th","Width":"600","EndDate":"31/12/2026"},
        {},
        {"StoreID":true,"BrandID":5,"Width":300,"IsTargetNewPage":true,"EndDate":null},
        {"StoreID":"12"}])");
    ASSERT_EQ(banners.size(), 4u);
    const auto& full = *banners[0];
    EXPECT_EQ(full.StoreID, 12);
    EXPECT_EQ(full.BrandID, "b");
    EXPECT_EQ(full.CityID, "c");
    EXPECT_EQ(full.itemid, "i");
    EXPECT_EQ(full.itemtype, "Home");
    EXPECT_EQ(full.BrandTagID, "bt");
    EXPECT_EQ(full.CategoryID, "ca");
    EXPECT_EQ(full.ContentType, "image");
    EXPECT_EQ(full.ContentUrl, "https://x/y.png");
    EXPECT_EQ(full.Description, "d");
    EXPECT_EQ(full.Height, "300");
    EXPECT_EQ(full.HostingProvider, "h");
    EXPECT_EQ(full.IsTargetNewPage, "true");
    EXPECT_EQ(full.RefCode, "");
    EXPECT_EQ(full.ReferenceType, "rt");
    EXPECT_EQ(full.TargetID, "t");
    EXPECT_EQ(full.TargetType, "tt");
    EXPECT_EQ(full.Thumbnail, "th");
    EXPECT_EQ(full.Width, "600");
    EXPECT_EQ(full.EndDate, "31/12/2026");

    // An empty object still yields a record; only the list as a whole can be refused.
    EXPECT_EQ(banners[1]->StoreID, 0);
    EXPECT_EQ(banners[2]->StoreID, 1);
    EXPECT_EQ(banners[2]->BrandID, "");
    EXPECT_EQ(banners[2]->Width, "");
    EXPECT_EQ(banners[2]->IsTargetNewPage, "");
    EXPECT_EQ(banners[3]->StoreID, 0);

    // The last list holds an object beside a string, and the string alone is enough for the whole
    // list to give no records.
    for (const std::string list : {"", R"(,"Banners":null)", R"(,"Banners":[])", R"(,"Banners":[{},"x"])"}) {
        EXPECT_TRUE(bannersOf(list).empty()) << list;
    }
}

/// A delegate that records, in one list shared with the failure callback, what it is told.
class OrderedDelegate : public ParserDelegate {
public:
    // Both references must outlive the delegate. The mutex is shared with the test's failure
    // callback because both run on a library thread.
    explicit OrderedDelegate(std::vector<std::string>& events, std::mutex& mutex) : events_(events), mutex_(mutex) {}
    void parsingDidFinish(const Json&, std::int64_t) override {}
    void parsingDidFail(const std::optional<std::string>& message, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        events_.push_back("delegate " + message.value_or("<none>") + " " + std::to_string(tag));
    }

private:
    std::vector<std::string>& events_;
    std::mutex& mutex_;
};

// Installs the recording transport as the default before each test. TearDown waits until it is
// idle before removing it, so no queued request finds it gone.
class BannerRequestTest : public ::testing::Test {
protected:
    void SetUp() override { platform::HttpTransport::setDefault(transport_); }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // Supplies the front API address and merchant id that make up the expected URL.
    testing::ServiceEnvironment environment_{{{"FRONT_API", "http://127.0.0.1:8080/front/"}, {"MERCHANT_ID", "77"}}};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(BannerRequestTest, AsksForTheMerchantsBannersWithoutAQuery) {
    Banner().getAllBanners([](std::vector<Ref<BannersBO>>) {}, [](std::string) {});
    transport_->waitIdle();
    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, "http://127.0.0.1:8080/front/Banners/77");
}

// A transport failure must reach the delegate with SERVER_ERROR and the banners tag before the
// failure callback runs. A non-success reply or a missing delegate reaches only the callback.
TEST_F(BannerRequestTest, ATransportFailureIsToldToTheDelegateBeforeTheFailureCallback) {
    transport_->respondWith(RecordingTransport::failure());
    std::mutex mutex;
    std::vector<std::string> events;
    Banner banner;
    // Stores the delegate in the service's callBack holder, which the completion reads when a
    // reply fails.
    banner.callBack->store(std::make_shared<OrderedDelegate>(events, mutex));
    const auto recordFailure = [&](std::string message) {
        std::lock_guard lock(mutex);
        events.push_back("failure " + message);
    };
    banner.getAllBanners([](std::vector<Ref<BannersBO>>) { ADD_FAILURE(); }, recordFailure);
    transport_->waitIdle();
    const auto& error = BaseBL::SERVER_ERROR;
    EXPECT_EQ(events, (std::vector<std::string>{"delegate " + error + " 1011", "failure " + error}));

    // A reply that is no success is not told to the delegate.
    transport_->respondWith(RecordingTransport::reply(R"({"MessageCode":"500","Message":"x"})"));
    // The list is cleared between phases so each expectation sees only its own events.
    events.clear();
    banner.getAllBanners([](std::vector<Ref<BannersBO>>) { ADD_FAILURE(); }, recordFailure);
    transport_->waitIdle();
    EXPECT_EQ(events, std::vector<std::string>{"failure Error in getting banners"});

    // Without a delegate, only the failure callback hears of it.
    transport_->respondWith(RecordingTransport::failure());
    events.clear();
    // A fresh Banner has no delegate stored, so only the failure callback records anything.
    Banner().getAllBanners([](std::vector<Ref<BannersBO>>) { ADD_FAILURE(); }, recordFailure);
    transport_->waitIdle();
    EXPECT_EQ(events, std::vector<std::string>{"failure " + error});
}

}  // namespace
}  // namespace vantorell
