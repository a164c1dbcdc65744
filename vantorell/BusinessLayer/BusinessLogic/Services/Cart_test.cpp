/*
 * Tests the Cart service at two levels. The static builders and mappers are checked by exact
 * strings: the upload, removal, address and OTP documents, the OTP, slot, voucher and
 * shipping-mode reply mappers, and the delivery date rewrite. The service calls go through a
 * RecordingTransport installed as the default transport. CartRequestTest fixes the clock at
 * replyTime and resets the login date, so a test can tell whether handling a reply wrote it. Each
 * call's one callback is awaited in settle before the test looks at the recorded request, the
 * shared store and the user defaults.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/DeviceCartRows.hpp"
#include "testing/FormFields.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceOutcome.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {
namespace {

using testing::cartRow;
using testing::formFields;
using testing::nilGuid;
using testing::RecordingTransport;

// The generic failure text that many mappers and calls fall back on; the tests compare failures
// against it.
const std::string& serverError = BaseBL::SERVER_ERROR;

// Builds a CartItemBO. cartKey is the server's CartReferenceKey; localKey is the device key that
// ties a bundle to its item rows, for example "1234_105_77".
Ref<CartItemBO> line(std::string productId, std::string variant, std::int64_t count, std::string cartKey,
                     std::string localKey = "") {
    auto item = std::make_shared<CartItemBO>();
    item->ProductId = std::move(productId);
    item->variantProductId = std::move(variant);
    item->cartCount = count;
    item->CartReferenceKey = std::move(cartKey);
    item->localCartReferenceKey = std::move(localKey);
    return item;
}

// ---- The upload document --------------------------------------------------------------------

TEST(CartUploadDocumentTest, EmptyCartsCarryTheCurrencyOnlyOffTheIndiaServer) {
    // Presence decides, not the text: a default upload writes no CurrencyCode member, while an
    // empty but set currencyCode writes "CurrencyCode":"".
    EXPECT_EQ(Cart::cartUploadDocument({}), R"({"cart":{"Item":[]}})");
    Cart::CartUpload upload;
    upload.currencyCode = "";
    EXPECT_EQ(Cart::cartUploadDocument(upload), R"({"cart":{"Item":[],"CurrencyCode":""}})");
}

// Lines with an empty or nil key get Status "A" and go out with the nil key text. Keyed lines keep
// their key and get Status "U". Every quantity is written as a string exactly as held, even 0 or
// -2. The storeId fills each LocationID.
TEST(CartUploadDocumentTest, ProductLinesAreAddedUntilTheServerHasKeyedThem) {
    Cart::CartUpload upload;
    upload.storeId = "S1";
    upload.currencyCode = "SGD";
    // The quantity is sent whatever it is: zero, negative, the largest the device cart holds.
    upload.productLines = {line("11", "0", 1, ""), line("12", "3", 0, nilGuid), line("13", "0", -2, "K13"),
                           line("14", "0", 32767, "K14")};
    EXPECT_EQ(Cart::cartUploadDocument(upload),
              R"({"cart":{"Item":[)"
              R"({"ProductID":"11","VariantProductID":"0","Quantity":"1","LocationID":"S1","Status":"A","CartReferenceKey":"00000000-0000-0000-0000-000000000000","ChildItem":[]},)"
              R"({"ProductID":"12","VariantProductID":"3","Quantity":"0","LocationID":"S1","Status":"A","CartReferenceKey":"00000000-0000-0000-0000-000000000000","ChildItem":[]},)"
              R"({"ProductID":"13","VariantProductID":"0","Quantity":"-2","LocationID":"S1","Status":"U","CartReferenceKey":"K13","ChildItem":[]},)"
              R"({"ProductID":"14","VariantProductID":"0","Quantity":"32767","LocationID":"S1","Status":"U","CartReferenceKey":"K14","ChildItem":[]}],)"
              R"("CurrencyCode":"SGD"}})");
}

// A bundle's items take the bundle's quantity, 3, not their own 1, and add Portion "W" and GroupID
// "0". A bundle with no items is still sent, with an empty ChildItem, and its empty key makes it a
// new "A" line. Product lines are written before bundle lines.
TEST(CartUploadDocumentTest, BundleItemsGoInTheBundlesQuantity) {
    Cart::CartUpload upload;
    upload.productLines = {line("11", "0", 1, "")};
    upload.bundleLines = {
        {line("1234", "0", 3, "KB", "1234_105_77"), {line("105", "105", 1, ""), line("77", "77", 1, "")}},
        {line("99", "0", 2, "", "99"), {}},
    };
    EXPECT_EQ(Cart::cartUploadDocument(upload),
              R"({"cart":{"Item":[)"
              R"({"ProductID":"11","VariantProductID":"0","Quantity":"1","LocationID":"","Status":"A","CartReferenceKey":"00000000-0000-0000-0000-000000000000","ChildItem":[]},)"
              R"({"ProductID":"1234","VariantProductID":"0","Quantity":"3","LocationID":"","Status":"U","CartReferenceKey":"KB","ChildItem":[)"
              R"({"ProductID":"105","VariantProductID":"105","Quantity":"3","Portion":"W","GroupID":"0"},)"
              R"({"ProductID":"77","VariantProductID":"77","Quantity":"3","Portion":"W","GroupID":"0"}]},)"
              R"({"ProductID":"99","VariantProductID":"0","Quantity":"2","LocationID":"","Status":"A","CartReferenceKey":"00000000-0000-0000-0000-000000000000","ChildItem":[]}]}})");
}

// The pickup first and last names are entity-escaped (' to &apos;, & to &amp;, < and > to &lt; and
// &gt;). City, state, email and mobile get only JSON escaping, so "a&b@x" stays as it is. The
// pickup members come before Item, and the same contact is repeated in the Alternate members.
TEST(CartUploadDocumentTest, PickupNamesAreEntityEscapedAndNoValueCanBreakTheDocument) {
    Cart::CartUpload upload;
    upload.pickup = Cart::PickupContact{"C1", "SG", "North \"East\"", "O'Neil & Co", "a&b@x", "<L>", "9\\1"};
    EXPECT_EQ(Cart::cartUploadDocument(upload),
              R"({"cart":{"ShipCity":"C1","ShipCountry":"SG","ShipState":"North \"East\"","IsPickupStore":"True",)"
              R"("PickupFirstName":"O&apos;Neil &amp; Co","PickupEmail":"a&b@x","PickupLastName":"&lt;L&gt;",)"
              R"("PickupMobile":"9\\1","AlternatePickupFirstName":"O&apos;Neil &amp; Co","AlternatePickupEmail":"a&b@x",)"
              R"("AlternatePickupLastName":"&lt;L&gt;","AlternatePickupMobile":"9\\1","Item":[]}})");

    // One byte that is not valid UTF-8 in any pickup value makes the whole document nullopt rather
    // than a partly written one.
    upload.pickup->email = "bad\xff";
    EXPECT_EQ(Cart::cartUploadDocument(upload), std::nullopt);
}

// ---- OTP --------------------------------------------------------------------------------------

TEST(CartOTPTest, DocumentNamesTheMerchantAndTheMobileTwice) {
    // The mobile fills both UserName and MobileNo. Its quotes are JSON-escaped, so the second call
    // cannot add an "x" member.
    EXPECT_EQ(Cart::otpRequestDocument("M", "N"), R"({"customer":{"merchantId":"M","UserName":"N","MobileNo":"N"}})");
    EXPECT_EQ(Cart::otpRequestDocument("M", "1\",\"x\":\"2"),
              R"({"customer":{"merchantId":"M","UserName":"1\",\"x\":\"2","MobileNo":"1\",\"x\":\"2"}})");
    // A lone UTF-8 lead byte makes the builder return nullopt.
    EXPECT_EQ(Cart::otpRequestDocument("M", "\xc3"), std::nullopt);
}

// Each case gives a reply and either the expected grant (the value and whether it is a token) or
// the expected failure text.
TEST(CartOTPTest, MapsTokensCodesAndMessages) {
    struct Case {
        std::string reply;
        std::optional<Cart::OtpGranted> granted;
        std::string failure;
    };
    // The cases pin these expectations. For "1004", a string OTPToken wins; a token that is not a
    // string falls back to OTPCode, which still counts as a token. "1027" grants its Message as a
    // non-token. With no token, "1004" fails with its Message, or with serverError when that
    // Message is empty. A missing or non-string Message under "1027" gives serverError. A numeric
    // messageCode always fails with serverError, and an unknown text code fails with its Message.
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","OTPToken":"t","OTPCode":"c"})", Cart::OtpGranted{"t", true}, ""},
        {R"({"messageCode":"1004","OTPToken":5,"OTPCode":"c","Message":"ok"})", Cart::OtpGranted{"c", true}, ""},
        {R"({"messageCode":"1027","Message":"sent","OTPToken":"t"})", Cart::OtpGranted{"sent", false}, ""},
        {R"({"messageCode":"1004","Message":"no otp"})", std::nullopt, "no otp"},
        {R"({"messageCode":"1004","Message":""})", std::nullopt, serverError},
        {R"({"messageCode":"1027","Message":5})", std::nullopt, serverError},
        {R"({"messageCode":"1027"})", std::nullopt, serverError},
        {R"({"messageCode":1004,"OTPToken":"t"})", std::nullopt, serverError},
        {R"({"messageCode":"1003","Message":""})", std::nullopt, serverError},
        {R"({"messageCode":"abc","Message":"m"})", std::nullopt, "m"},
    };
    for (const auto& c : cases) {
        // mapOTPReply returns either an OtpGranted or the failure text; the branches below test
        // which one was returned.
        const auto outcome = Cart::mapOTPReply(Json::parse(c.reply));
        if (c.granted) {
            ASSERT_TRUE(std::holds_alternative<Cart::OtpGranted>(outcome)) << c.reply;
            EXPECT_EQ(std::get<Cart::OtpGranted>(outcome).value, c.granted->value) << c.reply;
            EXPECT_EQ(std::get<Cart::OtpGranted>(outcome).isToken, c.granted->isToken) << c.reply;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.reply;
            EXPECT_EQ(std::get<std::string>(outcome), c.failure) << c.reply;
        }
    }
}

// ---- Delivery slots ---------------------------------------------------------------------------

TEST(CartDeliverySlotTest, DatesAreRearrangedStrictly) {
    // Day/month/year turns into zero-padded month-day-year, so "5/3/2026" gives "03-05-2026".
    // Leading spaces or signs, other separators, two- or five-digit years, trailing text and year
    // 0000 are refused, as are days that do not exist. Leap days follow the Gregorian rule: 29
    // February is accepted in 2024 and 2000 but refused in 2026 and 1900.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"05/03/2026", "03-05-2026"}, {"30/12/2024", "12-30-2024"}, {"01/01/2027", "01-01-2027"},
        {"5/3/2026", "03-05-2026"},   {"29/02/2024", "02-29-2024"}, {"29/02/2000", "02-29-2000"},
        {"29/02/2026", std::nullopt}, {"29/02/1900", std::nullopt}, {"31/02/2026", std::nullopt},
        {"31/04/2026", std::nullopt}, {"00/01/2026", std::nullopt}, {"01/13/2026", std::nullopt},
        {"2026-03-05", std::nullopt}, {"05/03/26", std::nullopt},   {"05/03/02026", std::nullopt},
        {" 5/03/2026", std::nullopt}, {"+5/03/2026", std::nullopt}, {"05/03/2026/", std::nullopt},
        {"", std::nullopt},           {"01/01/0000", std::nullopt},
    };
    for (const auto& [date, text] : cases) EXPECT_EQ(Cart::deliveryDateText(date), text) << date;
}

// With a text code, "1004" is accepted and "1003" is not, and the Message is handed on unchanged
// even when it is empty. Only a numeric code or a missing Message turns into serverError.
TEST(CartDeliverySlotTest, SlotChoicePassesTheMessageOnAsItIs) {
    struct Case {
        std::string reply;
        bool accepted;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":""})", true, ""},
        {R"({"messageCode":"1004","Message":"set"})", true, "set"},
        {R"({"messageCode":"1003","Message":""})", false, ""},
        {R"({"messageCode":"1003","Message":"full"})", false, "full"},
        {R"({"messageCode":1004,"Message":"set"})", false, serverError},
        {R"({"messageCode":"1004"})", false, serverError},
    };
    for (const auto& c : cases) {
        const auto choice = Cart::mapSetDeliverySlotReply(Json::parse(c.reply));
        EXPECT_EQ(choice.accepted, c.accepted) << c.reply;
        EXPECT_EQ(choice.message, c.message) << c.reply;
    }
}

// Returns the failure text of the slot mapping, or "<success>" when it produced days, so that both
// outcomes compare as strings.
std::string slotsFailure(const std::string& reply) {
    const auto outcome = Cart::mapDeliverySlotsReply(Json::parse(reply));
    const auto* failure = std::get_if<std::string>(&outcome);
    return failure ? *failure : "<success>";
}

// A "1004" reply without DaySlots fails with its Message, or with serverError when the Message is
// empty. An empty DaySlots array with a text code succeeds. A numeric code fails even with a list.
TEST(CartDeliverySlotTest, SlotListNeedsAListOfDays) {
    EXPECT_EQ(slotsFailure(R"({"messageCode":"1004","Message":""})"), serverError);
    EXPECT_EQ(slotsFailure(R"({"messageCode":"1004","Message":"none"})"), "none");
    EXPECT_EQ(slotsFailure(R"({"messageCode":"1004","Message":"","DaySlots":[{},1]})"), serverError);
    EXPECT_EQ(slotsFailure(R"({"messageCode":"1003","Message":""})"), serverError);
    EXPECT_EQ(slotsFailure(R"({"messageCode":1004,"Message":"x","DaySlots":[]})"), serverError);
    EXPECT_EQ(slotsFailure(R"({"messageCode":"1004","Message":"x","DaySlots":[]})"), "<success>");
}

// The days are kept in reply order, four here, even when a day's slots cannot be used.
TEST(CartDeliverySlotTest, MapsDaysAndSlotsByTheirTypes) {
    const auto outcome = Cart::mapDeliverySlotsReply(Json::parse(R"({"messageCode":"1004","Message":"ok","DaySlots":[
        {"Day":"Mon","Slots":[{"DeliverySlotID":7,"LeadTime":2.9,"Status":true,"IsDisabled":0,"StartTime":"09:00",
                               "MaxOrders":"5","Intervel":-1,"EndTime":"10:00","MerchantID":"M","DeliveryDate":"d",
                               "DeliverySlotDate":"sd","FormatedDate":"fd","FormatedSlotRange":"9-10"},
                              {"IsDisabled":2,"Status":"1"}]},
        {"Day":5,"Slots":[{"StartTime":"11:00"}]},
        {"Day":"Wed","Slots":[{},3]},
        {"Day":"Thu"}]})"));
    ASSERT_TRUE(std::holds_alternative<std::vector<Ref<DaySlotBO>>>(outcome));
    const auto& days = std::get<std::vector<Ref<DaySlotBO>>>(outcome);
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0]->Day, "Mon");
    ASSERT_EQ(days[0]->arrTimeSlots.size(), 2u);
    const auto& slot = *days[0]->arrTimeSlots[0];
    EXPECT_EQ(slot.DeliverySlotID, "7");
    // A numeric LeadTime of 2.9 is cut to "2", and -1 becomes "-1": numbers become integer text.
    EXPECT_EQ(slot.LeadTime, "2");
    EXPECT_TRUE(slot.Status);
    EXPECT_FALSE(slot.IsDisabled);
    EXPECT_EQ(slot.StartTime, "09:00");
    // MaxOrders given as the text "5" comes out empty, so this field is taken only from a number.
    EXPECT_EQ(slot.MaxOrders, "");
    EXPECT_EQ(slot.Intervel, "-1");
    EXPECT_EQ(slot.EndTime, "10:00");
    EXPECT_EQ(slot.MerchantID, "M");
    EXPECT_EQ(slot.DeliveryDate, "d");
    EXPECT_EQ(slot.DeliverySlotDate, "sd");
    EXPECT_EQ(slot.FormatedDate, "fd");
    EXPECT_EQ(slot.FormatedSlotRange, "9-10");
    // IsDisabled 2 counts as true and Status "1" as false: flags come from booleans or numbers,
    // never from text.
    EXPECT_TRUE(days[0]->arrTimeSlots[1]->IsDisabled);
    EXPECT_FALSE(days[0]->arrTimeSlots[1]->Status);
    // A day without a text name keeps its slots; unusable slot lists leave a day without slots.
    EXPECT_EQ(days[1]->Day, "");
    ASSERT_EQ(days[1]->arrTimeSlots.size(), 1u);
    EXPECT_EQ(days[1]->arrTimeSlots[0]->StartTime, "11:00");
    EXPECT_TRUE(days[2]->arrTimeSlots.empty());
    EXPECT_TRUE(days[3]->arrTimeSlots.empty());
}

// ---- Vouchers ---------------------------------------------------------------------------------

TEST(CartVoucherTest, TotalsAreTheNumbersOfTheCartInTheirOrder) {
    using Totals = std::vector<std::string>;
    struct Case {
        std::string reply;
        std::variant<Totals, std::string> outcome;
    };
    const std::string ok = R"({"messageCode":"1004","Message":"ok",)";
    // The totals come in a fixed order whatever the reply's order: ProductCost, ShippingCost,
    // VoucherDiscount, OrderTotal. Each is formatted "S$" with two decimals, and absent ones are
    // skipped. Text values such as "120.00" are skipped, while true counts as 1. Carts given as an
    // array fails with the Message. A reply without Carts and with an empty Message gives
    // serverError, and so does a numeric code.
    const std::vector<Case> cases = {
        {ok + R"("Carts":{"OrderTotal":125.5,"ProductCost":120,"ShippingCost":5.5,"VoucherDiscount":0}})",
         Totals{"S$120.00", "S$5.50", "S$0.00", "S$125.50"}},
        {ok + R"("Carts":{"ProductCost":120,"VoucherDiscount":0,"OrderTotal":125.5}})",
         Totals{"S$120.00", "S$0.00", "S$125.50"}},
        {ok + R"("Carts":{"ProductCost":"120.00","ShippingCost":true,"VoucherDiscount":-5,"OrderTotal":1234567.89}})",
         Totals{"S$1.00", "S$-5.00", "S$1234567.89"}},
        {ok + R"("Carts":{}})", Totals{}},
        {ok + R"("Carts":[]})", std::string("ok")},
        {R"({"messageCode":"1004","Message":""})", serverError},
        {R"({"messageCode":"1009","Message":"Invalid voucher","Carts":{}})", std::string("Invalid voucher")},
        {R"({"messageCode":1004,"Message":"ok","Carts":{}})", serverError},
    };
    // mapVoucherReply returns the totals or the failure text, compared as one variant.
    for (const auto& c : cases) EXPECT_EQ(Cart::mapVoucherReply(Json::parse(c.reply)), c.outcome) << c.reply;
}

// ---- Cart line documents and replies ----------------------------------------------------------

TEST(CartLineDocumentTest, SelectedLinesAreSentForDeletion) {
    // Each selected line goes out with Status "D" and the location as LocationCode. A CurrencyCode
    // member appears only when the optional is set.
    EXPECT_EQ(Cart::removeSelectedDocument({}, "S1", std::nullopt), R"({"cart":{"Item":[]}})");
    // A line the server has not keyed goes by the nil key, whether or not it carries it yet.
    for (const std::string& key : {nilGuid, std::string()}) {
        // An empty key and the nil key both give the nil key text, so a caller need not have
        // filled it in.
        EXPECT_EQ(Cart::removeSelectedDocument({line("11", "0", 1, key)}, "S1", std::nullopt),
                  R"({"cart":{"Item":[{"ProductID":"11","VariantProductID":"0","Quantity":"1","LocationCode":"S1","Status":"D","CartReferenceKey":"00000000-0000-0000-0000-000000000000"}]}})")
            << key;
    }
    // Quantities go out as held, 0 and -2 included. Server keys are JSON-escaped, so K"2 stays one
    // string. An empty but present currency still writes "CurrencyCode":"".
    EXPECT_EQ(Cart::removeSelectedDocument({line("11", "0", 0, "K1"), line("12", "5", -2, "K\"2"), line("13", "0", 3, "K3")},
                                           "", std::string("")),
              R"({"cart":{"Item":[)"
              R"({"ProductID":"11","VariantProductID":"0","Quantity":"0","LocationCode":"","Status":"D","CartReferenceKey":"K1"},)"
              R"({"ProductID":"12","VariantProductID":"5","Quantity":"-2","LocationCode":"","Status":"D","CartReferenceKey":"K\"2"},)"
              R"({"ProductID":"13","VariantProductID":"0","Quantity":"3","LocationCode":"","Status":"D","CartReferenceKey":"K3"}],)"
              R"("CurrencyCode":""}})");
}

TEST(CartLineDocumentTest, AddressGoesToBothBlocksWithTheNamesEscaped) {
    // One address fills both the Bill and the Ship block. BillEmail takes the second argument,
    // "91", not an address field. The document puts a space after each colon and writes the flag
    // as the text "false", and the comparison is exact.
    EXPECT_EQ(Cart::cartAddressDocument(ShipingAddressBO{}, "91"),
              R"({"Cart":{"BillFirstName": "","BillLastName": "","BillAddress1": "","BillAddress2": "",)"
              R"("BillCountry": "","BillCountryCode": "","BillState": "","BillCity": "","BillOtherCity": "",)"
              R"("BillTelephoneCode": "","BillTelephone": "","BillMobileCode": "","BillMobile": "","BillZip": "",)"
              R"("BillEmail": "91","ShipFirstName": "","ShipLastName": "","ShipAddress1": "","ShipAddress2": "",)"
              R"("ShipCountry": "","ShipCountryCode": "","ShipState": "","ShipCity": "","ShipOtherCity": "",)"
              R"("ShipTelephoneCode": "","ShipTelephone": "","ShipMobileCode": "","ShipMobile": "","ShipZip": "",)"
              R"("ShipEmail": "","IsShippingAddressDifferent": "false"}})");

    ShipingAddressBO address;
    address.firstname = "A&B";
    address.lastname = "O'Neil";
    address.address1 = "1 \"Main\" St";
    address.address2 = "<2>";
    address.countrycode = "SG";
    address.state = "Central\n";
    address.cityId = "C1";
    // othercity and email are not used: BillOtherCity and ShipOtherCity stay empty, and BillEmail
    // is still the second argument.
    address.othercity = "ignored";
    address.email = "ignored@x";
    address.phoneno = "9\\1";
    address.pin = "560&001";
    address.billTelephoneCode = "+65";
    address.billTelephone = "61";
    address.billMobileCode = "+65";
    address.shipTelephoneCode = "+66";
    address.shipTelephone = "62";
    address.shipMobileCode = "+67";
    address.shipEmail = "s&e@x";
    address.isShippingAddressDifferent = true;
    // The names and both address lines are entity-escaped, including " as &quot;. State, zip,
    // shipEmail and the phone only get JSON escaping, so "560&001" keeps its ampersand. The
    // country code fills both Country and CountryCode, and phoneno fills both Mobile members. The
    // telephone and mobile codes of each block come from their own fields.
    EXPECT_EQ(Cart::cartAddressDocument(address, "91"),
              R"({"Cart":{"BillFirstName": "A&amp;B","BillLastName": "O&apos;Neil","BillAddress1": "1 &quot;Main&quot; St",)"
              R"("BillAddress2": "&lt;2&gt;","BillCountry": "SG","BillCountryCode": "SG","BillState": "Central\n",)"
              R"("BillCity": "C1","BillOtherCity": "","BillTelephoneCode": "+65","BillTelephone": "61",)"
              R"("BillMobileCode": "+65","BillMobile": "9\\1","BillZip": "560&001","BillEmail": "91",)"
              R"("ShipFirstName": "A&amp;B","ShipLastName": "O&apos;Neil","ShipAddress1": "1 &quot;Main&quot; St",)"
              R"("ShipAddress2": "&lt;2&gt;","ShipCountry": "SG","ShipCountryCode": "SG","ShipState": "Central\n",)"
              R"("ShipCity": "C1","ShipOtherCity": "","ShipTelephoneCode": "+66","ShipTelephone": "62",)"
              R"("ShipMobileCode": "+67","ShipMobile": "9\\1","ShipZip": "560&001","ShipEmail": "s&e@x",)"
              R"("IsShippingAddressDifferent": "true"}})");
}

// On a usable reply, only payment options whose GatewayTitle is exactly the title of the first
// option are kept: a different case or a trailing space drops them. A GatewayId that is not text
// comes out as "". A non-object entry fails the whole reply with its Message. "1016" hands over
// its Message even when empty. "1020" gives its Message, or serverError when empty. A missing
// Message or a numeric code gives serverError.
TEST(CartShippingModeTest, KeepsTheOCBCChannelsOfAUsableReply) {
    using Ids = std::vector<std::string>;
    using Outcome = std::variant<Ids, std::string>;  // the kept gateway ids, or the failure
    struct Case {
        std::string reply;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"ok","Carts":{"PaymentOptionsChannel":[
             {"GatewayId":"g1","GatewayTitle":"OCBC"},{"GatewayId":"g2","GatewayTitle":"ocbc"},
             {"GatewayId":"g3","GatewayTitle":"OCBC "},{"GatewayId":5,"GatewayTitle":"OCBC"}]}})",
         Ids{"g1", ""}},
        {R"({"messageCode":"1004","Message":"ok","Carts":{"PaymentOptionsChannel":[]}})", Ids{}},
        {R"({"messageCode":"1004","Message":"ok","Carts":{"PaymentOptionsChannel":[{"GatewayTitle":"OCBC"},1]}})",
         std::string("ok")},
        {R"({"messageCode":"1004","Message":"","Carts":{}})", serverError},
        {R"({"messageCode":"1004","Message":"","Carts":[]})", serverError},
        {R"({"messageCode":"1004","Carts":{"PaymentOptionsChannel":[]}})", serverError},
        {R"({"messageCode":"1016","Message":""})", std::string("")},
        {R"({"messageCode":"1016","Message":"Cart is empty"})", std::string("Cart is empty")},
        {R"({"messageCode":"1020","Message":""})", serverError},
        {R"({"messageCode":"1020","Message":"mode"})", std::string("mode")},
        {R"({"messageCode":1004,"Message":"ok","Carts":{"PaymentOptionsChannel":[]}})", serverError},
    };
    for (const auto& c : cases) {
        const auto outcome = Cart::mapShippingModeChangeReply(Json::parse(c.reply));
        // A failure is wrapped in the same variant as the expected outcome so that both kinds
        // compare with one EXPECT_EQ.
        if (const auto* failure = std::get_if<std::string>(&outcome)) {
            EXPECT_EQ(Outcome(*failure), c.outcome) << c.reply;
            continue;
        }
        Ids ids;
        // Only the gateway ids of the kept options are compared, in reply order.
        for (const auto& option : std::get<std::vector<Ref<PaymentOptionsBO>>>(outcome)) ids.push_back(option->GatewayId);
        EXPECT_EQ(Outcome(ids), c.outcome) << c.reply;
    }

    // All three options carry the kept title, so the check isolates PaymentType. 2.7 gives "2",
    // true gives "1" and the text "2" gives "". SupplierId defaults to "" and isSelected to false.
    const auto outcome = Cart::mapShippingModeChangeReply(Json::parse(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"PaymentOptionsChannel":[{"GatewayId":"g","PaymentType":2.7,"Paymentoption":"card","GatewayTitle":"OCBC"},
                                          {"PaymentType":true,"GatewayTitle":"OCBC"},{"PaymentType":"2","GatewayTitle":"OCBC"}]}})"));
    const auto& options = std::get<std::vector<Ref<PaymentOptionsBO>>>(outcome);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0]->PaymentType, "2");
    EXPECT_EQ(options[0]->Paymentoption, "card");
    EXPECT_EQ(options[0]->SupplierId, "");
    EXPECT_FALSE(options[0]->isSelected);
    EXPECT_EQ(options[1]->PaymentType, "1");
    EXPECT_EQ(options[2]->PaymentType, "");
}

// The first ShippingOptions entry is handed over for "1004" and for an unknown text code such as
// "abc". "1016" always gives the fixed text "Please add items to cart.", whatever its Message.
// "1020" gives its Message, or serverError when it is empty. A reply without Carts gives its
// Message. A Carts array gives serverError here, where the Message is empty. No option, or only
// unusable ones, gives "No Shipping Options.". A numeric code or a missing Message gives
// serverError.
TEST(CartShippingModeTest, HandsOverTheFirstOptionOfAnyCodeButTwo) {
    struct Case {
        std::string reply;
        std::string outcome;  // the first option's mode, or the failure
    };
    const std::string options = R"("Carts":{"ShippingOptions":[{"ShippingMode":"Courier"},{"ShippingMode":"Pickup"}]})";
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"ok",)" + options + "}", "Courier"},
        {R"({"messageCode":"abc","Message":"",)" + options + "}", "Courier"},
        {R"({"messageCode":"1016","Message":"x",)" + options + "}", "Please add items to cart."},
        {R"({"messageCode":"1020","Message":""})", serverError},
        {R"({"messageCode":"1020","Message":"Mode closed",)" + options + "}", "Mode closed"},
        {R"({"messageCode":"1004","Message":"ok"})", "ok"},
        {R"({"messageCode":"1004","Message":"","Carts":[]})", serverError},
        {R"({"messageCode":"1004","Message":"ok","Carts":{}})", "No Shipping Options."},
        {R"({"messageCode":"1004","Message":"ok","Carts":{"ShippingOptions":[]}})", "No Shipping Options."},
        {R"({"messageCode":"1004","Message":"ok","Carts":{"ShippingOptions":[{},1]}})", "No Shipping Options."},
        {R"({"messageCode":1004,"Message":"ok",)" + options + "}", serverError},
        {R"({"messageCode":"1004",)" + options + "}", serverError},
    };
    for (const auto& c : cases) {
        const auto outcome = Cart::mapShippingModeReply(Json::parse(c.reply));
        const auto* option = std::get_if<Ref<ShippingOptionBO>>(&outcome);
        EXPECT_EQ(option ? (*option)->ShippingMode : std::get<std::string>(outcome), c.outcome) << c.reply;
    }

    const auto outcome = Cart::mapShippingModeReply(Json::parse(R"({"messageCode":"1004","Message":"ok","Carts":{
        "ShippingOptions":[{"ShippingMode":"Courier","ShippingModeId":"2","SupplierId":"S","isselected":true}]}})"));
    const auto& option = *std::get<Ref<ShippingOptionBO>>(outcome);
    EXPECT_EQ(option.ShippingModeId, "2");
    EXPECT_EQ(option.SupplierId, "S");
    EXPECT_TRUE(option.isselected);
    // ShippingModeId and SupplierId are taken only from text, and isselected only from a boolean.
    // Numbers, the text "true" and 0 all leave the defaults.
    for (const char* odd : {R"({"ShippingModeId":2,"SupplierId":3,"isselected":"true"})", R"({"isselected":0})"}) {
        const auto reply = Json{{"messageCode", "1004"}, {"Message", ""}, {"Carts", {{"ShippingOptions", {Json::parse(odd)}}}}};
        const auto mapped = *std::get<Ref<ShippingOptionBO>>(Cart::mapShippingModeReply(reply));
        EXPECT_EQ(mapped.ShippingModeId, "") << odd;
        EXPECT_EQ(mapped.SupplierId, "") << odd;
        EXPECT_FALSE(mapped.isselected) << odd;
    }
}

// ---- Requests and their effects -----------------------------------------------------------------

constexpr const char* kDeveloperApi = "http://127.0.0.1:8080/DeveloperAPI";

// Cuts the URL at the first '?', where the signed query begins. With no '?', substr receives npos
// and returns the whole URL.
std::string urlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

// Returns the value of the first header with exactly this name, or nullopt when there is none.
std::optional<std::string> header(const platform::TransportRequest& request, const std::string& name) {
    for (const auto& field : request.headers) {
        if (field.name == name) return field.value;
    }
    return std::nullopt;
}

class CartRequestTest : public ::testing::Test {
protected:
    // Installs the recording transport as the default and fixes the clock at replyTime. It also
    // resets the login date, so that a test can tell whether handling a reply wrote it.
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("AccessToken", "access-tok");
        platform::Clock::setSourceForTesting([] { return replyTime; });
        VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});
    }
    // Waits for pending replies before removing the transport, so that no callback of this test
    // runs after teardown. It then restores the real clock.
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
        platform::Clock::setSourceForTesting({});
    }

    template <class Success>
    using Probes = testing::ServiceOutcome<Success>;

    /// Waits for the call's one callback and checks that no other came.
    template <class Success>
    void settle(Probes<Success>& probes) {
        // A missing callback fails the wait. The waitIdle that follows gives any second callback
        // time to arrive before the count must be exactly 1.
        EXPECT_TRUE(probes.waitForOne());
        transport_->waitIdle();
        EXPECT_EQ(probes.calls(), 1);
    }

    // Every later request gets this body until respond or respondWith is called again.
    void respond(const std::string& body) { transport_->respondWith(RecordingTransport::reply(body)); }

    /// The device cart of the upload tests: a product line, a bundle with two items, and a line
    /// the server already knows.
    void fillDeviceCart() {
        testing::insertRows(store_, {
                                        cartRow("11", "11", "0", "P", "", nilGuid, 1),
                                        cartRow("1234", "1234", "0", "B", "1234_105_77", nilGuid, 2),
                                        cartRow("105", "1234", "105", "P", "1234_105_77", nilGuid, 1),
                                        cartRow("77", "1234", "77", "P", "1234_105_77", nilGuid, 1),
                                        cartRow("20", "20", "0", "P", "", "K20", 4),
                                    });
    }

    // The line "999" passed in never appears in the expected upload document: what is sent comes
    // from the device cart. Each upload passes "SGD" and "Central".
    void upload(Probes<Ref<CartBO>>& probes, bool isIndiaServer = true, bool isPickUp = false) {
        auto cart = std::make_unique<Cart>();
        cart->addCartProductsToServer({line("999", "0", 9, "")}, isIndiaServer, isPickUp, "SGD", "Central",
                                      probes.success.callback(), probes.failure.callback());
        cart.reset();  // the host may let go of the service before the reply
        settle(probes);
    }

    // The fixed instant the test clock returns. A login date written while a reply is handled
    // compares equal to it.
    static inline const platform::Clock::TimePoint replyTime{std::chrono::seconds(1'800'000'000)};

    // sharedStore_ opens the store in environment_'s directory, so environment_ must be declared
    // first.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", kDeveloperApi},
        {"MERCHANT_ID", "M1"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    CoreDataAccessLayer& store_ = sharedStore_.store();
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(CartRequestTest, UploadPostsTheDeviceCartWithThePickupContact) {
    fillDeviceCart();
    VantorellUserDefaults::setStoreId("S&1");
    VantorellUserDefaults::setCityId("C1");
    VantorellUserDefaults::setCountryCode("SG");
    VantorellUserDefaults::setuserFirstName("O'Neil & Co");
    VantorellUserDefaults::setUserEMail("a&b@x");
    VantorellUserDefaults::setuserLastName("Lee");
    VantorellUserDefaults::setUserMobile("91");
    Probes<Ref<CartBO>> probes;
    upload(probes, /*isIndiaServer=*/false, /*isPickUp=*/true);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/AddCartItems/M1");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    const auto fields = formFields(sent.body.value_or(""));
    // Exactly three form fields are expected: InputFormat, MerchantId and InputData.
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.at("InputFormat"), "application/json");
    EXPECT_EQ(fields.at("MerchantId"), "M1");
    const std::string newLine = R"("Status":"A","CartReferenceKey":"00000000-0000-0000-0000-000000000000")";
    EXPECT_EQ(fields.at("InputData"),
              R"({"cart":{"ShipCity":"C1","ShipCountry":"SG","ShipState":"Central","IsPickupStore":"True",)"
              R"("PickupFirstName":"O&apos;Neil &amp; Co","PickupEmail":"a&b@x","PickupLastName":"Lee",)"
              R"("PickupMobile":"91","AlternatePickupFirstName":"O&apos;Neil &amp; Co",)"
              R"("AlternatePickupEmail":"a&b@x","AlternatePickupLastName":"Lee","AlternatePickupMobile":"91",)"
              R"("Item":[{"ProductID":"11","VariantProductID":"0","Quantity":"1","LocationID":"S&1",)" +
                  newLine +
                  R"(,"ChildItem":[]},)"
                  R"({"ProductID":"1234","VariantProductID":"0","Quantity":"2","LocationID":"S&1",)" +
                  newLine +
                  R"(,"ChildItem":[]},)"
                  R"({"ProductID":"20","VariantProductID":"0","Quantity":"4","LocationID":"S&1","Status":"U","CartReferenceKey":"K20","ChildItem":[]},)"
                  R"({"ProductID":"1234","VariantProductID":"0","Quantity":"2","LocationID":"S&1",)" +
                  newLine +
                  R"(,"ChildItem":[{"ProductID":"105","VariantProductID":"105","Quantity":"2","Portion":"W","GroupID":"0"},)"
                  R"({"ProductID":"77","VariantProductID":"77","Quantity":"2","Portion":"W","GroupID":"0"}]}],)"
                  R"("CurrencyCode":"SGD"}})");
}

