#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/OrderMapping.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using platform::TransportRequest;
using testing::RecordingTransport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string& serverError = BaseBL::SERVER_ERROR;

// ---- reply mapping -----------------------------------------------------------------------

std::string describe(const Order::PlaceOrderOutcome& outcome) {
    if (const auto* placed = std::get_if<Order::PlacedOrder>(&outcome)) return "placed " + placed->orderId;
    return "failed " + std::get<std::string>(outcome);
}

TEST(OrderPlaceOrderMappingTest, GivesTheNewOrderIdOrTheServersReason) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":987}})", "placed 987"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":987.6}})", "placed 987"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":true}})", "placed 1"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":-5}})", "placed -5"},
        {R"({"messageCode":"+1004","Message":"m","OrderCreationResponse":{"OrderID":9}})", "placed 9"},
        {R"({"messageCode":"01004","Message":"m","OrderCreationResponse":{"OrderID":9}})", "placed 9"},
        // The order exists when its id comes as decimal text: a failure would have it placed twice.
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":"987"}})", "placed 987"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":"98.7"}})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":""}})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":1e30}})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{"OrderID":null}})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":{}})", "failed m"},
        {R"({"messageCode":"1004","Message":"m"})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":[{"OrderID":1}]})", "failed m"},
        {R"({"messageCode":"1004","Message":"m","OrderCreationResponse":null})", "failed m"},
        {R"({"messageCode":"1004","Message":"","OrderCreationResponse":"7"})", "failed "},
        {R"({"messageCode":"1016","Message":"m","OrderCreationResponse":{"ValidationMessage":"V"}})", "failed V"},
        {R"({"messageCode":"1016","Message":"m","OrderCreationResponse":{"ValidationMessage":5}})", "failed m"},
        {R"({"messageCode":"1016","Message":"m","OrderCreationResponse":{}})", "failed m"},
        {R"({"messageCode":"1016","Message":"m","OrderCreationResponse":"V"})", "failed m"},
        {R"({"messageCode":"1016","Message":"m"})", "failed m"},
        {R"({"messageCode":"1005","Message":"","OrderCreationResponse":{"OrderID":3}})", "failed "},
        {R"({"messageCode":"1004 ","Message":"M","OrderCreationResponse":{"OrderID":3}})", "failed M"},
        {R"({"messageCode":"abc","Message":"M"})", "failed M"},
        {R"({"messageCode":1004,"Message":"m","OrderCreationResponse":{"OrderID":3}})", "failed " + serverError},
        {R"({"messageCode":"1004","OrderCreationResponse":{"OrderID":3}})", "failed " + serverError},
        {R"({"messageCode":"1004","Message":7,"OrderCreationResponse":{"OrderID":3}})", "failed " + serverError},
        {R"({"Message":"m"})", "failed " + serverError},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapPlaceOrderReply(Json::parse(c.reply))), c.expected) << c.reply;
}

std::string describe(const Order::LastOrderOutcome& outcome) {
    if (const auto* order = std::get_if<Ref<OrderBO>>(&outcome)) return "order " + (*order)->OrderId;
    return "failed " + std::get<std::string>(outcome);
}

TEST(OrderLastOrderMappingTest, HandsOverTheFirstOrderOrTheMessage) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"m","Orders":[{"OrderId":1},{"OrderId":2}]})", "order 1"},
        {R"({"messageCode":"1004","Message":"","Orders":[{}]})", "order "},
        {R"({"messageCode":"1004","Message":"M"})", "failed M"},
        {R"({"messageCode":"1004","Message":"","Orders":[]})", "failed " + serverError},
        {R"({"messageCode":"1004","Message":"M","Orders":[]})", "failed M"},
        {R"({"messageCode":"1004","Message":"M","Orders":{"OrderId":1}})", "failed M"},
        {R"({"messageCode":"1004","Message":"M","Orders":[{"OrderId":1},2]})", "failed M"},
        {R"({"messageCode":"1004","Message":"M","Orders":null})", "failed M"},
        {R"({"messageCode":"1005","Message":"M","Orders":[{"OrderId":1}]})", "failed M"},
        {R"({"messageCode":"1005","Message":"","Orders":[{"OrderId":1}]})", "failed " + serverError},
        {R"({"messageCode":"x","Message":"M","Orders":[{"OrderId":1}]})", "failed M"},
        {R"({"messageCode":1004,"Message":"M","Orders":[{"OrderId":1}]})", "failed " + serverError},
        {R"({"messageCode":"1004","Orders":[{"OrderId":1}]})", "failed " + serverError},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapLastOrderReply(Json::parse(c.reply))), c.expected) << c.reply;
}

