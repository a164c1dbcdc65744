/*
 * Drives Order against a local TestHttpServer that serves scripted JSON replies by path, and
 * checks three things. First, that exactly one callback fires with the expected value. Second,
 * that each request goes out with the right method, path, query, headers and body. Third, the side
 * effects on the device cart and the stored login date. The fixture stores an access token and
 * user id, points the service environment at the server and opens a shared store in the
 * environment's directory. Each test registers its replies before calling the service, because the
 * service sends its request immediately.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::ScriptedReply;
using testing::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Pairs a success and a failure recorder; each test expects callsOnceSettled to be 1, matching the
// rule that exactly one of the two callbacks runs once.
template <class Success>
using Replies = testing::ServiceOutcome<Success>;


// Builds a plain parent product ("P", variant "0") whose parent id equals its own id, with
// cartCount as the quantity stored in the device cart.
ProductListBO cartProduct(std::string productId, std::int64_t count) {
    ProductListBO product;
    product.productid = productId;
    product.parentId = productId;
    product.variantProductId = "0";
    product.cartCount = count;
    product.productType = "P";
    return product;
}

/// The device cart as "product x quantity" lines.
std::vector<std::string> deviceCart(CoreDataAccessLayer& store) {
    // Each line reads "productId x quantity", e.g. "101 x 2", so a before-and-after comparison
    // catches any change in products or counts.
    std::vector<std::string> lines;
    for (const auto& line : store.getAllCartItems()) lines.push_back(line->ProductId + " x " + line->Quantity);
    return lines;
}

class OrderIntegrationTest : public ::testing::Test {
protected:
    // The token is expected back in the "AccessToken" header and "u1" in request bodies; without a
    // user id, several operations fail without sending anything.
    void SetUp() override {
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setUserId("u1");
    }
    // Waits until the shared transport is idle, so no reply is still being handled on a transport
    // thread when the server and the store are destroyed.
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    TestHttpServer server_;
    // Every path the tests check carries "M1" as the merchant, and the query must start with
    // "oauth_consumer_key=pk&", taken from PUBLIC_KEY.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    // Members are initialised in declaration order, so the store is opened only after environment_
    // has created its directory, and store_ binds after sharedStore_.
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
};

// Two device cart lines and a reply carrying OrderID 7001: the success text must be "7001", and
// the body must ask the server to clear its own cart while the device cart stays unchanged.
TEST_F(OrderIntegrationTest, PlacingAnOrderLeavesTheDeviceCartAsItIs) {
    store_.insertProductIntoCartTable(cartProduct("101", 2));
    store_.insertProductIntoCartTable(cartProduct("102", 1));
    const auto before = deviceCart(store_);
    ASSERT_EQ(before.size(), 2u);
    server_.on("/DeveloperAPI/Order/PlaceOrder/M1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"Order placed","OrderCreationResponse":{"OrderID":7001}})"));

    Replies<std::string> replies;
    Order().placeorder("COD", "Cash", "7", replies.success.callback(), replies.failure.callback());
    EXPECT_EQ(replies.callsOnceSettled(), 1);
    EXPECT_EQ(replies.success.last(), "7001");

    ASSERT_EQ(server_.requestCount(), 1u);
    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Order/PlaceOrder/M1");
    EXPECT_THAT(sent.query(), StartsWith("oauth_consumer_key=pk&"));
    EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    EXPECT_EQ(sent.body, "InputFormat=application/json&MerchantId=M1&PaymentOption=COD&PaymentType=Cash&GateWayId=7"
                         "&ClearCart=true&Transaction=False");

    EXPECT_EQ(deviceCart(store_), before);
    // A reply that carries a message code counts as usable, so placing the order must have moved
    // the login date past the default Date.
    EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

// The reply holds two orders; only the first (5001) is taken. Its amount 249.5 becomes "249.50"
// and its line prices 24.75 and 200 become "24.75" and "200.00".
TEST_F(OrderIntegrationTest, LastOrderArrivesWithItsLines) {
    server_.on("/DeveloperAPI/Order/History/M1", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderId":5001,"TotalAmount":249.5,"Status":"D","PaymentDetails":[{"PaymentOption":"COD"}],
                   "OrderLineId":[{"OrderLineId":1,"ProductTitle":"Milk","Quantity":2,"ProductPrice":24.75},
                                  {"OrderLineId":2,"ProductTitle":"Bread","Quantity":1,"ProductPrice":200}]},
                  {"OrderId":4999}]})"));

    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    EXPECT_EQ(replies.callsOnceSettled(), 1);
    ASSERT_TRUE(replies.success.last());
    const auto order = *replies.success.last();
    EXPECT_EQ(order->OrderId, "5001");
    EXPECT_EQ(order->TotalAmount, "249.50");
    EXPECT_EQ(order->PaymentOption, "COD");
    std::vector<std::string> lines;
    for (const auto& line : order->arrOrderLineProducts) lines.push_back(line->ProductTitle + " " + line->Quantity + " " + line->ProductPrice);
    EXPECT_THAT(lines, ElementsAre("Milk 2 24.75", "Bread 1 200.00"));

    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Order/History/M1");
    // The last order is asked for by the history resource with Status=D and OrderId=0, plus
    // ORDERLINES so the lines come along.
    EXPECT_THAT(sent.body, HasSubstr("&OutputFields=ORDERLINES&UserId=u1&OrderId=0&Status=D"));
}

// The parent line has no "ParentReDetailsId", so it reads "1/"; the bundle item keeps "1" as text,
// giving "2/1", and both stay in the reply's order.
TEST_F(OrderIntegrationTest, OrderLinesArriveFlatInTheServersOrder) {
    server_.on("/DeveloperAPI/Order/M1/42", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderLineId":[{"OrderLineId":1,"IsParentProduct":1},
                                  {"OrderLineId":2,"IsParentProduct":0,"BundleProductId":"9","ParentReDetailsId":"1"}]}]})"));

    Replies<std::vector<Ref<OrderDetailBO>>> replies;
    Order().GetOrderInfoWithBundleItems(42, replies.success.callback(), replies.failure.callback());
    EXPECT_EQ(replies.callsOnceSettled(), 1);
    const auto received = replies.success.last();
    ASSERT_TRUE(received);
    std::vector<std::string> lines;
    for (const auto& line : *received) lines.push_back(line->OrderLineId + "/" + line->ParentReDetailsId);
    EXPECT_THAT(lines, ElementsAre("1/", "2/1"));

    const auto sent = server_.requests().front();
    // The order-by-number reads are GET requests with version header "3" and an empty body.
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Order/M1/42");
    EXPECT_EQ(sent.header("APIVersion"), "3");
    EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    EXPECT_EQ(sent.body, "");
}

// Covers the three remaining reads. The header keeps a text amount and its delivery slot, and the
// details turn numeric prices into money text. In the history, true becomes "1.00" and missing
// members stay empty, which gives "52 1.00 " and "51  12.00".
TEST_F(OrderIntegrationTest, OrderReadsByIdAndHistoryArriveAsRecords) {
    server_.on("/DeveloperAPI/Order/M1/52", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderId":52,"TotalAmount":"249.50","deliveryslots":{"StartTime":"09:00","EndTime":"11:00"}}]})"));
    server_.on("/DeveloperAPI/Order/Details/M1/52", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "OrderLines":[{"OrderLineId":1,"ProductPrice":24.75},{"OrderLineId":2,"ProductPrice":200}]})"));
    server_.on("/DeveloperAPI/Order/History/M1", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderId":52,"IsGift":true},{"OrderId":51,"TotalAmount":12}]})"));

    Replies<std::vector<Ref<OrderBO>>> info;
    Order().GetOrderInfoWithOrderId(52, info.success.callback(), info.failure.callback());
    EXPECT_EQ(info.callsOnceSettled(), 1);
    const auto orders = info.success.last().value_or(std::vector<Ref<OrderBO>>{});
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]->TotalAmount, "249.50");
    EXPECT_EQ(orders[0]->deliverySlotEndTime, "11:00");

    Replies<std::vector<Ref<OrderDetailBO>>> details;
    Order().GetOrderDetailWithOrderID(52, details.success.callback(), details.failure.callback());
    EXPECT_EQ(details.callsOnceSettled(), 1);
    std::vector<std::string> prices;
    for (const auto& line : details.success.last().value_or(std::vector<Ref<OrderDetailBO>>{})) prices.push_back(line->ProductPrice);
    EXPECT_THAT(prices, ElementsAre("24.75", "200.00"));

    Replies<std::vector<Ref<OrderBO>>> history;
    Order().getOrderHistoryWithStatus("D", 0, 10, "06-16-2024", history.success.callback(), history.failure.callback());
    EXPECT_EQ(history.callsOnceSettled(), 1);
    std::vector<std::string> past;
    for (const auto& order : history.success.last().value_or(std::vector<Ref<OrderBO>>{})) {
        past.push_back(order->OrderId + " " + order->IsGift + " " + order->TotalAmount);
    }
    EXPECT_THAT(past, ElementsAre("52 1.00 ", "51  12.00"));

    const auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path(), "GET /DeveloperAPI/Order/M1/52");
    EXPECT_EQ(sent[1].method + " " + sent[1].path(), "GET /DeveloperAPI/Order/Details/M1/52");
    EXPECT_EQ(sent[2].method + " " + sent[2].path(), "POST /DeveloperAPI/Order/History/M1");
    EXPECT_EQ(sent[0].header("APIVersion"), "3");
    EXPECT_EQ(sent[1].header("APIVersion"), "3");
    // Status "D", from 0 and To 10 are absent from the body; only ToDate is sent as given,
    // together with the user id.
    EXPECT_EQ(sent[2].body, "InputFormat=application/json&MerchantId=M1&ToDate=06-16-2024&UserId=u1");
}

TEST_F(OrderIntegrationTest, OrderActionsReachTheirResourcesAndRefreshTheLoginDate) {
    server_.on("/DeveloperAPI/Order/Authorize", ScriptedReply::json(R"({"messageCode":"1005","Message":"Authorised"})"));
    server_.on("/DeveloperAPI/Order/Cancel", ScriptedReply::json(R"({"messageCode":"1002","Message":"Cancelled"})"));
    server_.on("/DeveloperAPI/Order/SaveFeedback/M1/O1", ScriptedReply::json(R"({"messageCode":"1004","Message":"Successful"})"));
    server_.on("/DeveloperAPI/Order/OrdersForFeedback/M1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":7},{"OrderId":8}]})"));

    // Each case names an operation, how to call it, the expected success text, the "METHOD path"
    // it must reach and whether the AccessToken header must be present.
    struct Case {
        std::string name;
        std::function<void(Replies<std::string>&)> call;
        std::string success;
        std::string target;
        bool accessToken;
    };
    const std::vector<Case> cases = {
        {"authorise", [](Replies<std::string>& r) { Order().AuthoriseOrder("O1", "D1", r.success.callback(), r.failure.callback()); },
         "Authorised", "POST /DeveloperAPI/Order/Authorize", true},
        {"cancel", [](Replies<std::string>& r) { Order().cancelOrderWithOrderID("O1", "pg=1", r.success.callback(), r.failure.callback()); },
         "Cancelled", "POST /DeveloperAPI/Order/Cancel", true},
        {"feedback", [](Replies<std::string>& r) { Order().saveOrderFeedBack("O1", 4, "fine", r.success.callback(), r.failure.callback()); },
         "success", "POST /DeveloperAPI/Order/SaveFeedback/M1/O1", false},
        {"pending", [](Replies<std::string>& r) { Order().getOrdersForFeedBack("", "", r.success.callback(), r.failure.callback()); },
         "8", "POST /DeveloperAPI/Order/OrdersForFeedback/M1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the login date before each case means the later EXPECT_GT proves that this
        // case's reply refreshed it, not an earlier one.
        VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});
        // Clearing the server's request log makes requestCount and front() refer to this case's
        // single request only.
        server_.clearRequests();
        Replies<std::string> replies;
        c.call(replies);
        EXPECT_EQ(replies.callsOnceSettled(), 1);
        EXPECT_EQ(replies.success.last(), c.success);
        ASSERT_EQ(server_.requestCount(), 1u);
        const auto sent = server_.requests().front();
        EXPECT_EQ(sent.method + " " + sent.path(), c.target);
        EXPECT_THAT(sent.query(), StartsWith("oauth_consumer_key=pk&"));
        // The feedback operations are expected to send no AccessToken header, while authorise and
        // cancel send it.
        EXPECT_EQ(sent.hasHeader("AccessToken"), c.accessToken);
        EXPECT_FALSE(sent.body.empty());
        EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
    }
}

}  // namespace
}  // namespace vantorell