// A full device cart uploads with no log line. Adding rows 31 and 32, whose parentId is empty,
// leaves both out of InputData and gives one warning that counts them, 2.
TEST_F(CartRequestTest, UploadWarnsOfTheLinesWithoutParentThatItLeavesOut) {
    fillDeviceCart();
    testing::LogCapture log;
    Probes<Ref<CartBO>> whole;
    upload(whole);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    testing::insertRows(store_, {cartRow("31", "", "0", "P", "", nilGuid, 1), cartRow("32", "", "0", "P", "", nilGuid, 2)});
    Probes<Ref<CartBO>> withoutParents;
    upload(withoutParents);
    const auto data = formFields(transport_->lastRequest().value().body.value_or("")).at("InputData");
    EXPECT_EQ(data.find(R"("ProductID":"31")"), std::string::npos);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"addCartProductsToServer leaves out 2 device-cart line(s) with an "
                                                    "empty parentId (a plain line's parentId is its productid)"});
}

// The success callback reads the store itself, so the test proves that the reconciliation is
// finished before success is called. Bundle 1234 is in FailedItems and is matched to its local key
// through its item variants, even though the reply lists them as 77 then 105. The bundle and its
// items are then removed. OrderTotal 42 becomes "42.00", and the login date takes the reply time.
TEST_F(CartRequestTest, UploadReplyReconcilesTheDeviceCartBeforeSuccess) {
    fillDeviceCart();
    respond(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"CartItems":[{"ProductId":11,"VariantProductId":0,"Quantity":3,"MRP":12.5,"WebPrice":10,"CartReferenceKey":"K"},
                              {"ProductId":20,"VariantProductId":0,"Quantity":"7","MRP":2,"WebPrice":2,"CartReferenceKey":"K20"}],
                 "OrderTotal":42},
        "FailedItems":[{"ProductId":1234,"BundleCartItems":[{"VariantProductId":77},{"VariantProductId":105}]}]})");

    std::vector<CartTable> rowsAtSuccess;
    Probes<Ref<CartBO>> probes;
    auto record = probes.success.callback();
    Cart().addCartProductsToServer({}, true, false, "", "",
                                   [&, record](Ref<CartBO> cart) {
                                       rowsAtSuccess = testing::allRows(store_);
                                       record(std::move(cart));
                                   },
                                   probes.failure.callback());
    settle(probes);

    const auto cart = probes.success.last().value();
    EXPECT_EQ(cart->OrderTotal, "42.00");
    ASSERT_EQ(cart->arrCartItem.size(), 2u);
    ASSERT_EQ(cart->arrFailedProducts.size(), 1u);
    EXPECT_EQ(cart->arrFailedProducts[0]->localCartReferenceKey, "1234_105_77");

    ASSERT_EQ(rowsAtSuccess.size(), 2u);  // the bundle and its items are gone
    EXPECT_EQ(rowsAtSuccess[0].productId, "11");
    EXPECT_EQ(rowsAtSuccess[0].mrp, "12.50");
    EXPECT_EQ(rowsAtSuccess[0].webPrice, "10.00");
    EXPECT_EQ(rowsAtSuccess[0].cartReferenceKey, "K");
    EXPECT_EQ(rowsAtSuccess[0].quantity, 3);
    // A quantity that is no number is not taken; the rest of the line is.
    EXPECT_EQ(rowsAtSuccess[1].productId, "20");
    EXPECT_EQ(rowsAtSuccess[1].quantity, 4);
    EXPECT_EQ(rowsAtSuccess[1].mrp, "2.00");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);
}