std::string describe(const Order::OrderLinesOutcome& outcome) {
    if (const auto* lines = std::get_if<std::vector<Ref<OrderDetailBO>>>(&outcome)) {
        std::string text = "lines";
        for (const auto& line : *lines) text += " " + line->OrderLineId;
        return text;
    }
    return "failed " + std::get<std::string>(outcome);
}

TEST(OrderLinesMappingTest, HandsOverTheLinesOfTheFirstOrderOrNone) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"m","Orders":[
            {"OrderLineId":[{"OrderLineId":1},{"OrderLineId":2,"BundleProductId":"b"},{"OrderLineId":3}]},
            {"OrderLineId":[{"OrderLineId":9}]}]})",
         "lines 1 2 3"},
        {R"({"messageCode":"1004","Message":"m"})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[]})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":{"OrderLineId":[{"OrderLineId":1}]}})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[{"OrderLineId":[{"OrderLineId":1}]},"x"]})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[{"OrderLineId":[]}]})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[{}]})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[{"OrderLineId":7}]})", "lines"},
        {R"({"messageCode":"1004","Message":"m","Orders":[{"OrderLineId":[{"OrderLineId":1},7]}]})", "lines"},
        {R"({"messageCode":"1004","Message":"","Orders":[{"OrderLineId":[{}]}]})", "lines "},
        {R"({"messageCode":"1016","Message":"M","Orders":[{"OrderLineId":[{"OrderLineId":1}]}]})", "failed M"},
        {R"({"messageCode":"1016","Message":""})", "failed " + serverError},
        {R"({"messageCode":"1004.0","Message":"M"})", "failed M"},
        {R"({"messageCode":1004,"Message":"M","Orders":[]})", "failed " + serverError},
        {R"({"messageCode":"1004","Orders":[]})", "failed " + serverError},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapOrderLinesReply(Json::parse(c.reply))), c.expected) << c.reply;
}

// ---- order and line records ---------------------------------------------------------------

