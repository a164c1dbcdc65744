/*
 * Exercises the cart side of CoreDataAccessLayer against a real store that testing::StoreTest
 * opens in directory_ and exposes as layer_. The cases cover inserts, quantity setting with
 * clamping to the 16-bit line quantity, lookups, conversion to CartItemBO and ProductListBO
 * records, count and total, server-key resets, removal, and synchronisation with a server reply.
 * product and serverLine build the two input record kinds; keyedLine and insertRow write lines
 * straight through the managed object context; lines, quantities and logged read back the whole
 * table and the log. The last case forks a child that synchronises over and over, kills it, and
 * reopens the store to check that each synchronisation lands whole or not at all.
 */
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/StoreTest.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

namespace vantorell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The cartReferenceKey expected on lines the layer inserts and on keyedLine's lines, and the one
// setCartReferenceKeySessionExpired writes back; a matching server reply replaces it with the
// reply's key.
const std::string nilKey = "00000000-0000-0000-0000-000000000000";

// Builds the record that insertProductIntoCartTable and insertBundleIntoCartTable take. Only the
// ids, count, variant, local key and type vary. The fixed title, prices, image, category and
// inventory let a case check which values the stored line keeps. The defaults, variant "0" and
// type "P", describe a plain product; bundles pass a local key such as "B_v1_v2" and type "B".
ProductListBO product(std::string productId, std::string parentId, std::int64_t cartCount, std::string variant = "0",
                      std::string localKey = "", std::string type = "P") {
    ProductListBO record;
    record.productid = std::move(productId);
    record.parentId = std::move(parentId);
    record.cartCount = cartCount;
    record.variantProductId = std::move(variant);
    record.localReferenceKey = std::move(localKey);
    record.productType = std::move(type);
    // The title is derived from the id, e.g. "Title of 12", so a later insert with a changed title
    // shows whether the first value survived.
    record.producttitle = "Title of " + record.productid;
    record.mrp = "10.00";
    record.webprice = "8.50";
    record.smallimage = "small.png";
    record.h2catname = "Dairy";
    record.inventory = 40;
    return record;
}

/// A line as the server's cart reply gives it.
Ref<CartItemBO> serverLine(std::string productId, std::string variant, std::string localKey, std::string quantity,
                           std::string serverKey = "server-key", std::string price = "7.25") {
    // Quantity stays text, as in the reply; the synchronisation cases pass unparsable text here to
    // see how the layer reads it. MRP is fixed at "9.99" so a case can see it copied onto matched
    // lines.
    auto record = std::make_shared<CartItemBO>();
    record->ProductId = std::move(productId);
    record->variantProductId = std::move(variant);
    record->localCartReferenceKey = std::move(localKey);
    record->Quantity = std::move(quantity);
    record->CartReferenceKey = std::move(serverKey);
    record->WebPrice = std::move(price);
    record->MRP = "9.99";
    return record;
}

// Every helper reads the whole cart table, so each expectation sees every line in store order, not
// only the lines a call touched.
class CoreDataAccessLayerCartTest : public testing::StoreTest {
protected:
    /// The logged lines, less the store's opening line (its directory).
    std::vector<std::string> logged() {
        return loggedWhere([](const std::string& line) { return line.rfind("file://", 0) != 0; });
    }

    // An empty predicate selects every line; LookupsSelectTheirLines passes real predicate strings
    // to the same call.
    std::vector<CartTable> lines() { return layer_->getDataForCartEntity(""); }

    /// (parentId, quantity) of every line, in store order.
    std::vector<std::pair<std::string, int>> quantities() {
        std::vector<std::pair<std::string, int>> result;
        for (const auto& line : lines()) {
            // A line with no parentId shows as "<absent>", so it cannot be confused with a line
            // whose parentId is the empty string.
            result.emplace_back(line.parentId.value_or("<absent>"), line.quantity);
        }
        return result;
    }

    /// Adds a line as a host would write it, attribute by attribute.
    void insertRow(const CartTable& line) { layer_->managedObjectContext()->insert(line.toRow()); }

    // Sets only the attributes the layer matches on, plus nilKey as the server key; prices, title
    // and the rest stay unset, which lets the synchronisation cases see what a reply fills in.
    static CartTable keyedLine(std::string productId, std::string parentId, std::string localKey, std::string type,
                               std::int16_t quantity = 1, std::string variant = "0") {
        CartTable line;
        line.productId = std::move(productId);
        line.parentId = std::move(parentId);
        line.localReferenceKey = std::move(localKey);
        line.type = std::move(type);
        line.quantity = quantity;
        line.varientProductId = std::move(variant);
        line.cartReferenceKey = nilKey;
        return line;
    }
};

