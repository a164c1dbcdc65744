/*
 * Unit tests for Product. The static mappers are fed parsed JSON replies directly, and the
 * request-building operations run against a RecordingTransport installed as the default transport,
 * so URLs, headers and bodies can be inspected without a network. Most mapping tests are tables of
 * reply text and expected failure text, where a marker such as "<record>", "<reviews>" or "<page>"
 * means the mapper succeeded. The request fixture installs the recorder in SetUp and removes it in
 * TearDown once it is idle, so later tests do not inherit it.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleGroupBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/BundleProductItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ConfigureBO.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell {
namespace {

using testing::RecordingTransport;
// This is the fallback failure text the mappers give when a reply has no usable message.
const std::string& kServerError = BaseBL::SERVER_ERROR;

// ---- product detail ----

Ref<ProductDetailBO> detailOf(const std::string& product) {
    // Wraps one product object in a passing reply and unwraps the record. std::get throws
    // bad_variant_access if the mapper reports a failure, so a test using this helper fails
    // loudly.
    auto outcome = Product::mapProductDetailReply(
        Json::parse(R"({"MessageCode":"200","Message":"Success","Product":)" + product + "}"));
    return std::get<Ref<ProductDetailBO>>(outcome);
}

TEST(ProductMappingTest, ProductDetailTestsTheMessageBeforeTheCode) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // "SUCCESS" and "fetched successfully" pass, but "Unsuccessful" does not. "+200" reads as 200,
    // while " 200" and "500" fail. A numeric MessageCode never passes. On failure the Message
    // comes back as given, empty included, except that a numeric 200 with "success", a missing
    // Message or a null Message give SERVER_ERROR.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"SUCCESS"})", "<record>"},
        {R"({"MessageCode":"+200","Message":"fetched successfully"})", "<record>"},
        {R"({"MessageCode":"200","Message":"error"})", "error"},
        {R"({"MessageCode":"200","Message":""})", ""},
        {R"({"MessageCode":"200","Message":"Unsuccessful"})", "Unsuccessful"},
        {R"({"MessageCode":200,"Message":"success"})", kServerError},
        {R"({"MessageCode":200,"Message":"error"})", "error"},
        {R"({"MessageCode":"500","Message":"Success"})", "Success"},
        {R"({"MessageCode":" 200","Message":"Success"})", "Success"},
        {R"({"MessageCode":"200"})", kServerError},
        {R"({"MessageCode":"200","Message":null})", kServerError},
    };
    for (const auto& c : cases) {
        const auto outcome = Product::mapProductDetailReply(Json::parse(c.reply));
        const auto* failure = std::get_if<std::string>(&outcome);
        EXPECT_EQ(failure ? *failure : "<record>", c.failure) << c.reply;
    }
}

// A field is filled only when its JSON type matches. Numbers become text, with prices at two
// decimals and StoreID 12.7 truncated to "12". Strings stay as given, and arrays and objects are
// kept as Json. The second record shows each mismatch falling back to an empty text, an empty
// array or object, or 0; an Attributes array holding a non-object also falls back.
TEST(ProductMappingTest, ProductDetailReadsEachFieldOnlyFromItsOwnKind) {
    const auto detail = detailOf(R"({"StoreID":12.7,"H1CategoryName":"h1","H2CategoryName":"h2","H3CategoryName":"h3",
        "H4CategoryName":"dropped","Hierarchy1CategoryID":"1","Hierarchy2CategoryID":"2","Hierarchy3CategoryID":"3",
        "Hierarchy4CategoryID":"4","LargeImage":"l","LongDescription":"long","MRP":120,"Title":"Tee (blue)\n2",
        "ShortDescription":"s","SmallImage":"si","WebPrice":99.5,"Price":1250,"Discount":0,"Attributes":[{"a":1}],
        "VariantProducts":{"v":[1]},"Sku":"sku","Tags":"t","AttributeCount":3,"VariantProperties":[],
        "MultipleImages":[{"u":"x"}],"Variants":{"Size":["S"]},"ProductType":"bundle","Inventory":7,"ID":345})");
    EXPECT_EQ(detail->storeid, "12");
    EXPECT_EQ(detail->h1catname, "h1");
    EXPECT_EQ(detail->h2catname, "h2");
    EXPECT_EQ(detail->h3catname, "h3");
    EXPECT_EQ(detail->hierarchy1categoryID, "1");
    EXPECT_EQ(detail->hierarchy2categoryID, "2");
    EXPECT_EQ(detail->hierarchy3categoryID, "3");
    EXPECT_EQ(detail->hierarchy4categoryID, "4");
    EXPECT_EQ(detail->largeimage, "l");
    EXPECT_EQ(detail->longdescription, "long");
    EXPECT_EQ(detail->mrp, "120.00");
    EXPECT_EQ(detail->producttitle, "Tee (blue)\n2");
    EXPECT_EQ(detail->shortdescription, "s");
    EXPECT_EQ(detail->smallimage, "si");
    EXPECT_EQ(detail->webprice, "99.50");
    EXPECT_EQ(detail->price, "1250.00");
    EXPECT_EQ(detail->discount, "0.00");
    EXPECT_EQ(detail->attributes, Json::parse(R"([{"a":1}])"));
    EXPECT_EQ(detail->variantProducts, Json::parse(R"({"v":[1]})"));
    EXPECT_EQ(detail->sku, "sku");
    EXPECT_EQ(detail->tags, "t");
    EXPECT_EQ(detail->attributeCount, 3);
    EXPECT_EQ(detail->variantProperties, Json::array());
    EXPECT_EQ(detail->multipleImages, Json::parse(R"([{"u":"x"}])"));
    EXPECT_EQ(detail->varients, Json::parse(R"({"Size":["S"]})"));
    EXPECT_EQ(detail->productType, "bundle");
    EXPECT_EQ(detail->inventory, 0);  // the record's own stock is not filled
    // productid stays empty even though the reply carries ID 345.
    EXPECT_EQ(detail->productid, "");

    const auto mistyped = detailOf(R"({"StoreID":"12","Hierarchy1CategoryID":1,"MRP":"1250","Attributes":[1],
        "VariantProducts":[{"v":1}],"Variants":"x","AttributeCount":"3","Title":null})");
    EXPECT_EQ(mistyped->storeid, "");
    EXPECT_EQ(mistyped->hierarchy1categoryID, "");
    EXPECT_EQ(mistyped->mrp, "");
    EXPECT_EQ(mistyped->attributes, Json::array());
    EXPECT_EQ(mistyped->variantProducts, Json::object());
    EXPECT_EQ(mistyped->varients, Json::object());
    EXPECT_EQ(mistyped->attributeCount, 0);
    EXPECT_EQ(mistyped->producttitle, "");
}

// A missing, null or array-valued Product still succeeds and gives a record at its defaults: empty
// texts, no bundle groups and an empty varients object.
TEST(ProductMappingTest, ProductDetailWithoutAProductObjectGivesARecordAtItsDefaults) {
    for (const std::string reply : {R"({"MessageCode":"200","Message":"success"})",
                                    R"({"MessageCode":"200","Message":"success","Product":null})",
                                    R"({"MessageCode":"200","Message":"success","Product":[{"MRP":1}]})"}) {
        const auto outcome = Product::mapProductDetailReply(Json::parse(reply));
        const auto& detail = std::get<Ref<ProductDetailBO>>(outcome);
        EXPECT_EQ(detail->mrp, "") << reply;
        EXPECT_TRUE(detail->BundleGroups.empty()) << reply;
        EXPECT_EQ(detail->varients, Json::object()) << reply;
    }
}

TEST(ProductMappingTest, BundleGroupsCarryTheProductsCategoryAndStock) {
    // Every group copies the product's H2CategoryName and its Inventory truncated from 7.9 to 7.
    // In items, overriddenprice keeps one decimal ("150.0", "12.5", "2000000.0") while MRP and
    // WebPrice get two, and a text MRP gives "". Flags accept true or 1 but not "yes". A null
    // title or image becomes the text "<null>", and position 2.5 truncates to "2".
    const auto detail = detailOf(R"({"H2CategoryName":"Shoes","Inventory":7.9,"BundleGroups":[
        {"bundlegroupid":12,"title":5,"isrequired":1,"isprimarygroup":true,"position":2.5,"minquantity":1,
         "ismultiselect":0,"inputtype":"radio","items":[
            {"bundleitemid":31,"Title":"Sock","minquantity":2,"overriddenprice":150,"isincludedinbundleprice":true,
             "position":1,"MRP":1250,"WebPrice":99.5,"Inventory":0,"LargeImage":null,"SmallImage":"s",
             "Description":12.5,"IsDefault":1,"ProductID":501,"variantproductid":-2,"isuserdefinedqty":false},
            {"overriddenprice":12.5,"Inventory":null,"MRP":"1250","Title":null},
            {"overriddenprice":2000000,"isincludedinbundleprice":"yes"},
            {},
            {}]},
        {"title":null,"isrequired":0,"items":[{},{},{},{}]},
        {"items":"x"},
        {"items":[{},"x"]}]})");
    // All four groups are kept, including those whose items are not a list or hold a non-object;
    // those groups simply have no items.
    ASSERT_EQ(detail->BundleGroups.size(), 4u);
    for (const auto& group : detail->BundleGroups) {
        EXPECT_EQ(group->h2CategoryName, "Shoes");
        EXPECT_EQ(group->Inventory, 7);
    }

    const auto& first = *detail->BundleGroups[0];
    EXPECT_EQ(first.bundlegroupid, "12");
    EXPECT_EQ(first.title, "5");
    EXPECT_TRUE(first.isrequired);
    EXPECT_TRUE(first.isprimarygroup);
    EXPECT_EQ(first.position, "2");
    EXPECT_EQ(first.minquantity, "1");
    EXPECT_FALSE(first.ismultiselect);
    EXPECT_EQ(first.inputtype, "radio");
    ASSERT_EQ(first.arrItems.size(), 5u);
    // isOpened is false for this group of five items, and true for the group of four items and for
    // the groups with none.
    EXPECT_FALSE(first.isOpened);

    const auto& sock = *first.arrItems[0];
    EXPECT_EQ(sock.bundleitemid, "31");
    EXPECT_EQ(sock.title, "Sock");
    EXPECT_EQ(sock.minquantity, "2");
    EXPECT_EQ(sock.overriddenprice, "150.0");
    EXPECT_TRUE(sock.isincludedinbundleprice);
    EXPECT_EQ(sock.position, "1");
    EXPECT_EQ(sock.mrp, "1250.00");
    EXPECT_EQ(sock.webprice, "99.50");
    EXPECT_EQ(sock.inventory, "7");  // the product's stock, not the item's 0
    EXPECT_EQ(sock.largeimage, "<null>");
    EXPECT_EQ(sock.smallimage, "s");
    EXPECT_EQ(sock.description1, "12.5");
    EXPECT_TRUE(sock.isdefault);
    EXPECT_EQ(sock.productid, "501");
    EXPECT_EQ(sock.variantproductid, "-2");
    EXPECT_FALSE(sock.isuserdefinedqty);

    EXPECT_EQ(first.arrItems[1]->overriddenprice, "12.5");
    EXPECT_EQ(first.arrItems[1]->inventory, "7");  // null counts as present
    EXPECT_EQ(first.arrItems[1]->mrp, "");
    EXPECT_EQ(first.arrItems[1]->title, "<null>");
    EXPECT_EQ(first.arrItems[2]->overriddenprice, "2000000.0");
    EXPECT_FALSE(first.arrItems[2]->isincludedinbundleprice);
    EXPECT_EQ(first.arrItems[3]->inventory, "");  // no key, no stock

    const auto& second = *detail->BundleGroups[1];
    EXPECT_EQ(second.title, "<null>");
    EXPECT_FALSE(second.isrequired);
    EXPECT_EQ(second.arrItems.size(), 4u);
    EXPECT_TRUE(second.isOpened);

    for (std::size_t withoutItems : {2u, 3u}) {
        EXPECT_TRUE(detail->BundleGroups[withoutItems]->arrItems.empty());
        EXPECT_TRUE(detail->BundleGroups[withoutItems]->isOpened);
    }
}

TEST(ProductMappingTest, BundleGroupsNeedAListOfObjectsAndTheProductsOwnValues) {
    for (const std::string groups : {R"("BundleGroups":[])", R"("BundleGroups":null)", R"("BundleGroups":[{},"x"])",
                                     R"("BundleGroups":{"a":{}})"}) {
        // Groups are read only from an array whose elements are all objects. An empty array, null,
        // a mixed array and an object all give no groups.
        EXPECT_TRUE(detailOf("{" + groups + "}")->BundleGroups.empty()) << groups;
    }
    // A product without usable stock or category: "0", 0 and "".
    const auto detail = detailOf(R"({"Inventory":"7","H2CategoryName":3,"BundleGroups":[{"items":[{"Inventory":5}]}]})");
    // A text Inventory gives the group a stock of 0, but the item's text inventory becomes "0",
    // since the item takes the product's value whenever it has an Inventory key. A numeric
    // H2CategoryName gives an empty name.
    ASSERT_EQ(detail->BundleGroups.size(), 1u);
    EXPECT_EQ(detail->BundleGroups[0]->Inventory, 0);
    EXPECT_EQ(detail->BundleGroups[0]->h2CategoryName, "");
    EXPECT_EQ(detail->BundleGroups[0]->arrItems.at(0)->inventory, "0");
}

// ---- reviews ----

TEST(ProductMappingTest, ReviewsSucceedOnlyOnCode1004) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // Only the lower-case "messagecode" key is read, and only as text: "1004" and "+1004" pass,
    // while the number 1004, " 1004" and "abc" fail. On failure a Message string is returned as
    // given, empty included, and SERVER_ERROR is returned when Message is absent or not a string.
    const std::vector<Case> cases = {
        {R"({"messagecode":"1004","Message":"ok"})", "<reviews>"},
        {R"({"messagecode":"+1004"})", "<reviews>"},
        {R"({"messagecode":"1009","Message":"No reviews"})", "No reviews"},
        {R"({"messagecode":"1009"})", kServerError},
        {R"({"messagecode":1004,"Message":"numeric"})", "numeric"},
        {R"({"messagecode":" 1004","Message":"blank"})", "blank"},
        {R"({"messagecode":"abc","Message":""})", ""},
        {R"({"messageCode":"1004","Message":"other key"})", "other key"},
        {R"({"Message":""})", ""},
        {R"({"Message":5})", kServerError},
    };
    for (const auto& c : cases) {
        const auto outcome = Product::mapReviewReply(Json::parse(c.reply));
        const auto* failure = std::get_if<std::string>(&outcome);
        EXPECT_EQ(failure ? *failure : "<reviews>", c.failure) << c.reply;
    }
}

TEST(ProductMappingTest, ReviewsKeepOnlyEntriesWithAGoLiveText) {
    // Entries stay in reply order when IsGoLive is a string of any content. A boolean or missing
    // IsGoLive drops the entry. Rating 4.5 truncates to 4 and a text rating gives 0, a numeric
    // UserId gives "", and ReviewDescription keeps its entity text unchanged.
    const auto outcome = Product::mapReviewReply(Json::parse(R"({"messagecode":"1004","Reviews":[
        {"UserId":"u1","UserName":"Ann","ProductTitle":"Tee","ReviewTitle":"Nice","ReviewDescription":"Soft &amp; warm",
         "CreatedDateTime":"12/11/2026","Rating":4.5,"IsGoLive":"False"},
        {"UserId":"u2","Rating":5},
        {"UserId":"u3","IsGoLive":true},
        {"UserId":123,"Rating":"4","IsGoLive":"True"},
        {}]})"));
    const auto& reviews = std::get<std::vector<Ref<ReviewBO>>>(outcome);
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0]->UserId, "u1");
    EXPECT_EQ(reviews[0]->UserName, "Ann");
    EXPECT_EQ(reviews[0]->ProductTitle, "Tee");
    EXPECT_EQ(reviews[0]->ReviewTitle, "Nice");
    EXPECT_EQ(reviews[0]->ReviewDescription, "Soft &amp; warm");
    EXPECT_EQ(reviews[0]->CreatedDateTime, "12/11/2026");
    EXPECT_EQ(reviews[0]->Rating, 4);
    EXPECT_EQ(reviews[0]->IsGoLive, "False");
    EXPECT_EQ(reviews[1]->UserId, "");
    EXPECT_EQ(reviews[1]->Rating, 0);
    EXPECT_EQ(reviews[1]->IsGoLive, "True");

    // A missing, empty or null Reviews list gives an empty success. So does a list holding any
    // non-object, even though its first entry has an IsGoLive text.
    for (const std::string list : {"", R"(,"Reviews":[])", R"(,"Reviews":null)", R"(,"Reviews":[{"IsGoLive":"x"},1])"}) {
        const auto empty = Product::mapReviewReply(Json::parse(R"({"messagecode":"1004")" + list + "}"));
        EXPECT_TRUE(std::get<std::vector<Ref<ReviewBO>>>(empty).empty()) << list;
    }
}

// ---- product lists and comparison ----

std::string pageFailure(const std::variant<Ref<ProductsBO>, std::string>& outcome) {
    const auto* failure = std::get_if<std::string>(&outcome);
    return failure ? *failure : "<page>";
}

TEST(ProductMappingTest, ProductListsNeedACodeAndAMessage) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // A list reply needs MessageCode as the text 200 ("+200" passes) and a Message string, which
    // may be empty; mixed Products still pass. On failure a non-empty Message is returned. An
    // empty or missing Message gives SERVER_ERROR, and so does a numeric MessageCode, even with
    // "ok".
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":""})", "<page>"},
        {R"({"MessageCode":"+200","Message":"ok","Products":[{},"x"]})", "<page>"},
        {R"({"MessageCode":200,"Message":"ok"})", kServerError},
        {R"({"MessageCode":"200"})", kServerError},
        {R"({"MessageCode":"1004","Message":"wrong service"})", "wrong service"},
        {R"({"MessageCode":"500","Message":""})", kServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(pageFailure(Product::mapProductListReply(Json::parse(c.reply))), c.failure) << c.reply;
}

TEST(ProductMappingTest, ProductListsReadTheSearchKeysAndTheThirdLevelAndLists) {
    // StoreID 7.9 truncates to "7". A numeric BrandID or Hierarchy1CategoryID, and the text ID
    // "42", give "". TotalRecords 57 becomes the count, and WebPrice 100 becomes "100.00". A
    // newline goes before the first "(" of the title only. VariantProducts and VariantProperties
    // are kept, but MultipleImages [1] is not.
    const auto outcome = Product::mapProductListReply(Json::parse(R"J({"MessageCode":"200","Message":"ok","TotalRecords":57,
        "Products":[{"ID":42,"StoreID":7.9,"BrandID":5,"MRP":999999.99,"WebPrice":100,"Title":"Jam (sweet) (450 g)",
                     "H3CategoryName":"h3","Hierarchy3CategoryID":"c3","Hierarchy1CategoryID":1,
                     "VariantProducts":[{"v":1}],"VariantProperties":[{"p":2}],"MultipleImages":[1],"Attributes":[{"a":1}]},
                    {"ID":"42"}]})J"));
    const auto& page = std::get<Ref<ProductsBO>>(outcome);
    EXPECT_EQ(page->productCount, 57);
    ASSERT_EQ(page->arrProductlist.size(), 2u);
    const auto& jam = *page->arrProductlist[0];
    EXPECT_EQ(jam.productid, "42");
    EXPECT_EQ(jam.storeid, "7");
    EXPECT_EQ(jam.brandid, "");
    EXPECT_EQ(jam.mrp, "999999.99");  // no cents lost to single precision
    EXPECT_EQ(jam.webprice, "100.00");
    EXPECT_EQ(jam.producttitle, "Jam \n(sweet) (450 g)");
    EXPECT_EQ(jam.HcatName3, "h3");
    EXPECT_EQ(jam.cat3, "c3");
    EXPECT_EQ(jam.cat1, "");
    EXPECT_EQ(jam.variantProducts, Json::parse(R"([{"v":1}])"));
    EXPECT_EQ(jam.variantProperties, Json::parse(R"([{"p":2}])"));
    EXPECT_EQ(jam.multipleImages, Json::array());
    EXPECT_EQ(jam.Attributes, Json::array());  // not read by lists
    EXPECT_EQ(page->arrProductlist[1]->productid, "");
}

TEST(ProductMappingTest, ComparisonNeedsProductsToCompare) {
    struct Case {
        std::string reply;
        std::string failure;
    };
    // Beyond the list checks, a comparison needs a non-empty Products array of objects. An empty,
    // missing or mixed list fails with the Message, or with SERVER_ERROR when that Message is
    // empty. The code checks behave as for lists, including SERVER_ERROR for a numeric code.
    const std::vector<Case> cases = {
        {R"({"MessageCode":"200","Message":"","Products":[{},{}]})", "<page>"},
        {R"({"MessageCode":"200","Message":"none","Products":[]})", "none"},
        {R"({"MessageCode":"200","Message":"","Products":[]})", kServerError},
        {R"({"MessageCode":"200","Message":"missing"})", "missing"},
        {R"({"MessageCode":"200","Message":"mixed","Products":[{},1]})", "mixed"},
        {R"({"MessageCode":200,"Message":"ok","Products":[{}]})", kServerError},
        {R"({"MessageCode":"200","Products":[{}]})", kServerError},
        {R"({"MessageCode":"1004","Message":"wrong service","Products":[{}]})", "wrong service"},
        {R"({"MessageCode":"500","Message":"","Products":[{}]})", kServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(pageFailure(Product::mapCompareReply(Json::parse(c.reply))), c.failure) << c.reply;
}

TEST(ProductMappingTest, ComparisonReadsTotalsAsTextAndAttributesAsRows) {
    // Here TotalRecords and MaxPrice are read as text, so MinPrice given as the number 99 gives
    // "". MRP given as the text "120" gives "", while WebPrice 100 gives "100.00", and Inventory
    // 4.5 truncates to 4. Each Attributes object becomes a row, an empty object becomes a row with
    // empty fields, and a list holding a non-object gives no rows. VolumetricPricing is kept when
    // it is an array, even an empty one, and tests false when the key is absent.
    const auto outcome = Product::mapCompareReply(Json::parse(R"J({"MessageCode":"200","Message":"ok","TotalRecords":"2",
        "MaxPrice":"1499.00","MinPrice":99,"Products":[
        {"StoreID":7.9,"ID":42,"ShortDescription":"s","Brand":"B","BrandID":12,"Title":"Tee (blue)","SmallImage":"si",
         "WebPrice":100,"MRP":"120","TagID":"t","VolumetricPricing":[{"Qty":10}],"VariantProperty":"Size",
         "Hierarchy1CategoryID":"1","Hierarchy2CategoryID":"2","Hierarchy3CategoryID":"3","Inventory":4.5,
         "Attributes":[{"Name":"Colour","Value":"Blue","Group":"Look"},{}]},
        {"ID":"42","Attributes":[{"Name":"x"},1],"VolumetricPricing":[]},
        {"Attributes":[]}]})J"));
    const auto& page = std::get<Ref<ProductsBO>>(outcome);
    EXPECT_EQ(page->productCount, 2);
    EXPECT_EQ(page->maxprice, "1499.00");
    EXPECT_EQ(page->minprice, "");
    ASSERT_EQ(page->arrProductlist.size(), 3u);
    const auto& tee = *page->arrProductlist[0];
    EXPECT_EQ(tee.storeid, "7");
    EXPECT_EQ(tee.productid, "42");
    EXPECT_EQ(tee.shortdescription, "s");
    EXPECT_EQ(tee.brand, "B");
    EXPECT_EQ(tee.brandid, "");
    EXPECT_EQ(tee.producttitle, "Tee (blue)");  // stored whole
    EXPECT_EQ(tee.smallimage, "si");
    EXPECT_EQ(tee.webprice, "100.00");
    EXPECT_EQ(tee.mrp, "");
    EXPECT_EQ(tee.tagID, "t");
    EXPECT_EQ(tee.volumetricPricing, Json::parse(R"([{"Qty":10}])"));
    EXPECT_EQ(tee.variantproperty, "Size");
    EXPECT_EQ(tee.cat1, "1");
    EXPECT_EQ(tee.cat3, "3");
    EXPECT_EQ(tee.inventory, 4);
    ASSERT_EQ(tee.compareAttribs.size(), 2u);
    EXPECT_EQ(tee.compareAttribs[0]->Name, "Colour");
    EXPECT_EQ(tee.compareAttribs[0]->Value, "Blue");
    EXPECT_EQ(tee.compareAttribs[0]->Group, "Look");
    EXPECT_EQ(tee.compareAttribs[1]->Name, "");
    EXPECT_EQ(page->arrProductlist[1]->productid, "");
    EXPECT_TRUE(page->arrProductlist[1]->compareAttribs.empty());
    EXPECT_EQ(page->arrProductlist[1]->volumetricPricing, Json::array());
    EXPECT_FALSE(page->arrProductlist[2]->volumetricPricing);
}

// ---- review submission ----

TEST(ProductMappingTest, ReviewInputDataEscapesMarkupThenJsonThenAmpersands) {
    struct Case {
        std::int64_t rating;
        std::string title;
        std::string message;
        std::string goLive;
        std::optional<std::string> inputData;
    };
    const std::vector<Case> cases = {
        {4, "T", "M", "False", R"({"Review":{"Rating":"4","Title":"T","Message":"M","IsGoLive":"False"}})"},
        {-1, "It's \"great\"", "salt & pepper", "True",
         R"({"Review":{"Rating":"-1","Title":"It%26apos;s %26quot;great%26quot;","Message":"salt %26amp; pepper","IsGoLive":"True"}})"},
        {5, "<b>", "2+2=4 100%", "False",
         R"({"Review":{"Rating":"5","Title":"%26lt;b%26gt;","Message":"2%2B2=4 100%25","IsGoLive":"False"}})"},
        {3, "a\\b", "line one\nline two", "False",
         R"({"Review":{"Rating":"3","Title":"a\\b","Message":"line one\nline two","IsGoLive":"False"}})"},
        {3, "bad \xFF", "M", "False", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Product::reviewInputData(c.rating, c.title, c.message, c.goLive), c.inputData) << c.title;
    }
}

TEST(ProductMappingTest, ReviewSubmissionSucceedsOnlyOn1004WithTheMessageSuccess) {
    struct Case {
        std::string reply;
        std::optional<std::string> failure;
    };
    // Success needs the camel-case "messageCode" as text 1004 ("+1004" passes) and a Message of
    // exactly "Success"; lower-case "success" comes back as the failure text. Otherwise a
    // non-empty Message is the failure text. An empty or missing Message gives SERVER_ERROR, and
    // so do the numeric 1004 and the key "MessageCode", even with "Success".
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"Success"})", std::nullopt},
        {R"({"messageCode":"+1004","Message":"Success"})", std::nullopt},
        {R"({"messageCode":"1004","Message":"success"})", "success"},
        {R"({"messageCode":"1004","Message":""})", kServerError},
        {R"({"messageCode":"1009","Message":"Already reviewed"})", "Already reviewed"},
        {R"({"messageCode":"1009","Message":""})", kServerError},
        {R"({"messageCode":1004,"Message":"Success"})", kServerError},
        {R"({"MessageCode":"1004","Message":"Success"})", kServerError},
        {R"({"messageCode":"1004"})", kServerError},
    };
    for (const auto& c : cases) EXPECT_EQ(Product::mapSubmitReviewReply(Json::parse(c.reply)), c.failure) << c.reply;
}

// ---- requests ----

class ProductRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder is installed before any request. TearDown waits for it to go idle before
        // clearing it, so queued requests still reach it.
        platform::HttpTransport::setDefault(transport_);
        platform::Settings::shared().setObject("storeId", "12");
        platform::Settings::shared().setObject("AccessToken", "tok");
    }
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // Waits for queued requests before reading the last one. value() throws if nothing was sent.
    platform::TransportRequest sent() {
        transport_->waitIdle();
        return transport_->lastRequest().value();
    }

    testing::ServiceEnvironment environment_{{
        {"FRONT_API", "http://127.0.0.1:8080/front/"},
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"MERCHANT_ID", "77"},
        {"PUBLIC_KEY", "pk"},
        {"SECRET_KEY", "sk"},
    }};
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    Product product_;
    testing::CallbackProbe<std::string> failure_;
};

TEST_F(ProductRequestTest, ProductDetailAsksForOneProductOfTheStoredStore) {
    // The "&" and "=" in the id are percent-encoded as part of the query value, so the id cannot
    // add its own hsid pair. The detail request carries no headers at all.
    product_.getProductDetail("345&hsid=9", [](Ref<ProductDetailBO>) {}, failure_.callback());
    const auto request = sent();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://127.0.0.1:8080/front/Products/77?storeid=12&outputformat=object&productid=345%26hsid%3D9&hsid=0");
    EXPECT_TRUE(request.headers.empty());
}

TEST_F(ProductRequestTest, ReviewsAreASignedRequestWhoseProductIdStaysOnePathSegment) {
    // The slashes, dots and "?" in the id are encoded, so the id stays one path segment. An empty
    // id leaves an empty segment just before the query.
    product_.getProductReview("1/../x?y", [](std::vector<Ref<ReviewBO>>) {}, failure_.callback());
    const auto request = sent();
    EXPECT_EQ(request.method, "GET");
    const std::string path = "http://127.0.0.1:8080/DeveloperAPI/Product/GetReviews/77/1%2F..%2Fx%3Fy?oauth_consumer_key=pk&";
    EXPECT_EQ(request.url.substr(0, path.size()), path);
    ASSERT_FALSE(request.headers.empty());
    EXPECT_EQ(request.headers.front().name, "AccessToken");
    EXPECT_EQ(request.headers.front().value, "tok");

    product_.getProductReview("", [](std::vector<Ref<ReviewBO>>) {}, failure_.callback());
    const std::string empty = "http://127.0.0.1:8080/DeveloperAPI/Product/GetReviews/77/?oauth_";
    EXPECT_EQ(sent().url.substr(0, empty.size()), empty);
}

TEST_F(ProductRequestTest, ProductListsSendTheCategoryPageBrandAndTag) {
    // The level ids fill h1cat to h4cat in order, encoded as query values. A null category sends
    // all four empty. from and to are sent as given, a negative value included.
    auto category = std::make_shared<CategoryBO>();
    category->level1_Id = "a";
    category->level2_Id = "b";
    category->level3_Id = "c";
    category->level4_Id = "d&e";
    product_.getAllProducts(category, 0, "", "new", 19, [](Ref<ProductsBO>) {}, failure_.callback());
    EXPECT_EQ(sent().url, "http://127.0.0.1:8080/front/Products/77?storeid=12&tagid=new&orderseq=&brandid=&outputformat=object"
                          "&to=19&from=0&h1cat=a&h2cat=b&h3cat=c&h4cat=d%26e");
    product_.getAllProducts(nullptr, -5, "7", "", 0, [](Ref<ProductsBO>) {}, failure_.callback());
    EXPECT_EQ(sent().url, "http://127.0.0.1:8080/front/Products/77?storeid=12&tagid=&orderseq=&brandid=7&outputformat=object"
                          "&to=0&from=-5&h1cat=&h2cat=&h3cat=&h4cat=");
}

TEST_F(ProductRequestTest, RelatedProductsPutTheTagInThePathAsOneSegment) {
    // The relation tag becomes one encoded path segment, so "../Compare" cannot climb into the
    // comparison path.
    product_.getRelatedProductsOrSimilarForProductWithID("345", "Similar", [](Ref<ProductsBO>) {}, failure_.callback());
    EXPECT_EQ(sent().url, "http://127.0.0.1:8080/front/Products/Similar/77?storeid=12&productid=345&hsid=0");
    product_.getRelatedProductsOrSimilarForProductWithID("1", "../Compare", [](Ref<ProductsBO>) {}, failure_.callback());
    EXPECT_EQ(sent().url, "http://127.0.0.1:8080/front/Products/..%2FCompare/77?storeid=12&productid=1&hsid=0");
}

TEST_F(ProductRequestTest, ComparisonSendsTheIdsAsOneList) {
    // The ids are joined with commas in the given order. An empty list sends an empty productids
    // value.
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases = {
        {{12, 7, 305}, "12,7,305"}, {{42}, "42"}, {{}, ""}, {{-3, 0}, "-3,0"}};
    for (const auto& [ids, list] : cases) {
        product_.compareCategories(ids, [](Ref<ProductsBO>) {}, failure_.callback());
        EXPECT_EQ(sent().url, "http://127.0.0.1:8080/front/Products/Compare/77?storeid=12&productids=" + list);
    }
}

TEST_F(ProductRequestTest, ReviewSubmissionPostsTheFormToTheCustomersPath) {
    platform::Settings::shared().setObject("UserId", "501");
    // The path carries merchant 77, the stored user id 501 and the product id. IsGoLive is "False"
    // until a stored configuration says otherwise.
    product_.submitReviewWithProductid("9001", 4, "T", "M", [](std::string) {}, failure_.callback());
    const auto request = sent();
    EXPECT_EQ(request.method, "POST");
    const std::string path = "http://127.0.0.1:8080/DeveloperAPI/Product/AddReview/77/501/9001?oauth_";
    EXPECT_EQ(request.url.substr(0, path.size()), path);
    EXPECT_EQ(request.body, "InputFormat=application/xml&MerchantId=77&InputData="
                            R"({"Review":{"Rating":"4","Title":"T","Message":"M","IsGoLive":"False"}})");

    // The merchant decides whether reviews go live without moderation.
    auto goLive = std::make_shared<ConfigureBO>();
    // Once stored in the shared store under this name, the value "True" makes the next submission
    // send IsGoLive "True".
    goLive->propertyname = "product_reivew_isgolive";
    goLive->propertyvalue = "True";
    ASSERT_TRUE(sharedStore_.store().insertAllConfigurationsWithArray({goLive}));
    product_.submitReviewWithProductid("9001", 4, "T", "M", [](std::string) {}, failure_.callback());
    EXPECT_TRUE(sent().body.value().ends_with(R"("IsGoLive":"True"}})"));
}

TEST_F(ProductRequestTest, ReviewSubmissionWithoutACustomerOrWithTextThatIsNotUtf8SendsNothing) {
    // Both failures happen before anything is sent: the first because no user id is stored, the
    // second because the title is not UTF-8. Each failure callback still runs off the test thread,
    // and the recorder stays empty.
    platform::Settings::shared().removeObject("UserId");
    testing::LogCapture log;
    testing::CallbackProbe<std::string> noUser;
    product_.submitReviewWithProductid("9001", 4, "T", "M", [](std::string) { ADD_FAILURE(); }, noUser.callback());
    platform::Settings::shared().setObject("UserId", "501");
    testing::CallbackProbe<std::string> badText;
    product_.submitReviewWithProductid("9001", 4, "\xC3", "M", [](std::string) { ADD_FAILURE(); }, badText.callback());
    for (auto* probe : {&noUser, &badText}) {
        ASSERT_TRUE(probe->waitForCall());
        EXPECT_EQ(probe->last(), kServerError);
        EXPECT_NE(probe->thread(), std::this_thread::get_id());
    }
    transport_->waitIdle();
    EXPECT_TRUE(transport_->requests().empty());
    // Each names the operation and what is wrong, the text itself unquoted.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "submitReviewWithProductid fails without sending: " + std::string(BaseBL::kNoUserId),
                               "submitReviewWithProductid fails without sending: the title or the message is not "
                               "UTF-8 text"}));
}

TEST_F(ProductRequestTest, EachOperationReportsAnUnusableReplyOnceAsServerError) {
    // With the recorder answering every request with a transport failure, each operation calls
    // only its failure callback, once, with SERVER_ERROR.
    transport_->respondWith(RecordingTransport::failure());
    testing::CallbackProbe<std::string> detailFailure, reviewFailure;
    product_.getProductDetail("1", [](Ref<ProductDetailBO>) { ADD_FAILURE(); }, detailFailure.callback());
    product_.getProductReview("1", [](std::vector<Ref<ReviewBO>>) { ADD_FAILURE(); }, reviewFailure.callback());
    transport_->waitIdle();
    for (auto* probe : {&detailFailure, &reviewFailure}) {
        EXPECT_EQ(probe->calls(), 1);
        EXPECT_EQ(probe->last(), kServerError);
    }
}

}  // namespace
}  // namespace vantorell