TEST(OrderMappingTest, LastOrderReadsEachMemberInItsOwnKind) {
    struct Case {
        std::string member;  // one member of an order object
        std::string OrderBO::*field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Amounts are money: the double value with two decimals, never narrowed.
        {R"("TotalAmount":1234567.89)", &OrderBO::TotalAmount, "1234567.89"},
        {R"("TotalAmount":19.999)", &OrderBO::TotalAmount, "20.00"},
        {R"("TotalAmount":12)", &OrderBO::TotalAmount, "12.00"},
        {R"("TotalAmount":true)", &OrderBO::TotalAmount, "1.00"},
        {R"("TotalAmount":"12.5")", &OrderBO::TotalAmount, "12.50"},
        {R"("TotalAmount":"-3")", &OrderBO::TotalAmount, "-3.00"},
        {R"("TotalAmount":null)", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"12.5 ")", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"abc")", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"inf")", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"nan")", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"1e400")", &OrderBO::TotalAmount, ""},
        {R"("TotalAmount":"")", &OrderBO::TotalAmount, ""},
        {R"("VoucherDiscount":3)", &OrderBO::VoucherDiscount, "3.00"},
        {R"("VoucherDiscount":"3")", &OrderBO::VoucherDiscount, "0.00"},
        {R"("Other":1)", &OrderBO::VoucherDiscount, "0.00"},
        {R"("ShippingDiscount":0.5)", &OrderBO::ShippingDiscount, "0.50"},
        {R"("AmountPayable":99.995)", &OrderBO::AmountPayable, "100.00"},
        {R"("TAXTotal":"4")", &OrderBO::TAXTotal, ""},
        {R"("PromotionDiscount":2.675)", &OrderBO::PromotionDiscount, "2.67"},
        {R"("IsGift":true)", &OrderBO::IsGift, "1.0"},
        {R"("IsGift":false)", &OrderBO::IsGift, "0.0"},
        {R"("IsGift":2.5)", &OrderBO::IsGift, "2.5"},
        {R"("IsGift":1e6)", &OrderBO::IsGift, "1e+06"},
        {R"("IsGift":100)", &OrderBO::IsGift, "100.0"},
        {R"("IsGift":"true")", &OrderBO::IsGift, ""},
        {R"("OrderId":1001)", &OrderBO::OrderId, "1001"},
        {R"("OrderId":12.9)", &OrderBO::OrderId, "12"},
        {R"("OrderId":"1001")", &OrderBO::OrderId, ""},
        {R"("OrderId":1e30)", &OrderBO::OrderId, ""},
        {R"("BillPhone":5)", &OrderBO::BillPhone, ""},
        {R"("BillPhone":" 5 ")", &OrderBO::BillPhone, " 5 "},
        {R"("BillZip":"x")", &OrderBO::BillZIP, ""},
        {R"("OrderLineId":"7")", &OrderBO::OrderLineId, "7"},
        {R"("OrderLineId":[{"OrderLineId":1}])", &OrderBO::OrderLineId, ""},
        {R"("PaymentDetails":[{"PaymentOption":"A"},{"PaymentOption":"B"},{}])", &OrderBO::PaymentOption, "B"},
        {R"("PaymentDetails":[{"PaymentOption":"A"},{"PaymentOption":5}])", &OrderBO::PaymentOption, "A"},
        {R"("PaymentDetails":[{"PaymentOption":"A"},1])", &OrderBO::PaymentOption, ""},
        {R"("PaymentDetails":{"PaymentOption":"A"})", &OrderBO::PaymentOption, ""},
    };
    for (const auto& c : cases) {
        const auto order = OrderMapping::lastOrder(Json::parse("{" + c.member + "}"));
        EXPECT_EQ((*order).*c.field, c.expected) << c.member;
    }
}

TEST(OrderMappingTest, LastOrderCopiesEveryTextMemberToItsField) {
    const std::vector<std::pair<std::string, std::string OrderBO::*>> textMembers = {
        {"BillPhone", &OrderBO::BillPhone},         {"MerchantId", &OrderBO::MerchantId},
        {"ShipAddress2", &OrderBO::ShipAddress2},   {"ShipAddress1", &OrderBO::ShipAddress1},
        {"BillAddress1", &OrderBO::BillAddress1},   {"BillMobile", &OrderBO::BillMobile},
        {"shipdate", &OrderBO::shipdate},           {"Status", &OrderBO::Status},
        {"DeliveryOption", &OrderBO::DeliveryOption}, {"BillCountry", &OrderBO::BillCountry},
        {"ShipFirstname", &OrderBO::ShipFirstname}, {"BillEmail", &OrderBO::BillEmail},
        {"ShipPhone", &OrderBO::ShipPhone},         {"cpuserid", &OrderBO::cpuserid},
        {"BillZIP", &OrderBO::BillZIP},             {"ShipCity", &OrderBO::ShipCity},
        {"ShipCountry", &OrderBO::ShipCountry},     {"ShipMobile", &OrderBO::ShipMobile},
        {"ShipZip", &OrderBO::ShipZip},             {"SupplierID", &OrderBO::SupplierID},
        {"ConversionFactor", &OrderBO::ConversionFactor}, {"VoucherCode", &OrderBO::VoucherCode},
        {"ShipOtherCity", &OrderBO::ShipOtherCity}, {"OrderDate", &OrderBO::OrderDate},
        {"ShipLastname", &OrderBO::ShipLastname},   {"BillCity", &OrderBO::BillCity},
        {"ShipState", &OrderBO::ShipState},         {"BillFirstname", &OrderBO::BillFirstname},
        {"sku", &OrderBO::sku},                     {"LeadTime", &OrderBO::LeadTime},
        {"BillAddress2", &OrderBO::BillAddress2},   {"BillLastname", &OrderBO::BillLastname},
        {"UserId", &OrderBO::UserId},               {"BillingState", &OrderBO::BillingState},
        {"ShipEmail", &OrderBO::ShipEmail},         {"Rewards", &OrderBO::Rewards},
    };
    Json object = Json::object();
    for (const auto& [key, field] : textMembers) object[key] = "value of " + key;
    const auto order = OrderMapping::lastOrder(object);
    for (const auto& [key, field] : textMembers) EXPECT_EQ((*order).*field, "value of " + key);
    // Nothing of this reply reaches what the last order never fills.
    EXPECT_EQ(order->demandedDate, "");
    EXPECT_EQ(order->deliverySlotStartTime, "");
    EXPECT_EQ(order->VocuherDiscount, "");
    EXPECT_THAT(order->arrOrderProducts, IsEmpty());
}

