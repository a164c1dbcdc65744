/*
 * Runs Cart's service calls end to end against a local TestHttpServer. Each test scripts a reply
 * for one path, calls a Cart method and waits in settle for its one callback. It then checks the
 * single recorded HTTP request and, where the call changes it, the device cart in the shared
 * store. The access token stored in SetUp is the value later expected in the AccessToken header.
 * TearDown waits for the default transport to go idle so that no request or reply outlives the
 * test that started it.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/DeviceCartRows.hpp"
#include "testing/FormFields.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "testing/TestHttpServer.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using testing::cartRow;
using testing::formFields;
using testing::nilGuid;
using testing::ScriptedReply;
using testing::TestHttpServer;

// Builds a line that matches device row "11" and carries the server key "K11". The count becomes
// the quantity segment of the Update and Remove paths: 3 gives ".../K11/3".
Ref<CartItemBO> line11(std::int64_t count) {
    auto line = std::make_shared<CartItemBO>();
    line->ProductId = "11";
    line->variantProductId = "0";
    line->parentId = "11";
    line->CartReferenceKey = "K11";
    line->cartCount = count;
    return line;
}

class CartIntegrationTest : public ::testing::Test {
protected:
    // This token is what every signed request below is expected to send; the OTP test expects it
    // to be absent.
    void SetUp() override { platform::Settings::shared().setObject("AccessToken", "access-tok"); }
    void TearDown() override { platform::HttpTransport::defaultTransport()->waitIdle(); }

    template <class Success>
    using Probes = testing::ServiceOutcome<Success>;

    /// Waits for the one callback of the call and checks that no other came, on another thread.
    template <class Success>
    void settle(Probes<Success>& probes) {
        // waitForOne fails the expectation if no callback arrives. waitIdle then lets any late
        // second callback land before calls() is counted, so a double callback would show as 2.
        EXPECT_TRUE(probes.waitForOne());
        platform::HttpTransport::defaultTransport()->waitIdle();
        ASSERT_EQ(probes.calls(), 1);
        // Takes the thread of whichever callback fired; it must differ from the test's thread, so
        // callbacks are expected to come off the caller's thread.
        const auto thread = probes.success.calls() ? probes.success.thread() : probes.failure.thread();
        EXPECT_NE(thread, std::this_thread::get_id());
    }

    // Expects exactly one request since construction or the last clearRequests, and returns the
    // last one recorded.
    testing::RecordedRequest onlyRequest() {
        EXPECT_EQ(server_.requestCount(), 1u);
        return server_.requests().back();
    }

    TestHttpServer server_;
    // environment_ reads server_.baseUrl() and sharedStore_ reads environment_.directory(), so
    // these members must stay declared in this order.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", server_.baseUrl() + "/DeveloperAPI"},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
};

TEST_F(CartIntegrationTest, UploadSendsTheDeviceCartAndTakesTheServersLines) {
    testing::insertRows(store_, {cartRow("11", "11", "0", "P", "", nilGuid, 1),
                                 cartRow("12", "12", "0", "P", "", nilGuid, 1)});
    server_.on("/DeveloperAPI/carts/AddCartItems/M1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"ok",
                   "Carts":{"CartItems":[{"ProductId":11,"VariantProductId":0,"Quantity":3,"MRP":12.5,"WebPrice":10,"CartReferenceKey":"K"}]},
                   "FailedItems":[{"ProductId":"12","VariantProductId":"0"}]})"));

    Probes<Ref<CartBO>> probes;
    auto cart = std::make_unique<Cart>();
    cart->addCartProductsToServer({}, true, false, "", "", probes.success.callback(), probes.failure.callback());
    // Dropping the Cart before settle checks that the callback and the store write still happen
    // after the service object is gone.
    cart.reset();
    settle(probes);

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path(), "/DeveloperAPI/carts/AddCartItems/M1");
    EXPECT_NE(sent.query().find("oauth_signature="), std::string::npos);
    EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    // Only the 31-character opening of the InputData form field is compared: the upload document
    // with the first item's ProductID.
    EXPECT_EQ(formFields(sent.body).at("InputData").substr(0, 31), R"({"cart":{"Item":[{"ProductID":")");

    ASSERT_EQ(probes.success.calls(), 1);
    const auto rows = testing::allRows(store_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cartReferenceKey, "K");
    EXPECT_EQ(rows[0].quantity, 3);
    EXPECT_EQ(rows[0].mrp, "12.50");
}

// The OTP request carries APISessionRequired but no AccessToken. The returned token reaches the
// success callback and is also kept in user defaults.
TEST_F(CartIntegrationTest, OTPRequestGoesWithoutTheAccessToken) {
    server_.on("/DeveloperAPI/carts/SendOTP/M1", ScriptedReply::json(R"({"messageCode":"1004","OTPToken":"t"})"));
    Probes<std::string> probes;
    Cart().sendRequestForOTP("9876", "SG", probes.success.callback(), probes.failure.callback());
    settle(probes);

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("APISessionRequired"), "True");
    EXPECT_FALSE(sent.hasHeader("AccessToken"));
    EXPECT_EQ(formFields(sent.body).at("InputData"),
              R"({"customer":{"merchantId":"M1","UserName":"9876","MobileNo":"9876"}})");
    EXPECT_EQ(probes.success.last(), "t");
    EXPECT_EQ(VantorellUserDefaults::getOTPToken(), "t");
}

// The date is given as day/month/year, "05/03/2026", and is expected in the form as
// month-day-year, "03-05-2026".
TEST_F(CartIntegrationTest, SlotChoiceSendsTheDateAsTheServerReadsIt) {
    server_.on("/DeveloperAPI/carts/SetDeliverySlot/M1", ScriptedReply::json(R"({"messageCode":"1004","Message":""})"));
    Probes<std::string> probes;
    Cart().setDeliverySlot("12", "05/03/2026", probes.success.callback(), probes.failure.callback());
    settle(probes);

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    EXPECT_EQ(formFields(sent.body), (std::map<std::string, std::string>{{"InputFormat", "application/json"},
                                                                         {"MerchantId", "M1"},
                                                                         {"deliverydate", "03-05-2026"},
                                                                         {"deliveryslotid", "12"}}));
    EXPECT_EQ(probes.success.last(), "");
}

// The slot list is a GET with an empty body. The reply's numeric DeliverySlotID 7 is expected as
// the text "7".
TEST_F(CartIntegrationTest, SlotListIsReadFromTheServer) {
    server_.on("/DeveloperAPI/carts/DeliverySlots/M1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"ok","DaySlots":[{"Day":"Mon","Slots":[{"DeliverySlotID":7}]}]})"));
    Probes<std::vector<Ref<DaySlotBO>>> probes;
    Cart().getAvaliableShipingSlots(probes.success.callback(), probes.failure.callback());
    settle(probes);

    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.body, "");
    const auto days = probes.success.last().value();
    ASSERT_EQ(days.size(), 1u);
    ASSERT_EQ(days[0]->arrTimeSlots.size(), 1u);
    EXPECT_EQ(days[0]->arrTimeSlots[0]->DeliverySlotID, "7");
}

// The voucher "A B/1" must reach the server as the single encoded segment "A%20B%2F1". ProductCost
// 120 and OrderTotal 125.5 come back formatted as "S$120.00" and "S$125.50".
TEST_F(CartIntegrationTest, VoucherRemovalNamesTheVoucherInOneSegment) {
    server_.on("/DeveloperAPI/carts/RemoveVoucher/M1/A%20B%2F1",
               ScriptedReply::json(R"({"messageCode":"1004","Message":"ok","Carts":{"ProductCost":120,"OrderTotal":125.5}})"));
    Probes<std::vector<std::string>> probes;
    Cart().removeVocherService("A B/1", probes.success.callback(), probes.failure.callback());
    settle(probes);

    EXPECT_EQ(onlyRequest().method, "GET");
    EXPECT_EQ(probes.success.last(), (std::vector<std::string>{"S$120.00", "S$125.50"}));
}

TEST_F(CartIntegrationTest, LineOperationsReachTheirResourcesWithTheAccessToken) {
    testing::insertRows(store_, {cartRow("11", "11", "0", "P", "", "K11", 2), cartRow("12", "12", "0", "P", "", "K12", 1)});
    const std::string cartReply =
        R"({"messageCode":"1004","Message":"ok","Carts":{"CartItems":[{"ProductId":11,"VariantProductId":0,"Quantity":3,"MRP":1,"WebPrice":1,"CartReferenceKey":"K11"}],"PaymentOptionsChannel":[],"ShippingOptions":[{"ShippingMode":"Courier"}]}})";
    CartTable row;
    row.cartReferenceKey = "K11";
    row.quantity = 2;
    struct Case {
        std::string method;
        std::string path;
        std::function<void(Cart&, std::function<void()>, Callback<std::string>)> call;
    };
    // Adapts any success callback type to a call of the no-argument signal, so every case can
    // share one Probes<int>.
    const auto done = [](std::function<void()> signal) { return [signal](auto) { signal(); }; };
    const std::vector<Case> cases = {
        {"GET", "/DeveloperAPI/carts/Update/M1/K11/3",
         [&](Cart& cart, auto signal, auto failure) { cart.updateItemFromCartWith(line11(3), done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/Remove/M1/K11/3",
         [&](Cart& cart, auto signal, auto failure) { cart.removeItemFromCartWith(line11(3), done(signal), failure); }},
        {"POST", "/DeveloperAPI/carts/AddCartItems/M1",
         [&](Cart& cart, auto signal, auto failure) {
             cart.removeSelectedCartItems({line11(3)}, "SGD", false, done(signal), failure);
         }},
        {"POST", "/DeveloperAPI/carts/UpdateAddress/M1",
         [&](Cart& cart, auto signal, auto failure) {
             cart.updateCartAddressWithObject(std::make_shared<ShipingAddressBO>(), done(signal), failure);
         }},
        {"GET", "/DeveloperAPI/carts/ShippingMode/M1/2/Change/TRUE",
         [&](Cart& cart, auto signal, auto failure) { cart.setShippingOptionsWithModeId("2", done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/ApplyVoucher/M1/SAVE10",
         [&](Cart& cart, auto signal, auto failure) { cart.callApplyVocharService("SAVE10", done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/Cart/M1",
         [&](Cart& cart, auto signal, auto failure) { cart.getCartItems(done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/Increase/M1/K11/2",
         [&](Cart& cart, auto signal, auto failure) { cart.doCartOperation("Increase", row, done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/ShippingMode/M1",
         [&](Cart& cart, auto signal, auto failure) { cart.getShippingMode(done(signal), failure); }},
        {"GET", "/DeveloperAPI/carts/RemoveAll/M1",
         [&](Cart& cart, auto signal, auto failure) { cart.removeAllCartItemsFromOnlyServer(done(signal), failure); }},
    };
    // The cases run in order against the same store, so a later case sees the rows an earlier one
    // wrote or removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_.clearRequests();
        server_.on(c.path, ScriptedReply::json(cartReply));
        Probes<int> probes;
        auto success = probes.success.callback();
        auto cart = std::make_unique<Cart>();
        // The signal turns each operation's success into success(1), so one probe type counts the
        // success whatever the operation hands over.
        c.call(*cart, [success] { success(1); }, probes.failure.callback());
        // The Cart is released right after the call, so each operation must complete without its
        // service object.
        cart.reset();
        settle(probes);
        EXPECT_EQ(probes.success.calls(), 1);
        const auto sent = onlyRequest();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path(), c.path);
        EXPECT_EQ(sent.header("AccessToken"), "access-tok");
    }
    // The quantity update wrote the server's line; the removal then took it out of the device cart.
    const auto rows = testing::allRows(store_);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].productId, "12");
}

}  // namespace
}  // namespace vantorell
