#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

template <class Value>
struct Replies {
    testing::CallbackProbe<Value> success;
    testing::CallbackProbe<std::string> failure;

    void waitForExactlyOne() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (success.calls() + failure.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(success.calls() + failure.calls(), 1);
    }
};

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
    std::vector<std::string> lines;
    for (const auto& line : store.getAllCartItems()) lines.push_back(line->ProductId + " x " + line->Quantity);
    return lines;
}

class OrderIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setUserId("u1");
    }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    TestHttpServer server_;
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
};

TEST_F(OrderIntegrationTest, PlacingAnOrderLeavesTheDeviceCartAsItIs) {
    store_.insertProductIntoCartTable(cartProduct("101", 2));
    store_.insertProductIntoCartTable(cartProduct("102", 1));
    const auto before = deviceCart(store_);
    ASSERT_EQ(before.size(), 2u);
    server_.on("/DeveloperAPI/Order/PlaceOrder/M1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"Order placed","OrderCreationResponse":{"OrderID":7001}})"));

    Replies<std::string> replies;
    Order().placeorder("COD", "Cash", "7", replies.success.callback(), replies.failure.callback());
    replies.waitForExactlyOne();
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
    EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

TEST_F(OrderIntegrationTest, LastOrderArrivesWithItsLines) {
    server_.on("/DeveloperAPI/Order/History/M1", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderId":5001,"TotalAmount":249.5,"Status":"D","PaymentDetails":[{"PaymentOption":"COD"}],
                   "OrderLineId":[{"OrderLineId":1,"ProductTitle":"Milk","Quantity":2,"ProductPrice":24.75},
                                  {"OrderLineId":2,"ProductTitle":"Bread","Quantity":1,"ProductPrice":200}]},
                  {"OrderId":4999}]})"));

    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    replies.waitForExactlyOne();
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
    EXPECT_THAT(sent.body, HasSubstr("&OutputFields=ORDERLINES&UserId=u1&OrderId=0&Status=D"));
}

TEST_F(OrderIntegrationTest, OrderLinesArriveFlatInTheServersOrder) {
    server_.on("/DeveloperAPI/Order/M1/42", ScriptedReply::json(R"({"messageCode":"1004","Message":"",
        "Orders":[{"OrderLineId":[{"OrderLineId":1,"IsParentProduct":1},
                                  {"OrderLineId":2,"IsParentProduct":0,"BundleProductId":"9","ParentReDetailsId":"1"}]}]})"));

    Replies<std::vector<Ref<OrderDetailBO>>> replies;
    Order().GetOrderInfoWithBundleItems(42, replies.success.callback(), replies.failure.callback());
    replies.waitForExactlyOne();
    const auto received = replies.success.last();
    ASSERT_TRUE(received);
    std::vector<std::string> lines;
    for (const auto& line : *received) lines.push_back(line->OrderLineId + "/" + line->ParentReDetailsId);
    EXPECT_THAT(lines, ElementsAre("1/", "2/1"));

    const auto sent = server_.requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/Order/M1/42");
    EXPECT_EQ(sent.header("APIVersion"), "3");
    EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    EXPECT_EQ(sent.body, "");
}

}  // namespace
}  // namespace vantorell