// --- Inserting and setting quantities ----------------------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, InsertingAProductAgainSetsItsQuantityAndKeepsTheFirstValues) {
    // The second insert has the same productId, parentId and variant, so it finds the first line
    // and only sets its quantity to 5; the changed title is never stored.
    layer_->insertProductIntoCartTable(product("12", "12", 2));
    auto again = product("12", "12", 5);
    again.producttitle = "Changed title";
    layer_->insertProductIntoCartTable(again);

    const auto stored = lines();
    ASSERT_EQ(stored.size(), 1u);
    const CartTable& line = stored.front();
    EXPECT_EQ(line.quantity, 5);
    EXPECT_EQ(line.productTitle, "Title of 12");
    EXPECT_EQ(line.productId, "12");
    EXPECT_EQ(line.parentId, "12");
    EXPECT_EQ(line.varientProductId, "0");
    EXPECT_EQ(line.cartReferenceKey, nilKey);
    EXPECT_EQ(line.localReferenceKey, "");
    EXPECT_EQ(line.type, "P");
    EXPECT_EQ(line.mrp, "10.00");
    EXPECT_EQ(line.webPrice, "8.50");
    EXPECT_EQ(line.smallImage, "small.png");
    EXPECT_EQ(line.parentCatTitle, "Dairy");
    EXPECT_EQ(line.inventory, 40);
    // The attributes the library does not use stay unset.
    EXPECT_EQ(line.varientProperty, std::nullopt);
    EXPECT_EQ(line.bundleCartReferenceKey, std::nullopt);
    EXPECT_EQ(line.totalCap, 0);
    EXPECT_FALSE(line.isPrimaryProduct);
}

TEST_F(CoreDataAccessLayerCartTest, InsertingAProductNeverChangesAnotherProductOrVariant) {
    layer_->insertProductIntoCartTable(product("312", "312", 3));
    layer_->insertProductIntoCartTable(product("X12Y", "X12Y", 4));
    layer_->insertProductIntoCartTable(product("12", "12", 1, "v1"));
    layer_->insertProductIntoCartTable(product("12", "12", 7, "v2"));
    insertRow(keyedLine("X", "", "", "P", 6));  // a host's line with an empty parentId
    // The product with empty ids still gets a line of its own instead of updating the host's line
    // that shares the empty parentId, so both ("", 6) and ("", 8) appear.
    layer_->insertProductIntoCartTable(product("", "", 8));

    // Variants v1 and v2 of product "12" stay two lines, and neither "312" nor "X12Y" was touched
    // by the inserts of "12" although their ids contain it.
    EXPECT_THAT(quantities(), ElementsAre(Pair("312", 3), Pair("X12Y", 4), Pair("12", 1), Pair("12", 7), Pair("", 6),
                                          Pair("", 8)));
}

TEST_F(CoreDataAccessLayerCartTest, BundleLinesAreAlwaysAdded) {
    const auto bundle = product("B", "B", 1, "0", "B_v1_v2", "B");
    // Inserting a bundle never looks for an existing line, so the same bundle inserted twice
    // yields two lines with the same local key.
    layer_->insertBundleIntoCartTable(bundle);
    layer_->insertBundleIntoCartTable(bundle);

    const auto stored = lines();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& line : stored) {
        EXPECT_EQ(line.localReferenceKey, "B_v1_v2");
        EXPECT_EQ(line.type, "B");
        EXPECT_EQ(line.cartReferenceKey, nilKey);
    }
}

TEST_F(CoreDataAccessLayerCartTest, QuantityChangesSetTheCountOfTheMatchingLines) {
    insertRow(keyedLine("B", "B", "B_v1_v2", "B", 1));
    insertRow(keyedLine("P1", "B", "B_v1_v2", "P", 1));
    insertRow(keyedLine("P2", "B", "B_v1_v2", "P", 1));
    insertRow(keyedLine("C", "C", "", "P", 2, "v1"));
    insertRow(keyedLine("C", "C", "", "P", 2, "v2"));
    insertRow(keyedLine("C", "X", "", "P", 2, "v1"));  // a bundle member of C: productId differs from parentId

    // The key overload sets every line carrying "B_v1_v2" to 4: the bundle head and both members.
    layer_->incrementCartCountOfItemsWith("B_v1_v2", 4);
    // Only the line with productId "C", variant "v1" and parent "C" takes 9. The v2 line keeps 2,
    // and so does the member whose parentId is "X" although its productId and variant match.
    layer_->incrementCartCountOfItemsWith("C", "v1", 9);
    EXPECT_THAT(quantities(), ElementsAre(Pair("B", 4), Pair("B", 4), Pair("B", 4), Pair("C", 9), Pair("C", 2),
                                          Pair("X", 2)));

    // Neither call matches a line, so the table stays as it was. Each miss logs the same message,
    // the (productId, variant) overload included.
    const auto before = lines();
    layer_->incrementCartCountOfItemsWith("unknown", 1);
    layer_->incrementCartCountOfItemsWith("C", "v9", 1);
    EXPECT_EQ(lines(), before);
    EXPECT_THAT(logged(), ElementsAre("Item With given localReferenceKey doesn't exist. ",
                                      "Item With given localReferenceKey doesn't exist. "));
}

