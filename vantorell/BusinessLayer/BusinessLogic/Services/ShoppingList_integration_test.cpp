/*
 * Reads the items of a shopping list through ShoppingList against a local TestHttpServer, then
 * checks both the mapped products and the request that arrived. The service object is released
 * right after the call, so the test also shows the callback is still delivered once the host lets
 * go of it. The reply is scripted with an error status, and its body is mapped as success all the
 * same.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;

TEST(ShoppingListIntegrationTest, ReadsTheListItemsFromTheFrontApi) {
    TestHttpServer server;
    testing::ServiceEnvironment environment{{
        {"FRONT_API", server.baseUrl() + "/front/"},
        {"MERCHANT_ID", "M1"},
        {"DEVELOPER_API", server.baseUrl() + "/DeveloperAPI"},
    }};
    VantorellUserDefaults::setUserId("U 1");
    VantorellUserDefaults::setStoreId("S1");
    // A 500 with a usable body is a reply like any other.
    server.on("/front/ShoppingList/Items/M1",
              ScriptedReply::json(R"({"messageCode":"200","Message":"Fetched successfully","TotalRecords":2,
                  "Products":[{"ID":7,"Title":"Tea","WebPrice":4.5},{"ID":8}]})",
                                  500));

    testing::ServiceOutcome<Ref<ProductsBO>> outcome;
    auto service = std::make_unique<ShoppingList>();
    // The list type is empty and the uri "a/b c" arrives as a/b%20c, with its slash intact.
    service->getShoppingListFromFrontAPI("", true, "a/b c", outcome.success.callback(), outcome.failure.callback());
    service.reset();
    ASSERT_TRUE(outcome.waitForOne());
    // Waits for the transport after the first callback, so that a second callback, if any, is
    // counted below.
    platform::HttpTransport::defaultTransport()->waitIdle();
    ASSERT_EQ(outcome.success.calls(), 1);
    EXPECT_EQ(outcome.failure.calls(), 0);

    const auto products = outcome.success.last().value();
    EXPECT_EQ(products->productCount, 2);
    ASSERT_EQ(products->arrProductlist.size(), 2u);
    EXPECT_EQ(products->arrProductlist[0]->producttitle, "Tea");
    EXPECT_EQ(products->arrProductlist[0]->webprice, "4.50");
    EXPECT_EQ(products->arrProductlist[1]->productid, "8");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto sent = server.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/front/ShoppingList/Items/M1");
    const auto pairs = platform::split(sent.query(), "&");
    // Compared as a set because the order of the query pairs is not checked; the space in the user
    // id arrives as %20.
    EXPECT_EQ(std::set<std::string>(pairs.begin(), pairs.end()),
              (std::set<std::string>{"storeid=S1", "defaultShoppingList=true", "uri=a/b%20c", "userId=U%201"}));
    EXPECT_EQ(sent.body, "");
    // Front-API reads carry none of the token, signature or version headers.
    for (const auto* header : {"AccessToken", "Authorization", "APIVersion"}) EXPECT_FALSE(sent.hasHeader(header)) << header;
    EXPECT_NE(sent.header("Accept"), "application/json");  // none of the developer API's headers
    EXPECT_NE(sent.header("User-Agent"), "runscope/1.0");
}

}  // namespace
}  // namespace vantorell