// None of these outcomes may change the device cart. An empty failure text marks the case expected
// to succeed. The login date is expected to be written for the three replies that carry a
// messageCode, and not for "{}" or a failed transport.
TEST_F(CartRequestTest, UploadFailuresLeaveTheDeviceCartAsItWas) {
    struct Case {
        std::string name;
        platform::TransportResult reply;
        std::string failure;
        bool loginDateWritten;
    };
    const std::vector<Case> cases = {
        {"refusal", RecordingTransport::reply(R"({"messageCode":"1003","Message":"m","Carts":{"CartItems":[]}})"), "m",
         true},
        {"code as a number",
         RecordingTransport::reply(R"({"messageCode":1004,"Message":"m","FailedItems":[{"ProductId":11,"VariantProductId":0}]})"),
         serverError, true},
        {"failed lines inside the cart",
         RecordingTransport::reply(R"({"messageCode":"1004","Message":"","Carts":{"FailedItems":[{"ProductId":11,"VariantProductId":0}]}})"),
         "", true},
        {"empty object", RecordingTransport::reply("{}"), serverError, false},
        {"transport failure", RecordingTransport::failure(), serverError, false},
    };
    fillDeviceCart();
    const auto before = testing::allRows(store_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});
        transport_->respondWith(c.reply);
        Probes<Ref<CartBO>> probes;
        upload(probes);
        if (c.failure.empty()) {
            EXPECT_EQ(probes.success.calls(), 1);
        } else {
            EXPECT_EQ(probes.failure.last(), c.failure);
        }
        EXPECT_EQ(testing::allRows(store_), before);
        EXPECT_EQ(VantorellUserDefaults::getLoginDate() == replyTime, c.loginDateWritten);
    }
}