// One clamping case: the cartCount requested, the quantity the stored line must hold, and whether
// each of the three writes logs a warning.
struct OutOfRangeCase {
    std::int64_t cartCount;
    std::int16_t stored;
    bool logged;
};

class CartQuantityRangeTest : public CoreDataAccessLayerCartTest,
                              public ::testing::WithParamInterface<OutOfRangeCase> {};

// Bundle insert, product re-insert and the keyed set each clamp to the int16 range -32768 to 32767
// and log one "Cart quantity " line when they do, hence 3 warnings or none. For example, 65537 is
// stored as 32767, not as 1, which a wrap modulo 65536 would give.
TEST_P(CartQuantityRangeTest, CountsOutsideTheLineQuantityAreClampedOnInsertAndSet) {
    const auto [cartCount, stored, isLogged] = GetParam();
    layer_->insertBundleIntoCartTable(product("A", "A", cartCount, "0", "A_1", "B"));
    layer_->insertProductIntoCartTable(product("P", "P", 1));
    // "P" already exists with 1, so this insert takes the update path, which clamps as well.
    layer_->insertProductIntoCartTable(product("P", "P", cartCount));
    layer_->insertBundleIntoCartTable(product("K", "K", 1, "0", "K_1", "B"));
    // K is created with 1 and then set through its local key, covering the set path.
    layer_->incrementCartCountOfItemsWith("K_1", cartCount);

    EXPECT_THAT(quantities(), ElementsAre(Pair("A", stored), Pair("P", stored), Pair("K", stored)));
    const auto lines = logged();
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Cart quantity ", 0) == 0;
    });
    EXPECT_EQ(warnings, isLogged ? 3 : 0);
}

// The two edges of the range are stored unchanged and log nothing; 40000, -40000 and 65537 fall
// outside it.
INSTANTIATE_TEST_SUITE_P(Bounds, CartQuantityRangeTest,
                         ::testing::Values(OutOfRangeCase{32767, 32767, false}, OutOfRangeCase{-32768, -32768, false},
                                           OutOfRangeCase{40000, 32767, true}, OutOfRangeCase{-40000, -32768, true},
                                           OutOfRangeCase{65537, 32767, true}));

