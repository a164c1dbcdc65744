/*
 * Checks CartReplyMapping against literal JSON replies: the envelope rules, each cart field's JSON
 * kind, how the three readings place descriptions, ids and refused lines, the server line count,
 * the bundle key and amount formatting. Most tests go through cartOf, which expects the reply to
 * map to a cart and hands back an empty CartBO otherwise, so later checks still run. Table tests
 * print the failing input beside each expectation.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/CartReplyMapping.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"

namespace vantorell {
namespace {

using Reading = CartReplyMapping::Reading;

const std::string& serverError = BaseBL::SERVER_ERROR;

// Returns the failure text, or "<success>" for a cart, so one string comparison covers both
// outcomes.
std::string failureOf(const CartReplyMapping::Outcome& outcome) {
    const auto* message = std::get_if<std::string>(&outcome);
    return message ? *message : "<success>";
}

// Flags a failure with EXPECT_TRUE rather than stopping the test, and returns an empty CartBO in
// that case so the caller always has a cart to inspect. The default reading is cartUpload.
Ref<CartBO> cartOf(const std::string& reply, const Reading& reading = CartReplyMapping::cartUpload) {
    auto outcome = CartReplyMapping::mapCartReply(Json::parse(reply), reading);
    EXPECT_TRUE(std::holds_alternative<Ref<CartBO>>(outcome)) << failureOf(outcome);
    return std::holds_alternative<Ref<CartBO>>(outcome) ? std::get<Ref<CartBO>>(outcome) : std::make_shared<CartBO>();
}

TEST(CartReplyMappingTest, EnvelopeNeedsTextCodeAndMessage) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // A code counts only when it is text that parses as the integer 1004. A leading space or ".0"
    // makes it a failure carrying Message, while a sign or a leading zero still passes. After a
    // passing code an empty Message is accepted; after a failing one it becomes SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"messageCode":1004,"Message":"ok"})", serverError},  // a number is no code
        {R"({"messageCode":"1004"})", serverError},
        {R"({"messageCode":"1004","Message":null})", serverError},
        {R"({"Message":"ok"})", serverError},
        {R"({"messageCode":"1003","Message":"m"})", "m"},
        {R"({"messageCode":"1003","Message":""})", serverError},
        {R"({"messageCode":" 1004","Message":"blank"})", "blank"},
        {R"({"messageCode":"1004.0","Message":"real"})", "real"},
        {R"({"messageCode":"abc","Message":""})", serverError},
        {R"({"messageCode":"+1004","Message":""})", "<success>"},
        {R"({"messageCode":"01004","Message":"ok"})", "<success>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(CartReplyMapping::mapCartReply(Json::parse(c.reply), CartReplyMapping::cartUpload)),
                  c.failure)
            << c.reply;
    }
}

TEST(CartReplyMappingTest, CartsMissingOrNotAnObjectGiveAnEmptyCart) {
    // The empty string leaves "Carts" out; null, a list and text are the wrong kinds. The
    // top-level "FailedItems" stays unread too, since mapCartReply returns before reading refused
    // lines.
    for (const char* carts : {"", R"(,"Carts":null)", R"(,"Carts":[])", R"(,"Carts":"x")"}) {
        const auto cart = cartOf(std::string(R"({"messageCode":"1004","Message":"ok")") + carts +
                                 R"(,"FailedItems":[{"ProductId":1}]})");
        EXPECT_TRUE(cart->arrCartItem.empty()) << carts;
        EXPECT_TRUE(cart->arrFailedProducts.empty()) << carts;
        EXPECT_EQ(cart->OrderTotal, "") << carts;
    }
}

TEST(CartReplyMappingTest, MapsTheCartFieldsByTheirTypes) {
    // Mixes readable values with traps: amounts as numbers, text and a Boolean, a plain
    // "Bill_StateCode" beside "_Bill_StateCode", both phone keys, a list with a non-object
    // element, and keys the mapping never reads.
    const auto cart = cartOf(R"({"messageCode":"1004","Message":"ok","Carts":{
        "Bill_Email":"b@x","MerchantId":"M","Ship_PostCode":"560001","Ship_FirstName":"Ann",
        "Ship_Address1":"1 Road","Bill_FirstName":"Bob","VoucherDiscount":5,"Ship_Mobile":"111",
        "OrderTotal":1234567.89,"Ship_Address2":"Flat 2","Bill_Telephone":"222","TaxAmount":"7",
        "Ship_City":"Pune","_Bill_StateCode":"MH","Bill_StateCode":"XX","Bill_Address1":"B1",
        "Suppliers":[{"Id":1},{}],"ProductCost":19.999,"Ship_CountryCode":"IN","GiftMsg":"Hi",
        "ShippingCost":true,"Bill_CountryCode":"IN","UserSelectedCurrency":"INR","Bill_LastName":"L",
        "Bill_Address2":"B2","Ship_Email":"s@x","ShippingOptions":[{"a":1},2],"Ship_Telephone":"333",
        "Ship_LastName":"SL","PaymentOptionsChannel":[],"Ship_StateCode":"KA","VoucherCode":"V",
        "PromotionDiscount":-5,"Country":"IN","ErrorCollection":"e"}})");
    EXPECT_EQ(cart->Bill_Email, "b@x");
    EXPECT_EQ(cart->MerchantId, "M");
    EXPECT_EQ(cart->Ship_PostCode, "560001");
    EXPECT_EQ(cart->Ship_FirstName, "Ann");
    EXPECT_EQ(cart->Ship_Address1, "1 Road");
    EXPECT_EQ(cart->Bill_FirstName, "Bob");
    EXPECT_EQ(cart->VoucherDiscount, "5.00");
    EXPECT_EQ(cart->OrderTotal, "1234567.89");  // double precision: no cent lost
    EXPECT_EQ(cart->Ship_Address2, "Flat 2");
    EXPECT_EQ(cart->Bill_Telephone, "222");
    EXPECT_EQ(cart->TaxAmount, "");  // text is no amount
    EXPECT_EQ(cart->Ship_CityName, "Pune");
    EXPECT_EQ(cart->Bill_StateCode, "MH");
    EXPECT_EQ(cart->Bill_Address1, "B1");
    EXPECT_EQ(cart->arrSuppliers, Json::parse(R"([{"Id":1},{}])"));
    // 19.999 rounds to two decimals.
    EXPECT_EQ(cart->ProductCost, "20.00");
    EXPECT_EQ(cart->Ship_CountryCode, "IN");
    EXPECT_EQ(cart->GiftMsg, "Hi");
    // A Boolean counts as an amount: true gives 1.
    EXPECT_EQ(cart->ShippingCost, "1.00");
    EXPECT_EQ(cart->Bill_CountryCode, "IN");
    EXPECT_EQ(cart->UserSelectedCurrency, "INR");
    EXPECT_EQ(cart->Bill_LastName, "L");
    EXPECT_EQ(cart->Bill_Address2, "B2");
    EXPECT_EQ(cart->Ship_Email, "s@x");
    EXPECT_EQ(cart->arrShipingOptions, Json::array());  // one element is not an object
    EXPECT_EQ(cart->Ship_Telephone, "333");             // read after "Ship_Mobile"
    EXPECT_EQ(cart->Ship_LastName, "SL");
    EXPECT_EQ(cart->arrPaymentOptions, Json::array());
    EXPECT_EQ(cart->Ship_StateCode, "KA");
    EXPECT_EQ(cart->VoucherCode, "V");
    EXPECT_EQ(cart->PromotionDiscount, "-5.00");
    // Keys the mapping does not read leave these fields empty.
    EXPECT_EQ(cart->Country, "");
    EXPECT_EQ(cart->ErrorCollection, "");
    EXPECT_EQ(cart->Bill_CityName, "");

    // With only "Ship_Mobile", that value fills Ship_Telephone.
    EXPECT_EQ(cartOf(R"({"messageCode":"1004","Message":"","Carts":{"Ship_Mobile":"111"}})")->Ship_Telephone, "111");
    // Without the underscore the billing state code is not read.
    EXPECT_EQ(cartOf(R"({"messageCode":"1004","Message":"","Carts":{"Bill_StateCode":"MH"}})")->Bill_StateCode, "");
}

TEST(CartReplyMappingTest, MapsLinesAndRefusedLinesOfTheUploadReply) {
    // Three cart lines: one with every field, one whose ids and quantity are text, and one with
    // bundle children. "Carts" also carries its own "FailedItems", which cartUpload ignores in
    // favour of the top-level list.
    const auto cart = cartOf(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"CartItems":[
            {"description":"Tea","SupplierId":"S","VariantProductId":0,"MRP":12.5,"ProductId":11,
             "CatalogpromotionDiscount":1,"Quantity":2.9,"WebPrice":"10","CartReferenceKey":"K"},
            {"ProductId":"55","Quantity":"3","VariantProductId":-3.7},
            {"ProductId":1234,"BundleCartItems":[{"VariantProductId":77},{"VariantProductId":105},{"VariantProductId":"9"},{}]}],
            "FailedItems":[{"ProductId":99}]},
        "FailedItems":[{"ProductId":"55","VariantProductId":"7","description":"Gone"},
                       {"ProductId":1234,"BundleCartItems":[{"VariantProductId":77},{"VariantProductId":105}]}]})");
    ASSERT_EQ(cart->arrCartItem.size(), 3u);
    const auto& tea = *cart->arrCartItem[0];
    EXPECT_EQ(tea.productTitle, "Tea");
    EXPECT_EQ(tea.descriptionn, "");
    EXPECT_EQ(tea.SupplierId, "S");
    EXPECT_EQ(tea.variantProductId, "0");
    EXPECT_EQ(tea.MRP, "12.50");
    EXPECT_EQ(tea.ProductId, "11");
    EXPECT_EQ(tea.catalogpromotionDiscount, "1.00");
    // The quantity 2.9 is cut to 2, and the text WebPrice gives no amount.
    EXPECT_EQ(tea.Quantity, "2");
    EXPECT_EQ(tea.WebPrice, "");
    EXPECT_EQ(tea.CartReferenceKey, "K");
    EXPECT_EQ(tea.localCartReferenceKey, "");
    EXPECT_EQ(cart->arrCartItem[1]->ProductId, "");  // ids of a cart line are numbers only
    EXPECT_EQ(cart->arrCartItem[1]->Quantity, "");
    // -3.7 is cut toward zero.
    EXPECT_EQ(cart->arrCartItem[1]->variantProductId, "-3");
    // Children 77 and 105 sort as text; the text "9" and the empty child add nothing.
    EXPECT_EQ(cart->arrCartItem[2]->localCartReferenceKey, "1234_105_77");

    // The top-level list, not the one inside "Carts"; ids may be text there.
    ASSERT_EQ(cart->arrFailedProducts.size(), 2u);
    EXPECT_EQ(cart->arrFailedProducts[0]->ProductId, "55");
    EXPECT_EQ(cart->arrFailedProducts[0]->variantProductId, "7");
    EXPECT_EQ(cart->arrFailedProducts[0]->productTitle, "Gone");
    // A refused line gets the bundle key whatever bundleKeyOnLines says.
    EXPECT_EQ(cart->arrFailedProducts[1]->localCartReferenceKey, "1234_105_77");
}

TEST(CartReplyMappingTest, ReadingsDifferOnlyInWhatTheyName) {
    // Under sharedCart the description lands in descriptionn, the bundle children give no key, and
    // refused lines come from "FailedProducts" in "Carts" while the top-level "FailedItems" is
    // ignored.
    const auto cart = cartOf(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"CartItems":[{"description":"Tea","ProductId":7,"BundleCartItems":[{"VariantProductId":1}]}],
                 "FailedProducts":[{"description":"Gone","ProductId":"55","VariantProductId":8}]},
        "FailedItems":[{"ProductId":1}]})",
                             CartReplyMapping::sharedCart);
    ASSERT_EQ(cart->arrCartItem.size(), 1u);
    EXPECT_EQ(cart->arrCartItem[0]->descriptionn, "Tea");
    EXPECT_EQ(cart->arrCartItem[0]->productTitle, "");
    EXPECT_EQ(cart->arrCartItem[0]->localCartReferenceKey, "");
    ASSERT_EQ(cart->arrFailedProducts.size(), 1u);
    // A refused line still puts its description in productTitle.
    EXPECT_EQ(cart->arrFailedProducts[0]->productTitle, "Gone");
    // The text id "55" is dropped, because sharedCart takes refused ids only as numbers.
    EXPECT_EQ(cart->arrFailedProducts[0]->ProductId, "");
    EXPECT_EQ(cart->arrFailedProducts[0]->variantProductId, "8");
}

TEST(CartReplyMappingTest, LineChangesTakeRefusedIdsOnlyAsNumbers) {
    // "Carts" must be present, even empty, or the refused lines are never read. Under lineChange
    // the text "123" is dropped while the numeric 4 is kept.
    const auto cart = cartOf(R"({"messageCode":"1004","Message":"ok","Carts":{},
        "FailedItems":[{"ProductId":"123","VariantProductId":4,"CatalogpromotionDiscount":5}]})",
                             CartReplyMapping::lineChange);
    ASSERT_EQ(cart->arrFailedProducts.size(), 1u);
    EXPECT_EQ(cart->arrFailedProducts[0]->ProductId, "");
    EXPECT_EQ(cart->arrFailedProducts[0]->variantProductId, "4");
    EXPECT_EQ(cart->arrFailedProducts[0]->catalogpromotionDiscount, "5.00");
}

TEST(CartReplyMappingTest, ServerLineCountCountsBundleItems) {
    struct Case {
        std::string carts;
        std::optional<std::size_t> count;
    };
    // No "Message" is needed, since the count skips the envelope. An empty children list counts 0,
    // and a children list with a non-object element counts as one line (1 + 1 = 2). A non-object
    // cart line drops the whole list (0).
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {R"(,"Carts":null)", std::nullopt},
        {R"(,"Carts":{})", 0},
        {R"(,"Carts":{"CartItems":[]})", 0},
        {R"(,"Carts":{"CartItems":[{"BundleCartItems":[]}]})", 0},
        {R"(,"Carts":{"CartItems":[{"ProductId":1},{"BundleCartItems":[{},{}]}]})", 3},
        {R"(,"Carts":{"CartItems":[{"ProductId":1},{"BundleCartItems":[{},2]}]})", 2},
        {R"(,"Carts":{"CartItems":[{"ProductId":1},7]})", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CartReplyMapping::serverLineCount(Json::parse(R"({"messageCode":"1004")" + c.carts + "}")), c.count)
            << c.carts;
    }
}

TEST(CartReplyMappingTest, ListsWithANonObjectElementAreSkippedWhole) {
    // One non-object element in "CartItems" or "FailedItems" drops that list whole, while
    // "OrderTotal" beside it still maps.
    const auto cart = cartOf(R"({"messageCode":"1004","Message":"ok",
        "Carts":{"CartItems":[{"ProductId":1},2],"OrderTotal":3},"FailedItems":[{"ProductId":1},"x"]})");
    EXPECT_TRUE(cart->arrCartItem.empty());
    EXPECT_TRUE(cart->arrFailedProducts.empty());
    EXPECT_EQ(cart->OrderTotal, "3.00");
}

TEST(CartReplyMappingTest, BundleLineKeySortsVariantsAsText) {
    struct Case {
        std::string productId;
        std::string children;
        std::string key;
    };
    // Variants sort as text, so 12 comes before 3 and 105 before 77. Duplicates stay, 5.9 is cut
    // to 5, and text or missing variants add nothing. An empty product id still leaves the "_"
    // separator.
    const std::vector<Case> cases = {
        {"1234", R"([{"VariantProductId":77},{"VariantProductId":105}])", "1234_105_77"},
        {"1234", R"([{"VariantProductId":105},{"VariantProductId":77}])", "1234_105_77"},
        {"1234", "[]", "1234"},
        {"1234", R"([{"VariantProductId":"9"},{}])", "1234"},
        {"501", R"([{"VariantProductId":12},{"VariantProductId":3},{"VariantProductId":7}])", "501_12_3_7"},
        {"501", R"([{"VariantProductId":5},{"VariantProductId":5.9}])", "501_5_5"},
        {"", R"([{"VariantProductId":4}])", "_4"},
        {"", "[]", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CartReplyMapping::bundleLineKey(c.productId, Json::parse(c.children)), c.key) << c.children;
    }
}

TEST(CartReplyMappingTest, AmountsAreFiniteNumbersInTwoDecimals) {
    struct Case {
        std::string value;
        std::optional<std::string> text;
    };
    // Numbers and Booleans format to two decimals, with 999999.99 and 333333.33 keeping their
    // cents; JSON text and null give nullopt.
    const std::vector<Case> cases = {
        {"12.5", "12.50"},      {"7", "7.00"},         {"-5", "-5.00"},   {"999999.99", "999999.99"},
        {"333333.33", "333333.33"}, {"true", "1.00"},  {"false", "0.00"}, {R"("120.00")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CartReplyMapping::amountText(Json::parse(c.value)), c.text) << c.value;
    // JSON text cannot spell infinity, so the value is built directly to reach the isfinite check.
    EXPECT_EQ(CartReplyMapping::amountText(Json(std::numeric_limits<double>::infinity())), std::nullopt);
}

}  // namespace
}  // namespace vantorell
