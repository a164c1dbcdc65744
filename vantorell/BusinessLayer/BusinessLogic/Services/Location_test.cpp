/*
 * Tests the location service in two layers. The static mapLocationsReply is fed parsed replies
 * directly. getLocationCodeFromDeveloperAPI is driven against a RecordingTransport installed as
 * the default, so the request it sends and the order of its failure reports can be checked without
 * a network. Each request test waits for the transport to go idle before reading what it recorded.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Location.hpp"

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
const std::string& kServerError = BaseBL::SERVER_ERROR;

// Each row pairs a reply with the failure text expected from it, with "<locations>" standing for a
// successful list. A leading "+" on the text code still counts as 1004. A numeric code or a
// missing Message gives SERVER_ERROR. A list holding a non-object entry gives an empty failure
// text.
TEST(LocationMappingTest, Code1004NeedsAListOfLocations) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"","Locations":[]})", "<locations>"},
        {R"({"messageCode":"+1004","Message":"ok","Locations":[{}]})", "<locations>"},
        {R"({"messageCode":"1004","Message":"no list"})", "no list"},
        {R"({"messageCode":"1004","Message":"","Locations":[{},"x"]})", ""},
        {R"({"messageCode":"1009","Message":""})", ""},
        {R"({"messageCode":"1009","Message":"refused"})", "refused"},
        {R"({"messageCode":"500","Message":""})", kServerError},
        {R"({"messageCode":"500","Message":"down"})", "down"},
        {R"({"messageCode":1004,"Message":"ok","Locations":[]})", kServerError},
        {R"({"messageCode":"1004","Locations":[]})", kServerError},
    };
    for (const auto& c : cases) {
        const auto outcome = Location::mapLocationsReply(Json::parse(c.reply));
        const auto* failure = std::get_if<std::string>(&outcome);
        // A success outcome is turned into the sentinel so both kinds of outcome compare against
        // one column, and the reply is printed when a row fails.
        EXPECT_EQ(failure ? *failure : "<locations>", c.failure) << c.reply;
    }
}

// A missing field, or one that is not a text like the numeric LocationId 7, comes out as an empty
// string rather than failing the whole list.
TEST(LocationMappingTest, ReadsFourTextsPerLocation) {
    const auto outcome = Location::mapLocationsReply(Json::parse(R"({"messageCode":"1004","Message":"ok","Locations":[
        {"LocationName":"Main","Address1":"1 High St","LocationCode":"MS","LocationId":"L1"},
        {"LocationName":"Annex","LocationId":7}]})"));
    const auto& locations = std::get<std::vector<Ref<LocationBO>>>(outcome);
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[0]->strName, "Main");
    EXPECT_EQ(locations[0]->strAddress, "1 High St");
    EXPECT_EQ(locations[0]->strCode, "MS");
    EXPECT_EQ(locations[0]->strID, "L1");
    EXPECT_EQ(locations[1]->strName, "Annex");
    EXPECT_EQ(locations[1]->strAddress, "");
    EXPECT_EQ(locations[1]->strID, "");
}

class RecordingDelegate : public ParserDelegate {
public:
    void parsingDidFinish(const Json&, std::int64_t) override {}
    void parsingDidFail(const std::optional<std::string>& message, std::int64_t tag) override {
        std::lock_guard lock(mutex);
        told.emplace_back(message.value_or("<none>"), tag);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int64_t>> told;
};

class LocationRequestTest : public ::testing::Test {
protected:
    // Every service request in these tests goes through this recording transport; TearDown waits
    // for it to go idle before removing it, so no late reply finds it gone.
    void SetUp() override { platform::HttpTransport::setDefault(transport_); }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"}, {"MERCHANT_ID", "77"}, {"PUBLIC_KEY", "pk"}}};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(LocationRequestTest, PostsTheMerchantToTheLocationSearch) {
    Location().getLocationCodeFromDeveloperAPI([](std::vector<Ref<LocationBO>>) {}, [](std::string) {});
    transport_->waitIdle();
    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    // Only the prefix is compared, so anything the request adds after the consumer key's "&" is
    // left unchecked.
    const std::string path = "http://127.0.0.1:8080/DeveloperAPI/Location/77/Search?oauth_consumer_key=pk&";
    EXPECT_EQ(sent.url.substr(0, path.size()), path);
    EXPECT_EQ(sent.body, "InputFormat=application/xml&MerchantId=77");
}

TEST_F(LocationRequestTest, ATransportFailureIsToldToTheDelegateAndThenToTheFailureCallbackOnce) {
    transport_->respondWith(RecordingTransport::failure());
    auto delegate = std::make_shared<RecordingDelegate>();
    Location location;
    location.callBack->store(delegate);
    testing::CallbackProbe<std::string> failure;
    std::vector<std::pair<std::string, std::int64_t>> toldBeforeFailure;
    auto record = failure.callback();
    location.getLocationCodeFromDeveloperAPI([](std::vector<Ref<LocationBO>>) { ADD_FAILURE(); },
                                             [&, record](std::string message) {
                                                 {
                                                     // The delegate's reports are copied at the moment
                                                     // the failure callback runs, which is how the test
                                                     // proves they came first.
                                                     std::lock_guard lock(delegate->mutex);
                                                     toldBeforeFailure = delegate->told;
                                                 }
                                                 record(std::move(message));
                                             });
    transport_->waitIdle();
    EXPECT_EQ(failure.calls(), 1);
    EXPECT_EQ(failure.last(), kServerError);
    // Exactly one report, carrying SERVER_ERROR and the tag 1074, must come before the single
    // failure callback.
    EXPECT_EQ(toldBeforeFailure, (std::vector<std::pair<std::string, std::int64_t>>{{kServerError, 1074}}));
}

}  // namespace
}  // namespace vantorell