TEST(OrderMappingTest, LastOrderKeepsItsLinesFlatAndInReplyOrder) {
    const auto order = OrderMapping::lastOrder(Json::parse(R"({"OrderLineId":[
        {"OrderLineId":10,"IsParentProduct":true},
        {"OrderLineId":11,"IsParentProduct":false,"BundleProductId":"B1","ParentReDetailsId":"10"},
        {"OrderLineId":12,"IsParentProduct":false,"BundleProductId":"B1","ParentReDetailsId":"10"}]})"));
    ASSERT_EQ(order->arrOrderLineProducts.size(), 3u);
    std::vector<std::string> lines;
    for (const auto& line : order->arrOrderLineProducts) {
        lines.push_back(line->OrderLineId + "/" + line->IsParentProduct + "/" + line->BundleProductId);
    }
    EXPECT_THAT(lines, ElementsAre("10/1/", "11/0/B1", "12/0/B1"));

    struct Case {
        std::string order;
        std::size_t lines;
    };
    for (const auto& c : std::vector<Case>{{"{}", 0}, {R"({"OrderLineId":[]})", 0}, {R"({"OrderLineId":[{}]})", 1},
                                           {R"({"OrderLineId":[{},3]})", 0}, {R"({"OrderLineId":null})", 0}}) {
        EXPECT_EQ(OrderMapping::lastOrder(Json::parse(c.order))->arrOrderLineProducts.size(), c.lines) << c.order;
    }
}

