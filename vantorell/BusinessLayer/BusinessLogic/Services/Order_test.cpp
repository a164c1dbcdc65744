/*
 * Tests the Order service in three layers: the static reply mappers that turn a parsed JSON reply
 * into a success or failure outcome, the OrderMapping readers that fill the string fields of
 * OrderBO and OrderDetailBO records, and the HTTP requests each Order operation sends. Mapping
 * tests are tables; each row parses reply text, runs one mapper and compares a one-line
 * description built by a describe overload. Request tests use the OrderRequestTest fixture, which
 * pins the clock and random source, installs a RecordingTransport as the default transport and
 * stores an access token and user id before each test. Each request test then checks the recorded
 * method, path, form body and headers, and that exactly one callback ran.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/OrderMapping.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using platform::TransportRequest;
using testing::RecordingTransport;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Bound by reference, so the expected rows follow the library constant rather than a copy of its
// text. The mappers give it when a reply has no usable envelope, such as a numeric messageCode or
// a missing Message.
const std::string& serverError = BaseBL::SERVER_ERROR;

// ---- reply mapping -----------------------------------------------------------------------

std::string describe(const Order::TextOutcome& outcome) {
    // Folds an outcome into one string, "placed " plus the success text or "failed " plus the
    // reason, so each table row compares a single value. std::get throws if the variant holds
    // neither alternative, which would end the test.
    if (const auto* success = std::get_if<Order::SuccessText>(&outcome)) return "placed " + success->text;  // any success text
    return "failed " + std::get<std::string>(outcome);
}

// The place-order mapper succeeds only on messageCode text that reads as 1004 ("+1004" and "01004"
// pass, "1004 " does not). The id is then taken from OrderCreationResponse.OrderID. Numbers are
// truncated (987.6 gives 987, true gives 1), whole decimal text is accepted, and anything unusable
// falls back to Message, even an empty one. Code 1016 prefers a string ValidationMessage. A
// non-string code or Message gives serverError.
TEST(OrderPlaceOrderMappingTest, GivesTheNewOrderIdOrTheServersReason) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // Worked example: OrderID 1e30 cannot be held as a whole-number id, so that row yields "failed
    // m" from Message. "98.7" as text is rejected because the text must be a whole number, while
    // 987.6 as a JSON number is truncated.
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
    // Streaming the reply text into the failure message names the row that broke, since one loop
    // runs every case.
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapPlaceOrderReply(Json::parse(c.reply))), c.expected) << c.reply;
}

// Reports the first order's OrderId text; an order object with no OrderId gives "order " with
// nothing after it.
std::string describe(const Order::LastOrderOutcome& outcome) {
    if (const auto* order = std::get_if<Ref<OrderBO>>(&outcome)) return "order " + (*order)->OrderId;
    return "failed " + std::get<std::string>(outcome);
}

// The last-order mapper hands over the first element of an Orders array and ignores the rest. A
// missing, empty, non-array or null Orders fails, and so does an array holding any non-object. The
// failure text is Message, or serverError when Message is empty. Any code other than the text
// "1004" fails the same way.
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
    // Each reply is parsed afresh, so a row's outcome cannot depend on an earlier row.
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapLastOrderReply(Json::parse(c.reply))), c.expected) << c.reply;
}

// Joins every line id after "lines"; an empty list gives just "lines", and a single line with an
// empty id gives "lines " with a trailing space.
std::string describe(const Order::OrderLinesOutcome& outcome) {
    if (const auto* lines = std::get_if<std::vector<Ref<OrderDetailBO>>>(&outcome)) {
        std::string text = "lines";
        for (const auto& line : *lines) text += " " + line->OrderLineId;
        return text;
    }
    return "failed " + std::get<std::string>(outcome);
}

// Unlike the last-order mapper, a "1004" reply whose first order has no usable line array still
// succeeds with zero lines. Only the first order's OrderLineId array is read. A non-object
// anywhere in Orders, or a non-object line, empties the whole result instead of failing. Codes
// other than "1004", including "1004.0", fail with Message or serverError.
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
    // Rows with Orders as an object or with a stray "x" entry check that malformed shapes end in
    // an empty success, not in a failure or a crash.
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapOrderLinesReply(Json::parse(c.reply))), c.expected) << c.reply;
}

// ---- order and line records ---------------------------------------------------------------

TEST(OrderMappingTest, LastOrderReadsEachMemberInItsOwnKind) {
    // Each row wraps one member in braces and reads one field through a pointer to member, so one
    // table covers string, id, flag and money fields of OrderBO alike.
    struct Case {
        std::string member;  // one member of an order object
        // Every OrderBO field tested here is a std::string, so one pointer-to-member type fits all
        // rows.
        std::string OrderBO::*field;
        std::string expected;
    };
    // Money fields take a JSON number or bool, or whole numeric text, and print two decimals: 12
    // gives "12.00", "-3" gives "-3.00". Text with a trailing space, "inf", "nan", "1e400" or ""
    // leaves the field empty. VoucherDiscount and TAXTotal accept numbers only; VoucherDiscount
    // defaults to "0.00". Rows 2.675 to "2.67" and 99.995 to "100.00" pin the rounding. IsGift
    // keeps a short numeric form ("1.0", "1e+06"). PaymentOption takes the last string
    // PaymentOption and empties if any entry is not an object.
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
        // The member text is wrapped in braces so each row's fragment becomes a whole object for
        // lastOrder.
        const auto order = OrderMapping::lastOrder(Json::parse("{" + c.member + "}"));
        // Dereferencing the returned Ref and applying the member pointer reads the one field the
        // row names.
        EXPECT_EQ((*order).*c.field, c.expected) << c.member;
    }
}

// Bundle children stay in the flat arrOrderLineProducts list beside their parent, in reply order,
// rather than being nested under it.
TEST(OrderMappingTest, LastOrderKeepsItsLinesFlatAndInReplyOrder) {
    const auto order = OrderMapping::lastOrder(Json::parse(R"({"OrderLineId":[
        {"OrderLineId":10,"IsParentProduct":true},
        {"OrderLineId":11,"IsParentProduct":false,"BundleProductId":"B1","ParentReDetailsId":"10"},
        {"OrderLineId":12,"IsParentProduct":false,"BundleProductId":"B1","ParentReDetailsId":"10"}]})"));
    // ASSERT stops the test before the per-line strings are compared when the count is already
    // wrong.
    ASSERT_EQ(order->arrOrderLineProducts.size(), 3u);
    std::vector<std::string> lines;
    for (const auto& line : order->arrOrderLineProducts) {
        // Id, parent flag and bundle id are joined so each line compares as one string; the
        // parent's empty bundle id leaves the trailing slash in "10/1/".
        lines.push_back(line->OrderLineId + "/" + line->IsParentProduct + "/" + line->BundleProductId);
    }
    EXPECT_THAT(lines, ElementsAre("10/1/", "11/0/B1", "12/0/B1"));

    struct Case {
        std::string order;
        std::size_t lines;
    };
    // An empty object still counts as one line, but a single non-object element such as 3 drops
    // the whole list to zero, as does a null or missing array.
    for (const auto& c : std::vector<Case>{{"{}", 0}, {R"({"OrderLineId":[]})", 0}, {R"({"OrderLineId":[{}]})", 1},
                                           {R"({"OrderLineId":[{},3]})", 0}, {R"({"OrderLineId":null})", 0}}) {
        EXPECT_EQ(OrderMapping::lastOrder(Json::parse(c.order))->arrOrderLineProducts.size(), c.lines) << c.order;
    }
}

// Line fields read by orderLine: counts and ids truncate numbers (2.9 gives "2", -3.9 gives "-3")
// and reject text. Flags print bools as "1" or "0". Money prints two decimals. ShippingCost,
// ImageUrl and ids arriving as arrays keep only a JSON string or leave the field empty. The row
// 16777217.25 exceeds a float's 24-bit precision, so reading the value as float would lose the
// cents.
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
        // Same wrapping as the order table: one member per object, read by orderLine.
        const auto line = OrderMapping::orderLine(Json::parse("{" + c.member + "}"));
        EXPECT_EQ((*line).*c.field, c.expected) << c.member;
    }
}

// Maps one object holding all members and checks every field at once, so a member routed to the
// wrong field shows up. Money fields print two decimals ("5.00"), while ids and counts stay plain
// ("2"). The reply's smallimage member is not read, so smallimage stays empty.
TEST(OrderMappingTest, OrderLineFillsEveryFieldOfItsTable) {
    const auto line = OrderMapping::orderLine(Json::parse(R"({
        "IsParentProduct":1,"VariantProductId":2,"ReturnQty":3,"ReturnReason":"rr","ShippingStatus":"ss",
        "VendorId":"v","VariantMasterProductId":4,"TotalTaxAmount":5,"OrderId":6,"DeliveryMode":"dm",
        "ShippingCost":"sc","SKU":"sku","ProductId":7,"ProductTitle":"pt","Description":"d",
        "ShippingVoucherDiscount":8,"OrderLineId":9,"Quantity":10,"TotalPromotionDiscount":11,"VariantSku":"vs",
        "TotalVoucherDiscount":12,"IsBackOrder":0,"ImageUrl":"iu","ProductPrice":13,"BundleProductId":"bp",
        "Portion":"po","LocationCode":"lc","MRP":14,"ParentReDetailsId":"prd","smallimage":"never"})"));
    // The field order here must match the expected list element for element, since the two vectors
    // are compared whole.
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

// orderInfo, orderHistory and orderDetail replies share one envelope. Unlike the single-order
// mappers, a missing, null, non-array or mixed list still succeeds with zero records. Only a bad
// code, a missing Message or a non-string code fails. The code is read as a number, so "+1004"
// passes and "1004 " does not.
TEST(OrderListMappingTest, OrderInfoHistoryAndDetailsShareTheirEnvelope) {
    using Map = std::function<std::string(const Json&)>;
    // Generic over the three outcome types; the record vector is taken as the variant's first
    // alternative, so this helper depends on that alternative order.
    const auto count = [](const auto& outcome) -> std::string {
        using Outcome = std::decay_t<decltype(outcome)>;
        using Records = std::variant_alternative_t<0, Outcome>;
        if (const auto* records = std::get_if<Records>(&outcome)) return std::to_string(records->size()) + " records";
        return "failed " + std::get<std::string>(outcome);
    };
    // Info and history replies keep their records under "Orders", details under "OrderLines"; each
    // pair names the key the shared table is rewritten to.
    const std::vector<std::pair<std::string, Map>> mappings = {
        {"Orders", [&](const Json& reply) { return count(Order::mapOrderInfoReply(reply)); }},
        {"Orders", [&](const Json& reply) { return count(Order::mapOrderHistoryReply(reply)); }},
        {"OrderLines", [&](const Json& reply) { return count(Order::mapOrderDetailReply(reply)); }},
    };
    struct Case {
        std::string reply;  // "LIST" stands for the mapping's list key
        std::string expected;
    };
    // Worked example: "[{},5]" has one non-object, so the list yields "0 records" instead of one
    // record or a failure.
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"","LIST":[{},{"a":1}]})", "2 records"},
        {R"({"messageCode":"1004","Message":"","LIST":[]})", "0 records"},
        {R"({"messageCode":"1004","Message":""})", "0 records"},
        {R"({"messageCode":"1004","Message":"","LIST":[{},5]})", "0 records"},
        {R"({"messageCode":"1004","Message":"","LIST":{"a":1}})", "0 records"},
        {R"({"messageCode":"1004","Message":"","LIST":null})", "0 records"},
        {R"({"messageCode":"+1004","Message":"","LIST":[{}]})", "1 records"},
        {R"({"messageCode":1004,"Message":"","LIST":[{}]})", "failed " + serverError},
        {R"({"messageCode":"1004","LIST":[{}]})", "failed " + serverError},
        {R"({"messageCode":"1005","Message":"Not found","LIST":[{}]})", "failed Not found"},
        {R"({"messageCode":"1005","Message":"","LIST":[{}]})", "failed " + serverError},
        {R"({"messageCode":"1004 ","Message":"M"})", "failed M"},
    };
    for (const auto& [key, map] : mappings) {
        for (const auto& c : cases) {
            // Every "LIST" in the row text is replaced with the mapper's key before parsing, so
            // one table serves all three mappers.
            const auto reply = platform::replaceAll(c.reply, "LIST", key);
            EXPECT_EQ(map(Json::parse(reply)), c.expected) << reply;
        }
    }
}

/// Fills an object with a distinct text under each key and checks that each lands in its field.
template <class Record>
void expectTextMembersCopied(Ref<Record> (*map)(const Json&),
                             const std::vector<std::pair<std::string, std::string Record::*>>& members) {
    // Starts from an empty object, so any field not in the members list stays at its default and
    // cannot pass by chance.
    Json object = Json::object();
    // Each key gets its own text, so a field filled from the wrong key fails the check instead of
    // matching.
    for (const auto& [key, field] : members) object[key] = "value of " + key;
    const auto record = map(object);
    // The key is streamed into the failure message to name the member that went astray.
    for (const auto& [key, field] : members) EXPECT_EQ((*record).*field, "value of " + key) << key;
}

// Pins the text members orderInfo copies verbatim. The reply key DemandedDeliveryDate fills
// demandedDate, and IsGift arrives as text here rather than as a formatted number.
TEST(OrderMappingTest, OrderInfoCopiesEveryTextMemberToItsField) {
    expectTextMembersCopied<OrderBO>(OrderMapping::orderInfo, {
        {"BillAddress1", &OrderBO::BillAddress1},   {"BillAddress2", &OrderBO::BillAddress2},
        {"BillCity", &OrderBO::BillCity},           {"BillCountry", &OrderBO::BillCountry},
        {"BillEmail", &OrderBO::BillEmail},         {"BillFirstname", &OrderBO::BillFirstname},
        {"BillLastname", &OrderBO::BillLastname},   {"BillMobile", &OrderBO::BillMobile},
        {"BillPhone", &OrderBO::BillPhone},         {"BillZIP", &OrderBO::BillZIP},
        {"BillingState", &OrderBO::BillingState},   {"ConversionFactor", &OrderBO::ConversionFactor},
        {"DeliveryOption", &OrderBO::DeliveryOption}, {"IsGift", &OrderBO::IsGift},
        {"LeadTime", &OrderBO::LeadTime},           {"MerchantId", &OrderBO::MerchantId},
        {"OrderLineId", &OrderBO::OrderLineId},     {"Rewards", &OrderBO::Rewards},
        {"ShipAddress1", &OrderBO::ShipAddress1},   {"ShipAddress2", &OrderBO::ShipAddress2},
        {"ShipCity", &OrderBO::ShipCity},           {"ShipCountry", &OrderBO::ShipCountry},
        {"ShipEmail", &OrderBO::ShipEmail},         {"ShipFirstname", &OrderBO::ShipFirstname},
        {"ShipLastname", &OrderBO::ShipLastname},   {"ShipMobile", &OrderBO::ShipMobile},
        {"ShipOtherCity", &OrderBO::ShipOtherCity}, {"ShipPhone", &OrderBO::ShipPhone},
        {"ShipState", &OrderBO::ShipState},         {"ShipZip", &OrderBO::ShipZip},
        {"Status", &OrderBO::Status},               {"UserId", &OrderBO::UserId},
        {"VoucherCode", &OrderBO::VoucherCode},     {"OrderDate", &OrderBO::OrderDate},
        {"cpuserid", &OrderBO::cpuserid},           {"shipdate", &OrderBO::shipdate},
        {"sku", &OrderBO::sku},                     {"DemandedDeliveryDate", &OrderBO::demandedDate},
    });
}

TEST(OrderMappingTest, LastOrderAndHistoryCopyEveryTextMemberToItsField) {
    // lastOrder and historyOrder share this list, which includes SupplierID and leaves out
    // DemandedDeliveryDate, unlike the orderInfo list above.
    const std::vector<std::pair<std::string, std::string OrderBO::*>> members = {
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
        {"OrderLineId", &OrderBO::OrderLineId},
    };
    // lastOrder also formats money and ids, but the text members listed here pass through
    // unchanged.
    expectTextMembersCopied<OrderBO>(OrderMapping::lastOrder, members);
    expectTextMembersCopied<OrderBO>(OrderMapping::historyOrder, members);
}

TEST(OrderMappingTest, TheThreeOrderReadersKeepTheirOwnKinds) {
    using Map = Ref<OrderBO> (*)(const Json&);
    struct Case {
        std::string member;
        std::string OrderBO::*field;
        std::string info, history;  // what orderInfo and historyOrder make of it
    };
    // orderInfo reads money only from numeric text, so 1234.5 as a number is empty, while
    // historyOrder accepts numbers. VoucherDiscount defaults to "0.00" in both readers. orderInfo
    // copies IsGift as text and reads a deliveryslots object for start and end times. For
    // PaymentOption, orderInfo takes only the first entry, historyOrder the last entry that has
    // one, and a non-object entry empties it in both.
    const std::vector<Case> cases = {
        {R"("OrderId":1205)", &OrderBO::OrderId, "1205", "1205"},
        {R"("OrderId":52.9)", &OrderBO::OrderId, "52", "52"},
        {R"("OrderId":"1205")", &OrderBO::OrderId, "", ""},
        // Amounts are money: the double value with two decimals, never narrowed.
        {R"("TotalAmount":"12.5")", &OrderBO::TotalAmount, "12.50", "12.50"},
        {R"("TotalAmount":"1234567.80")", &OrderBO::TotalAmount, "1234567.80", "1234567.80"},
        {R"("TotalAmount":1234.5)", &OrderBO::TotalAmount, "", "1234.50"},
        {R"("TotalAmount":"abc")", &OrderBO::TotalAmount, "", ""},
        {R"("AmountPayable":"7")", &OrderBO::AmountPayable, "7.00", ""},
        {R"("AmountPayable":99.995)", &OrderBO::AmountPayable, "", "100.00"},
        {R"("PromotionDiscount":"2.5")", &OrderBO::PromotionDiscount, "2.50", ""},
        {R"("ShippingDiscount":"0.5")", &OrderBO::ShippingDiscount, "0.50", ""},
        {R"("ShippingDiscount":0.5)", &OrderBO::ShippingDiscount, "", "0.50"},
        {R"("ShippingDiscount":"nan")", &OrderBO::ShippingDiscount, "", ""},
        {R"("TAXTotal":"1e2")", &OrderBO::TAXTotal, "100.00", ""},
        {R"("VoucherDiscount":"3")", &OrderBO::VoucherDiscount, "3.00", "0.00"},
        {R"("VoucherDiscount":3)", &OrderBO::VoucherDiscount, "0.00", "3.00"},
        {R"("VoucherDiscount":"x")", &OrderBO::VoucherDiscount, "0.00", "0.00"},
        {R"("IsGift":true)", &OrderBO::IsGift, "", "1.00"},
        {R"("IsGift":false)", &OrderBO::IsGift, "", "0.00"},
        {R"("IsGift":"true")", &OrderBO::IsGift, "true", ""},
        {R"("SupplierID":"S")", &OrderBO::SupplierID, "", "S"},
        {R"("DemandedDeliveryDate":"D")", &OrderBO::demandedDate, "D", ""},
        {R"("deliveryslots":{"StartTime":"9","EndTime":"11"})", &OrderBO::deliverySlotStartTime, "9", ""},
        {R"("deliveryslots":{"StartTime":"9","EndTime":"11"})", &OrderBO::deliverySlotEndTime, "11", ""},
        {R"("deliveryslots":[{"StartTime":"9"}])", &OrderBO::deliverySlotStartTime, "", ""},
        {R"("PaymentDetails":[{"PaymentOption":"A"},{"PaymentOption":"B"}])", &OrderBO::PaymentOption, "A", "B"},
        {R"("PaymentDetails":[{},{"PaymentOption":"B"}])", &OrderBO::PaymentOption, "", "B"},
        {R"("PaymentDetails":[{"PaymentOption":"A"},{}])", &OrderBO::PaymentOption, "A", "A"},
        {R"("PaymentDetails":[])", &OrderBO::PaymentOption, "", ""},
        {R"("PaymentDetails":[{"PaymentOption":"A"},2])", &OrderBO::PaymentOption, "", ""},
    };
    for (const auto& c : cases) {
        const auto object = Json::parse("{" + c.member + "}");
        // The same parsed object goes to both readers, so a row isolates how each reader treats
        // one member.
        EXPECT_EQ((*OrderMapping::orderInfo(object)).*c.field, c.info) << "info " << c.member;
        EXPECT_EQ((*OrderMapping::historyOrder(object)).*c.field, c.history) << "history " << c.member;
    }
    // Neither reader reads lines.
    const auto withLines = Json::parse(R"({"OrderLineId":[{"OrderLineId":1}]})");
    // Function pointers in an initializer list let both readers run against the same object
    // holding a line array.
    for (const Map map : {Map{OrderMapping::orderInfo}, Map{OrderMapping::historyOrder}}) {
        EXPECT_THAT(map(withLines)->arrOrderLineProducts, IsEmpty());
    }
}

// orderLineDetail formats prices as money (-3.9 gives "-3.90") and truncates counts. IsBackOrder
// takes a bool or number but not text. ShippingCost and VariantSku keep only text. MRP,
// LocationCode and BundleProductId are not read at all, so those fields stay empty even when the
// reply has them.
TEST(OrderMappingTest, OrderLineDetailReadsNumbersAsWholeTextAndPricesAsMoney) {
    struct Case {
        std::string member;
        std::string OrderDetailBO::*field;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"("ProductPrice":12.75)", &OrderDetailBO::ProductPrice, "12.75"},
        {R"("ProductPrice":12)", &OrderDetailBO::ProductPrice, "12.00"},
        {R"("ProductPrice":-3.9)", &OrderDetailBO::ProductPrice, "-3.90"},
        {R"("ProductPrice":"12")", &OrderDetailBO::ProductPrice, ""},
        {R"("TotalTaxAmount":1.5)", &OrderDetailBO::TotalTaxAmount, "1.50"},
        {R"("ShippingVoucherDiscount":2)", &OrderDetailBO::ShippingVoucherDiscount, "2.00"},
        {R"("TotalPromotionDiscount":0.25)", &OrderDetailBO::TotalPromotionDiscount, "0.25"},
        {R"("TotalVoucherDiscount":true)", &OrderDetailBO::TotalVoucherDiscount, "1.00"},
        {R"("Quantity":2.9)", &OrderDetailBO::Quantity, "2"},
        {R"("ProductId":"7")", &OrderDetailBO::ProductId, ""},
        {R"("IsBackOrder":true)", &OrderDetailBO::IsBackOrder, "1"},
        {R"("IsBackOrder":false)", &OrderDetailBO::IsBackOrder, "0"},
        {R"("IsBackOrder":1)", &OrderDetailBO::IsBackOrder, "1"},
        {R"("IsBackOrder":"1")", &OrderDetailBO::IsBackOrder, ""},
        {R"("ShippingCost":"40")", &OrderDetailBO::ShippingCost, "40"},
        {R"("ShippingCost":40)", &OrderDetailBO::ShippingCost, ""},
        {R"("VariantSku":"vs")", &OrderDetailBO::variantSku, "vs"},
        {R"("MRP":250)", &OrderDetailBO::MRP, ""},
        {R"("LocationCode":"L")", &OrderDetailBO::LocationCode, ""},
        {R"("BundleProductId":"B")", &OrderDetailBO::BundleProductId, ""},
    };
    for (const auto& c : cases) {
        const auto line = OrderMapping::orderLineDetail(Json::parse("{" + c.member + "}"));
        EXPECT_EQ((*line).*c.field, c.expected) << c.member;
    }
}

// Each action judges success by its own code. Authorise succeeds on "1005", even with an empty
// message. Cancel succeeds on "1004" or "1002". Feedback needs "1004" with Message exactly
// "Successful" and then reports the fixed text "success". Failures report Message, or serverError
// when it is empty, null or missing, or when the code is a number.
TEST(OrderActionMappingTest, EachActionCountsOnlyItsOwnSuccess) {
    using Map = Order::TextOutcome (*)(const Json&);
    struct Case {
        Map map;
        std::string reply;
        std::string expected;
    };
    // Each mapper is stored as a plain function pointer so rows can mix the three actions in one
    // table.
    const Map authorise = Order::mapAuthoriseOrderReply;
    const Map cancel = Order::mapCancelOrderReply;
    const Map feedback = Order::mapSaveFeedbackReply;
    const std::vector<Case> cases = {
        {authorise, R"({"messageCode":"1005","Message":"Authorised"})", "placed Authorised"},
        {authorise, R"({"messageCode":"1005","Message":""})", "placed "},
        {authorise, R"({"messageCode":"1004","Message":"Not now"})", "failed Not now"},
        {authorise, R"({"messageCode":"1004","Message":""})", "failed " + serverError},
        {authorise, R"({"messageCode":" 1005","Message":"M"})", "failed M"},
        {authorise, R"({"messageCode":1005,"Message":"M"})", "failed " + serverError},
        {authorise, R"({"messageCode":"1005"})", "failed " + serverError},
        {cancel, R"({"messageCode":"1004","Message":"Cancelled"})", "placed Cancelled"},
        {cancel, R"({"messageCode":"1002","Message":"Already cancelled"})", "placed Already cancelled"},
        {cancel, R"({"messageCode":"1005","Message":"No"})", "failed No"},
        {cancel, R"({"messageCode":"1004.0","Message":"No"})", "failed No"},
        {cancel, R"({"messageCode":"1004","Message":null})", "failed " + serverError},
        {feedback, R"({"messageCode":"1004","Message":"Successful"})", "placed success"},
        {feedback, R"({"messageCode":"1004","Message":"successful"})", "failed successful"},
        {feedback, R"({"messageCode":"1004","Message":"Successful "})", "failed Successful "},
        {feedback, R"({"messageCode":"1004","Message":""})", "failed " + serverError},
        {feedback, R"({"messageCode":"1005","Message":"Successful"})", "failed Successful"},
        {feedback, R"({"messageCode":1004,"Message":"Successful"})", "failed " + serverError},
    };
    // Reuses the TextOutcome describe, so "placed" here only means the action reported success.
    for (const auto& c : cases) EXPECT_EQ(describe(c.map(Json::parse(c.reply))), c.expected) << c.reply;
}

// The pending-feedback mapper needs "1004" and Message "Successful", and then takes the last
// entry's OrderId as text or a truncated number (12.7 gives "12"). A missing, null or oversized
// OrderId still succeeds with empty text. An empty, missing, non-array or mixed FeedbackOrders
// fails with Message.
TEST(OrderActionMappingTest, OrdersForFeedbackGiveTheLastOrdersId) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":123},{"OrderId":"A-9"}]})", "placed A-9"},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":"A-9"},{"OrderId":123}]})", "placed 123"},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":12.7}]})", "placed 12"},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{}]})", "placed "},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":null}]})", "placed "},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":1e30}]})", "placed "},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[]})", "failed Successful"},
        {R"({"messageCode":"1004","Message":"Successful"})", "failed Successful"},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":[{"OrderId":1},3]})", "failed Successful"},
        {R"({"messageCode":"1004","Message":"Successful","FeedbackOrders":{"OrderId":1}})", "failed Successful"},
        {R"({"messageCode":"1004","Message":"Unsuccessful","FeedbackOrders":[{"OrderId":1}]})", "failed Unsuccessful"},
        {R"({"messageCode":"1005","Message":"","FeedbackOrders":[{"OrderId":1}]})", "failed " + serverError},
        {R"({"messageCode":"1004","FeedbackOrders":[{"OrderId":1}]})", "failed " + serverError},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(Order::mapOrdersForFeedbackReply(Json::parse(c.reply))), c.expected) << c.reply;
}

// ---- requests ---------------------------------------------------------------------------

constexpr const char* kDeveloperApi = "http://127.0.0.1:8080/DeveloperAPI";
// 2024-06-15 10:00:00 UTC.
constexpr std::int64_t kNow = 1718445600;

// When the url has no '?', find returns npos and substr keeps the whole url.
std::string pathOf(const TransportRequest& request) { return request.url.substr(0, request.url.find('?')); }

// Matches the header name exactly and returns the first match; nullopt lets a test assert a header
// was not sent at all.
std::optional<std::string> headerOf(const TransportRequest& request, const std::string& name) {
    for (const auto& header : request.headers) {
        if (header.name == name) return header.value;
    }
    return std::nullopt;
}

/// Sets the process's time zone for the life of a test, then restores it.
class LocalTimeZone {
public:
    // tzset makes the C library's local-time functions see the new zone; without it a cached zone
    // could still be used.
    explicit LocalTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the earlier TZ, or unsets it when there was none, then calls tzset again so later
    // tests see the restored zone.
    ~LocalTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Copying is deleted so only one object restores the saved zone.
    LocalTimeZone(const LocalTimeZone&) = delete;
    LocalTimeZone& operator=(const LocalTimeZone&) = delete;

private:
    // Empty means TZ was unset when the object was built.
    std::optional<std::string> previous_;
};

// A pair of success and failure recorders whose callback() is handed to the service under test.
template <class Success>
using Replies = testing::ServiceOutcome<Success>;


class OrderRequestTest : public ::testing::Test {
protected:
    // Pins the clock at kNow and every random draw at 0 so dates and any random choice in a
    // request are the same on each run. The transport is installed as the default that every Order
    // request goes through.
    void SetUp() override {
        platform::Clock::setSourceForTesting([] { return platform::Clock::TimePoint(std::chrono::seconds(kNow)); });
        platform::Random::setSourceForTesting([](std::uint32_t) { return 0u; });
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setUserId("u1");
    }
    // waitIdle runs first so no reply still in flight reaches a transport, clock or random source
    // that has already been removed.
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
        platform::Clock::setSourceForTesting({});
        platform::Random::setSourceForTesting({});
    }

    // Expects exactly one recorded request; when there is none an empty request comes back, so
    // later checks fail instead of reading an empty vector.
    TransportRequest onlyRequest() const {
        const auto requests = transport_->requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? TransportRequest{} : requests.back();
    }

    // DEVELOPER_API is the base of every expected path, and MERCHANT_ID "M1" appears in both the
    // paths and the form bodies.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", kDeveloperApi},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    // Held by shared_ptr so the fixture can inspect recorded requests while the same transport is
    // installed as the default.
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

// '&' and '+' in the three payment values are percent-encoded, while spaces pass as they are. A
// value therefore cannot add a ClearCart or Transaction field; the fixed ClearCart=true and
// Transaction=False always follow the three values. No APIVersion header is sent.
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
         "InputFormat=application/json&MerchantId=M1&PaymentOption=COD%26ClearCart=false&PaymentType=Card%2BNet 1"
         "&GateWayId=7%26Transaction=True&ClearCart=true&Transaction=False"},
    };
    for (const auto& c : cases) {
        Replies<std::string> replies;
        // A temporary Order makes the call and is destroyed at once; the callbacks must still run
        // afterwards.
        Order().placeorder(c.option, c.type, c.gateway, replies.success.callback(), replies.failure.callback());
        // One call in total, meaning exactly one of the success and failure callbacks ran once.
        EXPECT_EQ(replies.callsOnceSettled(), 1);
        // value() throws when nothing was recorded, which fails the test at this line.
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/PlaceOrder/M1");
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
        EXPECT_EQ(headerOf(sent, "APIVersion"), std::nullopt);
    }
}

// The login date moves to the clock's time whenever the reply parses as an object with a
// messageCode, whatever the HTTP status or outcome. A status of 500 with a created order still
// succeeds with id 56. A lost connection, empty body, empty object, JSON list or HTML body leaves
// the date alone and fails with serverError. An empty Message on code 1005 passes through as empty
// failure text.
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
        // Reset before each row so a refresh left by an earlier row cannot make a later row pass.
        VantorellUserDefaults::setLoginDate(earlier);
        transport_->respondWith(c.result);
        Replies<std::string> replies;
        {
            auto service = std::make_unique<Order>();
            service->placeorder("COD", "Cash", "7", replies.success.callback(), replies.failure.callback());
        }  // the host lets go of the service before the reply
        EXPECT_EQ(replies.callsOnceSettled(), 1);
        // Neither callback may run on the test thread; replies are delivered from elsewhere.
        EXPECT_NE(replies.success.thread(), std::this_thread::get_id());
        EXPECT_NE(replies.failure.thread(), std::this_thread::get_id());
        EXPECT_EQ(replies.success.last(), c.success);
        if (!c.success) {
            EXPECT_EQ(replies.failure.last(), c.failure);
        }
        EXPECT_EQ(VantorellUserDefaults::getLoginDate(), c.refreshed ? now : earlier);
    }
}

// The form carries the stored user id encoded ("u&1" becomes "u%261"), the fixed fields
// OutputFields=ORDERLINES, OrderId=0 and Status=D, and a ToDate one day after kNow, written
// month-day-year.
TEST_F(OrderRequestTest, LastOrderAsksForTheStoredUsersOrdersUpToOneDayAhead) {
    LocalTimeZone utc("UTC");
    VantorellUserDefaults::setUserId("u&1");
    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    EXPECT_EQ(replies.callsOnceSettled(), 1);

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/History/M1");
    EXPECT_EQ(sent.body, "InputFormat=application/json&MerchantId=M1&ToDate=06-16-2024&OutputFields=ORDERLINES"
                         "&UserId=u%261&OrderId=0&Status=D");
    EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
}

// ToDate is the local date 24 hours after now, not the next calendar day. In New York, 23:30 on 9
// March plus 24 hours crosses the clock change and lands at 00:30 on 11 March, so the expected
// date is 03-11-2024. In Kolkata, kNow is 15:30 local, so one day later is still 16 June.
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
        // Each row swaps in its own clock source; TearDown later clears it.
        platform::Clock::setSourceForTesting([now = c.now] { return platform::Clock::TimePoint(std::chrono::seconds(now)); });
        Replies<Ref<OrderBO>> replies;
        Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
        EXPECT_EQ(replies.callsOnceSettled(), 1);
        // Matching the surrounding '&' characters pins the whole ToDate field rather than a prefix
        // of it.
        EXPECT_THAT(transport_->lastRequest().value().body.value_or(""), ::testing::HasSubstr("&ToDate=" + c.toDate + "&"));
    }
}

// With an empty stored user id, lastOrderInfo fails with serverError without sending, logs one
// line naming the operation and reason, and still answers off the test thread.
TEST_F(OrderRequestTest, LastOrderWithoutAStoredUserSendsNothing) {
    VantorellUserDefaults::setUserId("");
    testing::LogCapture log;
    Replies<Ref<OrderBO>> replies;
    Order().lastOrderInfo(replies.success.callback(), replies.failure.callback());
    EXPECT_EQ(replies.callsOnceSettled(), 1);
    EXPECT_EQ(replies.failure.last(), serverError);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"lastOrderInfo fails without sending: " + std::string(BaseBL::kNoUserId)});
    EXPECT_NE(replies.failure.thread(), std::this_thread::get_id());
    EXPECT_THAT(transport_->requests(), IsEmpty());
}

// One canned reply serves every read below. None of these reads changes the stored login date,
// unlike the order actions.
TEST_F(OrderRequestTest, OrderReadsLeaveTheLoginDateAlone) {
    const auto earlier = platform::Clock::TimePoint(std::chrono::seconds(kNow - 3600));
    VantorellUserDefaults::setLoginDate(earlier);
    transport_->respondWith(RecordingTransport::reply(
        R"({"messageCode":"1004","Message":"","Orders":[{"OrderId":5,"OrderLineId":[{"OrderLineId":8}]}]})"));

    Replies<Ref<OrderBO>> last;
    Order().lastOrderInfo(last.success.callback(), last.failure.callback());
    EXPECT_EQ(last.callsOnceSettled(), 1);
    ASSERT_TRUE(last.success.last());
    EXPECT_EQ((*last.success.last())->OrderId, "5");

    Replies<std::vector<Ref<OrderDetailBO>>> lines;
    // The lines reader hands over the first order's lines from the same reply that gave the last
    // order.
    Order().GetOrderInfoWithBundleItems(5, lines.success.callback(), lines.failure.callback());
    EXPECT_EQ(lines.callsOnceSettled(), 1);
    ASSERT_TRUE(lines.success.last());
    ASSERT_EQ(lines.success.last()->size(), 1u);
    EXPECT_EQ(lines.success.last()->front()->OrderLineId, "8");

    Replies<std::vector<Ref<OrderBO>>> info;
    Order().GetOrderInfoWithOrderId(5, info.success.callback(), info.failure.callback());
    EXPECT_EQ(info.callsOnceSettled(), 1);
    Replies<std::vector<Ref<OrderBO>>> history;
    Order().getOrderHistoryWithStatus("", 0, 0, "06-16-2024", history.success.callback(), history.failure.callback());
    EXPECT_EQ(history.callsOnceSettled(), 1);
    Replies<std::vector<Ref<OrderDetailBO>>> details;
    Order().GetOrderDetailWithOrderID(5, details.success.callback(), details.failure.callback());
    EXPECT_EQ(details.callsOnceSettled(), 1);
    // Each of the three list reads succeeded once; all their replies come from the canned "Orders"
    // reply.
    EXPECT_EQ(info.success.calls() + history.success.calls() + details.success.calls(), 3);

    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), earlier);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so the path only matches if the id is
// written from the integer. Negative and zero ids are sent unchanged, with no body, and with
// APIVersion 3.
TEST_F(OrderRequestTest, OrderLinesAreReadWithAGetOfVersionThree) {
    for (const std::int64_t orderId : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{9007199254740993}}) {
        Replies<std::vector<Ref<OrderDetailBO>>> replies;
        Order().GetOrderInfoWithBundleItems(orderId, replies.success.callback(), replies.failure.callback());
        EXPECT_EQ(replies.callsOnceSettled(), 1);
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/M1/" + std::to_string(orderId));
        EXPECT_EQ(sent.body, std::nullopt);
        EXPECT_EQ(headerOf(sent, "APIVersion"), "3");
        EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
    }
}

TEST_F(OrderRequestTest, OrderInfoAndDetailsAreReadWithAGetOfVersionThree) {
    struct Case {
        std::string name;
        std::function<void(Order&, std::int64_t, Replies<std::string>&)> call;
        std::string path;
    };
    // Only the failure text matters here: every read answers the default "{}" with SERVER_ERROR.
    const std::vector<Case> cases = {
        {"info", [](Order& order, std::int64_t id, Replies<std::string>& r) {
             // The success callback is a no-op; only the failure recorder is checked.
             order.GetOrderInfoWithOrderId(id, [](std::vector<Ref<OrderBO>>) {}, r.failure.callback()); },
         "/Order/M1/"},
        {"details", [](Order& order, std::int64_t id, Replies<std::string>& r) {
             order.GetOrderDetailWithOrderID(id, [](std::vector<Ref<OrderDetailBO>>) {}, r.failure.callback()); },
         "/Order/Details/M1/"},
    };
    for (const auto& c : cases) {
        for (const std::int64_t orderId : {std::int64_t{52}, std::int64_t{-7}, std::int64_t{0}}) {
            SCOPED_TRACE(c.name + " " + std::to_string(orderId));
            Replies<std::string> replies;
            Order order;
            c.call(order, orderId, replies);
            // ASSERT stops the row when no failure arrives, since the checks below need a recorded
            // request.
            ASSERT_TRUE(replies.failure.waitForCall());
            // Waits for the transport to finish before reading its last request, so the request is
            // complete.
            transport_->waitIdle();
            EXPECT_EQ(replies.failure.last(), serverError);
            const auto sent = transport_->lastRequest().value();
            EXPECT_EQ(sent.method, "GET");
            EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + c.path + std::to_string(orderId));
            EXPECT_EQ(sent.body, std::nullopt);
            EXPECT_EQ(headerOf(sent, "APIVersion"), "3");
            EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
        }
    }
}

// The history form carries only ToDate and the stored user. The status and range arguments are not
// sent, so the first two requests are identical. ToDate is encoded, so "06-16-2024&UserId=other"
// cannot add a second UserId field, and an empty date goes out as "ToDate=".
TEST_F(OrderRequestTest, HistorySendsTheEndDateAndTheStoredUserOnly) {
    const auto history = [](const std::string& status, std::int64_t from, std::int64_t to, const std::string& todate) {
        Replies<std::vector<Ref<OrderBO>>> replies;
        Order().getOrderHistoryWithStatus(status, from, to, todate, replies.success.callback(), replies.failure.callback());
        EXPECT_EQ(replies.callsOnceSettled(), 1);
    };
    history("D", 0, 10, "06-16-2024");
    history("P", 5, 99, "06-16-2024");
    history("", 0, 0, "");
    history("", 0, 0, "06-16-2024&UserId=other");
    const auto requests = transport_->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(pathOf(requests[0]), std::string(kDeveloperApi) + "/Order/History/M1");
    EXPECT_EQ(headerOf(requests[0], "AccessToken"), "access-tok");
    EXPECT_EQ(requests[0].body, "InputFormat=application/json&MerchantId=M1&ToDate=06-16-2024&UserId=u1");
    EXPECT_EQ(requests[1].url, requests[0].url);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[2].body, "InputFormat=application/json&MerchantId=M1&ToDate=&UserId=u1");
    EXPECT_EQ(requests[3].body, "InputFormat=application/json&MerchantId=M1&ToDate=06-16-2024%26UserId=other&UserId=u1");
}

// The authorise form has no InputFormat field and always sends empty Comment, PaymentType,
// BankInstrumentNumber and BankName. Its date goes out with its space as is. '&' in the order id
// or date is encoded, so neither can add a MerchantId or Comment field.
TEST_F(OrderRequestTest, AuthorisationAndCancellationPostTheirForms) {
    Replies<std::string> authorised;
    Order().AuthoriseOrder("O1", "2024-06-15 10:00", authorised.success.callback(), authorised.failure.callback());
    EXPECT_EQ(authorised.callsOnceSettled(), 1);
    auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/Authorize");
    EXPECT_EQ(sent.body, "MerchantId=M1&OrderId=O1&Date=2024-06-15 10:00&Comment=&PaymentType=&BankInstrumentNumber=&BankName=");
    EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");

    Replies<std::string> tampered;
    Order().AuthoriseOrder("O1&MerchantId=X", "D&Comment=x", tampered.success.callback(), tampered.failure.callback());
    EXPECT_EQ(tampered.callsOnceSettled(), 1);
    EXPECT_EQ(transport_->lastRequest().value().body,
              "MerchantId=M1&OrderId=O1%26MerchantId=X&Date=D%26Comment=x&Comment=&PaymentType=&BankInstrumentNumber=&BankName=");

    Replies<std::string> cancelled;
    Order().cancelOrderWithOrderID("O1&x=1", "status=ok&txn=9", cancelled.success.callback(), cancelled.failure.callback());
    EXPECT_EQ(cancelled.callsOnceSettled(), 1);
    sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/Cancel");
    // The gateway's response goes on as it came; the order id cannot add a field.
    EXPECT_EQ(sent.body, "InputFormat=application/json&MerchantId=M1&OrderId=O1%26x=1&PGResponse=status=ok&txn=9");
    EXPECT_EQ(headerOf(sent, "AccessToken"), "access-tok");
}

// Feedback comments are escaped as HTML entities and then percent-encoded, so "&" becomes
// "%26amp;" and "+" becomes "%2B". The order id is percent-encoded into the path, including '/',
// '?' and '#'. The rating -1 is sent unchanged, and no AccessToken header is sent.
TEST_F(OrderRequestTest, FeedbackRequestsCarryTheStoredUserInTheirForms) {
    LocalTimeZone zone("America/New_York");
    // 31 Jan 2025 23:30 in New York.
    platform::Clock::setSourceForTesting([] { return platform::Clock::TimePoint(std::chrono::seconds(1738384200)); });

    Replies<std::string> saved;
    Order().saveOrderFeedBack("O1", -1, "a & b<>\"'+%", saved.success.callback(), saved.failure.callback());
    EXPECT_EQ(saved.callsOnceSettled(), 1);
    auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/SaveFeedback/M1/O1");
    EXPECT_EQ(sent.body, "UserId=u1&Raing=-1&Comments=a %26amp; b%26lt;%26gt;%26quot;%26apos;%2B%25");
    EXPECT_EQ(headerOf(sent, "AccessToken"), std::nullopt);

    Replies<std::string> elsewhere;
    // Encoding '/', '?' and '#' keeps an odd order id inside one path segment, so it cannot reach
    // another path or add a query.
    Order().saveOrderFeedBack("1/../x?y#z", 5, "", elsewhere.success.callback(), elsewhere.failure.callback());
    EXPECT_EQ(elsewhere.callsOnceSettled(), 1);
    EXPECT_EQ(pathOf(transport_->lastRequest().value()), std::string(kDeveloperApi) + "/Order/SaveFeedback/M1/1%2F..%2Fx%3Fy%23z");

    // The from and to arguments are not sent. Both rows post ToDate as the local date 24 hours
    // ahead (31 January 23:30 in New York becomes 02-01-2025), with Status=D and Months=3.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"", ""}, {"01-01-2020", "12-31-2020"}}) {
        Replies<std::string> pending;
        Order().getOrdersForFeedBack(from, to, pending.success.callback(), pending.failure.callback());
        EXPECT_EQ(pending.callsOnceSettled(), 1);
        sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(pathOf(sent), std::string(kDeveloperApi) + "/Order/OrdersForFeedback/M1");
        EXPECT_EQ(sent.body, "UserId=u1&ToDate=02-01-2025&Status=D&Months=3");
        EXPECT_EQ(headerOf(sent, "AccessToken"), std::nullopt);
    }
}

// All three user-bound operations fail with serverError without sending when no user id is stored.
// Each logs one line naming itself, in call order.
TEST_F(OrderRequestTest, OperationsForTheStoredUserSendNothingWithoutOne) {
    VantorellUserDefaults::setUserId("");
    testing::LogCapture log;
    Replies<std::vector<Ref<OrderBO>>> history;
    Replies<std::string> saved;
    Replies<std::string> pending;
    Order service;
    service.getOrderHistoryWithStatus("D", 0, 0, "06-16-2024", history.success.callback(), history.failure.callback());
    service.saveOrderFeedBack("O1", 5, "good", saved.success.callback(), saved.failure.callback());
    service.getOrdersForFeedBack("", "", pending.success.callback(), pending.failure.callback());
    EXPECT_EQ(history.callsOnceSettled(), 1);
    EXPECT_EQ(saved.callsOnceSettled(), 1);
    EXPECT_EQ(pending.callsOnceSettled(), 1);
    EXPECT_EQ(history.failure.last(), serverError);
    EXPECT_EQ(saved.failure.last(), serverError);
    EXPECT_EQ(pending.failure.last(), serverError);
    EXPECT_THAT(transport_->requests(), IsEmpty());
    const std::string missing = " fails without sending: " + std::string(BaseBL::kNoUserId);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"getOrderHistoryWithStatus" + missing, "saveOrderFeedBack" + missing,
                                                     "getOrdersForFeedBack" + missing}));
}

// Each order action refreshes the login date on any reply that parses as an object with a
// messageCode, even a refusal or a numeric code with no Message. It leaves the date alone on a
// lost connection or on "{}".
TEST_F(OrderRequestTest, OrderActionsRefreshTheLoginDateOnEveryUsableReplyOnly) {
    const auto earlier = platform::Clock::TimePoint(std::chrono::seconds(kNow - 3600));
    const auto now = platform::Clock::TimePoint(std::chrono::seconds(kNow));
    using Call = std::function<void(Replies<std::string>&)>;
    const std::vector<std::pair<std::string, Call>> actions = {
        {"authorise", [](Replies<std::string>& r) { Order().AuthoriseOrder("O1", "D", r.success.callback(), r.failure.callback()); }},
        {"cancel", [](Replies<std::string>& r) { Order().cancelOrderWithOrderID("O1", "pg", r.success.callback(), r.failure.callback()); }},
        {"feedback", [](Replies<std::string>& r) { Order().saveOrderFeedBack("O1", 5, "c", r.success.callback(), r.failure.callback()); }},
        {"pending", [](Replies<std::string>& r) { Order().getOrdersForFeedBack("", "", r.success.callback(), r.failure.callback()); }},
    };
    const std::vector<std::pair<platform::TransportResult, bool>> results = {
        {RecordingTransport::reply(R"({"messageCode":"9999","Message":"refused"})"), true},
        {RecordingTransport::reply(R"({"messageCode":1004})"), true},
        {RecordingTransport::failure(), false},
        {RecordingTransport::reply("{}"), false},
    };
    for (const auto& [name, call] : actions) {
        for (const auto& [result, refreshed] : results) {
            // The trace names the action and the reply text, or "<no reply>" for a transport
            // failure, so a failing pair can be told apart.
            SCOPED_TRACE(name + " " + result.data.value_or("<no reply>"));
            VantorellUserDefaults::setLoginDate(earlier);
            // Every request made in this row gets the same canned result until the next
            // respondWith.
            transport_->respondWith(result);
            Replies<std::string> replies;
            call(replies);
            EXPECT_EQ(replies.callsOnceSettled(), 1);
            EXPECT_EQ(VantorellUserDefaults::getLoginDate(), refreshed ? now : earlier);
        }
    }
}

}  // namespace
}  // namespace vantorell
