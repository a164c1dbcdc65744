/*
 * Runs Product against a local HTTP server that answers each path with a scripted JSON reply, and
 * checks both the exact request each operation sends and what its callbacks receive. The fixture
 * points FRONT_API and DEVELOPER_API at that server and stores a store id and an access token
 * before each test. On teardown it waits for the default transport to go idle, so no reply arrives
 * after the test ends. queryPairs and expectedSignature rebuild, on the test side, the OAuth
 * values that signed developer requests carry, so the signature is checked by recomputing it from
 * the query.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HMAC.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

/// The query's pairs, split at "&" and "=" and percent-decoded.
std::map<std::string, std::string> queryPairs(const std::string& query) {
    // A pair without "=" gives npos for equals, so the key is the whole pair and npos + 1 wraps to
    // 0, making the value the whole pair decoded. A later duplicate key overwrites an earlier one.
    // A value that fails to percent-decode becomes "<bad>", so the comparison fails visibly
    // instead of throwing.
    std::map<std::string, std::string> pairs;
    for (const auto& pair : platform::split(query, "&")) {
        const auto equals = pair.find('=');
        pairs[pair.substr(0, equals)] = platform::percentDecode(pair.substr(equals + 1)).value_or("<bad>");
    }
    return pairs;
}

/// The signature that a server holding the secret expects for a GET of `url` with these OAuth
/// values: HMAC-SHA1 over "GET&" + the encoded URL + "&" + the encoded OAuth parameters.
std::string expectedSignature(const std::string& url, const std::map<std::string, std::string>& oauth,
                              const std::string& secret) {
    const auto encode = [](const std::string& text) { return platform::percentEncode(text, platform::CharacterSet::Signing); };
    // The parameters appear in key order, with oauth_signature itself left out and the method and
    // version fixed. The values are the decoded query values, and the whole string is encoded
    // again as the third part of the base string.
    const std::string parameters = "oauth_consumer_key=" + oauth.at("oauth_consumer_key") +
                                   "&oauth_nonce=" + oauth.at("oauth_nonce") +
                                   "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=" + oauth.at("oauth_timestamp") +
                                   "&oauth_version=1.0";
    const auto mac = HMAC::sha1(std::string_view(secret), std::string_view("GET&" + encode(url) + "&" + encode(parameters)));
    // The raw MAC bytes are base64-encoded, which is the form oauth_signature takes once
    // queryPairs has percent-decoded it.
    return platform::base64Encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

class ProductIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored store id 12 appears as storeid in every front API query below, and the token
        // "tok" is expected only on the developer API requests.
        platform::Settings::shared().setObject("storeId", "12");
        platform::Settings::shared().setObject("AccessToken", "tok");
    }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    // After the first request arrives it waits for the transport to drain, so a second, stray
    // request is counted before requestCount is checked.
    testing::RecordedRequest onlyRequest() {
        EXPECT_TRUE(server_.waitForRequests(1));
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(server_.requestCount(), 1u);
        return server_.requests().front();
    }

    TestHttpServer server_;
    // MERCHANT_ID 77 becomes a path segment in every URL below. "pk" and "sk" are the consumer key
    // and the signing secret that expectedSignature uses.
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "77"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    // This is declared after environment_ because members are built in declaration order and this
    // one reads environment_.directory().
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    testing::CallbackProbe<std::string> failure_;
};

TEST_F(ProductIntegrationTest, ProductDetailDeliversTheRecordWithItsBundleGroups) {
    // The price 120 comes back as "120.00" and overriddenprice 150 as "150.0". The bundle item's
    // inventory is the product's 7, not its own 3, and the group takes the product's H2 category
    // name.
    server_.on("/front/Products/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"Success","Product":{
        "StoreID":12,"Title":"Gift box","MRP":120,"H2CategoryName":"Gifts","Inventory":7,
        "BundleGroups":[{"bundlegroupid":1,"title":"Pick one","items":[{"Title":"Tea","Inventory":3,"overriddenprice":150}]}]}})"));
    testing::CallbackProbe<Ref<ProductDetailBO>> success;
    Product().getProductDetail("345", success.callback(), failure_.callback());

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    // The detail request appends hsid=0 after the product id and carries no AccessToken header.
    EXPECT_EQ(sent.target, "/front/Products/77?storeid=12&outputformat=object&productid=345&hsid=0");
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    ASSERT_TRUE(success.waitForCall());
    EXPECT_EQ(failure_.calls(), 0);
    const auto detail = success.last().value();
    EXPECT_EQ(detail->producttitle, "Gift box");
    EXPECT_EQ(detail->mrp, "120.00");
    ASSERT_EQ(detail->BundleGroups.size(), 1u);
    EXPECT_EQ(detail->BundleGroups[0]->h2CategoryName, "Gifts");
    ASSERT_EQ(detail->BundleGroups[0]->arrItems.size(), 1u);
    EXPECT_EQ(detail->BundleGroups[0]->arrItems[0]->inventory, "7");
    EXPECT_EQ(detail->BundleGroups[0]->arrItems[0]->overriddenprice, "150.0");
}

TEST_F(ProductIntegrationTest, ReviewsGoOutSignedWithTheAccessTokenAndComeBackInOrder) {
    // Of three reviews, the one without IsGoLive is dropped. The "False" one is kept, because only
    // the presence of an IsGoLive text decides.
    server_.on("/DeveloperAPI/Product/GetReviews/77/9001", ScriptedReply::json(R"({"messagecode":"1004","Reviews":[
        {"UserName":"Ann","Rating":5,"IsGoLive":"True"},{"UserName":"Hidden","Rating":1},{"UserName":"Bob","IsGoLive":"False"}]})"));
    testing::CallbackProbe<std::vector<Ref<ReviewBO>>> success;
    Product().getProductReview("9001", success.callback(), failure_.callback());

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Product/GetReviews/77/9001");
    EXPECT_EQ(sent.header("AccessToken"), "tok");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("User-Agent"), "runscope/1.0");
    const auto oauth = queryPairs(sent.query());
    // There are exactly six pairs: consumer key, nonce, signature method, timestamp, version and
    // signature.
    ASSERT_EQ(oauth.size(), 6u) << sent.target;
    EXPECT_EQ(oauth.at("oauth_consumer_key"), "pk");
    EXPECT_EQ(oauth.at("oauth_signature_method"), "HMAC-SHA1");
    EXPECT_EQ(oauth.at("oauth_version"), "1.0");
    EXPECT_EQ(oauth.at("oauth_signature"),
              expectedSignature(server_.baseUrl() + "/DeveloperAPI/Product/GetReviews/77/9001", oauth, "sk"));

    ASSERT_TRUE(success.waitForCall());
    EXPECT_EQ(failure_.calls(), 0);
    // The success callback runs on a library thread, not on the test thread.
    EXPECT_NE(success.thread(), std::this_thread::get_id());
    const auto reviews = success.last().value();
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0]->UserName, "Ann");
    EXPECT_EQ(reviews[0]->Rating, 5);
    EXPECT_EQ(reviews[1]->UserName, "Bob");
}

TEST_F(ProductIntegrationTest, ProductListsRelatedProductsAndComparisonsDeliverPages) {
    // The raw-string delimiter J is needed because the title's ")" is followed by a quote, which
    // would end a plain raw string.
    server_.on("/front/Products/77", ScriptedReply::json(R"J({"MessageCode":"200","Message":"","TotalRecords":1,
        "Products":[{"ID":1,"Title":"Jam (450 g)"}]})J"));
    server_.on("/front/Products/Similar/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"","Products":[{"ID":2}]})"));
    server_.on("/front/Products/Compare/77", ScriptedReply::json(R"({"MessageCode":"200","Message":"","TotalRecords":"2",
        "Products":[{"ID":12,"Attributes":[{"Name":"Colour","Value":"Red"}]},{"ID":7}]})"));
    auto category = std::make_shared<CategoryBO>();
    category->level1_Id = "3";
    testing::CallbackProbe<Ref<ProductsBO>> list, related, compared;
    Product product;
    // The three requests are in flight together, so the server may see them in any order. This is
    // why their targets are sorted before comparing.
    product.getAllProducts(category, 0, "", "", 19, list.callback(), failure_.callback());
    product.getRelatedProductsOrSimilarForProductWithID("1", "Similar", related.callback(), failure_.callback());
    product.compareCategories({12, 7}, compared.callback(), failure_.callback());
    ASSERT_TRUE(server_.waitForRequests(3));
    for (auto* probe : {&list, &related, &compared}) ASSERT_TRUE(probe->waitForCall());
    platform::HttpTransport::defaultTransport()->waitIdle();
    EXPECT_EQ(failure_.calls(), 0);

    std::vector<std::string> targets;
    for (const auto& sent : server_.requests()) targets.push_back(sent.target);
    std::sort(targets.begin(), targets.end());
    // List queries carry every parameter even when it is empty. The comparison ids are joined by
    // commas.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/front/Products/77?storeid=12&tagid=&orderseq=&brandid=&outputformat=object&to=19&from=0"
                           "&h1cat=3&h2cat=&h3cat=&h4cat=",
                           "/front/Products/Compare/77?storeid=12&productids=12,7",
                           "/front/Products/Similar/77?storeid=12&productid=1&hsid=0",
                       }));
    // The list mapper inserts a newline before the title's "(".
    EXPECT_EQ(list.last().value()->arrProductlist.at(0)->producttitle, "Jam \n(450 g)");
    EXPECT_EQ(related.last().value()->arrProductlist.at(0)->productid, "2");
    const auto comparison = compared.last().value();
    // TotalRecords arrives here as the text "2" and is still read as the product count.
    EXPECT_EQ(comparison->productCount, 2);
    ASSERT_EQ(comparison->arrProductlist.size(), 2u);
    EXPECT_EQ(comparison->arrProductlist[0]->compareAttribs.at(0)->Value, "Red");
}

TEST_F(ProductIntegrationTest, AReviewIsPostedSignedInTheCustomersNameAndAnyReplyRefreshesTheLoginDate) {
    platform::Settings::shared().setObject("UserId", "501");
    // Resetting the login date to a default Date lets the last assertion show that the reply
    // refreshed it.
    VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});
    server_.on("/DeveloperAPI/Product/AddReview/77/501/9001",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"Success"})"));
    testing::CallbackProbe<std::string> success;
    Product().submitReviewWithProductid("9001", 5, "Tasty & fresh", "2+2=4", success.callback(), failure_.callback());

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Product/AddReview/77/501/9001");
    EXPECT_EQ(sent.header("AccessToken"), "tok");
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto oauth = queryPairs(sent.query());
    ASSERT_EQ(oauth.size(), 6u) << sent.target;
    // The body is only partly encoded. "&" was first escaped to &amp; and then became %26 in the
    // title, "+" became %2B, and the JSON quotes and braces and the "=" stay as they are.
    EXPECT_EQ(sent.body, "InputFormat=application/xml&MerchantId=77&InputData="
                         R"({"Review":{"Rating":"5","Title":"Tasty %26amp; fresh","Message":"2%2B2=4","IsGoLive":"False"}})");
    ASSERT_TRUE(success.waitForCall());
    EXPECT_EQ(success.last(), "success");
    EXPECT_EQ(failure_.calls(), 0);
    EXPECT_NE(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

}  // namespace
}  // namespace vantorell