// The invalid byte is written into the settings file directly and the shared settings are reloaded
// from it. The upload must then fail with serverError, off the caller's thread, without any
// request.
TEST_F(CartRequestTest, UploadWithAValueThatIsNotUtf8SendsNothing) {
    // The setter refuses such a value now; a settings file of an earlier version may hold it raw.
    const auto settingsFile = platform::Settings::shared().filePath();
    auto settings = platform::PropertyList::readFile(settingsFile).value();
    settings.set("storeId", "S\xff");
    ASSERT_TRUE(platform::PropertyList::writeFileAtomically(settingsFile, settings));
    vantorell::testing::SettingsTestSeam::reload(platform::Settings::shared(), settingsFile);
    testing::insertRows(store_, {cartRow("11", "11", "0", "P", "", nilGuid, 1)});
    Probes<Ref<CartBO>> probes;
    upload(probes);
    EXPECT_EQ(probes.failure.last(), serverError);
    EXPECT_NE(probes.failure.thread(), std::this_thread::get_id());
    EXPECT_TRUE(transport_->requests().empty());
}

// A token that is not text falls back to the code "c", which is both handed over and stored. The
// mobile "98&MerchantId=9" stays inside InputData: the form still holds exactly three fields, with
// MerchantId "M1". Here InputFormat is "application/xml", unlike the cart calls.
TEST_F(CartRequestTest, OTPRequestOpensASessionAndKeepsTheToken) {
    VantorellUserDefaults::setOTPToken("old");
    respond(R"({"messageCode":"1004","OTPToken":5,"OTPCode":"c"})");
    Probes<std::string> probes;
    Cart().sendRequestForOTP("98&MerchantId=9", "SG", probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(probes.success.last(), "c");
    EXPECT_EQ(VantorellUserDefaults::getOTPToken(), "c");

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/SendOTP/M1");
    EXPECT_EQ(header(sent, "APISessionRequired"), "True");
    EXPECT_EQ(header(sent, "AccessToken"), std::nullopt);
    const auto fields = formFields(sent.body.value_or(""));
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.at("InputFormat"), "application/xml");
    EXPECT_EQ(fields.at("MerchantId"), "M1");
    EXPECT_EQ(fields.at("InputData"),
              R"({"customer":{"merchantId":"M1","UserName":"98&MerchantId=9","MobileNo":"98&MerchantId=9"}})");

    // The country code reaches nothing; a message reply keeps the stored token.
    respond(R"({"messageCode":"1027","Message":"sent"})");
    Probes<std::string> again;
    Cart().sendRequestForOTP("98&MerchantId=9", "IN", again.success.callback(), again.failure.callback());
    settle(again);
    EXPECT_EQ(again.success.last(), "sent");
    EXPECT_EQ(VantorellUserDefaults::getOTPToken(), "c");
    // A call with country code "IN" sends the same body as the first call with "SG".
    EXPECT_EQ(transport_->lastRequest()->body, sent.body);
}

