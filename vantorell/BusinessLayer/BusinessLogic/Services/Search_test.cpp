/*
 * Checks Search in two ways. The three static mappers are fed parsed replies directly, while the
 * request methods run against a RecordingTransport installed as the default transport, which keeps
 * the last request and answers with whatever respondWith scripted. The mapping tests are tables of
 * replies with the outcome each must give, followed by field-level checks showing that each field
 * is read from only one JSON kind and is otherwise left at its default. The request tests compare
 * whole URLs, the order of delegate and failure callback, and the single SERVER_ERROR report for
 * replies that cannot be used.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;
const std::string& kServerError = BaseBL::SERVER_ERROR;

// ---- product search ----

/// What a product-search outcome comes to, as one text: the failure, the delegate's text or
/// "<page>".
std::string outcomeText(const Search::SearchOutcome& outcome) {
    // A page shows only as <page>, and a delegate message is prefixed with delegate: so it cannot
    // be mistaken for a plain failure text.
    if (std::holds_alternative<Ref<ProductsBO>>(outcome)) return "<page>";
    if (const auto* unexpected = std::get_if<Search::UnexpectedMessage>(&outcome)) return "delegate:" + unexpected->message;
    return std::get<std::string>(outcome);
}

// The code must be text that reads as 200: a leading plus passes, but a leading space does not,
// and a JSON number, capitalised keys or a null message give SERVER_ERROR. With code 200, any
// message other than exactly success, letter case included, goes to the delegate, with an empty
// one sent as SERVER_ERROR. With another code, the message is the failure, or SERVER_ERROR when it
// is empty.
TEST(SearchMappingTest, ProductSearchSucceedsOnlyOnCode200AndTheMessageSuccess) {
    struct Case {
        std::string reply;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {R"({"messagecode":"200","message":"success"})", "<page>"},
        {R"({"messagecode":"+200","message":"success"})", "<page>"},
        {R"({"messagecode":"200","message":"Success"})", "delegate:Success"},
        {R"({"messagecode":"200","message":"successful"})", "delegate:successful"},
        {R"({"messagecode":"200","message":"unsuccess"})", "delegate:unsuccess"},
        {R"({"messagecode":"200","message":""})", "delegate:" + kServerError},
        {R"({"messagecode":"404","message":"Not found"})", "Not found"},
        {R"({"messagecode":"404","message":""})", kServerError},
        {R"({"messagecode":" 200","message":"success"})", "success"},
        {R"({"messagecode":200,"message":"success"})", kServerError},
        {R"({"MessageCode":"200","Message":"success"})", kServerError},
        {R"({"messagecode":"200","message":null})", kServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(outcomeText(Search::mapSearchReply(Json::parse(c.reply))), c.outcome) << c.reply;
}

Ref<ProductsBO> searchPage(const std::string& rest) {
    // rest is spliced in after the message, so it must be empty or start with a comma.
    auto outcome = Search::mapSearchReply(Json::parse(R"({"messagecode":"200","message":"success")" + rest + "}"));
    return std::get<Ref<ProductsBO>>(outcome);
}

// Each field is read from one JSON kind only: StoreID and ID from numbers, BrandID and Title from
// text, prices from numbers. Whole-number fields drop the fraction, so ID 7.9 gives 7 and
// TotalRecords 57.9 gives 57. A field of the wrong kind stays empty or zero, and VariantProperty
// is not read by product search.
TEST(SearchMappingTest, ProductSearchReadsEachFieldOnlyFromItsOwnKind) {
    const auto page = searchPage(R"J(,"TotalRecords":57.9,"Products":[
        {"ProductType":"simple","StoreID":12,"ID":7.9,"ShortDescription":"s","Brand":"B","BrandID":"5",
         "MRP":12.5,"WebPrice":7,"Title":"Shirt (red) (XL)","SmallImage":"si","LargeImage":"li",
         "H1CategoryName":"h1","H2CategoryName":"h2","Hierarchy1CategoryID":"c1","Hierarchy2CategoryID":"c2",
         "Inventory":7.9,"VariantProperty":"ignored"},
        {"StoreID":"12","ID":-3,"BrandID":5,"MRP":"12.5","Title":5,"Inventory":"7","ProductType":null},
        {}])J");
    EXPECT_EQ(page->productCount, 57);
    ASSERT_EQ(page->arrProductlist.size(), 3u);

    const auto& full = *page->arrProductlist[0];
    EXPECT_EQ(full.productType, "simple");
    EXPECT_EQ(full.storeid, "12");
    EXPECT_EQ(full.productid, "7");
    EXPECT_EQ(full.shortdescription, "s");
    EXPECT_EQ(full.brand, "B");
    EXPECT_EQ(full.brandid, "5");
    EXPECT_EQ(full.mrp, "12.50");
    EXPECT_EQ(full.webprice, "7.00");
    // Only the first parenthesis gets a line break before it; (XL) stays on the same line.
    EXPECT_EQ(full.producttitle, "Shirt \n(red) (XL)");
    EXPECT_EQ(full.smallimage, "si");
    EXPECT_EQ(full.largeimage, "li");
    EXPECT_EQ(full.HcatName1, "h1");
    EXPECT_EQ(full.HcatName2, "h2");
    EXPECT_EQ(full.cat1, "c1");
    EXPECT_EQ(full.cat2, "c2");
    EXPECT_EQ(full.inventory, 7);
    EXPECT_EQ(full.variantproperty, "");

    const auto& mistyped = *page->arrProductlist[1];
    EXPECT_EQ(mistyped.storeid, "");
    EXPECT_EQ(mistyped.productid, "-3");
    EXPECT_EQ(mistyped.brandid, "");
    EXPECT_EQ(mistyped.mrp, "");
    EXPECT_EQ(mistyped.webprice, "");
    EXPECT_EQ(mistyped.producttitle, "");
    EXPECT_EQ(mistyped.inventory, 0);
    EXPECT_EQ(mistyped.productType, "");

    const auto& empty = *page->arrProductlist[2];
    // Even an empty product object gets these defaults: quantity 1 and variant id 0.
    EXPECT_EQ(empty.listQunatity, 1);
    EXPECT_EQ(empty.variantProductId, "0");
    EXPECT_EQ(empty.productid, "");
}

// A Products list holding any non-object entry is dropped whole. So is a TotalRecords that is
// text, null or too large for a 64-bit integer, such as 1e300. In each case the page has count 0
// and no products.
TEST(SearchMappingTest, ProductSearchWithoutUsableProductsOrTotalGivesAnEmptyPage) {
    for (const std::string rest : {"", R"(,"Products":{},"TotalRecords":"57")", R"(,"Products":[{},"x"])",
                                   R"(,"TotalRecords":1e300)", R"(,"Products":null,"TotalRecords":null)"}) {
        const auto page = searchPage(rest);
        EXPECT_EQ(page->productCount, 0) << rest;
        EXPECT_TRUE(page->arrProductlist.empty()) << rest;
    }
}

// ---- suggestions ----

TEST(SearchMappingTest, SuggestionsHandOverTheWholeReplyOnCode200AndASuccessMessage) {
    struct Case {
        std::string reply;
        std::optional<std::string> failure;  // none: the reply itself is handed over
    };
    // Unlike product search, the keys are MessageCode and Message, and a leading zero in the code
    // passes. The message passes when success stands as its own word (search success ok), but not
    // inside a longer word (unsuccessful) or capitalised. Code 200 with an empty message fails
    // with that empty text. A missing or non-numeric text code fails with the message, while a
    // JSON-number code, lowercase keys or a missing message give SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"search success ok","Items":[1],"Other":{"k":null}})", std::nullopt},
        {R"({"MessageCode":"0200","Message":"success"})", std::nullopt},
        {R"({"MessageCode":"200","Message":"Success"})", "Success"},
        {R"({"MessageCode":"200","Message":"unsuccessful search"})", "unsuccessful search"},
        {R"({"MessageCode":"200","Message":""})", ""},
        {R"({"MessageCode":"500","Message":"boom"})", "boom"},
        {R"({"MessageCode":"500","Message":""})", kServerError},
        {R"({"MessageCode":"x","Message":"success"})", "success"},
        {R"({"Message":"boom"})", "boom"},
        {R"({"Message":""})", kServerError},
        {R"({"MessageCode":"200"})", kServerError},
        {R"({"MessageCode":200,"Message":"success"})", kServerError},
        {R"({"messagecode":"200","message":"success"})", kServerError},
    };
    for (const auto& c : cases) {
        const auto reply = Json::parse(c.reply);
        const auto outcome = Search::mapSuggestionsReply(reply);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.reply;
            EXPECT_EQ(std::get<std::string>(outcome), *c.failure) << c.reply;
        } else {
            ASSERT_TRUE(std::holds_alternative<Json>(outcome)) << c.reply;
            // On success the reply is handed over unchanged, extra keys and nulls included.
            EXPECT_EQ(std::get<Json>(outcome), reply);
        }
    }
}

// ---- filter search ----

std::string failureOf(const std::variant<Search::FilterResult, std::string>& outcome) {
    const auto* message = std::get_if<std::string>(&outcome);
    // Any result, whatever it holds, shows as <result>.
    return message ? *message : "<result>";
}

Search::FilterResult filterResult(const std::string& rest) {
    // A code-200 reply with an empty message, which the filter search accepts.
    auto outcome = Search::mapFilterReply(Json::parse(R"({"messagecode":"200","message":"")" + rest + "}"));
    return std::get<Search::FilterResult>(outcome);
}

const std::vector<Ref<FilterDetailBO>>& groupsOf(const Search::FilterResult& result, const std::string& key) {
    // at() throws for an absent key and std::get for a key holding another kind, so a wrong
    // expectation fails the test loudly.
    return std::get<std::vector<Ref<FilterDetailBO>>>(result.at(key));
}

// Only the code decides: +200 passes, but a leading space, a fractional 200.0 or a JSON number
// does not. The message goes out as it came, the empty one included. SERVER_ERROR comes only when
// the message is missing or null, or when the code is not text.
TEST(SearchMappingTest, FilterSearchSucceedsOnCode200WhateverTheMessage) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {R"({"messagecode":"200","message":"anything"})", "<result>"},
        {R"({"messagecode":"+200","message":""})", "<result>"},
        {R"({"messagecode":"404","message":""})", ""},
        {R"({"messagecode":" 200","message":"blank"})", "blank"},
        {R"({"messagecode":"200.0","message":"real"})", "real"},
        {R"({"messagecode":200,"message":"number"})", kServerError},
        {R"({"messagecode":"404"})", kServerError},
        {R"({"messagecode":"200","message":null})", kServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(Search::mapFilterReply(Json::parse(c.reply))), c.failure) << c.reply;
    // A reply with only code and message gives an empty map, not empty lists.
    EXPECT_TRUE(filterResult("").empty());
}

TEST(SearchMappingTest, FilterSearchBuildsGroupsWithTheirValues) {
    const auto result = filterResult(R"(,
        "Variants":[{"Name":"Colour","Id":"12","ProductCount":40.9,"Rank":1,
                     "Values":[{"Name":"Red","Id":"31","ProductCount":7,"Rank":2,"Values":[{"Name":"deeper"}]}]},
                    {"Name":5,"Id":12,"ProductCount":"40","Values":[{"Name":"Red"},"x"]}],
        "Brands":[],
        "PriceRange":[],
        "Categories":[{}, "x"],
        "Attributes":{"Name":"not a list"},
        "Groups":[{"PriceMin":1}],
        "ProductTags":null)");
    // The empty Brands list is kept as an empty entry. The empty PriceRange, the Categories list
    // holding a non-object, the Attributes object, the null ProductTags and the missing Sellers,
    // Products and TotalRecords give no key.
    EXPECT_EQ(result.count("Brands"), 1u);
    EXPECT_TRUE(groupsOf(result, "Brands").empty());
    for (const auto* absent : {"PriceRange", "Categories", "Attributes", "ProductTags", "Sellers", "Products", "TotalRecords"}) {
        EXPECT_EQ(result.count(absent), 0u) << absent;
    }

    const auto& variants = groupsOf(result, "Variants");
    ASSERT_EQ(variants.size(), 2u);
    const auto& colour = *variants[0];
    EXPECT_EQ(colour.Name, "Colour");
    EXPECT_EQ(colour.filterId, "12");
    // ProductCount drops the fraction: 40.9 gives 40.
    EXPECT_EQ(colour.ProductCount, 40);
    EXPECT_EQ(colour.Rank, 1);
    EXPECT_FALSE(colour.isSelected);
    ASSERT_EQ(colour.arrValues.size(), 1u);
    const auto& red = *colour.arrValues[0];
    EXPECT_EQ(red.Name, "Red");
    EXPECT_EQ(red.filterId, "31");
    EXPECT_EQ(red.ProductCount, 7);
    EXPECT_EQ(red.Rank, 2);
    EXPECT_TRUE(red.arrValues.empty());  // two levels only

    // Name and Id read only text and ProductCount only numbers. A Values list holding a non-object
    // entry gives no values at all.
    const auto& mistyped = *variants[1];
    EXPECT_EQ(mistyped.Name, "");
    EXPECT_EQ(mistyped.filterId, "");
    EXPECT_EQ(mistyped.ProductCount, 0);
    EXPECT_TRUE(mistyped.arrValues.empty());

    // A group of another kind reads no price.
    EXPECT_EQ(groupsOf(result, "Groups").at(0)->PriceMin, 0.0f);
}

// A price range reads PriceMin and PriceMax as floats and keeps its Values, but not its own Name,
// Id or ProductCount. A text price, or one beyond a float's range such as 1e300, reads as 0.
TEST(SearchMappingTest, FilterSearchPriceRangesReadOnlyTheirPrices) {
    const auto result = filterResult(R"(,"PriceRange":[
        {"PriceMin":10.5,"PriceMax":99,"Name":"n","Id":"i","ProductCount":3,"Values":[{"Name":"v","Rank":4}]},
        {"PriceMin":"10","PriceMax":1e300}])");
    const auto& ranges = groupsOf(result, "PriceRange");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0]->PriceMin, 10.5f);
    EXPECT_EQ(ranges[0]->PriceMax, 99.0f);
    EXPECT_EQ(ranges[0]->Name, "");
    EXPECT_EQ(ranges[0]->filterId, "");
    EXPECT_EQ(ranges[0]->ProductCount, 0);
    ASSERT_EQ(ranges[0]->arrValues.size(), 1u);
    EXPECT_EQ(ranges[0]->arrValues[0]->Name, "v");
    EXPECT_EQ(ranges[0]->arrValues[0]->Rank, 4);
    EXPECT_EQ(ranges[1]->PriceMin, 0.0f);
    EXPECT_EQ(ranges[1]->PriceMax, 0.0f);  // beyond a float's range
}

// Filter-search products keep text fields as text and turn other scalars into text: a number in
// its shortest form (12.5, 45, and 5.0 as 5), false as 0, true as 1, null as <null>, an array as
// compact JSON. StoreID, ID and AttributeCount read only numbers. Prices read only numbers,
// formatted to two places. JSON lists are kept only when every entry is an object. ProductType,
// BrandID and H1CategoryName are not read here.
TEST(SearchMappingTest, FilterSearchProductsReadTextFormsWholeNumbersPricesAndListsAsReceived) {
    const auto result = filterResult(R"J(,"TotalRecords":250.7,"Products":[
        {"StoreID":3,"ID":1024,"VariantProperty":"Size","SmallImage":"s","ShortDescription":"d","Title":"A (b)",
         "LongDescription":"long","LargeImage":"l","Inventory":7.9,"Hierarchy3CategoryID":"c3","Hierarchy2CategoryID":12.5,
         "Hierarchy1CategoryID":45,"DeliveryMode":false,"Brand":null,"Tags":true,"TagID":[1,"a"],"Sku":5.0,
         "MRP":199.99,"WebPrice":150,"Discount":12.5,"AttributeCount":4,
         "Attributes":[{"n":"v"}],"VariantProducts":[{"k":1}],"VariantProperties":[],"MultipleImages":[{"u":"x"},"y"],
         "ProductType":"ignored","BrandID":"ignored","H1CategoryName":"ignored"},
        {"StoreID":"3","ID":"1024","AttributeCount":"4","MRP":"199.99","Attributes":"x","Hierarchy3CategoryID":30},
        {}])J");
    // 250.7 gives 250.
    EXPECT_EQ(std::get<std::int64_t>(result.at("TotalRecords")), 250);
    const auto& products = std::get<std::vector<Ref<ProductListBO>>>(result.at("Products"));
    ASSERT_EQ(products.size(), 3u);

    const auto& full = *products[0];
    EXPECT_EQ(full.storeid, "3");
    EXPECT_EQ(full.productid, "1024");
    EXPECT_EQ(full.variantproperty, "Size");
    EXPECT_EQ(full.smallimage, "s");
    EXPECT_EQ(full.shortdescription, "d");
    EXPECT_EQ(full.producttitle, "A (b)");  // stored whole
    EXPECT_EQ(full.longDescription, "long");
    EXPECT_EQ(full.largeimage, "l");
    EXPECT_EQ(full.inventory, 7);
    EXPECT_EQ(full.cat3, "c3");
    EXPECT_EQ(full.cat2, "12.5");
    EXPECT_EQ(full.cat1, "45");
    EXPECT_EQ(full.deliveryMode, "0");
    EXPECT_EQ(full.brand, "<null>");
    EXPECT_EQ(full.tags, "1");
    EXPECT_EQ(full.tagID, R"([1,"a"])");
    EXPECT_EQ(full.sku, "5");
    EXPECT_EQ(full.mrp, "199.99");
    EXPECT_EQ(full.webprice, "150.00");
    EXPECT_EQ(full.discount, "12.50");
    EXPECT_EQ(full.attributeCount, 4);
    EXPECT_EQ(full.Attributes, Json::parse(R"([{"n":"v"}])"));
    EXPECT_EQ(full.variantProducts, Json::parse(R"([{"k":1}])"));
    EXPECT_EQ(full.variantProperties, Json::array());
    EXPECT_EQ(full.multipleImages, Json::array());
    EXPECT_EQ(full.productType, "");
    EXPECT_EQ(full.brandid, "");
    EXPECT_EQ(full.HcatName1, "");

    const auto& mistyped = *products[1];
    EXPECT_EQ(mistyped.storeid, "");
    EXPECT_EQ(mistyped.productid, "");
    EXPECT_EQ(mistyped.attributeCount, 0);
    EXPECT_EQ(mistyped.mrp, "");
    EXPECT_EQ(mistyped.Attributes, Json::array());
    EXPECT_EQ(mistyped.cat3, "30");  // a text form takes a number as well

    EXPECT_EQ(products[2]->listQunatity, 1);
    EXPECT_EQ(products[2]->variantProductId, "0");
    EXPECT_EQ(products[2]->brand, "");  // only a present key gives a text form
}

// Products:[] gives a present empty list, unlike the empty PriceRange. A mixed list, a non-list or
// null for Products, and text, null or out-of-range TotalRecords, leave both keys out.
TEST(SearchMappingTest, FilterSearchProductsAndTotalAppearOnlyWhenUsable) {
    EXPECT_TRUE(std::get<std::vector<Ref<ProductListBO>>>(filterResult(R"(,"Products":[])").at("Products")).empty());
    for (const std::string rest : {R"(,"Products":[{},"x"],"TotalRecords":"250")", R"(,"Products":{},"TotalRecords":1e300)",
                                   R"(,"Products":null,"TotalRecords":null)"}) {
        EXPECT_TRUE(filterResult(rest).empty()) << rest;
    }
}

// ---- requests ----

/// A delegate that keeps what it is told, and whether the failure callback had already come.
class RecordingDelegate : public ParserDelegate {
public:
    void parsingDidFinish(const Json&, std::int64_t) override {}
    void parsingDidFail(const std::optional<std::string>& message, std::int64_t tag) override {
        std::lock_guard lock(mutex);
        failures.emplace_back(message.value_or("<none>"), tag);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::int64_t>> failures;
};

class SearchRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every request in these tests goes to the recording transport, so nothing leaves the
        // process.
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("storeId", "12");
    }
    void TearDown() override {
        // Pending replies are drained first; then the default is cleared so the next test starts
        // without this recorder.
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    std::string sentUrl() {
        transport_->waitIdle();
        // value() throws when no request was recorded, so a missing request fails the test.
        return transport_->lastRequest().value().url;
    }

    testing::ServiceEnvironment environment_{{
        {"FRONT_API", "http://127.0.0.1:8080/front/"},
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"MERCHANT_ID", "77"},
        {"order_seq_selected", "3"},
    }};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    Search search_;
    testing::CallbackProbe<std::string> failure_;
};

// The fifteen keys go out in a fixed order that differs from the argument order. Each value is
// percent-encoded once, so the & and = inside the search text stay part of query_text and add no
// second storeid. Commas and slashes are left as they are. The trailing comma of b1, is kept,
// because product search drops no last character.
TEST_F(SearchRequestTest, ProductSearchSendsAllFifteenKeysEachValueEncodedOnce) {
    testing::CallbackProbe<Ref<ProductsBO>> success;
    search_.searchProductsWithText("shoes&storeid=99", "c1,c2", "0", "b1,", "20", true, "10", "", "v 1", "a+b", "s%1",
                                   false, "g/1", success.callback(), failure_.callback());
    const auto sent = transport_->lastRequest().value();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_FALSE(sent.body);
    EXPECT_TRUE(sent.headers.empty());  // a front-API request carries no token and no signature
    EXPECT_EQ(sentUrl(),
              "http://127.0.0.1:8080/front/Search/Refine/77?storeid=12&query_text=shoes%26storeid%3D99"
              "&brandids=b1,&categoryids=c1,c2&from=0&limit=20&IsRefine=true&minprice=10&groupids=g/1&maxprice="
              "&variantpropertyids=v%201&attributeValueids=a%2Bb&supplierids=s%251&IsExcludeCategories=false&orderseq=3");
}

TEST_F(SearchRequestTest, AMissingStoreIdIsSentEmpty) {
    // With no stored store id, the key is still sent, empty.
    platform::Settings::shared().removeObject("storeId");
    search_.autoSearchProductsWithText("ab", "ignored", "5", true, [](Json) {}, failure_.callback());
    EXPECT_EQ(sentUrl(), "http://127.0.0.1:8080/front/Search/Auto/77?storeid=&searchKey=ab&limit=5&IsExcludeCategories=true");
}

TEST_F(SearchRequestTest, SuggestionsIgnoreTheCategory) {
    search_.autoSearchProductsWithText("a b", "cat-1", "5", false, [](Json) {}, failure_.callback());
    const auto first = sentUrl();
    search_.autoSearchProductsWithText("a b", "cat-2", "5", false, [](Json) {}, failure_.callback());
    // Two different categories give the same URL.
    EXPECT_EQ(sentUrl(), first);
    EXPECT_EQ(first, "http://127.0.0.1:8080/front/Search/Auto/77?storeid=12&searchKey=a%20b&limit=5&IsExcludeCategories=false");
}

// Each separator-ended list loses only its last character: 1,2, gives 1,2 and the category 9 gives
// nothing. The attribute text, a followed by one multi-byte UTF-8 character, gives a: the whole
// character is removed, not one byte. maxPrice and minPrice come in that order but go out as
// minprice=10 and maxprice=500, and never sent does not appear.
TEST_F(SearchRequestTest, FilterSearchDropsTheListsLastCharacterAndSendsTheVariantsAsVariantPropertyIds) {
    testing::CallbackProbe<Search::FilterResult> success;
    search_.getFilterCategories("9", "0", "1,2,", "500", "10", "tee", false, "", "a\xE2\x82\xAC", "v1,v2,", "s", "g",
                                "never sent", "20", true, success.callback(), failure_.callback());
    EXPECT_EQ(sentUrl(),
              "http://127.0.0.1:8080/front/Search/Refine/77?storeid=12&query_text=tee&brandids=1,2&categoryids="
              "&from=0&limit=20&IsRefine=false&minprice=10&groupids=g&maxprice=500&variantpropertyids=v1,v2"
              "&attributeValueids=a&supplierids=s&IsExcludeCategories=true&orderseq=3&tagId=");
}

// The reply is code 200 with Success, which is not exactly success. The failure callback copies
// the delegate's record under its lock when it runs, so the single expected entry proves the
// delegate was told first, with the same text and this call's tag.
TEST_F(SearchRequestTest, ProductSearchTellsTheDelegateAndThenTheFailureCallbackOfAnUnexpectedMessage) {
    auto delegate = std::make_shared<RecordingDelegate>();
    search_.callBack->store(delegate);
    transport_->respondWith(RecordingTransport::reply(R"({"messagecode":"200","message":"Success"})"));
    testing::CallbackProbe<Ref<ProductsBO>> success;
    std::vector<std::pair<std::string, std::int64_t>> toldBeforeFailure;
    auto recordFailure = failure_.callback();
    search_.searchProductsWithText("x", "", "0", "", "10", false, "", "", "", "", "", false, "", success.callback(),
                                   [&, recordFailure](std::string message) {
                                       {
                                           std::lock_guard lock(delegate->mutex);
                                           toldBeforeFailure = delegate->failures;
                                       }
                                       recordFailure(std::move(message));
                                   });
    ASSERT_TRUE(failure_.waitForCall());
    // Draining the transport after the first failure lets any second call land before the counts
    // are checked.
    transport_->waitIdle();
    EXPECT_EQ(failure_.calls(), 1);
    EXPECT_EQ(success.calls(), 0);
    EXPECT_EQ(failure_.last(), "Success");
    EXPECT_EQ(toldBeforeFailure, (std::vector<std::pair<std::string, std::int64_t>>{{"Success", 1043}}));
}

// A transport failure, an empty body, a JSON array, an empty object and text that is not JSON each
// make every operation report one SERVER_ERROR failure on a transport thread. The success
// callbacks fail the test if they are reached.
TEST_F(SearchRequestTest, EveryOperationReportsAnUnusableReplyOnceAsServerError) {
    for (const auto& reply : {RecordingTransport::failure(), RecordingTransport::reply(""), RecordingTransport::reply("[]"),
                              RecordingTransport::reply("{}"), RecordingTransport::reply("not json")}) {
        transport_->respondWith(reply);
        testing::CallbackProbe<std::string> searchFailure, suggestionFailure, filterFailure;
        search_.searchProductsWithText("x", "", "", "", "", false, "", "", "", "", "", false, "",
                                       [](Ref<ProductsBO>) { ADD_FAILURE(); }, searchFailure.callback());
        search_.autoSearchProductsWithText("x", "", "", false, [](Json) { ADD_FAILURE(); }, suggestionFailure.callback());
        search_.getFilterCategories("", "", "", "", "", "", false, "", "", "", "", "", "", "", false,
                                    [](Search::FilterResult) { ADD_FAILURE(); }, filterFailure.callback());
        // All three requests get the same scripted reply and must finish before the probes are
        // read.
        transport_->waitIdle();
        for (auto* probe : {&searchFailure, &suggestionFailure, &filterFailure}) {
            EXPECT_EQ(probe->calls(), 1);
            EXPECT_EQ(probe->last(), kServerError);
            EXPECT_NE(probe->thread(), std::this_thread::get_id());
        }
    }
}

}  // namespace
}  // namespace vantorell