// --- Lookups and conversions -------------------------------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, LookupsSelectTheirLines) {
    insertRow(keyedLine("12", "12", "", "P"));
    insertRow(keyedLine("312", "312", "", "P"));
    insertRow(keyedLine("X12Y", "x12y", "", "P"));
    insertRow(keyedLine("B", "B", "B_v1_v2", "B"));
    insertRow(keyedLine("v1", "B", "B_v1_v2", "P"));
    insertRow(keyedLine("v2", "B", "B_v1_v2", "P"));
    insertRow(keyedLine("M", "B", "M_1", "B"));

    // Lookups return either CartTable lines, whose productId is optional, or Ref<CartItemBO>
    // records; if constexpr picks the access for each, so one helper lists the ids of both.
    auto ids = [](const auto& records) {
        std::vector<std::string> result;
        for (const auto& record : records) {
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, CartTable>) {
                result.push_back(record.productId.value_or(""));
            } else {
                result.push_back(record->ProductId);
            }
        }
        return result;
    };
    // The expected ids are exactly the lines whose productId equals parentId, the bundle head "B"
    // included; "X12Y" is left out because its parent "x12y" differs in case.
    EXPECT_THAT(ids(layer_->getAllProductCartItems()), ElementsAre("12", "312", "B"));
    // Lines of type "B": the head "B" and "M", whose parent is "B".
    EXPECT_THAT(ids(layer_->getAllBundleItems()), ElementsAre("B", "M"));
    // Of the two "B"-type lines only "M" is expected; "B" is its own parent.
    EXPECT_THAT(ids(layer_->getAllBundleCartItems()), ElementsAre("M"));
    // By the exact local key: the head and both members.
    EXPECT_THAT(ids(layer_->getAllBundleCartItemsWithID("B_v1_v2")), ElementsAre("B", "v1", "v2"));
    // Only the members come back here, and "B_v1", a prefix of the key, matches nothing.
    EXPECT_THAT(ids(layer_->getAllBundleCartItemsWithLocalRefKey("B_v1_v2")), ElementsAre("v1", "v2"));
    EXPECT_THAT(ids(layer_->getAllBundleCartItemsWithLocalRefKey("B_v1")), IsEmpty());
    EXPECT_THAT(ids(layer_->getAllCartItemsWithProductId("v1")), ElementsAre("v1"));
    // Every line with parent "B", whatever its local key, so "M" joins the bundle's three lines.
    EXPECT_THAT(ids(layer_->getAllCartItemsWithParentId("B")), ElementsAre("B", "v1", "v2", "M"));
    EXPECT_THAT(ids(layer_->getAllCartProductsWithParentId("12", "0")), ElementsAre("12"));
    // The variant is compared whole: "v" does not match the stored "0".
    EXPECT_THAT(ids(layer_->getAllCartProductsWithParentId("12", "v")), IsEmpty());
    EXPECT_EQ(layer_->getAllCartItems().size(), 7u);
    EXPECT_EQ(layer_->getAllCartItemsForReOrder().size(), 7u);

    // The substring lookup: case-insensitive, the product text takes no part, "_" is no wildcard.
    EXPECT_THAT(ids(layer_->getCartWith("12", "anything")), ElementsAre("12", "312", "X12Y"));
    EXPECT_THAT(ids(layer_->getCartWith("X12", "")), ElementsAre("X12Y"));
    // No productId contains "_", so a match here would mean "_" was read as a single-character
    // wildcard.
    EXPECT_THAT(ids(layer_->getCartWith("_", "")), IsEmpty());
    // An empty text selects nothing, not every line.
    EXPECT_THAT(ids(layer_->getCartWith("", "")), IsEmpty());

    // The predicate accepts both = and ==, and can compare two attributes.
    EXPECT_THAT(ids(layer_->getDataForCartEntity("type = 'B' AND productId == parentId")), ElementsAre("B"));
    // A malformed predicate and an unknown attribute both give an empty result, and, as the last
    // check shows, log nothing.
    EXPECT_THAT(layer_->getDataForCartEntity("type = = 'B'"), IsEmpty());
    EXPECT_THAT(layer_->getDataForCartEntity("noSuchAttribute == 'B'"), IsEmpty());
    EXPECT_THAT(logged(), IsEmpty());
}

// The cart upload's lines come from one read: every line, or none when the store fails on the way,
// never the lines read before the failure.
TEST_F(CoreDataAccessLayerCartTest, TheUploadReadGivesEveryLineOrNoneWhenTheStoreFailsMidway) {
    insertRow(keyedLine("12", "12", "", "P"));
    // Head "7" and member "71" share parent and local key "7_71", so the upload read groups them
    // into one bundle entry; "12" goes to productLines.
    insertRow(keyedLine("7", "7_71", "7_71", "B"));
    insertRow(keyedLine("71", "7_71", "7_71", "P"));

    const auto whole = layer_->getCartUploadLines();
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->productLines.size(), 1u);
    EXPECT_EQ(whole->productLines[0]->ProductId, "12");
    ASSERT_EQ(whole->bundles.size(), 1u);
    EXPECT_EQ(whole->bundles[0].bundle->ProductId, "7");
    ASSERT_EQ(whole->bundles[0].items.size(), 1u);
    EXPECT_EQ(whole->bundles[0].items[0]->ProductId, "71");

    // The hook runs between the reads that make up getCartUploadLines. Throwing StoreError there
    // makes the whole call return an empty result and log "Fetch failed: " followed by the error
    // text.
    layer_->setBetweenCartUploadReadsForTesting([] { throw platform::StoreError("disk I/O error"); });
    const auto failed = layer_->getCartUploadLines();
    // Clearing the hook lets later calls on this layer_ read without failing.
    layer_->setBetweenCartUploadReadsForTesting({});
    EXPECT_FALSE(failed);
    EXPECT_THAT(logged(), ElementsAre("Fetch failed: disk I/O error"));
}

TEST_F(CoreDataAccessLayerCartTest, ValuesNeverBecomeQuerySyntax) {
    insertRow(keyedLine("12", "12", "k", "P"));
    // Pasted between quotes into a predicate, this text would select every line; each lookup
    // coming back empty shows it is compared as a plain value.
    const std::string probe = "x' OR 'a'=='a";
    EXPECT_THAT(layer_->getAllCartItemsWithParentId(probe), IsEmpty());
    EXPECT_THAT(layer_->getAllBundleCartItemsWithID(probe), IsEmpty());
    EXPECT_THAT(layer_->getCartWith(probe, ""), IsEmpty());
    // The record names product "12", variant "0", but carries the probe as its local key, so no
    // line matches and the quantity stays 1.
    layer_->saveCartItemsToLocalDBFromServer({serverLine("12", "0", probe, "5")});
    // Removal with the probe as product id and variant removes nothing, which the final
    // expectation confirms.
    layer_->removeFailedCartItemsInLocalDBFromServer({serverLine(probe, probe, "", "1")});
    EXPECT_THAT(quantities(), ElementsAre(Pair("12", 1)));
}