TEST(OrderMappingTest, OrderLineReadsEachMemberInItsOwnKind) {
    struct Case {
        std::string member;  // one member of a line object
        std::string OrderDetailBO::*field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("Quantity":2)", &OrderDetailBO::Quantity, "2"},
        {R"("Quantity":"2")", &OrderDetailBO::Quantity, ""},
        {R"("Quantity":2.9)", &OrderDetailBO::Quantity, "2"},
        {R"("VariantProductId":-3.9)", &OrderDetailBO::variantProductId, "-3"},
        {R"("IsParentProduct":true)", &OrderDetailBO::IsParentProduct, "1"},
        {R"("IsParentProduct":false)", &OrderDetailBO::IsParentProduct, "0"},
        {R"("IsBackOrder":true)", &OrderDetailBO::IsBackOrder, "1"},
        {R"("ProductPrice":100)", &OrderDetailBO::ProductPrice, "100.00"},
        {R"("ProductPrice":"100")", &OrderDetailBO::ProductPrice, ""},
        {R"("ProductPrice":16777217.25)", &OrderDetailBO::ProductPrice, "16777217.25"},
        {R"("TotalTaxAmount":0.5)", &OrderDetailBO::TotalTaxAmount, "0.50"},
        {R"("ShippingCost":40)", &OrderDetailBO::ShippingCost, ""},
        {R"("ShippingCost":"40")", &OrderDetailBO::ShippingCost, "40"},
        {R"("MRP":250)", &OrderDetailBO::MRP, "250.00"},
        {R"("MRP":250.5)", &OrderDetailBO::MRP, "250.50"},
        {R"("MRP":"250.5")", &OrderDetailBO::MRP, "250.50"},
        {R"("MRP":"x")", &OrderDetailBO::MRP, ""},
        {R"("MRP":"")", &OrderDetailBO::MRP, ""},
        {R"("MRP":" 250")", &OrderDetailBO::MRP, ""},
        {R"("ImageUrl":null)", &OrderDetailBO::ImageUrl, ""},
        {R"("ImageUrl":5)", &OrderDetailBO::ImageUrl, ""},
        {R"("ImageUrl":"http://i/1.png")", &OrderDetailBO::ImageUrl, "http://i/1.png"},
        {R"("OrderLineId":[1])", &OrderDetailBO::OrderLineId, ""},
        {R"("ProductId":1e30)", &OrderDetailBO::ProductId, ""},
    };
    for (const auto& c : cases) {
        const auto line = OrderMapping::orderLine(Json::parse("{" + c.member + "}"));
        EXPECT_EQ((*line).*c.field, c.expected) << c.member;
    }
}

TEST(OrderMappingTest, OrderLineFillsEveryFieldOfItsTable) {
    const auto line = OrderMapping::orderLine(Json::parse(R"({
        "IsParentProduct":1,"VariantProductId":2,"ReturnQty":3,"ReturnReason":"rr","ShippingStatus":"ss",
        "VendorId":"v","VariantMasterProductId":4,"TotalTaxAmount":5,"OrderId":6,"DeliveryMode":"dm",
        "ShippingCost":"sc","SKU":"sku","ProductId":7,"ProductTitle":"pt","Description":"d",
        "ShippingVoucherDiscount":8,"OrderLineId":9,"Quantity":10,"TotalPromotionDiscount":11,"VariantSku":"vs",
        "TotalVoucherDiscount":12,"IsBackOrder":0,"ImageUrl":"iu","ProductPrice":13,"BundleProductId":"bp",
        "Portion":"po","LocationCode":"lc","MRP":14,"ParentReDetailsId":"prd","smallimage":"never"})"));
    const std::vector<std::string> fields = {
        line->IsParentProduct, line->variantProductId, line->ReturnQty, line->ReturnReason, line->ShippingStatus,
        line->VendorId, line->variantMasterProductId, line->TotalTaxAmount, line->OrderId, line->DeliveryMode,
        line->ShippingCost, line->SKU, line->ProductId, line->ProductTitle, line->Description,
        line->ShippingVoucherDiscount, line->OrderLineId, line->Quantity, line->TotalPromotionDiscount,
        line->variantSku, line->TotalVoucherDiscount, line->IsBackOrder, line->ImageUrl, line->ProductPrice,
        line->BundleProductId, line->Portion, line->LocationCode, line->MRP, line->ParentReDetailsId,
        line->smallimage};
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "2", "3", "rr", "ss", "v", "4", "5.00", "6", "dm", "sc", "sku",
                                                "7", "pt", "d", "8.00", "9", "10", "11.00", "vs", "12.00", "0", "iu",
                                                "13.00", "bp", "po", "lc", "14.00", "prd", ""}));
}

// ---- requests ---------------------------------------------------------------------------

constexpr const char* kDeveloperApi = "http://127.0.0.1:8080/DeveloperAPI";
// 2024-06-15 10:00:00 UTC.
constexpr std::int64_t kNow = 1718445600;

std::string pathOf(const TransportRequest& request) { return request.url.substr(0, request.url.find('?')); }

std::optional<std::string> headerOf(const TransportRequest& request, const std::string& name) {
    for (const auto& header : request.headers) {
        if (header.name == name) return header.value;
    }
    return std::nullopt;
}

/// Sets the process's time zone for the life of a test, then restores it.
class LocalTimeZone {
public:
    explicit LocalTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

template <class Value>
struct Replies {
    testing::CallbackProbe<Value> success;
    testing::CallbackProbe<std::string> failure;

    /// Waits for the first callback, lets the transport settle, and checks that only one came.
    void waitForExactlyOne() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (success.calls() + failure.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        platform::HttpTransport::defaultTransport()->waitIdle();
        EXPECT_EQ(success.calls() + failure.calls(), 1);
    }
};

class OrderRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSourceForTesting([] { return platform::Clock::TimePoint(std::chrono::seconds(kNow)); });
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setUserId("u1");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
        platform::Clock::setSourceForTesting({});
    }

    TransportRequest onlyRequest() const {
        const auto requests = transport_->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TransportRequest{} : requests.back();
    }

    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", kDeveloperApi},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(OrderRequestTest, PlaceOrderPostsThePaymentChoiceAsFieldsThatTheHostCannotExtend) {
    struct Case {
        std::string option, type, gateway;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"COD", "Cash", "7",
         "InputFormat=application/json&MerchantId=M1&PaymentOption=COD&PaymentType=Cash&GateWayId=7"
         "&ClearCart=true&Transaction=False"},
        {"", "", "",
         "InputFormat=application/json&MerchantId=M1&PaymentOption=&PaymentType=&GateWayId="
         "&ClearCart=true&Transaction=False"},
        {"COD&ClearCart=false", "Card+Net 1", "7&Transaction=True",
         "InputFormat=application/json&MerchantId=M1&PaymentOption=COD%26ClearCart=false&PaymentType=Card+Net 1"
         "&GateWayId=7%26Transaction=True&ClearCart=true&Transaction=False"},
    };
    for (const auto& c : cases) {
        Replies<std::string> replies;
        Order().placeorder(c.option, c.type, c.gateway, replies.success.callback(), replies.failure.callback());
        replies.waitForExactlyOne();
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/PlaceOrder/M1");
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
        EXPECT_EQ(headerOf(sent, "APIVersion"), std::nullopt);
    }
}

