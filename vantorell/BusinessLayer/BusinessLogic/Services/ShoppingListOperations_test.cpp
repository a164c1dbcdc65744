/*
 * Unit tests for ShoppingListOperations that take its pieces apart. The static reply mappings are
 * fed parsed JSON directly, and the document builders are compared with exact strings. The request
 * tests install a RecordingTransport as the default transport, so each operation's method, URL,
 * body and AccessToken header can be read back. describe() turns any Answer into "ok:…" or
 * "fail:…" text, so each expected outcome is one string. The fixture stores a token, user and
 * store before each test, and waits for the transport before removing it, so callbacks from one
 * test cannot reach the next.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/ShoppingListOperations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

using namespace customer_reply;
namespace {

using platform::TransportRequest;
using testing::RecordingTransport;
using Lists = std::vector<Ref<ShoppingListBO>>;
using Operations = ShoppingListOperations;

// Alias for the generic failure text a mapping gives when a reply carries no usable code or
// message.
const std::string& kServerError = BaseBL::SERVER_ERROR;

std::string textOf(const std::string& value) { return value; }
std::string textOf(const Lists& lists) { return std::to_string(lists.size()) + " lists"; }
// Shows whether creation reported a new list (code 1004) or the already-listed reply (code 200),
// so the mapping tests can tell the two successes apart.
std::string textOf(const Operations::ListCreation& creation) {
    return creation.message + (creation.created ? " (created)" : " (listed)");
}

template <class Success>
std::string describe(const Answer<Success>& answer) {
    // A Succeeded alternative becomes "ok:" plus its text. Anything else is read as
    // Failed<std::string>, so any other alternative would throw std::bad_variant_access.
    if (const auto* succeeded = std::get_if<Succeeded<Success>>(&answer)) return "ok:" + textOf(succeeded->value);
    return "fail:" + std::get<Failed<std::string>>(answer).value;
}

struct MappingCase {
    std::string reply;
    std::string answer;
};

template <class Mapping>
void expectAnswers(Mapping mapping, const std::vector<MappingCase>& cases) {
    // The raw reply is streamed after a failed comparison so the failing case can be found in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(describe(mapping(Json::parse(c.reply))), c.answer) << c.reply;
}

// ---- reply mapping ----

TEST(ShoppingListMappingTest, ListsAreReadOnCode200WithASuccessMessage) {
    // Lists need messageCode as the text "200"; the "+200" case passes too, the number 200 does
    // not. The message must contain "success" in any letter case, but "Unsuccessful" is refused.
    // An empty message gives the generic error, and any other message is passed through as the
    // failure. A ShoppingLists value that is null, an object, or an array holding any non-object
    // element yields zero lists rather than a failure.
    expectAnswers(Operations::mapGlobalShoppingListReply, {
        {R"({"messageCode":"200","Message":"Success","ShoppingLists":[{},{}]})", "ok:2 lists"},
        {R"({"messageCode":"200","Message":"SUCCESS"})", "ok:0 lists"},
        {R"({"messageCode":"+200","Message":"success","ShoppingLists":null})", "ok:0 lists"},
        {R"({"messageCode":"200","Message":"Success","ShoppingLists":[{},"x"]})", "ok:0 lists"},
        {R"({"messageCode":"200","Message":"Success","ShoppingLists":{}})", "ok:0 lists"},
        // "Unsuccessful" contains "success", yet says the opposite.
        {R"({"messageCode":"200","Message":"Unsuccessful","ShoppingLists":[{}]})", "fail:Unsuccessful"},
        {R"({"messageCode":"200","Message":"Data Not Found"})", "fail:Data Not Found"},
        {R"({"messageCode":"200","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":200,"Message":"Success"})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":"Success"})", "fail:Success"},
        {R"({"messageCode":"500"})", "fail:" + kServerError},
    });
}

TEST(ShoppingListMappingTest, EachFieldTakesOnlyItsOwnKindOfValue) {
    // Each field is read only when its JSON type matches. A numeric ID becomes text ("12", "7.5"),
    // while a string ID leaves it empty. A boolean UserGroupID gives 1 and 2.9 gives 2. Prices
    // must be numbers and get two decimals, so 3.456 becomes "3.46" while MRP "9" stays empty.
    // Inventory must be a number, so "5" gives 0, and a missing VariantProductID defaults to "0".
    const auto answer = Operations::mapGlobalShoppingListReply(Json::parse(R"({"messageCode":"200","Message":"Success",
        "ShoppingLists":[
          {"ID":12,"Name":"Weekly","UserGroupID":true,"RefCode":"R1","DisplayinMyAccount":"Y","Items":[
             {"ID":7,"VariantProductID":"3","WebPrice":12,"MRP":"9","Inventory":5,"Title":"Tea",
              "Hierarchy1CategoryID":"c1","H3CategoryName":"Leaf"},
             {"ID":7.5,"WebPrice":3.456,"MRP":4.5,"Inventory":"5"}]},
          {"ID":"12","UserGroupID":2.9,"Items":[{"ID":1},"x"]}]})"));
    const auto& lists = std::get<Succeeded<Lists>>(answer).value;
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]->shopingListId, "12");
    EXPECT_EQ(lists[0]->listName, "Weekly");
    EXPECT_EQ(lists[0]->userGroupId, 1);
    EXPECT_EQ(lists[0]->refCode, "R1");
    EXPECT_EQ(lists[0]->displayingMyAccount, "Y");
    ASSERT_EQ(lists[0]->items.size(), 2u);
    const auto& tea = *lists[0]->items[0];
    EXPECT_EQ(tea.productid, "7");
    EXPECT_EQ(tea.variantProductId, "3");
    EXPECT_EQ(tea.webprice, "12.00");
    EXPECT_EQ(tea.mrp, "");
    EXPECT_EQ(tea.inventory, 5);
    EXPECT_EQ(tea.producttitle, "Tea");
    EXPECT_EQ(tea.cat1, "c1");
    EXPECT_EQ(tea.HcatName3, "Leaf");
    const auto& second = *lists[0]->items[1];
    EXPECT_EQ(second.productid, "7.5");
    EXPECT_EQ(second.variantProductId, "0");
    EXPECT_EQ(second.webprice, "3.46");
    EXPECT_EQ(second.mrp, "4.50");
    EXPECT_EQ(second.inventory, 0);
    // Unlike a non-object element in ShoppingLists, which empties the whole answer, a non-object
    // item only empties that list's items.
    EXPECT_EQ(lists[1]->shopingListId, "");
    EXPECT_EQ(lists[1]->userGroupId, 2);
    EXPECT_TRUE(lists[1]->items.empty());  // one item that is not an object: no items, list kept
}

TEST(ShoppingListMappingTest, CreationDeletionAndItemRepliesHaveTheirOwnCodes) {
    // Creation succeeds on code 1004 with a non-empty message, marked as created. It also succeeds
    // on code 200 with exactly "Already Added to List", matched case-sensitively. A numeric code
    // or a missing message gives the generic error, and code 1009 passes its message through.
    expectAnswers(Operations::mapCreateListReply, {
        {R"({"messageCode":"1004","Message":"List created"})", "ok:List created (created)"},
        {R"({"messageCode":"200","Message":"Already Added to List"})", "ok:Already Added to List (listed)"},
        {R"({"messageCode":"200","Message":"already added to list"})", "fail:already added to list"},
        {R"({"messageCode":"200","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"List created"})", "fail:" + kServerError},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":"1009","Message":"Exists"})", "fail:Exists"},
    });
    // Deletion succeeds on code 1004 even with an empty message. Another code passes its message
    // through as the failure, and a numeric code gives the generic error.
    expectAnswers(Operations::mapDeleteListReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:"},
        {R"({"messageCode":"1009","Message":"List not found"})", "fail:List not found"},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
    });
    // A successful single-item reply always reports this fixed text, whatever message the server
    // sent, whether it added or removed.
    const std::string added = "ok:Product added to list successfully";
    // Single items need code 1004 and a message containing "success" in any letter case, except
    // "Unsuccessful". "Saved", a 1009 message and a 200 message are passed through as failures,
    // and an empty message gives the generic error.
    expectAnswers(Operations::mapListItemReply, {
        {R"({"messageCode":"1004","Message":"Product removed successfully"})", added},
        {R"({"messageCode":"1004","Message":"SUCCESSFUL"})", added},
        {R"({"messageCode":"1004","Message":"Unsuccessful"})", "fail:Unsuccessful"},
        {R"({"messageCode":"1004","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":"Saved"})", "fail:Saved"},
        {R"({"messageCode":"1009","Message":"Already Added to List"})", "fail:Already Added to List"},
        {R"({"messageCode":"200","Message":"x"})", "fail:x"},
        {R"({"messageCode":1004,"Message":"successful"})", "fail:" + kServerError},
    });
    // Several items succeed on code 1004 regardless of the message. Code 1009 fails with its own
    // message even when it is empty, while code 200 with an empty message or an unknown code gives
    // the generic error.
    expectAnswers(Operations::mapListItemsReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:"},
        {R"({"messageCode":"200","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"200","Message":"Already Added to List"})", "fail:Already Added to List"},
        {R"({"messageCode":"1009","Message":""})", "fail:"},
        {R"({"messageCode":"x","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
    });
}

// ---- request documents ----

TEST(ShoppingListDocumentTest, DocumentsKeepTheServersLayoutAndEscapeOnlyWhatWouldBreakThem) {
    // In the list document, & and ' in the name become &amp; and &apos;, while the RefCode keeps
    // its ampersand unchanged.
    EXPECT_EQ(Operations::listDocument("U1", "Tom & Jerry's", "A&B"),
              R"({"ShoppingList":{"UserId":"U1","ShoppingListName":"Tom &amp; Jerry&apos;s","RefCode":"A&B"}})");
    EXPECT_EQ(Operations::itemDocument("77", "5", "11", "0", "2", "1", true),
              R"({"ShoppingListView":{"UserId":"77","Item":{"ShoppingListId":"5","ProductId":"11",)"
              R"("VarProductId":"0","Quantity":"2","IsSelected":"true","Status":"1"}}})");
    // Item fields get JSON string escaping: the quote and backslash in the product id are sent
    // backslash-escaped, so the document stays well formed.
    EXPECT_EQ(Operations::itemDocument("77", "5", R"(1"\2)", "0", "2", "1", false),
              R"({"ShoppingListView":{"UserId":"77","Item":{"ShoppingListId":"5","ProductId":"1\"\\2",)"
              R"("VarProductId":"0","Quantity":"2","IsSelected":"false","Status":"1"}}})");

    // itemsDocument takes the quantity and selection from each product. The second product shows
    // the defaults, Quantity "1" and IsSelected "false", and carries its own variant id "3", while
    // the first gives Quantity "2" from listQunatity.
    auto first = std::make_shared<ProductListBO>();
    first->productid = "11";
    first->listQunatity = 2;
    first->isSelected = true;
    auto second = std::make_shared<ProductListBO>();
    second->productid = "12";
    second->variantProductId = "3";
    EXPECT_EQ(Operations::itemsDocument("77", {first, second}, "5", "1"),
              R"({"ShoppingListView":{"UserId":"77","Item":[{"ShoppingListId":"5","ProductId":"11",)"
              R"("VarProductId":"0","Quantity":"2","IsSelected":"true","Status":"1"},{"ShoppingListId":"5",)"
              R"("ProductId":"12","VarProductId":"3","Quantity":"1","IsSelected":"false","Status":"1"}]}})");
    // An empty product list still produces a document, with an empty Item array.
    EXPECT_EQ(Operations::itemsDocument("77", {}, "5", "1"), R"({"ShoppingListView":{"UserId":"77","Item":[]}})");
    second->listQunatity = -1;
    // A negative quantity is written as given, not rejected.
    EXPECT_NE(Operations::itemsDocument("77", {second}, "5", "1")->find(R"("Quantity":"-1")"), std::string::npos);
    // A null product, or a name holding the lone byte \xff, yields no document at all instead of a
    // partial one.
    EXPECT_FALSE(Operations::itemsDocument("77", {first, nullptr}, "5", "1"));
    EXPECT_FALSE(Operations::listDocument("77", "\xff", ""));
}

// ---- requests and their effects ----

/// A delegate that records what it hears.
class RecordingDelegate : public ParserDelegate {
public:
    // Successes are recorded as the JSON dump plus the tag, and failures as "failure" plus the
    // tag, so a test can tell both kinds apart in heard().
    void parsingDidFinish(const Json& result, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        heard_.push_back(result.dump() + " " + std::to_string(tag));
    }
    void parsingDidFail(const std::optional<std::string>&, std::int64_t tag) override {
        std::lock_guard lock(mutex_);
        heard_.push_back("failure " + std::to_string(tag));
    }
    std::vector<std::string> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    // mutable so that the const heard() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> heard_;
};

class ShoppingListOperationsTest : public ::testing::Test {
protected:
    // Every request test starts with token access-tok, user U1 and store S1. Cases that change
    // these either restore them or rely on the change.
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setUserId("U1");
        VantorellUserDefaults::setStoreId("S1");
    }
    // Waits for queued transport work before removing the recording transport, so no late callback
    // uses it after the test.
    void TearDown() override {
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    template <class Success>
    struct Probes {
        testing::CallbackProbe<Success> success;
        testing::CallbackProbe<std::string> failure;
        // Waits up to 10 seconds for the first callback, then for the transport to go idle, and
        // expects exactly one call in total. Returns "no callback" if neither callback fired.
        std::string outcome() {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (success.calls() + failure.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            platform::HttpTransport::defaultTransport()->waitIdle();
            EXPECT_EQ(success.calls() + failure.calls(), 1);
            if (success.calls()) return "ok:" + textOf(*success.last());
            if (failure.calls()) return "fail:" + *failure.last();
            return "no callback";
        }
    };

    static std::optional<std::string> header(const TransportRequest& request, const std::string& name) {
        for (const auto& h : request.headers) {
            if (h.name == name) return h.value;
        }
        return std::nullopt;
    }
    // Cuts the URL before the OAuth signature, which varies between runs. A URL with no signature
    // is returned whole, because find gives npos and substr then keeps everything.
    static std::string withoutSignature(const std::string& url) { return url.substr(0, url.find("?oauth_consumer_key=")); }

    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"FRONT_API", "http://127.0.0.1:8080/front/"},
        {"MERCHANT_ID", "M1"},
    }};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(ShoppingListOperationsTest, EachOperationSendsItsRequest) {
    // Callbacks that discard their value; only the sent request is checked here.
    const auto ignore = [](auto) {};
    auto product = std::make_shared<ProductListBO>();
    product->productid = "11";
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string method;
        std::string url;
        std::optional<std::string> body;
        std::optional<std::string> accessToken;
    };
    const std::string form = "InputFormat=application/json&MerchantId=M1&InputData=";
    // Query values are percent-encoded: "a&b=c" becomes a%26b%3Dc, and in the user id the space
    // becomes %20 while "/" stays. The creation body is form-encoded after the document's own
    // escaping, so &amp; is sent as %26amp;. A list id in the delete path has its "/" encoded as
    // %2F. Only developer-API requests carry the AccessToken header.
    const std::vector<Case> cases = {
        {"lists", [&] { Operations::getGlobalShoppingList("5", false, "a&b=c", ignore, ignore); }, "GET",
         "http://127.0.0.1:8080/front/ShoppingList/M1?storeid=S1&defaultShoppingList=false&shoppinglistId=5"
         "&uri=a%26b%3Dc&userId=U1",
         std::nullopt, std::nullopt},
        {"lists of a user whose id holds separators",
         [&] {
             // Changes the stored user for this one call and restores U1, so the later cases still
             // see it.
             VantorellUserDefaults::setUserId("U&1=2 /x");
             Operations::getGlobalShoppingList("5", false, "", ignore, ignore);
             VantorellUserDefaults::setUserId("U1");
         },
         "GET",
         "http://127.0.0.1:8080/front/ShoppingList/M1?storeid=S1&defaultShoppingList=false&shoppinglistId=5"
         "&uri=&userId=U%261%3D2%20/x",
         std::nullopt, std::nullopt},
        {"creation", [&] { Operations::setShoppingList(nullptr, "Tom & Jerry's", "A&B", ignore, ignore); }, "POST",
         "http://127.0.0.1:8080/DeveloperAPI/Shoppinglist/Add/M1",
         form + R"({"ShoppingList":{"UserId":"U1","ShoppingListName":"Tom %26amp; Jerry%26apos;s","RefCode":"A%26B"}})",
         "access-tok"},
        {"deletion", [&] { Operations::deleteShoppinglistWithId("12", ignore, ignore); }, "GET",
         "http://127.0.0.1:8080/DeveloperAPI/ShoppingList/Delete/M1/12", std::nullopt, "access-tok"},
        {"deletion of an odd id", [&] { Operations::deleteShoppinglistWithId("1/2 3", ignore, ignore); }, "GET",
         "http://127.0.0.1:8080/DeveloperAPI/ShoppingList/Delete/M1/1%2F2%203", std::nullopt, "access-tok"},
        {"one item",
         [&] {
             Operations::addProductToShoppingListsOrDeleteProductInShoppingList("5", "1&2", "0", "2", "1", true, ignore,
                                                                               ignore);
         },
         "POST", "http://127.0.0.1:8080/DeveloperAPI/Shoppinglist/Items/Add/M1",
         form + R"({"ShoppingListView":{"UserId":"U1","Item":{"ShoppingListId":"5","ProductId":"1%262",)"
                R"("VarProductId":"0","Quantity":"2","IsSelected":"true","Status":"1"}}})",
         "access-tok"},
        {"many items",
         [&] { Operations::addAllProductToShoppingListsOrDeleteAllProductInShoppingList({product}, "5", "0", ignore, ignore); },
         "POST", "http://127.0.0.1:8080/DeveloperAPI/Shoppinglist/Items/Add/M1",
         form + R"({"ShoppingListView":{"UserId":"U1","Item":[{"ShoppingListId":"5","ProductId":"11",)"
                R"("VarProductId":"0","Quantity":"1","IsSelected":"false","Status":"0"}]}})",
         "access-tok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        // Waits for the transport so the request of this case has been recorded before
        // lastRequest() is read.
        transport_->waitIdle();
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(withoutSignature(sent.url), c.url);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(header(sent, "AccessToken"), c.accessToken);
    }
}

TEST_F(ShoppingListOperationsTest, TheListsOfAShopperWithoutAStoreAskForStoreNone) {
    // With no stored store id, the query sends storeid with an empty value, and the empty list id
    // gives an empty shoppinglistId.
    platform::Settings::shared().removeObject("storeId");
    Probes<Lists> probes;
    Operations::getGlobalShoppingList("", true, "", probes.success.callback(), probes.failure.callback());
    probes.outcome();
    EXPECT_EQ(transport_->lastRequest().value().url,
              "http://127.0.0.1:8080/front/ShoppingList/M1?storeid=&defaultShoppingList=true&shoppinglistId=&uri=&userId=U1");
}

TEST_F(ShoppingListOperationsTest, WithoutAStoredUserNothingIsSent) {
    // An empty user id makes every operation fail with the generic error, delivered through the
    // failure callback.
    VantorellUserDefaults::setUserId("");
    const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
        {"getGlobalShoppingList", [] {
             Probes<Lists> probes;
             Operations::getGlobalShoppingList("5", false, "", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"setShoppingList", [] {
             Probes<std::string> probes;
             Operations::setShoppingList(nullptr, "n", "", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"addProductToShoppingListsOrDeleteProductInShoppingList", [] {
             Probes<std::string> probes;
             Operations::addProductToShoppingListsOrDeleteProductInShoppingList(
                 "5", "1", "0", "1", "1", false, probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"addAllProductToShoppingListsOrDeleteAllProductInShoppingList", [] {
             Probes<std::string> probes;
             Operations::addAllProductToShoppingListsOrDeleteAllProductInShoppingList(
                 {}, "5", "1", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"deletion of the parent", [] {
             Probes<std::string> probes;
             // For the list id "..", the log names the list id instead of the missing user id.
             Operations::deleteShoppinglistWithId("..", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
    };
    testing::LogCapture log;
    for (const auto& [name, operation] : operations) {
        log.clear();
        EXPECT_EQ(operation(), "fail:" + kServerError) << name;
        // Each is the host's to put right, so the log names the operation and what is wrong.
        const auto expected = name == "deletion of the parent"
                                  ? std::vector<std::string>{"deleteShoppinglistWithId fails without sending: the "
                                                             "list id is \".\" or \"..\""}
                                  : std::vector<std::string>{name + " fails without sending: " +
                                                             std::string(BaseBL::kNoUserId)};
        EXPECT_EQ(log.lines(), expected);
    }
    // No case, including the empty product list, reached the transport.
    EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(ShoppingListOperationsTest, ACreatedListIsToldToTheDelegateAndToTheCallback) {
    struct Case {
        std::string reply;
        bool withDelegate;
        std::string outcome;
        std::vector<std::string> heard;
    };
    // Only the 1004 creation reply is passed to a stored delegate, as the message string with tag
    // 1089. An empty slot, the already-listed success and a failure tell the delegate nothing,
    // while the callbacks still get their message.
    const std::vector<Case> cases = {
        {R"({"messageCode":"1004","Message":"List created"})", true, "ok:List created", {R"("List created" 1089)"}},
        {R"({"messageCode":"1004","Message":"List created"})", false, "ok:List created", {}},
        {R"({"messageCode":"200","Message":"Already Added to List"})", true, "ok:Already Added to List", {}},
        {R"({"messageCode":"1009","Message":"No"})", true, "fail:No", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        transport_->respondWith(RecordingTransport::reply(c.reply));
        auto slot = std::make_shared<ParserDelegateSlot>();
        auto delegate = std::make_shared<RecordingDelegate>();
        // Without a stored delegate the slot stays empty, and the delegate object only serves to
        // show it heard nothing.
        if (c.withDelegate) slot->store(delegate);
        Probes<std::string> probes;
        Operations::setShoppingList(slot, "n", "r", probes.success.callback(), probes.failure.callback());
        EXPECT_EQ(probes.outcome(), c.outcome);
        EXPECT_EQ(delegate->heard(), c.heard);
    }
}

}  // namespace
}  // namespace vantorell