TEST_F(CoreDataAccessLayerCartTest, LinesBecomeRecords) {
    // A negative quantity and a non-nil server key check that conversion copies values as they are
    // rather than correcting them.
    CartTable full = keyedLine("P1", "B", "B_v1", "P", -1, "v1");
    full.cartReferenceKey = "server-1";
    full.inventory = 12;
    full.mrp = "10.00";
    full.webPrice = "8.50";
    full.productTitle = "Milk";
    full.smallImage = "milk.png";
    full.parentCatTitle = "Dairy";
    insertRow(full);
    CartTable sparse;  // a line a host wrote with most attributes unset
    sparse.quantity = 2;
    insertRow(sparse);

    // The -1 quantity reaches CartItemBO both as cartCount -1 and as the text "-1". Unset
    // attributes of the sparse line become empty strings, and its inventory becomes 0.
    const auto items = layer_->getAllCartItems();
    ASSERT_EQ(items.size(), 2u);
    const CartItemBO& item = *items[0];
    EXPECT_EQ(item.ProductId, "P1");
    EXPECT_EQ(item.cartCount, -1);
    EXPECT_EQ(item.Quantity, "-1");
    EXPECT_EQ(item.CartReferenceKey, "server-1");
    EXPECT_EQ(item.inventory, 12);
    EXPECT_EQ(item.MRP, "10.00");
    EXPECT_EQ(item.WebPrice, "8.50");
    EXPECT_EQ(item.productTitle, "Milk");
    EXPECT_EQ(item.smallImage, "milk.png");
    EXPECT_EQ(item.parentId, "B");
    EXPECT_EQ(item.parentCatTitle, "Dairy");
    EXPECT_EQ(item.localCartReferenceKey, "B_v1");
    EXPECT_EQ(item.productType, "P");
    EXPECT_EQ(item.variantProductId, "v1");
    EXPECT_EQ(items[1]->Quantity, "2");
    EXPECT_EQ(items[1]->ProductId, "");
    EXPECT_EQ(items[1]->CartReferenceKey, "");
    EXPECT_EQ(items[1]->localCartReferenceKey, "");
    EXPECT_EQ(items[1]->inventory, 0);

    const auto products = layer_->getAllCartItemsForReOrder();
    ASSERT_EQ(products.size(), 2u);
    const ProductListBO& reorder = *products[0];
    EXPECT_EQ(reorder.productid, "P1");
    EXPECT_EQ(reorder.cartCount, -1);
    EXPECT_EQ(reorder.CartReferenceKey, "server-1");
    EXPECT_EQ(reorder.inventory, 12);
    EXPECT_EQ(reorder.mrp, "10.00");
    EXPECT_EQ(reorder.webprice, "8.50");
    EXPECT_EQ(reorder.producttitle, "Milk");
    EXPECT_EQ(reorder.smallimage, "milk.png");
    EXPECT_EQ(reorder.parentId, "B");
    EXPECT_EQ(reorder.h2catname, "Dairy");
    EXPECT_EQ(reorder.localReferenceKey, "B_v1");
    EXPECT_EQ(reorder.productType, "P");
    EXPECT_EQ(reorder.variantProductId, "0");  // the re-order form does not carry the variant
    // listQunatity is 1 although the line's quantity is -1, so it is not taken from the line.
    EXPECT_EQ(reorder.listQunatity, 1);
    EXPECT_EQ(products[1]->productid, "");

    // An empty input array converts to an empty result; the call is static and needs no store.
    EXPECT_THAT(CoreDataAccessLayer::convertCartTableArrayToCartItemArray({}), IsEmpty());
}

// --- Count and total ---------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, CountAndTotalTakeTheFirstLineOfEachParent) {
    // With no lines both figures are zero.
    EXPECT_EQ(layer_->getTotalCartItems(), 0);
    EXPECT_EQ(layer_->getCartTotalPrice(), 0.0f);

    auto line = [&](std::string parent, std::int16_t quantity, std::string price) {
        CartTable value = keyedLine(parent, parent, "", "P", quantity);
        value.webPrice = std::move(price);
        insertRow(value);
    };
    line("p1", 2, "5.5");
    line("p1", 5, "100");
    line("p2", 1, "1.25");
    // An unparsable price adds nothing. So 5.5 from p1's first line plus 1.25 from p2 gives 6.75,
    // and the 100 on p1's second line is never read.
    line("p3", 4, "not a price");

    // 7 is 2 from p1's first line, 1 from p2 and 4 from p3; the 5 on p1's second line is not
    // counted.
    EXPECT_EQ(layer_->getTotalCartItems(), 7);
    // Prices are added once per first line: the quantity is not applied.
    EXPECT_FLOAT_EQ(layer_->getCartTotalPrice(), 6.75f);
}