TEST_F(OrderRequestTest, PlaceOrderRefreshesTheLoginDateOnEveryUsableReplyOnly) {
    const auto earlier = platform::Clock::TimePoint(std::chrono::seconds(kNow - 3600));
    const auto now = platform::Clock::TimePoint(std::chrono::seconds(kNow));
    struct Case {
        std::string name;
        platform::TransportResult result;
        bool refreshed;
        std::optional<std::string> success;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"created", RecordingTransport::reply(R"({"messageCode":"1004","Message":"","OrderCreationResponse":{"OrderID":55}})"),
         true, "55", ""},
        {"created, status 500", RecordingTransport::reply(R"({"messageCode":"1004","Message":"","OrderCreationResponse":{"OrderID":56}})", 500),
         true, "56", ""},
        {"numeric code", RecordingTransport::reply(R"({"messageCode":1004,"Message":"m"})"), true, std::nullopt, serverError},
        {"empty message", RecordingTransport::reply(R"({"messageCode":"1005","Message":""})"), true, std::nullopt, ""},
        {"no connection", RecordingTransport::failure(), false, std::nullopt, serverError},
        {"empty body", RecordingTransport::reply(""), false, std::nullopt, serverError},
        {"empty object", RecordingTransport::reply("{}"), false, std::nullopt, serverError},
        {"a list", RecordingTransport::reply("[]"), false, std::nullopt, serverError},
        {"html", RecordingTransport::reply("<html></html>", 502), false, std::nullopt, serverError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VantorellUserDefaults::setLoginDate(earlier);
        transport_->respondWith(c.result);
        Replies<std::string> replies;
        {
            auto service = std::make_unique<Order>();
            service->placeorder("COD", "Cash", "7", replies.success.callback(), replies.failure.callback());
        }  // the host lets go of the service before the reply
        replies.waitForExactlyOne();
        EXPECT_NE(replies.success.thread(), std::this_thread::get_id());
        EXPECT_NE(replies.failure.thread(), std::this_thread::get_id());
        EXPECT_EQ(replies.success.last(), c.success);
        if (!c.success) {
            EXPECT_EQ(replies.failure.last(), c.failure);
        }
        EXPECT_EQ(VantorellUserDefaults::getLoginDate(), c.refreshed ? now : earlier);
    }
}

TEST_F(OrderRequestTest, LastOrderAsksForTheStoredUsersOrdersUpToOneDayAhead) {
    LocalTimeZone utc("UTC");
    VantorellUserDefaults::setUserId("u&1");
    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    replies.waitForExactlyOne();

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/History/M1");
    EXPECT_EQ(sent.body, "InputFormat=application/json&MerchantId=M1&ToDate=06-16-2024&OutputFields=ORDERLINES"
                         "&UserId=u%261&OrderId=0&Status=D");
    EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
}