// A "1004" reply with neither a token nor a Message fails with serverError and leaves the stored
// token "old" unchanged.
TEST_F(CartRequestTest, OTPReplyWithoutTokenFailsOnceAndStoresNothing) {
    VantorellUserDefaults::setOTPToken("old");
    respond(R"({"messageCode":"1004","Message":""})");
    Probes<std::string> probes;
    Cart().sendRequestForOTP("98", "SG", probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(probes.failure.last(), serverError);
    EXPECT_EQ(VantorellUserDefaults::getOTPToken(), "old");
}

// A token the settings would refuse, or that no header could carry, is not stored: the one stored
// before stays for the requests that send it, the request fails once, and the Warning says why
// without quoting the token.
TEST_F(CartRequestTest, OTPTokenTheSettingsWouldRefuseFailsAndKeepsTheStoredOne) {
    // 8 MB is well over the 262144-byte limit named in the expected warning, which compares the
    // value's own byte count with that limit.
    const std::string eightMegabytes(8 * 1024 * 1024, 'T');
    const std::string notKept = "The OTP token was not kept: ";
    const std::string tooLong = notKept + "it cannot be stored, its text takes " + std::to_string(eightMegabytes.size()) +
                                " bytes, more than a setting may take from a reply (262144)";
    const struct {
        std::string name, reply, warning;
    } cases[] = {
        {"8 MB token", R"({"messageCode":"1004","OTPToken":")" + eightMegabytes + R"("})", tooLong},
        {"8 MB code", R"({"messageCode":"1004","OTPCode":")" + eightMegabytes + R"("})", tooLong},
        {"a character XML cannot carry", R"({"messageCode":"1004","OTPToken":"T\u0001T"})",
         notKept + "it cannot be stored, its text holds U+0001, which XML cannot carry"},
        {"NUL", R"({"messageCode":"1004","OTPToken":"T\u0000T"})",
         notKept + "it cannot be stored, its text holds a NUL character"},
        {"CR LF in a token", R"({"messageCode":"1004","OTPToken":"OTP-tok\r\nX-Injected: 1"})",
         notKept + "it holds a control character"},
        {"CR LF in a code", R"({"messageCode":"1004","OTPCode":"5521\r\n"})", notKept + "it holds a control character"},
        {"a tab in a token", R"({"messageCode":"1004","OTPToken":"OTP\ttok"})", notKept + "it holds a control character"},
    };
    // Each case starts from the stored token "old" and a fresh log capture, so the one expected
    // warning belongs to this call alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VantorellUserDefaults::setOTPToken("old");
        respond(c.reply);
        testing::LogCapture log;
        Probes<std::string> probes;
        Cart().sendRequestForOTP("98", "SG", probes.success.callback(), probes.failure.callback());
        // Reading 8 MB takes seconds in a sanitizer build on a loaded machine: the wait only
        // guards against a callback that never comes.
        ASSERT_TRUE(probes.waitForOne(std::chrono::minutes(5)));
        transport_->waitIdle();
        EXPECT_EQ(probes.calls(), 1);
        EXPECT_EQ(probes.failure.last(), serverError);
        EXPECT_TRUE(VantorellUserDefaults::getOTPToken() == "old");  // not EXPECT_EQ: 8 MB in a failure
        // Exactly one warning line is expected, naming the reason but never the value.
        EXPECT_THAT(log.lines(), ::testing::ElementsAre(c.warning));
    }
}