// --- Server key reset and removal --------------------------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, SessionExpiryResetsTheServerKeysOfTheItemsOwnLinesOnly) {
    for (const char* parent : {"7", "17", "70", "7", ""}) {
        CartTable line = keyedLine(parent, parent, "", "P");
        // For the empty parent this gives plain "server-", which the last expectation shows
        // survives.
        line.cartReferenceKey = std::string("server-") + parent;
        insertRow(line);
    }
    auto item = std::make_shared<CartItemBO>();
    item->ProductId = "product-7";
    item->parentId = "7";
    auto fromServer = std::make_shared<CartItemBO>();  // the server's lines carry no parentId
    fromServer->ProductId = "product-8";
    // The nullptr entry is skipped. fromServer has no parentId, yet it does not reset the line
    // whose parentId is empty.
    layer_->setCartReferenceKeySessionExpired({item, nullptr, fromServer});

    std::vector<std::string> keys;
    for (const auto& line : lines()) {
        keys.push_back(line.cartReferenceKey.value_or(""));
    }
    // Both lines with parent "7" are reset, while "17" and "70" keep their keys, so the parent is
    // compared whole, not as a substring.
    EXPECT_THAT(keys, ElementsAre(nilKey, "server-17", "server-70", nilKey, "server-"));
    // Each non-null record's ProductId is logged, including one that matched no line.
    EXPECT_THAT(logged(), ElementsAre("product-7", "product-8"));
}

TEST_F(CoreDataAccessLayerCartTest, RemoveCartItemRemovesOneLine) {
    insertRow(keyedLine("A", "A", "A_1", "B"));
    insertRow(keyedLine("P", "P", "", "P", 1, "v1"));
    insertRow(keyedLine("P", "P", "", "P", 2, "v2"));
    insertRow(keyedLine("a1", "A", "A_1", "P"));

    CartItemBO byParent;
    byParent.parentId = "P";
    // Only the first line with parent "P", the v1 line with quantity 1, is removed, although two
    // lines share that parent.
    layer_->removeCartItem(byParent);
    EXPECT_THAT(quantities(), ElementsAre(Pair("A", 1), Pair("P", 2), Pair("A", 1)));

    CartItemBO byKey;
    byKey.localCartReferenceKey = "A_1";
    // "A_1" is shared by head "A" and member "a1", yet only one line, "A", goes, leaving "P" in
    // front.
    layer_->removeCartItem(byKey);
    EXPECT_EQ(lines().front().productId, "P");

    CartItemBO first;
    first.localCartReferenceKey = "-1";
    first.parentId = "no such parent";
    // With local key "-1" and a parent no line has, the call removes the first line in store
    // order, "P", leaving only "a1".
    layer_->removeCartItem(first);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines().front().productId, "a1");
}

TEST_F(CoreDataAccessLayerCartTest, ClearingTheCartRemovesBundleAndPlainLines) {
    insertRow(keyedLine("B", "B", "B_v1_v2", "B"));
    insertRow(keyedLine("v1", "B", "B_v1_v2", "P"));
    insertRow(keyedLine("v2", "B", "B_v1_v2", "P"));
    insertRow(keyedLine("P", "P", "", "P"));
    // Bundle head, members and the plain line all go.
    layer_->removeAllCartItemsFromLocalDB();
    EXPECT_THAT(lines(), IsEmpty());

    layer_->insertProductIntoCartTable(product("P", "P", 1));
    layer_->insertBundleIntoCartTable(product("B", "B", 1, "0", "B_1", "B"));
    // The second clearing call empties lines written through the layer's own insert methods too.
    layer_->deleteAllCartItems();
    EXPECT_THAT(lines(), IsEmpty());
}