TEST_F(OrderRequestTest, LastOrderDateIsTheLocalDateTwentyFourHoursLater) {
    struct Case {
        const char* zone;
        std::int64_t now;
        std::string toDate;
    };
    const std::vector<Case> cases = {
        {"UTC", 1735646400, "01-01-2025"},               // 31 Dec 2024 12:00
        {"America/New_York", 1710045000, "03-11-2024"},  // 9 Mar 2024 23:30, the night before the clocks go forward
        {"Asia/Kolkata", kNow, "06-16-2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        LocalTimeZone zone(c.zone);
        platform::Clock::setSourceForTesting([now = c.now] { return platform::Clock::TimePoint(std::chrono::seconds(now)); });
        Replies<Ref<OrderBO>> replies;
        Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
        replies.waitForExactlyOne();
        EXPECT_THAT(transport_->lastRequest().value().body.value_or(""), ::testing::HasSubstr("&ToDate=" + c.toDate + "&"));
    }
}

TEST_F(OrderRequestTest, LastOrderWithoutAStoredUserSendsNothing) {
    VantorellUserDefaults::setUserId("");
    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    replies.waitForExactlyOne();
    EXPECT_EQ(replies.failure.last(), serverError);
    EXPECT_NE(replies.failure.thread(), std::this_thread::get_id());
    EXPECT_THAT(transport_->requests(), IsEmpty());
}

TEST_F(OrderRequestTest, OrderReadsLeaveTheLoginDateAlone) {
    const auto earlier = platform::Clock::TimePoint(std::chrono::seconds(kNow - 3600));
    VantorellUserDefaults::setLoginDate(earlier);
    transport_->respondWith(RecordingTransport::reply(
        R"({"messageCode":"1004","Message":"","Orders":[{"OrderId":5,"OrderLineId":[{"OrderLineId":8}]}]})"));

    Replies<Ref<OrderBO>> last;
    Order().lastOrderInfo(last.success.callback(), last.failure.callback());
    last.waitForExactlyOne();
    ASSERT_TRUE(last.success.last());
    EXPECT_EQ((*last.success.last())->OrderId, "5");

    Replies<std::vector<Ref<OrderDetailBO>>> lines;
    Order().GetOrderInfoWithBundleItems(5, lines.success.callback(), lines.failure.callback());
    lines.waitForExactlyOne();
    ASSERT_TRUE(lines.success.last());
    ASSERT_EQ(lines.success.last()->size(), 1u);
    EXPECT_EQ(lines.success.last()->front()->OrderLineId, "8");

    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), earlier);
}

TEST_F(OrderRequestTest, OrderLinesAreReadWithAGetOfVersionThree) {
    for (const std::int64_t orderId : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{9007199254740993}}) {
        Replies<std::vector<Ref<OrderDetailBO>>> replies;
        Order().GetOrderInfoWithBundleItems(orderId, replies.success.callback(), replies.failure.callback());
        replies.waitForExactlyOne();
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/M1/" + std::to_string(orderId));
        EXPECT_EQ(sent.body, std::nullopt);
        EXPECT_EQ(headerOf(sent, "APIVersion"), "3");
        EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
    }
}

TEST_F(OrderRequestTest, OperationsNotYetAvailableFailOnceWithoutSending) {
    Order service;
    Replies<std::string> texts[4];
    Replies<std::vector<Ref<OrderBO>>> orders[2];
    Replies<std::vector<Ref<OrderDetailBO>>> details;
    service.GetOrderInfoWithOrderId(1, orders[0].success.callback(), orders[0].failure.callback());
    service.GetOrderDetailWithOrderID(1, details.success.callback(), details.failure.callback());
    service.getOrderHistoryWithStatus("D", 0, 10, "06-16-2024", orders[1].success.callback(), orders[1].failure.callback());
    service.AuthoriseOrder("1", "2024-06-15", texts[0].success.callback(), texts[0].failure.callback());
    service.cancelOrderWithOrderID("1", "pg", texts[1].success.callback(), texts[1].failure.callback());
    service.saveOrderFeedBack("1", 5, "good", texts[2].success.callback(), texts[2].failure.callback());
    service.getOrdersForFeedBack("", "", texts[3].success.callback(), texts[3].failure.callback());

    for (auto& replies : texts) {
        replies.waitForExactlyOne();
        EXPECT_EQ(replies.failure.last(), serverError);
    }
    for (auto& replies : orders) {
        replies.waitForExactlyOne();
        EXPECT_EQ(replies.failure.last(), serverError);
    }
    details.waitForExactlyOne();
    EXPECT_EQ(details.failure.last(), serverError);
    EXPECT_THAT(transport_->requests(), IsEmpty());
}

}  // namespace
}  // namespace vantorell