// An OTP token or code with CR LF from a reply, end to end at Debug: refused, and no line of any
// level shows a run of four bytes of it; the next request that sends the OTP token sends the old one.
TEST_F(CartRequestTest, OTPTokenOrCodeWithCRLFIsRefusedAndShownInNoLine) {
    // Each case puts a token or a code with CR LF into a "1004" reply and captures at Debug, so
    // that even debug lines are searched for the value.
    const struct {
        std::string name, member, value;
    } cases[] = {
        {"token", "OTPToken", "OTP-tok\r\nX-Injected: 1"},
        {"code", "OTPCode", "5521-otp\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VantorellUserDefaults::setOTPToken("old-OTP-token");
        respond(Json{{"messageCode", "1004"}, {c.member, c.value}}.dump());
        platform::Log::setLevel(platform::LogLevel::Debug);
        std::vector<std::string> lines;
        Probes<std::string> probes;
        std::optional<platform::TransportRequest> resent;
        {
            testing::LogCapture log{platform::LogLevel::Debug};
            Cart().sendRequestForOTP("98", "SG", probes.success.callback(), probes.failure.callback());
            settle(probes);
            respond(R"({"messageCode":"1004"})");
            // A request with the reset-password tag is sent after the refused reply. The test
            // expects it to carry the OTPToken header, and the header must still hold
            // "old-OTP-token".
            auto reset = std::make_shared<HttpRequest>();
            reset->_serviceURL = std::string(kDeveloperApi) + "/Customer/M1";
            reset->MethodNamee = "POST";
            reset->tag = rawValue(ParsingConstant::resetPassword);
            reset->doGetSOAPResponse([](bool, const std::optional<Json>&) {});
            transport_->waitIdle();
            resent = transport_->lastRequest();
            lines = log.lines();
        }
        // The level is set back to Info after the capture has closed.
        platform::Log::setLevel(platform::LogLevel::Info);
        EXPECT_EQ(probes.calls(), 1);
        EXPECT_EQ(probes.failure.last(), serverError);
        EXPECT_THAT(lines, ::testing::Contains("The OTP token was not kept: it holds a control character"));
        ASSERT_TRUE(resent);
        EXPECT_TRUE(std::any_of(resent->headers.begin(), resent->headers.end(), [](const platform::HttpHeader& header) {
            return header.name == "OTPToken" && header.value == "old-OTP-token";
        }));
        // Every 4-byte window of the refused value is searched for in every captured line, so no
        // part of the value of that length may appear anywhere.
        for (std::size_t at = 0; at + 4 <= c.value.size(); ++at) {
            const auto run = c.value.substr(at, 4);
            for (const auto& line : lines) EXPECT_EQ(line.find(run), std::string::npos) << run << " in " << line;
        }
    }
}

// "1003" with an empty Message fails with "" rather than serverError, and the login date is still
// written. The slot id "12&x=1" stays a single form value, and the date is rearranged to
// "12-30-2024".
TEST_F(CartRequestTest, SlotChoicePostsTheRearrangedDate) {
    respond(R"({"messageCode":"1003","Message":""})");
    Probes<std::string> probes;
    Cart().setDeliverySlot("12&x=1", "30/12/2024", probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(probes.failure.last(), "");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/SetDeliverySlot/M1");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    EXPECT_EQ(formFields(sent.body.value_or("")),
              (std::map<std::string, std::string>{{"InputFormat", "application/json"},
                                                  {"MerchantId", "M1"},
                                                  {"deliverydate", "12-30-2024"},
                                                  {"deliveryslotid", "12&x=1"}}));
}

// An impossible date fails with serverError before any request is made, on a thread other than the
// caller's.
TEST_F(CartRequestTest, SlotChoiceWithAnImpossibleDateSendsNothing) {
    Probes<std::string> probes;
    Cart().setDeliverySlot("12", "31/02/2026", probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(probes.failure.last(), serverError);
    EXPECT_NE(probes.failure.thread(), std::this_thread::get_id());
    EXPECT_TRUE(transport_->requests().empty());
}

// The slot list is a signed GET with no body, and its reply writes the login date.
TEST_F(CartRequestTest, SlotListAndVoucherRemovalAreSignedGets) {
    respond(R"({"messageCode":"1004","Message":"ok","DaySlots":[{"Day":"Mon"}]})");
    Probes<std::vector<Ref<DaySlotBO>>> slots;
    Cart().getAvaliableShipingSlots(slots.success.callback(), slots.failure.callback());
    settle(slots);
    ASSERT_EQ(slots.success.last().value().size(), 1u);
    auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/DeliverySlots/M1");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    EXPECT_EQ(sent.body, std::nullopt);

    // A voucher text cannot add a segment or a query to a request that carries the token.
    for (const auto& [voucher, segment] : std::vector<std::pair<std::string, std::string>>{
             {"SAVE10", "SAVE10"}, {"A B", "A%20B"}, {"../x?y=1#z", "..%2Fx%3Fy=1%23z"}, {"", ""}}) {
        respond(R"({"messageCode":"1004","Message":"ok","Carts":{"OrderTotal":1}})");
        Probes<std::vector<std::string>> voucherProbes;
        Cart().removeVocherService(voucher, voucherProbes.success.callback(), voucherProbes.failure.callback());
        settle(voucherProbes);
        EXPECT_EQ(voucherProbes.success.last(), std::vector<std::string>{"S$1.00"});
        sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/RemoveVoucher/M1/" + segment);
        EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    }
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);  // from the slot list only
}

// The Update path takes the line's server key, encoded once as "K%2FB%201", and the count 5. The
// reply's bundle line KB is matched to the local key through its item variants 105 and 77.
TEST_F(CartRequestTest, QuantityUpdateTakesTheServersLinesIntoTheDeviceCart) {
    fillDeviceCart();
    respond(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"CartItems":[{"ProductId":1234,"VariantProductId":0,"Quantity":5,"MRP":30,"WebPrice":25,"CartReferenceKey":"KB",
                               "BundleCartItems":[{"VariantProductId":105},{"VariantProductId":77}]}]},
        "FailedItems":[{"ProductId":11,"VariantProductId":0},{"ProductId":"20","VariantProductId":0}]})");
    Probes<Ref<CartBO>> probes;
    Cart().updateItemFromCartWith(line("1234", "0", 5, "K/B 1", "1234_105_77"), probes.success.callback(),
                                  probes.failure.callback());
    settle(probes);
    ASSERT_EQ(probes.success.calls(), 1);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    // The quantity segment is the line's cartCount, 5.
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/Update/M1/K%2FB%201/5");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");

    // The bundle's rows take the server's line; line 11 is refused; "20" as text names no line.
    const auto rows = testing::allRows(store_);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(rows[index].localReferenceKey, "1234_105_77");
        EXPECT_EQ(rows[index].quantity, 5);
        EXPECT_EQ(rows[index].cartReferenceKey, "KB");
        EXPECT_EQ(rows[index].mrp, "30.00");
    }
    EXPECT_EQ(rows[3].productId, "20");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);
}