// --- Synchronisation ---------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, SynchronisationUpdatesMatchingLinesAndAddsNone) {
    insertRow(keyedLine("B", "B", "B_v1_v2", "B", 1));
    insertRow(keyedLine("v1", "B", "B_v1_v2", "P", 1));
    insertRow(keyedLine("v2", "B", "B_v1_v2", "P", 1));
    insertRow(keyedLine("P", "P", "", "P", 1, "v1"));
    insertRow(keyedLine("P", "P", "", "P", 1, "v1"));
    insertRow(keyedLine("Q", "Q", "", "P", 1));  // named by no record

    // An empty reply changes nothing.
    layer_->saveCartItemsToLocalDBFromServer({});
    layer_->saveCartItemsToLocalDBFromServer({
        serverLine("B", "0", "B_v1_v2", "3", "server-B", "30.00"),
        serverLine("P", "v1", "", "+5", "server-P", "5.00"),
        serverLine("N", "0", "", "2", "server-N"),    // no such line
        serverLine("N", "0", "N_1", "2", "server-N"), // no such key
        nullptr,
    });

    const auto stored = lines();
    // Still six lines: the two "N" records matched nothing and were not added.
    ASSERT_EQ(stored.size(), 6u);
    // Every line that carries the record's local key takes its server key, WebPrice, MRP and
    // quantity, bundle head and members alike.
    for (int index : {0, 1, 2}) {
        EXPECT_EQ(stored[index].cartReferenceKey, "server-B");
        EXPECT_EQ(stored[index].webPrice, "30.00");
        EXPECT_EQ(stored[index].mrp, "9.99");
        EXPECT_EQ(stored[index].quantity, 3);
    }
    EXPECT_EQ(stored[3].cartReferenceKey, "server-P");
    // The text "+5" is read as 5.
    EXPECT_EQ(stored[3].quantity, 5);
    // A record without device key stands for its first line only.
    EXPECT_EQ(stored[4].cartReferenceKey, nilKey);
    EXPECT_EQ(stored[4].quantity, 1);
    // "Q", named by no record, keeps nilKey and its unset webPrice.
    EXPECT_EQ(stored[5].cartReferenceKey, nilKey);
    EXPECT_EQ(stored[5].webPrice, std::nullopt);
}

TEST_F(CoreDataAccessLayerCartTest, ServerQuantitiesThatDoNotFitLeaveTheLineQuantity) {
    // "007" reads as 7 and "-3" as -3. "40000" does not fit the line quantity and, unlike on
    // insert, is not clamped; it and the unparsable texts leave the 11.
    const std::vector<std::pair<std::string, int>> cases = {
        {"007", 7}, {"-3", -3}, {"32767", 32767}, {"40000", 11}, {"", 11}, {"5.0", 11}, {" 5", 11}, {"+-5", 11}};
    for (const auto& [quantity, expected] : cases) {
        // Each case starts again from one line with quantity 11 and key "P_1".
        layer_->deleteAllCartItems();
        insertRow(keyedLine("P", "P", "P_1", "P", 11));
        layer_->saveCartItemsToLocalDBFromServer({serverLine("P", "0", "P_1", quantity, "server-" + quantity)});
        const auto stored = lines();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].quantity, expected) << "Quantity \"" << quantity << "\"";
        // The server key is taken in every case, even when the quantity is left alone.
        EXPECT_EQ(stored[0].cartReferenceKey, "server-" + quantity) << "Quantity \"" << quantity << "\"";
    }
}

TEST_F(CoreDataAccessLayerCartTest, RefusedLinesAreRemovedOnePerKeyPiece) {
    for (int row = 0; row < 4; ++row) {
        // Row 0 is the bundle head, rows 1 to 3 are members; all share parent "B" and key
        // "B_v1_v2", and each row's quantity is its index, so the survivor can be told apart.
        insertRow(keyedLine("B", "B", "B_v1_v2", row == 0 ? "B" : "P", static_cast<std::int16_t>(row)));
    }
    insertRow(keyedLine("P", "P", "", "P", 10, "v1"));
    insertRow(keyedLine("P", "P", "", "P", 11, "v1"));
    insertRow(keyedLine("K", "K", "K", "P", 20));
    insertRow(keyedLine("K", "K", "K", "P", 21));

    layer_->removeFailedCartItemsInLocalDBFromServer({});
    // "B_v1_v2" has three pieces, "B", "v1" and "v2", so three "B" lines go (quantities 0, 1, 2)
    // and 3 remains. "K" is one piece and removes the 20 line. The record without a key removes
    // one "P" line, the 10. "Z" matches nothing.
    layer_->removeFailedCartItemsInLocalDBFromServer({
        serverLine("B", "0", "B_v1_v2", "1"),
        serverLine("P", "v1", "", "1"),
        serverLine("K", "0", "K", "1"),
        serverLine("Z", "0", "", "1"),
    });

    EXPECT_THAT(quantities(), ElementsAre(Pair("B", 3), Pair("P", 11), Pair("K", 21)));
}

