/*
 * Tests Store without a network. Table-driven cases feed parsed replies to the static map
 * functions and compare either the failure message or "<success>". Fixed replies check which keys,
 * types and contact-number forms each store mapping reads. A RecordingTransport installed as the
 * default transport captures each operation's URL, so the test can check the path, the merchant id
 * and how outside values are encoded.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;
const std::string& kServerError = BaseBL::SERVER_ERROR;

// Collapses any outcome to one string so a table row can state success and failure the same way.
template <class Value>
std::string failureOf(const std::variant<Value, std::string>& outcome) {
    const auto* failure = std::get_if<std::string>(&outcome);
    return failure ? *failure : "<success>";
}

TEST(StoreMappingTest, GeographyNeedsCode1004AndTheStatesAndCitiesPassA1009MessageOn) {
    struct Case {
        std::string reply;
        std::string countries;
        std::string regions;
    };
    // Each row gives the countries result and the states/cities result. "1009" with an empty
    // message fails as SERVER_ERROR for countries but as "" for regions. A spaced or decimal code
    // is a failure carrying its message, while a numeric code or a missing "Message" is
    // SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":""})", "<success>", "<success>"},
        {R"({"messageCode":"1009","Message":""})", kServerError, ""},
        {R"({"messageCode":"1009","Message":"none"})", "none", "none"},
        {R"({"messageCode":"500","Message":""})", kServerError, kServerError},
        {R"({"messageCode":" 1004","Message":"blank"})", "blank", "blank"},
        {R"({"messageCode":"1004.0","Message":"real"})", "real", "real"},
        {R"({"messageCode":1004,"Message":"ok"})", kServerError, kServerError},
        {R"({"messageCode":"1004"})", kServerError, kServerError},
    };
    for (const auto& c : cases) {
        const auto reply = Json::parse(c.reply);
        EXPECT_EQ(failureOf(Store::mapCountriesReply(reply)), c.countries) << c.reply;
        EXPECT_EQ(failureOf(Store::mapRegionsReply(reply, "State")), c.regions) << c.reply;
    }
    const auto reply = Json::parse(R"({"messageCode":"1004","Message":"","Countries":[{"Id":1}]})");
    // A successful countries reply is the parsed reply itself.
    EXPECT_EQ(std::get<Json>(Store::mapCountriesReply(reply)), reply);
}

TEST(StoreMappingTest, StatesAndCitiesAreTheObjectsOfTheirListAsTheyCame) {
    const auto regions = [](const std::string& rest, std::string_view key) {
        // Wraps `rest` in a reply whose code is "1004" and empty message, so each case varies only
        // the list.
        return std::get<std::vector<Json>>(Store::mapRegionsReply(Json::parse(R"({"messageCode":"1004","Message":"")" + rest + "}"), key));
    };
    EXPECT_EQ(regions(R"(,"City":[{"CityId":3,"Name":"Pune","x":null}])", "City"),
              std::vector<Json>{Json::parse(R"({"CityId":3,"Name":"Pune","x":null})")});
    // A list under another key is not read.
    EXPECT_TRUE(regions(R"(,"City":[{"CityId":3}])", "State").empty());
    // A missing key, an empty list, an object, and a list with a non-object all give no regions.
    for (const std::string rest : {"", R"(,"State":[])", R"(,"State":{"a":{}})", R"(,"State":[{},"x"])"}) {
        EXPECT_TRUE(regions(rest, "State").empty()) << rest;
    }
}

TEST(StoreMappingTest, StoreLookupsDifferInTheirFailuresAsTheServerDefinedThem) {
    struct Case {
        std::string reply;
        std::string listed;   // all stores and nearest stores
        std::string pincode;  // stores by pin code
    };
    // "listed" covers both all-stores and nearest-stores mapping. Those two fail on a missing or
    // mixed "Stores" and pass an empty message on as it came; the pin-code mapping succeeds on a
    // missing or mixed list and turns an empty message into SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"x","Stores":[]})", "<success>", "<success>"},
        {R"({"MessageCode":"+200","Message":"","Stores":[{}]})", "<success>", "<success>"},
        {R"({"MessageCode":"200","Message":"no stores"})", "no stores", "<success>"},
        {R"({"MessageCode":"200","Message":"mixed","Stores":[{},"x"]})", "mixed", "<success>"},
        {R"({"MessageCode":"404","Message":""})", "", kServerError},
        {R"({"MessageCode":"404","Message":"none here"})", "none here", "none here"},
        {R"({"MessageCode":" 200","Message":"blank","Stores":[]})", "blank", "blank"},
        {R"({"MessageCode":200,"Message":"x","Stores":[]})", kServerError, kServerError},
        {R"({"MessageCode":"200","Stores":[]})", kServerError, kServerError},
    };
    for (const auto& c : cases) {
        const auto reply = Json::parse(c.reply);
        EXPECT_EQ(failureOf(Store::mapAllStoresReply(reply)), c.listed) << c.reply;
        EXPECT_EQ(failureOf(Store::mapNearestLocationsReply(reply)), c.listed) << c.reply;
        EXPECT_EQ(failureOf(Store::mapStoresWithPincodeReply(reply)), c.pincode) << c.reply;
    }
}

// The first record fills every key; the others carry a string ID and string longitude, a decimal
// ID, and contact numbers "+9120", "0" and "0020".
const std::string kStores = R"({"MessageCode":"200","Message":"ok","Stores":[
    {"Pincode":"411001","ID":25,"Name":"Camp","Address":"1 MG Rd","City":"Pune","CityID":"7","Country":"IN",
     "State":"MH","Area":"A1","Longitude":73.8567,"Latitude":18,"AreaName":"Camp Area","ContactNo":"020123",
     "LocationCode":"PN1"},
    {"ID":"26","Longitude":"73.8","ContactNo":"+9120"},
    {"ID":25.5,"ContactNo":"0"},
    {"ContactNo":"0020"}]})";

TEST(StoreMappingTest, AllAndNearestStoresReadTheSameKeysButTheLocationCode) {
    const auto all = std::get<Store::Stores>(Store::mapAllStoresReply(Json::parse(kStores)));
    ASSERT_EQ(all.size(), 4u);
    const auto& camp = *all[0];
    EXPECT_EQ(camp.strPincode, "411001");
    EXPECT_EQ(camp.strID, "25");
    EXPECT_EQ(camp.strName, "Camp");
    EXPECT_EQ(camp.strAddress, "1 MG Rd");
    EXPECT_EQ(camp.strCity, "Pune");
    EXPECT_EQ(camp.strCityID, "7");
    EXPECT_EQ(camp.strCountry, "IN");
    EXPECT_EQ(camp.strState, "MH");
    EXPECT_EQ(camp.areaCode, "A1");
    EXPECT_EQ(camp.longitude, 73.8567f);
    EXPECT_EQ(camp.lattitude, 18.0f);
    EXPECT_EQ(camp.areaName, "Camp Area");
    EXPECT_EQ(camp.strMobile, "+20123");
    EXPECT_EQ(camp.strCode, "PN1");

    // A string "ID" and a string "Longitude" are not read by the listed mapping.
    EXPECT_EQ(all[1]->strID, "");
    EXPECT_EQ(all[1]->longitude, 0.0f);
    EXPECT_EQ(all[1]->strMobile, "+9120");
    // A decimal ID keeps its fraction, and "0" with its zero dropped leaves only "+".
    EXPECT_EQ(all[2]->strID, "25.5");
    EXPECT_EQ(all[2]->strMobile, "+");
    EXPECT_EQ(all[3]->strMobile, "+020");

    const auto nearest = std::get<Store::Stores>(Store::mapNearestLocationsReply(Json::parse(kStores)));
    ASSERT_EQ(nearest.size(), 4u);
    EXPECT_EQ(nearest[0]->strCode, "");
    EXPECT_EQ(nearest[0]->strMobile, "+20123");
}

TEST(StoreMappingTest, StoresByPinCodeReadTheirOwnKeys) {
    const auto stores = std::get<Store::Stores>(Store::mapStoresWithPincodeReply(Json::parse(kStores)));
    ASSERT_EQ(stores.size(), 4u);
    const auto& camp = *stores[0];
    EXPECT_EQ(camp.strCountry, "IN");
    // The pin-code mapping puts "Area" into areaName and leaves areaCode empty.
    EXPECT_EQ(camp.areaName, "A1");
    EXPECT_EQ(camp.areaCode, "");
    EXPECT_EQ(camp.strAddress, "1 MG Rd");
    EXPECT_EQ(camp.strCity, "Pune");
    EXPECT_EQ(camp.strCityID, "7");
    EXPECT_EQ(camp.strID, "");  // a number is not read here
    EXPECT_EQ(camp.strName, "Camp");
    EXPECT_EQ(camp.strPincode, "411001");
    EXPECT_EQ(camp.strState, "MH");
    EXPECT_EQ(camp.strMobile, "");
    EXPECT_EQ(camp.longitude, 0.0f);
    // A string ID is read here, unlike in the listed mapping.
    EXPECT_EQ(stores[1]->strID, "26");
}

TEST(StoreRequestTest, EachOperationSendsItsOwnRequestWithOutsideValuesEncodedOnce) {
    testing::ServiceEnvironment environment{{{"FRONT_API", "http://127.0.0.1:8080/front/"},
                                             {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
                                             {"MERCHANT_ID", "77"},
                                             {"PUBLIC_KEY", "pk"}}};
    // Installing a recording transport as the default captures each request without sending it.
    auto transport = std::make_shared<RecordingTransport>();
    platform::HttpTransport::setDefault(transport);
    Store store;
    const auto ignore = [](auto) {};
    struct Case {
        std::function<void()> call;
        // Signed developer-API URLs continue past "oauth_" with the signature, which the test
        // cannot predict, so only this prefix is compared.
        std::string url;  // the URL up to the signature query, if any
    };
    const std::vector<Case> cases = {
        {[&] { store.getAllCountries(ignore, ignore); }, "http://127.0.0.1:8080/DeveloperAPI/Store/Countries/77?oauth_"},
        {[&] { store.getAllStatesByCountryId("IN", ignore, ignore); }, "http://127.0.0.1:8080/DeveloperAPI/Store/States/77/IN?oauth_"},
        {[&] { store.getAllStatesByCountryId("", ignore, ignore); }, "http://127.0.0.1:8080/DeveloperAPI/Store/States/77/?oauth_"},
        {[&] { store.getAllCitiesByStateId("1/../x", ignore, ignore); },
         "http://127.0.0.1:8080/DeveloperAPI/Store/Cities/77/1%2F..%2Fx?oauth_"},
        {[&] { store.getAllStores(ignore, ignore); }, "http://127.0.0.1:8080/front/Stores/77"},
        {[&] { store.getStoresWithPincode("411001", ignore, ignore); }, "http://127.0.0.1:8080/front/Stores/77?pincode=411001"},
        {[&] { store.getStoresWithPincode("4&x=1", ignore, ignore); }, "http://127.0.0.1:8080/front/Stores/77?pincode=4%26x%3D1"},
        {[&] { store.getNearestLocations("18.52", "73.85", ignore, ignore); },
         "http://127.0.0.1:8080/front/Stores/77?latitude=18.52&longitude=73.85"},
    };
    for (const auto& c : cases) {
        c.call();
        transport->waitIdle();
        const auto sent = transport->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.url.substr(0, c.url.size()), c.url);
        // The URL must be longer than the prefix exactly when the prefix ends in "oauth_", so
        // front-API URLs are checked to carry nothing extra.
        EXPECT_EQ(sent.url.size() == c.url.size(), !c.url.ends_with("oauth_")) << sent.url;
    }
    // Clears the default set above so the recording transport does not stay in place for later
    // tests.
    platform::HttpTransport::setDefault(nullptr);
}

}  // namespace
}  // namespace vantorell