TEST_F(CartRequestTest, LineRemovalTakesTheLinesRowsOutAndAnswersWithTheDeviceCart) {
    struct Case {
        std::string name;
        std::string reply;
        std::vector<std::string> productsLeft;
        std::size_t linesHandedOver;
    };
    const std::string failed11 = R"("FailedItems":[{"ProductId":11,"VariantProductId":0}])";
    const std::vector<Case> cases = {
        {"lines left on the server",
         R"({"messageCode":"1004","Message":"ok","Carts":{"CartItems":[{"ProductId":11},{"ProductId":20}],"OrderTotal":9},)" +
             failed11 + "}",
         {"20"}, 2},
        {"no line left on the server", R"({"messageCode":"1004","Message":"ok","Carts":{"CartItems":[{"BundleCartItems":[]}]}})",
         {}, 0},
        {"no cart in the reply", R"({"messageCode":"1004","Message":"ok",)" + failed11 + "}",
         {"11", "1234", "105", "77", "20"}, 0},
        {"refusal", R"({"messageCode":"1003","Message":"no"})", {"11", "1234", "105", "77", "20"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.deleteAllCartItems();
        fillDeviceCart();
        VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});
        respond(c.reply);
        Probes<Ref<CartBO>> probes;
        Cart().removeItemFromCartWith(line("1234", "0", 2, "KB", "1234_105_77"), probes.success.callback(),
                                      probes.failure.callback());
        settle(probes);
        // Each case resets the login date first, so this expectation checks every case anew.
        EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);  // every reply, the refusal too
        std::vector<std::string> left;
        for (const auto& row : testing::allRows(store_)) left.push_back(row.productId.value_or(""));
        EXPECT_EQ(left, c.productsLeft);
        if (probes.success.calls() == 1) {
            // The lines read back before the refused line went.
            EXPECT_EQ(probes.success.last().value()->arrCartItem.size(), c.linesHandedOver);
        }
    }
    // Every case reaches the same Remove path, built from the line's server key KB and its count
    // 2.
    EXPECT_EQ(urlWithoutQuery(transport_->lastRequest()->url), std::string(kDeveloperApi) + "/carts/Remove/M1/KB/2");
}

TEST_F(CartRequestTest, SharedCartRepliesOnlyDropTheRefusedLines) {
    fillDeviceCart();
    const auto before = testing::allRows(store_);
    respond(R"({"messageCode":"1004","Message":"ok","Carts":{
        "CartItems":[{"ProductId":20,"VariantProductId":0,"Quantity":9,"description":"Tea","CartReferenceKey":"new"}],
        "FailedProducts":[{"ProductId":11,"VariantProductId":0}]}})");

    auto selected = line("20", "0", 4, "");
    Probes<Ref<CartBO>> probes;
    Cart().removeSelectedCartItems({selected}, "SGD", false, probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(selected->CartReferenceKey, nilGuid);  // the caller's line learns the nil GUID

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/AddCartItems/M1");
    const auto fields = formFields(sent.body.value_or(""));
    // No store id is set here, so LocationCode is empty. The currency passed in, "SGD", is written
    // with this call's false flag.
    EXPECT_EQ(fields.at("InputData"),
              R"({"cart":{"Item":[{"ProductID":"20","VariantProductID":"0","Quantity":"4","LocationCode":"",)"
              R"("Status":"D","CartReferenceKey":"00000000-0000-0000-0000-000000000000"}],"CurrencyCode":"SGD"}})");

    const auto cart = probes.success.last().value();
    ASSERT_EQ(cart->arrCartItem.size(), 1u);
    EXPECT_EQ(cart->arrCartItem[0]->descriptionn, "Tea");
    auto after = testing::allRows(store_);
    ASSERT_EQ(after.size(), before.size() - 1);  // line 11 is gone, line 20 keeps its own values
    EXPECT_EQ(after.back(), before.back());
}

