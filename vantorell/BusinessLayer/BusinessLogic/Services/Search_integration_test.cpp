/*
 * Drives Search end to end against a local HTTP server that answers scripted replies by path, and
 * checks both the exact request target and what reaches the callbacks. The environment supplies
 * the front-API base, merchant 77 (the last path segment) and order sequence 3 (sent as orderseq).
 * SetUp stores the store id 12 that becomes storeid. onlyRequest waits for the single request and
 * checks that it is an unsigned GET. TearDown waits for the default transport to go idle, so no
 * reply is still being handled when the fixture is gone.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

class SearchIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Settings::shared().setObject("storeId", "12"); }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    /// The one request the server saw, checked to be an unsigned GET without a body.
    testing::RecordedRequest onlyRequest() {
        // Waiting for the transport to go idle before counting lets a stray second request show up
        // in the count.
        EXPECT_TRUE(server_.waitForRequests(1));
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(server_.requestCount(), 1u);
        auto sent = server_.requests().front();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.body, "");
        EXPECT_FALSE(sent.hasHeader("AccessToken"));
        // A signed request would carry oauth_ parameters in its query; a front-API search carries
        // none.
        EXPECT_EQ(sent.query().find("oauth_"), std::string::npos);
        return sent;
    }

    // Declared before environment_ because environment_'s initializer calls server_.baseUrl(), and
    // members are built in declaration order.
    TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "77"},
        {"order_seq_selected", "3"},
    }};
    testing::CallbackProbe<std::string> failure_;
};

TEST_F(SearchIntegrationTest, ProductSearchSendsTheSearchAsOneValueAndDeliversThePage) {
    server_.on("/front/Search/Refine/77", ScriptedReply::json(R"J({"messagecode":"200","message":"success",
        "TotalRecords":1,"Products":[{"ID":345,"Title":"Tee (blue)","MRP":20,"WebPrice":19.99}]})J", 500));
    testing::CallbackProbe<Ref<ProductsBO>> success;
    auto search = std::make_unique<Search>();
    search->searchProductsWithText("c++ & more", "", "0", "", "20", true, "", "", "", "", "", false, "",
                                   success.callback(), failure_.callback());
    // The page is still delivered below after the Search object is destroyed, so the pending
    // request does not depend on it.
    search.reset();  // the host may let go of the service before the reply

    const auto sent = onlyRequest();
    // Each text is percent-encoded as one value, so c++ & more becomes c%2B%2B%20%26%20more, and
    // empty arguments still go out as empty keys.
    EXPECT_EQ(sent.target,
              "/front/Search/Refine/77?storeid=12&query_text=c%2B%2B%20%26%20more&brandids=&categoryids=&from=0&limit=20"
              "&IsRefine=true&minprice=&groupids=&maxprice=&variantpropertyids=&attributeValueids=&supplierids="
              "&IsExcludeCategories=false&orderseq=3");
    ASSERT_TRUE(success.waitForCall());
    EXPECT_EQ(failure_.calls(), 0);
    // Callbacks run on a transport thread, not the caller's.
    EXPECT_NE(success.thread(), std::this_thread::get_id());
    const auto page = success.last().value();
    EXPECT_EQ(page->productCount, 1);
    ASSERT_EQ(page->arrProductlist.size(), 1u);
    EXPECT_EQ(page->arrProductlist[0]->productid, "345");
    // Product search puts a line break before the title's parenthesis; the filter search keeps the
    // title whole.
    EXPECT_EQ(page->arrProductlist[0]->producttitle, "Tee \n(blue)");
    // Prices come back as text with two decimals: 20 becomes 20.00.
    EXPECT_EQ(page->arrProductlist[0]->mrp, "20.00");
    EXPECT_EQ(page->arrProductlist[0]->webprice, "19.99");
}

TEST_F(SearchIntegrationTest, SuggestionsDeliverTheWholeReply) {
    const std::string reply = R"({"MessageCode":"200","Message":"success","Suggestions":["tee","teapot"]})";
    server_.on("/front/Search/Auto/77", ScriptedReply::json(reply));
    testing::CallbackProbe<Json> success;
    // The category argument is not sent, as the target below shows.
    Search().autoSearchProductsWithText("te", "ignored", "5", true, success.callback(), failure_.callback());

    EXPECT_EQ(onlyRequest().target, "/front/Search/Auto/77?storeid=12&searchKey=te&limit=5&IsExcludeCategories=true");
    ASSERT_TRUE(success.waitForCall());
    EXPECT_EQ(success.last(), Json::parse(reply));
    EXPECT_EQ(failure_.calls(), 0);
}

TEST_F(SearchIntegrationTest, FilterSearchDeliversGroupsProductsAndTotal) {
    server_.on("/front/Search/Refine/77", ScriptedReply::json(R"({"messagecode":"200","message":"",
        "Brands":[{"Name":"Acme","Id":"4","ProductCount":2,"Rank":1}],"Products":[{"ID":1,"MRP":199.99}],
        "TotalRecords":2})"));
    testing::CallbackProbe<Search::FilterResult> success;
    // The trailing separators are dropped: 5, becomes categoryids=5 and 4, becomes brandids=4. The
    // tag text is appended last as tagId.
    Search().getFilterCategories("5,", "0", "4,", "", "", "", true, "tag", "", "", "", "", "", "20", false,
                                 success.callback(), failure_.callback());

    EXPECT_EQ(onlyRequest().target,
              "/front/Search/Refine/77?storeid=12&query_text=&brandids=4&categoryids=5&from=0&limit=20&IsRefine=true"
              "&minprice=&groupids=&maxprice=&variantpropertyids=&attributeValueids=&supplierids="
              "&IsExcludeCategories=false&orderseq=3&tagId=tag");
    ASSERT_TRUE(success.waitForCall());
    const auto result = success.last().value();
    // Only Brands, Products and TotalRecords were in the reply, so only those three keys exist;
    // the empty message still counts as success for a filter search.
    EXPECT_EQ(result.size(), 3u);
    EXPECT_EQ(std::get<std::vector<Ref<FilterDetailBO>>>(result.at("Brands")).at(0)->Name, "Acme");
    EXPECT_EQ(std::get<std::vector<Ref<ProductListBO>>>(result.at("Products")).at(0)->mrp, "199.99");
    EXPECT_EQ(std::get<std::int64_t>(result.at("TotalRecords")), 2);
}

}  // namespace
}  // namespace vantorell
