/*
 * Runs each shopping-list operation against a local TestHttpServer and checks, end to end, the
 * single callback it produces and the single request the server received. The fixture points the
 * DEVELOPER_API and FRONT_API settings at the server. Each WireCase scripts a reply for its path
 * and starts one operation through a Calls recorder. The loop then compares the recorded labels
 * with the request's method, path, query, headers and body. Calls::wait must run before the
 * server's requests are read, because it is what waits for the default transport to go idle. The
 * parser delegate is shared by all cases and checked once at the end.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingListOperations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;
using Operations = ShoppingListOperations;

/// Keeps which callbacks of one call came, with their texts.
class Calls {
public:
    // Returns a callback that appends "label:text". A string value is appended as it is, and any
    // other value by its size(), so a reply with one list records "success:1". The callback
    // captures this, so the Calls object must outlive every callback it hands out.
    template <class Value>
    Callback<Value> record(std::string label) {
        return [this, label](Value value) {
            std::lock_guard lock(mutex_);
            if constexpr (std::is_same_v<Value, std::string>) {
                labels_.push_back(label + ":" + value);
            } else {
                labels_.push_back(label + ":" + std::to_string(value.size()));
            }
        };
    }
    // Polls every 2 ms for up to 10 seconds until the first label arrives. It then waits for the
    // transport to go idle, so a second, unwanted callback would also be recorded before the
    // labels are copied. If nothing arrives, the result is empty and the case's comparison fails.
    std::vector<std::string> wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        platform::HttpTransport::defaultTransport()->waitIdle();
        std::lock_guard lock(mutex_);
        return labels_;
    }

private:
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return labels_.size();
    }
    std::mutex mutex_;
    std::vector<std::string> labels_;
};

// Records each finished parse as the result's JSON dump followed by its tag. Failures are ignored,
// so only successful deliveries show up in heard().
class CountingDelegate : public ParserDelegate {
public:
    void parsingDidFinish(const Json& result, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(result.dump() + " " + std::to_string(tag));
    }
    void parsingDidFail(const std::optional<std::string>&, std::int64_t) override {}
    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> heard_;
};

struct WireCase {
    std::string name;
    std::string path;
    std::string reply;
    std::function<void(Calls&)> call;
    std::string method;
    std::string query;  // of the front-API read; developer-API requests carry the signature instead
    std::string body;
    // Labels the Calls recorder must hold, in order, exactly as record() writes them.
    std::vector<std::string> answer;
};

class ShoppingListOperationsIntegrationTest : public ::testing::Test {
protected:
    // Waits for outstanding transport work so that no callback outlives the server or the
    // environment of this test.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    TestHttpServer server_;
    // Sets the service endpoints to the local server for this test. MERCHANT_ID M1 appears as a
    // path segment in every case.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"FRONT_API", server_.baseUrl() + "/front/"},
        {"MERCHANT_ID", "M1"},
    }};
};

TEST_F(ShoppingListOperationsIntegrationTest, EachRequestReachesTheServerAndGetsOneAnswer) {
    VantorellUserDefaults::setAccessToken("T1");
    VantorellUserDefaults::setUserId("U1");
    // The space in the store id must reach the lists query as %20, as the first case expects.
    VantorellUserDefaults::setStoreId("S 1");
    auto delegateSlot = std::make_shared<ParserDelegateSlot>();
    auto delegate = std::make_shared<CountingDelegate>();
    // Only the creation case passes this slot, and the final check expects the delegate to have
    // heard exactly that one reply.
    delegateSlot->store(delegate);
    auto product = std::make_shared<ProductListBO>();
    product->productid = "11";
    // Developer-API POST bodies are form fields with the JSON document appended as InputData.
    const std::string form = "InputFormat=application/json&MerchantId=M1&InputData=";
    // In the "one item" case the server's message is replaced by a fixed success text. In the
    // "many items" case, code 1009 with an empty message reaches the failure callback with that
    // empty message rather than a generic error.
    const std::vector<WireCase> cases = {
        {"lists",
         "/front/ShoppingList/M1",
         R"({"messageCode":"200","Message":"Success","ShoppingLists":[{"ID":1,"Items":[{"ID":7,"WebPrice":2}]}]})",
         [](Calls& calls) {
             Operations::getGlobalShoppingList("5", true, "x/y",
                                               calls.record<std::vector<Ref<ShoppingListBO>>>("success"),
                                               calls.record<std::string>("failure"));
         },
         "GET",
         "storeid=S%201&defaultShoppingList=true&shoppinglistId=5&uri=x/y&userId=U1",
         "",
         {"success:1"}},
        {"creation",
         "/DeveloperAPI/Shoppinglist/Add/M1",
         R"({"messageCode":"1004","Message":"List created"})",
         [&](Calls& calls) {
             Operations::setShoppingList(delegateSlot, "Mine", "", calls.record<std::string>("success"),
                                         calls.record<std::string>("failure"));
         },
         "POST",
         "",
         form + R"({"ShoppingList":{"UserId":"U1","ShoppingListName":"Mine","RefCode":""}})",
         {"success:List created"}},
        {"deletion",
         "/DeveloperAPI/ShoppingList/Delete/M1/12",
         R"({"messageCode":"1004","Message":""})",
         [](Calls& calls) {
             Operations::deleteShoppinglistWithId("12", calls.record<std::string>("success"),
                                                  calls.record<std::string>("failure"));
         },
         "GET",
         "",
         "",
         {"success:"}},
        {"one item",
         "/DeveloperAPI/Shoppinglist/Items/Add/M1",
         R"({"messageCode":"1004","Message":"Added successfully"})",
         [](Calls& calls) {
             Operations::addProductToShoppingListsOrDeleteProductInShoppingList("5", "11", "0", "2", "1", false,
                                                                                calls.record<std::string>("success"),
                                                                                calls.record<std::string>("failure"));
         },
         "POST",
         "",
         form + R"({"ShoppingListView":{"UserId":"U1","Item":{"ShoppingListId":"5","ProductId":"11",)"
                R"("VarProductId":"0","Quantity":"2","IsSelected":"false","Status":"1"}}})",
         {"success:Product added to list successfully"}},
        {"many items",
         "/DeveloperAPI/Shoppinglist/Items/Add/M1",
         R"({"messageCode":"1009","Message":""})",
         [&](Calls& calls) {
             Operations::addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
                 {product}, "5", "1", calls.record<std::string>("success"), calls.record<std::string>("failure"));
         },
         "POST",
         "",
         form + R"({"ShoppingListView":{"UserId":"U1","Item":[{"ShoppingListId":"5","ProductId":"11",)"
                R"("VarProductId":"0","Quantity":"1","IsSelected":"false","Status":"1"}]}})",
         {"failure:"}},
    };
    // Each case clears the server's log and scripts its own path, so a requestCount() of 1 shows
    // the operation sent exactly one request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        server_.on(c.path, ScriptedReply::json(c.reply));
        Calls calls;
        c.call(calls);
        EXPECT_EQ(calls.wait(), c.answer);
        ASSERT_EQ(server_.requestCount(), 1u);
        const auto sent = server_.requests().front();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path(), c.path);
        // Front-API reads send their parameters unsigned and without the token. Developer-API
        // calls carry a query starting with the oauth_consumer_key signature and the stored
        // AccessToken header.
        if (c.path.starts_with("/front/")) {
            EXPECT_EQ(sent.query(), c.query);
            EXPECT_FALSE(sent.hasHeader("AccessToken"));
        } else {
            EXPECT_TRUE(sent.query().starts_with("oauth_consumer_key="));
            EXPECT_EQ(sent.header("AccessToken"), "T1");
        }
        EXPECT_EQ(sent.body, c.body);
    }
    // Only the creation reply (code 1004) reached the delegate, as the message string with tag
    // 1089.
    EXPECT_EQ(delegate->heard(), std::vector<std::string>{R"("List created" 1089)"});
}

}  // namespace
}  // namespace vantorell
