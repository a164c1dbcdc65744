/*
 * Unit tests for ShoppingList's front-API item read and its list operations.
 * mapShoppingListItemsReply is tested directly on parsed JSON through failureOf and productsOf,
 * which turn its outcome into a message or a ProductsBO. The request tests install a
 * RecordingTransport as the default transport and read items through a service released before the
 * reply. They then inspect the recorded URL, query pairs and headers. The last test drives all
 * five list operations through one service and checks their paths, one callback per operation, and
 * the service's delegate slot.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingList.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::CallbackProbe;
using testing::RecordingTransport;

// Returns the failure message of an outcome, or "<success>" when it holds products, so both kinds
// compare as one string.
std::string failureOf(const ShoppingList::ItemsOutcome& outcome) {
    const auto* message = std::get_if<std::string>(&outcome);
    return message ? *message : "<success>";
}

// Maps a reply that must succeed. On failure the expectation reports the message and nullptr is
// returned, so the caller can stop with ASSERT_TRUE.
Ref<ProductsBO> productsOf(const std::string& reply) {
    auto outcome = ShoppingList::mapShoppingListItemsReply(Json::parse(reply));
    EXPECT_TRUE(std::holds_alternative<Ref<ProductsBO>>(outcome)) << failureOf(outcome);
    return std::holds_alternative<Ref<ProductsBO>>(outcome) ? std::get<Ref<ProductsBO>>(outcome) : nullptr;
}

TEST(ShoppingListItemsMappingTest, SucceedsOnlyForTheTextCode200AndAMessageOfSuccess) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    const auto& serverError = BaseBL::SERVER_ERROR;
    // Success needs messageCode as the text "200" (or "+200") and a message containing "success"
    // in any letter case, other than "Unsuccessful". A trailing space in the code, or code 1004,
    // fails with the server's message. A numeric code, a null, empty or missing message, or the
    // key spelled "MessageCode" gives the generic error.
    const std::vector<Case> cases = {
        {R"({"messageCode":"200","Message":"Fetched SUCCESSFULLY"})", "<success>"},
        {R"({"messageCode":"+200","Message":"success"})", "<success>"},
        {R"({"messageCode":"200","Message":"Data not found"})", "Data not found"},
        {R"({"messageCode":"200","Message":"Fetch Unsuccessful"})", "Fetch Unsuccessful"},
        {R"({"messageCode":"200","Message":""})", serverError},
        {R"({"messageCode":200,"Message":"success"})", serverError},
        {R"({"messageCode":"200","Message":null})", serverError},
        {R"({"MessageCode":"200","Message":"success"})", serverError},
        {R"({"messageCode":"200"})", serverError},
        {R"({"messageCode":"1004","Message":"success"})", "success"},
        {R"({"messageCode":"200 ","Message":"success"})", "success"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(ShoppingList::mapShoppingListItemsReply(Json::parse(c.reply))), c.failure) << c.reply;
    }
}

TEST(ShoppingListItemsMappingTest, MapsEachProductByTheKindOfItsValues) {
    // Every field of the first product has its expected JSON type. The second product gives
    // several fields another type, to check that those values are skipped.
    const auto products = productsOf(R"({"messageCode":"200","Message":"success","TotalRecords":2,"Products":[
        {"StoreID":12,"ID":4711,"VariantProductID":"v9","Sku":"S-1","ShortDescription":"short","Brand":"B",
         "WebPrice":19.99,"MRP":25,"Inventory":3.7,"Title":"Tea","SmallImage":"s.png","VariantProperty":"size",
         "VariantValue":"L","Hierarchy1CategoryID":"c1","Hierarchy2CategoryID":"c2","Hierarchy3CategoryID":"c3",
         "H1CategoryName":"n1","H2CategoryName":"n2","H3CategoryName":"n3"},
        {"StoreID":"12","ID":12.5,"Sku":7,"WebPrice":"19.99","MRP":true,"Inventory":"4","Title":null}]})");
    ASSERT_TRUE(products);
    EXPECT_EQ(products->productCount, 2);
    ASSERT_EQ(products->arrProductlist.size(), 2u);

    const auto& first = *products->arrProductlist[0];
    EXPECT_EQ(first.storeid, "12");
    EXPECT_EQ(first.productid, "4711");
    EXPECT_EQ(first.variantProductId, "v9");
    EXPECT_EQ(first.sku, "S-1");
    EXPECT_EQ(first.shortdescription, "short");
    EXPECT_EQ(first.brand, "B");
    EXPECT_EQ(first.webprice, "19.99");  // a price keeps its cents
    // A whole-number MRP is written with two decimals, and a fractional Inventory of 3.7 is
    // truncated to 3.
    EXPECT_EQ(first.mrp, "25.00");
    EXPECT_EQ(first.inventory, 3);
    EXPECT_EQ(first.producttitle, "Tea");
    EXPECT_EQ(first.smallimage, "s.png");
    EXPECT_EQ(first.variantproperty, "size");
    EXPECT_EQ(first.variantvalue, "L");
    EXPECT_EQ(first.cat1 + first.cat2 + first.cat3, "c1c2c3");
    EXPECT_EQ(first.HcatName1 + first.HcatName2 + first.HcatName3, "n1n2n3");

    // Values of the other kind leave the record's initial values.
    const auto& second = *products->arrProductlist[1];
    EXPECT_EQ(second.storeid, "");
    EXPECT_EQ(second.productid, "12.5");
    EXPECT_EQ(second.variantProductId, "0");
    EXPECT_EQ(second.sku, "");
    EXPECT_EQ(second.webprice, "");
    // A boolean MRP is taken as a number, so true becomes "1.00", unlike the string price, which
    // is skipped.
    EXPECT_EQ(second.mrp, "1.00");
    EXPECT_EQ(second.inventory, 0);
    EXPECT_EQ(second.producttitle, "");
    // No reply field sets the list quantity, so it keeps its initial value 1.
    EXPECT_EQ(second.listQunatity, 1);
}

TEST(ShoppingListItemsMappingTest, AnUnusableProductListGivesNoRecordsButStillSucceeds) {
    // Products that are missing, an object, or an array with any non-object element give no
    // records. A TotalRecords that is text, or too large for the count as 1e300 is, gives 0.
    const std::vector<std::string> replies = {
        R"({"messageCode":"200","Message":"success"})",
        R"({"messageCode":"200","Message":"success","Products":[{"ID":1},"x"]})",
        R"({"messageCode":"200","Message":"success","Products":{"ID":1},"TotalRecords":"2"})",
        R"({"messageCode":"200","Message":"success","Products":[],"TotalRecords":1e300})",
    };
    for (const auto& reply : replies) {
        const auto products = productsOf(reply);
        ASSERT_TRUE(products) << reply;
        EXPECT_TRUE(products->arrProductlist.empty()) << reply;
        EXPECT_EQ(products->productCount, 0) << reply;
    }
    // An empty object still yields one record, whose variant id defaults to "0".
    const auto withEmptyElement = productsOf(R"({"messageCode":"200","Message":"success","Products":[{}]})");
    ASSERT_TRUE(withEmptyElement);
    ASSERT_EQ(withEmptyElement->arrProductlist.size(), 1u);
    EXPECT_EQ(withEmptyElement->arrProductlist[0]->variantProductId, "0");
}

class ShoppingListRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setUserId("U1");
        VantorellUserDefaults::setStoreId("S1");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    using Items = testing::ServiceOutcome<Ref<ProductsBO>>;

    /// Reads the items and waits for exactly one callback.
    void readItems(const std::string& listType, bool defaultList, const std::string& uri, Items& outcome) {
        auto service = std::make_unique<ShoppingList>();
        service->getShoppingListFromFrontAPI(listType, defaultList, uri, outcome.success.callback(),
                                             outcome.failure.callback());
        service.reset();  // the host may let go of the service before the reply
        // waitForOne followed by waitIdle lets a duplicate callback arrive before calls() is
        // checked.
        EXPECT_TRUE(outcome.waitForOne());
        transport_->waitIdle();
        EXPECT_EQ(outcome.calls(), 1);
    }

    static std::set<std::string> queryPairs(const std::string& url) {
        // Takes everything after the first '?' and splits on '&', so pairs can be compared without
        // regard to their order.
        const auto query = url.substr(url.find('?') + 1);
        const auto pairs = platform::split(query, "&");
        return {pairs.begin(), pairs.end()};
    }

    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    // CRM_HOST and the developer-API path are set so a test can show that a uri naming them
    // changes nothing in the request.
    testing::ServiceEnvironment environment_{{
        {"FRONT_API", "https://shop.example.com/front/"},
        {"MERCHANT_ID", "M1"},
        {"DEVELOPER_API", "https://api.example.com/developerapi"},
        {"CRM_HOST", "crm.example.com"},
    }};
};

TEST_F(ShoppingListRequestTest, AsksTheFrontApiForTheStoredStoreAndUser) {
    transport_->respondWith(RecordingTransport::reply(R"({"messageCode":"200","Message":"success","TotalRecords":1})"));
    Items items;
    // The uri holds a space, &, = and #. All are encoded, so the embedded userId=other never
    // becomes a query pair of its own.
    readItems("wish", false, "my list&userId=other#x", items);

    ASSERT_EQ(items.success.calls(), 1);
    EXPECT_EQ(items.success.last().value()->productCount, 1);
    // The success callback runs on a thread other than the test's.
    EXPECT_NE(items.success.thread(), std::this_thread::get_id());

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_FALSE(sent.body);
    EXPECT_TRUE(sent.url.starts_with("https://shop.example.com/front/ShoppingList/Items/M1?")) << sent.url;
    EXPECT_EQ(queryPairs(sent.url), (std::set<std::string>{"storeid=S1", "defaultShoppingList=false",
                                                            "uri=my%20list%26userId%3Dother%23x", "userId=U1"}));
    EXPECT_TRUE(sent.headers.empty());  // unsigned, no token, no credentials
}

TEST_F(ShoppingListRequestTest, TheListTypeTakesNoPartAndAMissingStoreIsSentEmpty) {
    // Removing the stored store id leaves storeid empty in the query.
    platform::Settings::shared().removeObject("storeId");
    Items first, second;
    readItems("", true, "developerapi crm.example.com", first);
    readItems("x", true, "developerapi crm.example.com", second);

    const auto requests = transport_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The list type differs between the two reads, yet the URLs are identical.
    EXPECT_EQ(requests[0].url, requests[1].url);
    EXPECT_EQ(queryPairs(requests[0].url), (std::set<std::string>{"storeid=", "defaultShoppingList=true",
                                                                   "uri=developerapi%20crm.example.com", "userId=U1"}));
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_EQ(first.failure.last(), BaseBL::SERVER_ERROR);  // the recorder's "{}" is no usable reply
}

TEST_F(ShoppingListRequestTest, WithoutASignedInUserNothingIsSent) {
    // An empty user id must make the read fail without building any request.
    VantorellUserDefaults::setUserId("");
    testing::LogCapture log;
    Items items;
    readItems("", false, "u", items);
    EXPECT_EQ(items.failure.last(), BaseBL::SERVER_ERROR);
    // Exactly one log line explains why nothing was sent.
    EXPECT_EQ(log.linesWith("getShoppingListFromFrontAPI fails without sending: no usable user id").size(), 1u);
    // Even this early failure is delivered on another thread, like a reply would be.
    EXPECT_NE(items.failure.thread(), std::this_thread::get_id());
    EXPECT_TRUE(transport_->requests().empty());
}

/// A delegate that keeps what it hears.
class HeardDelegate : public ParserDelegate {
public:
    void parsingDidFinish(const Json& result, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(result.dump() + " " + std::to_string(tag));
    }
    void parsingDidFail(const std::optional<std::string>&, std::int64_t) override {}
    std::vector<std::string> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> heard_;
};

TEST_F(ShoppingListRequestTest, TheListOperationsSendTheirRequestsAndTellTheServicesDelegate) {
    transport_->respondWith(RecordingTransport::reply(R"({"messageCode":"1004","Message":"List created"})"));
    auto service = std::make_unique<ShoppingList>();
    auto delegate = std::make_shared<HeardDelegate>();
    // The delegate goes into the service's own callBack slot, because this setShoppingList takes
    // no slot argument.
    service->callBack->store(delegate);
    CallbackProbe<std::vector<Ref<ShoppingListBO>>> lists;
    std::array<CallbackProbe<std::string>, 9> texts;
    // All five operations are started before any waiting, each with its own pair of probes, and
    // every request gets the same 1004 "List created" reply.
    service->getGlobalShoppingList("L1", true, "u", lists.callback(), texts[0].callback());
    service->setShoppingList("name", "ref", texts[1].callback(), texts[2].callback());
    service->deleteShoppinglistWithId("L1", texts[3].callback(), texts[4].callback());
    service->addProductToShoppingListsOrDeleteProductInShoppingList("L1", "P1", "V1", "1", "A", true,
                                                                    texts[5].callback(), texts[6].callback());
    service->addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
        {std::make_shared<ProductListBO>()}, "L1", "A", texts[7].callback(), texts[8].callback());
    service.reset();  // the delegate is still told after the host lets go of the service
    transport_->waitIdle();

    std::vector<std::string> paths;
    for (const auto& request : transport_->requests()) {
        const auto path = request.url.substr(0, request.url.find('?'));
        // Keeps the path only, dropping the scheme and host before the first '/' after "://" and
        // everything from '?' on.
        paths.push_back(path.substr(path.find('/', path.find("://") + 3)));
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/front/ShoppingList/M1", "/developerapi/Shoppinglist/Add/M1",
                                               "/developerapi/ShoppingList/Delete/M1/L1",
                                               "/developerapi/Shoppinglist/Items/Add/M1",
                                               "/developerapi/Shoppinglist/Items/Add/M1"}));
    EXPECT_EQ(lists.calls() + texts[0].calls(), 1);
    // texts[call] and texts[call + 1] are the success and failure probes of one operation, so each
    // pair must total exactly one call.
    for (std::size_t call = 1; call < texts.size(); call += 2) {
        EXPECT_EQ(texts[call].calls() + texts[call + 1].calls(), 1) << call;
    }
    // The creation's success callback receives the server's message unchanged.
    EXPECT_EQ(texts[1].last(), "List created");
    EXPECT_EQ(delegate->heard(), std::vector<std::string>{R"("List created" 1089)"});
}

}  // namespace
}  // namespace vantorell