// InputData must equal cartAddressDocument built with the stored mobile "91". In the raw body the
// entity "&amp;" is form-encoded as "%26amp;", so its ampersand cannot split a form field.
TEST_F(CartRequestTest, AddressIsPostedWithItsAmpersandsAsForms) {
    VantorellUserDefaults::setUserMobile("91");
    auto address = std::make_shared<ShipingAddressBO>();
    address->firstname = "A&B";
    address->shipEmail = "s&e@x";
    Probes<Ref<CartBO>> probes;
    Cart().updateCartAddressWithObject(address, probes.success.callback(), probes.failure.callback());
    settle(probes);

    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/UpdateAddress/M1");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    const auto fields = formFields(sent.body.value_or(""));
    EXPECT_EQ(fields.at("InputFormat"), "application/json");
    EXPECT_EQ(fields.at("MerchantId"), "M1");
    EXPECT_EQ(fields.at("InputData"), *Cart::cartAddressDocument(*address, "91"));
    EXPECT_NE(sent.body.value_or("").find(R"("BillFirstName": "A%26amp;B")"), std::string::npos);
}

// Each outside value is encoded once into its own segment. The operation name "Increase/../x"
// becomes "Increase%2F..%2Fx", the key "K 1" becomes "K%201", and -3 is kept. A missing key leaves
// an empty segment, "//". A "1004" reply without Carts still counts as success.
TEST_F(CartRequestTest, PathSegmentsFromOutsideAreEncodedOnce) {
    struct Case {
        std::string name;
        std::function<void(Cart&, Probes<Ref<CartBO>>&)> call;
        std::string path;
    };
    CartTable row;
    row.cartReferenceKey = "K 1";
    row.quantity = -3;
    CartTable unkeyed;
    unkeyed.quantity = 2;
    const std::vector<Case> cases = {
        {"cart read", [](Cart& cart, auto& probes) { cart.getCartItems(probes.success.callback(), probes.failure.callback()); },
         "/carts/Cart/M1"},
        {"line operation",
         [&](Cart& cart, auto& probes) {
             cart.doCartOperation("Increase/../x", row, probes.success.callback(), probes.failure.callback());
         },
         "/carts/Increase%2F..%2Fx/M1/K%201/-3"},
        {"line operation without key",
         [&](Cart& cart, auto& probes) {
             cart.doCartOperation("Remove", unkeyed, probes.success.callback(), probes.failure.callback());
         },
         "/carts/Remove/M1//2"},
        {"quantity of an unkeyed line",
         [](Cart& cart, auto& probes) {
             cart.updateItemFromCartWith(line("1", "0", 0, ""), probes.success.callback(), probes.failure.callback());
         },
         "/carts/Update/M1//0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        respond(R"({"messageCode":"1004","Message":"ok"})");
        Probes<Ref<CartBO>> probes;
        // The Cart is a local object here, destroyed at the end of each loop pass after settle.
        Cart cart;
        c.call(cart, probes);
        settle(probes);
        EXPECT_EQ(probes.success.calls(), 1);
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + c.path);
        EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    }
}

// The shipping-mode change encodes its id "2/x" as one segment and writes the login date. The
// voucher "SAVE 10" becomes "SAVE%2010", and 1234567.89 is formatted with no grouping. None of
// these calls changes the device rows.
TEST_F(CartRequestTest, ShippingModeVoucherAndServerClearTouchNoDeviceCart) {
    fillDeviceCart();
    const auto before = testing::allRows(store_);

    respond(R"({"messageCode":"1004","Message":"ok","Carts":{"PaymentOptionsChannel":[{"GatewayTitle":"OCBC"}]}})");
    Probes<std::vector<Ref<PaymentOptionsBO>>> modes;
    Cart().setShippingOptionsWithModeId("2/x", modes.success.callback(), modes.failure.callback());
    settle(modes);
    EXPECT_EQ(modes.success.last().value().size(), 1u);
    EXPECT_EQ(urlWithoutQuery(transport_->lastRequest()->url),
              std::string(kDeveloperApi) + "/carts/ShippingMode/M1/2%2Fx/Change/TRUE");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);
    // The date is reset after the shipping-mode change, so the check at the end covers only the
    // voucher and the server clears.
    VantorellUserDefaults::setLoginDate(VantorellUserDefaults::Date{});

    respond(R"({"messageCode":"1004","Message":"ok","Carts":{"ProductCost":1234567.89}})");
    Probes<std::vector<std::string>> voucher;
    Cart().callApplyVocharService("SAVE 10", voucher.success.callback(), voucher.failure.callback());
    settle(voucher);
    EXPECT_EQ(voucher.success.last(), std::vector<std::string>{"S$1234567.89"});
    EXPECT_EQ(urlWithoutQuery(transport_->lastRequest()->url), std::string(kDeveloperApi) + "/carts/ApplyVoucher/M1/SAVE%2010");

    // A server clear with "1004" and an empty Message hands the success callback the text
    // "success". A missing Message, or "1003" with an empty one, gives serverError. "1003" with a
    // Message gives that Message.
    for (const auto& [reply, outcome] : std::vector<std::pair<std::string, std::string>>{
             {R"({"messageCode":"1004","Message":""})", "success"},
             {R"({"messageCode":"1004"})", serverError},
             {R"({"messageCode":"1003","Message":""})", serverError},
             {R"({"messageCode":"1003","Message":"no"})", "no"}}) {
        respond(reply);
        Probes<std::string> clear;
        Cart().removeAllCartItemsFromOnlyServer(clear.success.callback(), clear.failure.callback());
        settle(clear);
        EXPECT_EQ(clear.success.calls() ? clear.success.last() : clear.failure.last(), outcome) << reply;
        EXPECT_EQ(urlWithoutQuery(transport_->lastRequest()->url), std::string(kDeveloperApi) + "/carts/RemoveAll/M1");
    }
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
    EXPECT_EQ(testing::allRows(store_), before);
}

TEST_F(CartRequestTest, MissingRecordsOrUnwritableDocumentsFailOnceWithoutSending) {
    std::vector<std::unique_ptr<Probes<Ref<CartBO>>>> calls;
    // Each call gets its own Probes on the heap, so the references handed out stay valid as the
    // vector grows.
    const auto probes = [&]() -> Probes<Ref<CartBO>>& {
        calls.push_back(std::make_unique<Probes<Ref<CartBO>>>());
        return *calls.back();
    };
    auto& update = probes();
    Cart().updateItemFromCartWith(nullptr, update.success.callback(), update.failure.callback());
    auto& removal = probes();
    Cart().removeItemFromCartWith(nullptr, removal.success.callback(), removal.failure.callback());
    auto& selected = probes();
    // A null entry among the selected lines is enough to fail the whole call.
    Cart().removeSelectedCartItems({line("1", "0", 1, ""), nullptr}, "", true, selected.success.callback(),
                                   selected.failure.callback());
    auto& address = probes();
    Cart().updateCartAddressWithObject(nullptr, address.success.callback(), address.failure.callback());
    // A document that cannot be written leaves the caller's lines as they were.
    const auto unkeyed = line("1", "0", 1, "");
    auto& unwritable = probes();
    // The second line's ProductID has a byte that is not valid UTF-8, so the removal document
    // cannot be written.
    Cart().removeSelectedCartItems({unkeyed, line("2\xFF", "0", 1, "")}, "", true, unwritable.success.callback(),
                                   unwritable.failure.callback());
    // Every one of the five calls must settle with exactly one serverError failure.
    for (auto& call : calls) {
        settle(*call);
        EXPECT_EQ(call->failure.last(), serverError);
    }
    // None of the five calls reached the transport.
    EXPECT_TRUE(transport_->requests().empty());
    EXPECT_EQ(unkeyed->CartReferenceKey, "");
}

// "1016" gives the fixed text whatever the Message. The login date is written, and the read is a
// signed GET with no body.
TEST_F(CartRequestTest, ShippingModeIsReadWithTheAccessToken) {
    respond(R"({"messageCode":"1016","Message":"x"})");
    Probes<Ref<ShippingOptionBO>> probes;
    Cart().getShippingMode(probes.success.callback(), probes.failure.callback());
    settle(probes);
    EXPECT_EQ(probes.failure.last(), "Please add items to cart.");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), replyTime);
    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(urlWithoutQuery(sent.url), std::string(kDeveloperApi) + "/carts/ShippingMode/M1");
    EXPECT_EQ(header(sent, "AccessToken"), "access-tok");
    EXPECT_EQ(sent.body, std::nullopt);
}

}  // namespace
}  // namespace vantorell