// A server line whose product id did not come as a number has none: it must not be taken for a
// line (here a bundle) whose parentId is merely empty.
TEST_F(CoreDataAccessLayerCartTest, ServerLinesWithoutProductIdNameNoLine) {
    insertRow(keyedLine("B", "", "B_v1", "B", 2));
    insertRow(keyedLine("v1", "B", "B_v1", "P", 2, "v1"));

    // Both lists hold a record with empty ProductId and no local key. The head's parentId is also
    // empty, yet it keeps quantity 2 and nilKey, and both lines remain.
    layer_->reconcileCartWithServer({serverLine("", "0", "", "7", "server-X")}, {serverLine("", "0", "", "1")});

    const auto stored = lines();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].quantity, 2);
    EXPECT_EQ(stored[0].cartReferenceKey, nilKey);
}

// --- A crash in the middle of a synchronisation -----------------------------------------------

TEST_F(CoreDataAccessLayerCartTest, AKilledSynchronisationLeavesTheOldOrTheNewLines) {
    // Ten thousand lines make one synchronisation long enough for a kill to fall between its
    // writes.
    constexpr int lineCount = 10000;
    {
        auto store = layer_->managedObjectContext();
        // One transaction writes all the starting lines, each keyed "<id>_1" with quantity 1.
        store->transaction([&] {
            for (int index = 0; index < lineCount; ++index) {
                const std::string id = std::to_string(index);
                store->insert(keyedLine(id, id, id + "_1", "P", 1).toRow());
            }
        });
    }

    // Each record names its line by local key and gives it the server key prefix plus its id, so
    // every line can be checked on its own for which reply it holds.
    auto reply = [](const std::string& serverKey, const std::string& quantity) {
        std::vector<Ref<CartItemBO>> records;
        for (int index = 0; index < lineCount; ++index) {
            const std::string id = std::to_string(index);
            records.push_back(serverLine(id, "0", id + "_1", quantity, serverKey + id));
        }
        return records;
    };
    // The child synchronises the old and the new reply in turn, for ever, and reports each one
    // it finishes. The parent kills it a while after a report: the child never ends on its own,
    // so the kill always lands inside a synchronisation or between two, however fast or slow the
    // machine is. The delays, fractions of how long one synchronisation took, only spread the
    // kills over the synchronisation; no outcome depends on them.
    for (int round = 1; round <= 3; ++round) {
        layer_.reset();  // the child opens the store itself
        int progress[2];
        // The pipe carries one byte from the child per finished synchronisation.
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            // Both replies are built before the loop, so the child spends its time synchronising.
            const auto replies = std::array{reply("old-", "2"), reply("new-", "3")};
            CoreDataAccessLayer layer;
            layer.setApplicationDocumentsDirectory(directory_);
            for (std::size_t next = 0;; ++next) {
                // The first pass turns every line "old-" with quantity 2; each later pass rewrites
                // all lines to the other reply.
                layer.saveCartItemsToLocalDBFromServer(replies[next % 2]);
                const char done = 1;
                (void)!::write(progress[1], &done, 1);
            }
        }
        ::close(progress[1]);
        // The time to the first report covers the child's setup plus one synchronisation, and
        // serves only as the scale for the delay.
        const auto started = std::chrono::steady_clock::now();
        char done = 0;
        // read blocks until the first report; any result other than 1 means the child ended or
        // closed the pipe first.
        ASSERT_EQ(::read(progress[0], &done, 1), 1) << "the synchronising process ended on its own";
        const auto oneSynchronisation = std::chrono::steady_clock::now() - started;
        // Rounds 1 to 3 wait a quarter, a half and three quarters of the measured time before the
        // kill.
        std::this_thread::sleep_for(oneSynchronisation * round / 4);
        ::kill(child, SIGKILL);
        ::close(progress[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have ended by the signal, never by exiting.
        ASSERT_TRUE(WIFSIGNALED(status));

        // A fresh layer reopens the store from disk, as an app would after a crash.
        layer_ = std::make_unique<CoreDataAccessLayer>();
        layer_->setApplicationDocumentsDirectory(directory_);
        const auto stored = lines();
        // No line may be lost or added by a cut-off synchronisation.
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(lineCount));
        // The first line decides which reply the store holds, and every other line must match it:
        // all old or all new, never a mix.
        const bool newLines = stored.front().cartReferenceKey.value_or("").rfind("new-", 0) == 0;
        for (const auto& line : stored) {
            const std::string id = line.productId.value_or("");
            ASSERT_EQ(line.cartReferenceKey, (newLines ? "new-" : "old-") + id) << "line " << id;
            ASSERT_EQ(line.quantity, newLines ? 3 : 2) << "line " << id;
        }
    }
}

}  // namespace
}  // namespace vantorell
