// The device cart operations of CoreDataAccessLayer: lines, counts and totals, and the
// synchronisation with the server cart's replies.

#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "vantorell/Platform/Store/PredicateParser.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell {

using platform::ComparisonOperator;
using platform::LogLevel;
using platform::ObjectStore;
using platform::Operand;
using platform::Predicate;
using platform::StoreError;

namespace {

/// The server key of a line that the server does not know yet.
const char* const nilCartReferenceKey = "00000000-0000-0000-0000-000000000000";

// Logged as a warning by setQuantity when its predicate matches no line; the text is kept as it
// stands.
const char* const noSuchItem = "Item With given localReferenceKey doesn't exist. ";

// Joins a fixed prefix with the exception's what() text, so the log reads, for example, "Fetch
// failed: " followed by the store's own message.
std::string failure(const char* prefix, const std::exception& error) { return prefix + std::string(error.what()); }

// Compares two attributes of the same row rather than an attribute with a constant; ownParent and
// getAllBundleCartItems use it to compare productId with parentId.
Predicate attributesCompare(const char* left, ComparisonOperator op, const char* right) {
    return Predicate::compare(Operand::attribute(left), op, Operand::attribute(right));
}

/// A plain product line is its own parent; the members of a bundle are not.
Predicate ownParent() { return attributesCompare("productId", ComparisonOperator::Equal, "parentId"); }

/// The bundle lines themselves (their items are product lines).
Predicate bundleLines() { return Predicate::equal("type", std::string("B")); }

/// The items of a bundle: the product lines that carry its device key.
Predicate bundleItems(const std::string& localKey) {
    // Both conditions must hold. The bundle line itself, typed "B", carries the same key but is
    // left out, so only its "P" members come back.
    return Predicate::equal("localReferenceKey", localKey) && Predicate::equal("type", std::string("P"));
}

// Exact equality on both attributes. It finds a product's existing line on insert and the line
// that a failed server record without device key names.
Predicate parentAndVariant(const std::string& parentId, const std::string& variantId) {
    return Predicate::equal("parentId", parentId) && Predicate::equal("varientProductId", variantId);
}

// Runs one fetch and converts each row. Rows that CartTable::fromRow rejects are dropped without a
// log entry, so the result can be shorter than the row count. A StoreError from the fetch reaches
// the caller.
std::vector<CartTable> fetchLines(ObjectStore& store, const Predicate& predicate) {
    std::vector<CartTable> lines;
    for (const auto& row : store.fetch({CartTable::entityName, predicate})) {
        if (auto line = CartTable::fromRow(row)) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

// The new line takes the nil server key, so it reads as unknown to the server until
// applyServerLine writes a real key. rowId is not set here.
CartTable newLine(const ProductListBO& product, std::int16_t quantity) {
    CartTable line;
    line.productId = product.productid;
    line.inventory = product.inventory;
    line.mrp = product.mrp;
    line.webPrice = product.webprice;
    line.productTitle = product.producttitle;
    line.smallImage = product.smallimage;
    line.quantity = quantity;
    line.parentCatTitle = product.h2catname;
    line.parentId = product.parentId;
    line.cartReferenceKey = nilCartReferenceKey;
    line.localReferenceKey = product.localReferenceKey;
    line.type = product.productType;
    line.varientProductId = product.variantProductId;
    return line;
}

/// Writes the server's view of a line: prices, server key and, when it is 16-bit integer text,
/// the quantity. False when the quantity could not be taken and the line keeps its own.
bool applyServerLine(CartTable& line, const CartItemBO& record) {
    // Prices and the server key are written whether or not the quantity below is accepted.
    line.mrp = record.MRP;
    line.webPrice = record.WebPrice;
    line.cartReferenceKey = record.CartReferenceKey;
    // Text outside 16 bits or not an integer, such as "40000" or "2.5", gives no value, and the
    // line's quantity then stays as it was.
    const auto quantity = platform::parseInteger<std::int16_t>(record.Quantity);
    if (quantity) {
        line.quantity = *quantity;
    }
    return quantity.has_value();
}

/// Where the lines of a cart are, by device key and by product and variant, in store order.
class CartLineIndex {
public:
    // Makes one pass in store order. Each position joins the list of its device key, but only the
    // first line of each (parentId, variant) pair is recorded, because try_emplace leaves an
    // existing entry untouched.
    explicit CartLineIndex(const std::vector<CartTable>& lines) {
        for (std::size_t position = 0; position < lines.size(); ++position) {
            const CartTable& line = lines[position];
            // A line without a key, or without parentId or variant, is not indexed, so neither
            // lookup can reach it.
            if (line.localReferenceKey) {
                byKey_[*line.localReferenceKey].push_back(position);
            }
            if (line.parentId && line.varientProductId) {
                firstByProduct_.try_emplace(productKey(*line.parentId, *line.varientProductId), position);
            }
        }
    }

    /// The lines that carry exactly the key.
    const std::vector<std::size_t>& withKey(const std::string& key) const {
        // A reference is returned, so a missing key needs an empty vector that outlives the call.
        // This one is created on first use and never destroyed.
        static const auto* none = new std::vector<std::size_t>;
        const auto found = byKey_.find(key);
        return found == byKey_.end() ? *none : found->second;
    }

    /// The first line whose parentId is the product id, of exactly that variant.
    std::optional<std::size_t> firstWithProduct(const std::string& productId, const std::string& variantId) const {
        // The product id is looked up against the parentId recorded for each indexed line.
        const auto found = firstByProduct_.find(productKey(productId, variantId));
        return found == firstByProduct_.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }

private:
    // The length keeps ("ab", "c") apart from ("a", "bc").
    static std::string productKey(const std::string& productId, const std::string& variantId) {
        // ("ab", "c") becomes "2:abc" while ("a", "bc") becomes "1:abc".
        return std::to_string(productId.size()) + ":" + productId + variantId;
    }

    // One list of positions per distinct localReferenceKey, in ascending store order.
    std::unordered_map<std::string, std::vector<std::size_t>> byKey_;
    // Holds the position of the first line for each product key only.
    std::unordered_map<std::string, std::size_t> firstByProduct_;
};

/// The first line of each parentId, in order: later lines of a parent (a bundle's members) do
/// not count again.
std::vector<Ref<CartItemBO>> firstLinePerParent(std::vector<Ref<CartItemBO>> items) {
    // insert(...).second is false for a parentId already seen, so erase_if drops that item.
    // Survivors keep their order, and empty parentIds all count as one parent.
    std::unordered_set<std::string> parents;
    std::erase_if(items, [&](const Ref<CartItemBO>& item) { return !parents.insert(item->parentId).second; });
    return items;
}

}  // namespace

// --- Shared steps ---------------------------------------------------------------------------

std::vector<CartTable> CoreDataAccessLayer::cartLines(const Predicate& predicate) {
    // The testing hook is copied inside the store callback and called only after withStore
    // returns.
    std::function<void()> afterRead;
    auto lines = withStore([&](ObjectStore& store, PendingLog& log) -> std::vector<CartTable> {
        afterRead = afterCartReadForTesting_;
        // A failed fetch is logged and yields no lines, so callers see the same result as an empty
        // cart.
        try {
            return fetchLines(store, predicate);
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return {};
        }
    });
    if (afterRead) afterRead();
    return lines;
}

// Installs a hook that cartLines and getCartUploadLines call after their read. It is set under
// mutex_.
void CoreDataAccessLayer::setAfterCartReadForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    afterCartReadForTesting_ = std::move(hook);
}

// Installs a hook that getCartUploadLines runs inside its transaction, between reading the product
// lines and reading the bundles, so a test can change the cart at that point.
void CoreDataAccessLayer::setBetweenCartUploadReadsForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    betweenCartUploadReadsForTesting_ = std::move(hook);
}

// Each change runs in one store transaction. A StoreError from the change or from the transaction
// is logged and not rethrown, so callers never see a failure.
void CoreDataAccessLayer::changeCart(const std::function<void(ObjectStore&, PendingLog&)>& change) {
    withStore([&](ObjectStore& store, PendingLog& log) {
        try {
            store.transaction([&] { change(store, log); });
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Could not save ", error));
        }
    });
}

// For example, 40000 is stored as 32767 and -40000 as -32768, each with a warning. In-range counts
// pass unchanged and log nothing.
std::int16_t CoreDataAccessLayer::lineQuantity(std::int64_t count, PendingLog& log) {
    // Clamped to the nearest end rather than wrapped into an unrelated quantity.
    constexpr std::int64_t lowest = std::numeric_limits<std::int16_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int16_t>::max();
    const std::int64_t clamped = std::clamp(count, lowest, highest);
    if (clamped != count) {
        log.add(LogLevel::Warning, "Cart quantity " + platform::formatInteger(count) + " is out of range; stored as " +
                                       platform::formatInteger(clamped));
    }
    return static_cast<std::int16_t>(clamped);
}

// Deletes at most count matching lines, taken from the front of the fetch order. Fewer matches
// delete fewer rows, and no match deletes nothing.
void CoreDataAccessLayer::removeFirstLines(ObjectStore& store, const Predicate& predicate, std::size_t count,
                                           PendingLog& log) {
    std::vector<CartTable> lines;
    try {
        lines = fetchLines(store, predicate);
    } catch (const StoreError& error) {
        log.add(LogLevel::Error, failure("Fetch failed: ", error));
        // A read that ended the change's transaction ends the change: nothing of it is kept.
        if (store.transactionEndedByAFailure()) throw;
        // The failure is logged, and the rest of the enclosing change goes on.
        return;
    }
    // Keeps only the first count lines; for example, count 3 with five matches deletes the first
    // three.
    lines.resize(std::min(count, lines.size()));
    for (const auto& line : lines) {
        store.deleteRow(CartTable::entityName, line.rowId);
    }
}

// Removes exactly one row, chosen by the item's device key.
void CoreDataAccessLayer::removeCartItemLocked(ObjectStore& store, const CartItemBO& cartItem, PendingLog& log) {
    const std::string& key = cartItem.localCartReferenceKey;
    // "-1" is the callers' mark for "whichever line comes first".
    const Predicate predicate = key == "-1"    ? Predicate()
                                : key.empty() ? Predicate::equal("parentId", cartItem.parentId)
                                              : Predicate::equal("localReferenceKey", key);
    // An empty predicate matches every line, so "-1" removes whichever line the store lists first.
    // An empty key falls back to the first line of the item's parentId.
    removeFirstLines(store, predicate, 1, log);
}

// --- Queries --------------------------------------------------------------------------------

std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllProductCartItems() {
    // Only plain product lines, whose productId equals parentId; bundle members are left out.
    return convertCartTableArrayToCartItemArray(cartLines(ownParent()));
}

// Every line typed "B", with no test on parent.
std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllBundleItems() {
    return convertCartTableArrayToCartItemArray(cartLines(bundleLines()));
}

std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllBundleCartItems() {
    // Lines typed "B" whose productId differs from their parentId.
    const Predicate bundleMember = attributesCompare("productId", ComparisonOperator::NotEqual, "parentId");
    return convertCartTableArrayToCartItemArray(cartLines(bundleMember && Predicate::equal("type", std::string("B"))));
}

// Every line that carries the key, of any type, so a bundle line comes back together with its
// members.
std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllBundleCartItemsWithID(const std::string& localRefKey) {
    return convertCartTableArrayToCartItemArray(cartLines(Predicate::equal("localReferenceKey", localRefKey)));
}

// The empty predicate returns every line, with no filtering or de-duplication.
std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllCartItems() {
    return convertCartTableArrayToCartItemArray(cartLines(Predicate()));
}

std::vector<Ref<ProductListBO>> CoreDataAccessLayer::getAllCartItemsForReOrder() {
    return convertCartTableArrayToProductListBOArray(cartLines(Predicate()));
}

std::vector<CartTable> CoreDataAccessLayer::getAllCartItemsWithProductId(const std::string& productId) {
    return cartLines(Predicate::equal("productId", productId));
}

std::vector<CartTable> CoreDataAccessLayer::getAllCartItemsWithParentId(const std::string& parentId) {
    return cartLines(Predicate::equal("parentId", parentId));
}

// The text is parsed against the cart entity's description from the store, so attribute names in
// it must match that entity.
std::vector<CartTable> CoreDataAccessLayer::getDataForCartEntity(const std::string& strFetcher) {
    return withStore([&](ObjectStore& store, PendingLog& log) -> std::vector<CartTable> {
        try {
            // A text that does not parse gives no lines silently: its callers take no lines as
            // the answer. A store that fails is told, as every failed read is.
            const auto parsed = platform::PredicateParser::parse(strFetcher, store.entity(CartTable::entityName));
            if (!parsed.predicate) return {};
            return fetchLines(store, *parsed.predicate);
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return {};
        }
    });
}

std::vector<CartTable> CoreDataAccessLayer::getAllCartProductsWithParentId(const std::string& parentId,
                                                                           const std::string& variantId) {
    return cartLines(parentAndVariant(parentId, variantId));
}

// A case-insensitive substring match on parentId, so "12" also finds the lines of parent "123".
std::vector<CartTable> CoreDataAccessLayer::getCartWith(const std::string& parentId, const std::string& /*productId*/) {
    return cartLines(Predicate::compare(Operand::attribute("parentId"), ComparisonOperator::Contains,
                                        Operand::value(parentId), /*caseInsensitive=*/true));
}

std::vector<Ref<CartItemBO>> CoreDataAccessLayer::getAllBundleCartItemsWithLocalRefKey(const std::string& strKey) {
    return convertCartTableArrayToCartItemArray(cartLines(bundleItems(strKey)));
}

// Reads the product lines and, for each bundle line, its "P" members, all in one transaction, so
// the upload sees one state of the cart. Any StoreError gives nullopt instead of a partial result,
// which keeps a failed read apart from an empty cart.
std::optional<CoreDataAccessLayer::UploadLines> CoreDataAccessLayer::getCartUploadLines() {
    std::function<void()> afterRead;
    auto lines = withStore([&](ObjectStore& store, PendingLog& log) -> std::optional<UploadLines> {
        afterRead = afterCartReadForTesting_;
        UploadLines read;
        try {
            store.transaction([&] {
                read.productLines = convertCartTableArrayToCartItemArray(fetchLines(store, ownParent()));
                if (betweenCartUploadReadsForTesting_) betweenCartUploadReadsForTesting_();
                for (auto& bundle : convertCartTableArrayToCartItemArray(fetchLines(store, bundleLines()))) {
                    auto items = convertCartTableArrayToCartItemArray(
                        fetchLines(store, bundleItems(bundle->localCartReferenceKey)));
                    read.bundles.push_back({std::move(bundle), std::move(items)});
                }
            });
        } catch (const StoreError& error) {
            log.add(LogLevel::Error, failure("Fetch failed: ", error));
            return std::nullopt;
        }
        return read;
    });
    if (afterRead) afterRead();
    return lines;
}

// --- Count and total ------------------------------------------------------------------------

std::int64_t CoreDataAccessLayer::getTotalCartItems() {
    // Adds cartCount once per parentId, using the first line of each parent. A bundle spread over
    // three lines that share a parentId therefore counts once.
    std::int64_t total = 0;
    for (const auto& item : firstLinePerParent(getAllCartItems())) {
        total += item->cartCount;
    }
    return total;
}

float CoreDataAccessLayer::getCartTotalPrice() {
    float total = 0.0f;
    for (const auto& item : firstLinePerParent(getAllCartItems())) {
        // Adds the first line's WebPrice text without multiplying by quantity. Text that
        // parseFloat rejects adds 0, so "10.5" and "abc" sum to 10.5.
        total += platform::parseFloat(item->WebPrice).value_or(0.0f);
    }
    return total;
}

// --- Conversions ----------------------------------------------------------------------------

std::vector<Ref<ProductListBO>> CoreDataAccessLayer::convertCartTableArrayToProductListBOArray(
    const std::vector<CartTable>& arr) {
    std::vector<Ref<ProductListBO>> products;
    products.reserve(arr.size());
    for (const auto& line : arr) {
        auto product = std::make_shared<ProductListBO>();
        // Absent attributes become empty strings, or 0 for inventory, so every field of the result
        // is set.
        product->productid = line.productId.value_or("");
        product->cartCount = line.quantity;
        product->CartReferenceKey = line.cartReferenceKey.value_or("");
        product->inventory = line.inventory.value_or(0);
        product->mrp = line.mrp.value_or("");
        product->producttitle = line.productTitle.value_or("");
        product->webprice = line.webPrice.value_or("");
        product->smallimage = line.smallImage.value_or("");
        product->parentId = line.parentId.value_or("");
        product->h2catname = line.parentCatTitle.value_or("");
        product->localReferenceKey = line.localReferenceKey.value_or("");
        product->productType = line.type.value_or("");
        products.push_back(std::move(product));
    }
    return products;
}

std::vector<Ref<CartItemBO>> CoreDataAccessLayer::convertCartTableArrayToCartItemArray(
    const std::vector<CartTable>& arr) {
    std::vector<Ref<CartItemBO>> items;
    items.reserve(arr.size());
    for (const auto& line : arr) {
        auto item = std::make_shared<CartItemBO>();
        item->ProductId = line.productId.value_or("");
        item->cartCount = line.quantity;
        item->CartReferenceKey = line.cartReferenceKey.value_or("");
        item->inventory = line.inventory.value_or(0);
        item->MRP = line.mrp.value_or("");
        item->productTitle = line.productTitle.value_or("");
        // The quantity is also written as decimal text, so 3 gives "3"; applyServerLine later
        // reads server text of this form back with parseInteger.
        item->Quantity = platform::formatInteger(line.quantity);
        item->WebPrice = line.webPrice.value_or("");
        item->smallImage = line.smallImage.value_or("");
        item->parentId = line.parentId.value_or("");
        item->parentCatTitle = line.parentCatTitle.value_or("");
        item->localCartReferenceKey = line.localReferenceKey.value_or("");
        item->productType = line.type.value_or("");
        item->variantProductId = line.varientProductId.value_or("");
        items.push_back(std::move(item));
    }
    return items;
}

// --- Changes --------------------------------------------------------------------------------

void CoreDataAccessLayer::insertProductIntoCartTable(const ProductListBO& product) {
    changeCart([&](ObjectStore& store, PendingLog& log) {
        // The product's own line only: a line of another product whose id merely contains this
        // one, or of another variant, is a different line. A product without id has no line to
        // find; lines whose parentId is merely empty belong to other products.
        auto lines = product.productid.empty()
                         ? std::vector<CartTable>{}
                         : fetchLines(store, parentAndVariant(product.productid, product.variantProductId));
        // With no matching line, a new line is inserted with the clamped count and the nil server
        // key.
        if (lines.empty()) {
            store.insert(newLine(product, lineQuantity(product.cartCount, log)).toRow());
            return;
        }
        // Otherwise only the first matching line changes. Its quantity is replaced, not added to,
        // and its other attributes stay.
        lines.front().quantity = lineQuantity(product.cartCount, log);
        store.update(lines.front().toRow());
    });
}

// Inserts with no lookup, so each call adds another line, even for an identical product.
void CoreDataAccessLayer::insertBundleIntoCartTable(const ProductListBO& product) {
    changeCart([&](ObjectStore& store, PendingLog& log) {
        store.insert(newLine(product, lineQuantity(product.cartCount, log)).toRow());
    });
}

void CoreDataAccessLayer::incrementCartCountOfItemsWith(const std::string& productID, const std::string& variantId,
                                                        std::int64_t cartCount) {
    // Only the product's own lines of that variant; bundle members with the same productId are not
    // touched.
    const Predicate productLines =
        Predicate::equal("productId", productID) && Predicate::equal("varientProductId", variantId) && ownParent();
    // The count becomes the new stored quantity through setQuantity; it is not added to the old
    // one.
    setQuantity(productLines, cartCount);
}

void CoreDataAccessLayer::incrementCartCountOfItemsWith(const std::string& localRefKey, std::int64_t cartCount) {
    // Every line that carries the device key, the bundle line and its members alike, gets the same
    // quantity.
    setQuantity(Predicate::equal("localReferenceKey", localRefKey), cartCount);
}

// All matching lines get one clamped quantity in the same transaction. No match logs noSuchItem
// and writes nothing.
void CoreDataAccessLayer::setQuantity(const Predicate& lines, std::int64_t cartCount) {
    changeCart([&](ObjectStore& store, PendingLog& log) {
        auto matching = fetchLines(store, lines);
        if (matching.empty()) {
            log.add(LogLevel::Warning, noSuchItem);
            return;
        }
        const std::int16_t quantity = lineQuantity(cartCount, log);
        for (auto& line : matching) {
            line.quantity = quantity;
            store.update(line.toRow());
        }
    });
}

// Resets server keys to the nil key, so the lines read as unknown to the server again.
void CoreDataAccessLayer::setCartReferenceKeySessionExpired(const std::vector<Ref<CartItemBO>>& arr) {
    changeCart([&](ObjectStore& store, PendingLog& log) {
        for (const auto& item : arr) {
            if (!item) {
                continue;
            }
            // The product id is logged at Info level for every non-null item, including items
            // skipped below.
            log.add(LogLevel::Info, item->ProductId);
            // Exactly the item's own lines: resetting lines of other products whose ids contain
            // this one would make the server add them a second time. An item without parentId
            // (the server's lines carry none) names no line at all.
            if (item->parentId.empty()) {
                continue;
            }
            // An exact parentId match resets every line of that parent, for example a bundle line
            // and its members together.
            for (auto& line : fetchLines(store, Predicate::equal("parentId", item->parentId))) {
                line.cartReferenceKey = nilCartReferenceKey;
                store.update(line.toRow());
            }
        }
    });
}

void CoreDataAccessLayer::removeWholeLineLocked(ObjectStore& store, const CartItemBO& line, PendingLog& log) {
    // A line's key has one piece per row that carries it (a bundle line and its members), and
    // each removal takes one row.
    const std::size_t removals =
        line.localCartReferenceKey.empty() ? 1 : platform::split(line.localCartReferenceKey, "_").size();
    for (std::size_t removal = 0; removal < removals; ++removal) {
        // Each pass fetches again and removes the line that now comes first for the same key.
        removeCartItemLocked(store, line, log);
    }
}

void CoreDataAccessLayer::removeAllLinesLocked(ObjectStore& store, PendingLog& log) {
    // The list is read once before any removal. An entry whose rows an earlier entry already
    // removed finds fewer or no rows, and removeFirstLines then deletes only what it finds.
    for (const auto& item : convertCartTableArrayToCartItemArray(fetchLines(store, Predicate()))) {
        removeWholeLineLocked(store, *item, log);
    }
}

void CoreDataAccessLayer::removeAllCartItemsFromLocalDB() {
    changeCart([&](ObjectStore& store, PendingLog& log) { removeAllLinesLocked(store, log); });
}

// Deletes every cart row with one request inside a transaction. Unlike changeCart, it logs nothing
// when this fails.
void CoreDataAccessLayer::deleteAllCartItems() {
    withStore([&](ObjectStore& store, PendingLog&) {
        try {
            store.transaction([&] { store.deleteRows(CartTable::fetchRequest()); });
        } catch (const StoreError&) {
            // The cart stays as it was; this operation has never reported a failure.
        }
    });
}

// --- Synchronisation ------------------------------------------------------------------------

void CoreDataAccessLayer::saveCartItemsToLocalDBFromServer(const std::vector<Ref<CartItemBO>>& arr) {
    // A reply with no non-null record, an empty one included, opens no transaction at all.
    if (std::none_of(arr.begin(), arr.end(), [](const Ref<CartItemBO>& record) { return record != nullptr; })) {
        return;
    }
    changeCart([&](ObjectStore& store, PendingLog& log) { saveServerLinesLocked(store, arr, log); });
}

void CoreDataAccessLayer::removeFailedCartItemsInLocalDBFromServer(const std::vector<Ref<CartItemBO>>& arr) {
    // Runs the failed records in their own transaction through changeCart.
    changeCart([&](ObjectStore& store, PendingLog& log) { removeFailedLinesLocked(store, arr, log); });
}

void CoreDataAccessLayer::reconcileCartWithServer(const std::vector<Ref<CartItemBO>>& lines,
                                                  const std::vector<Ref<CartItemBO>>& failedLines) {
    const auto present = [](const Ref<CartItemBO>& record) { return record != nullptr; };
    // The store is left untouched only when both lists lack any non-null record.
    if (std::none_of(lines.begin(), lines.end(), present) &&
        std::none_of(failedLines.begin(), failedLines.end(), present)) {
        return;
    }
    // Saving runs before removal in the same transaction, so a record found in both lists is first
    // updated and then removed.
    changeCart([&](ObjectStore& store, PendingLog& log) {
        saveServerLinesLocked(store, lines, log);
        removeFailedLinesLocked(store, failedLines, log);
    });
}

void CoreDataAccessLayer::saveServerLinesLocked(ObjectStore& store, const std::vector<Ref<CartItemBO>>& arr,
                                                PendingLog& log) {
    // Synchronisation never changes the attributes that lines are found by, so one read of the
    // cart serves every record of the reply, however long both are.
    auto lines = fetchLines(store, Predicate());
    const CartLineIndex index(lines);
    // Marks the positions that a record really changed, so lines a record leaves as they were are
    // not written back.
    std::vector<bool> changed(lines.size(), false);
    auto apply = [&](std::size_t position, const CartItemBO& record) {
        CartTable& line = lines[position];
        const CartTable before = line;
        if (!applyServerLine(line, record)) {
            // The warning names the quantity the line keeps after a rejected update.
            log.add(LogLevel::Warning, "Cart quantity \"" + record.Quantity + "\" of product " + record.ProductId +
                                           " is not a 16-bit number; the line keeps " +
                                           platform::formatInteger(line.quantity));
        }
        // The flag stays set: once one record changes a line, a later record that leaves it as is
        // does not clear it.
        changed[position] = changed[position] || line != before;
    };
    for (const auto& record : arr) {
        if (!record) {
            continue;
        }
        if (record->localCartReferenceKey.empty()) {
            // A record without device key stands for one line only; without product id too (an
            // id the server wrote in another form) it names none, not a line whose parentId is
            // merely empty.
            if (record->ProductId.empty()) continue;
            // Only the first line of that product and variant in store order gets the record. The
            // record's ProductId is matched against the lines' parentId.
            if (const auto position = index.firstWithProduct(record->ProductId, record->variantProductId)) {
                apply(*position, *record);
            }
        } else {
            // Every line with exactly this key takes the record's prices, server key and quantity,
            // for example a bundle line and all its members.
            for (const std::size_t position : index.withKey(record->localCartReferenceKey)) {
                apply(position, *record);
            }
        }
    }
    // Rows are written only after every record has been applied, so a line reached by several
    // records is written once, holding the values of the last one.
    for (std::size_t position = 0; position < lines.size(); ++position) {
        if (changed[position]) {
            store.update(lines[position].toRow());
        }
    }
}

void CoreDataAccessLayer::removeFailedLinesLocked(ObjectStore& store, const std::vector<Ref<CartItemBO>>& arr,
                                                  PendingLog& log) {
    // Each non-null record removes the rows it names, in reply order.
    for (const auto& record : arr) {
        if (!record) {
            continue;
        }
        const std::string& key = record->localCartReferenceKey;
        if (key.empty()) {
            if (record->ProductId.empty()) continue;  // names no line, as above
            // One row is removed: the first line of that parent and variant.
            removeFirstLines(store, parentAndVariant(record->ProductId, record->variantProductId), 1, log);
        } else {
            // One row per piece of the key: the bundle line and each of its members.
            removeFirstLines(store, Predicate::equal("localReferenceKey", key), platform::split(key, "_").size(), log);
        }
    }
}

// Removes the line the server dropped and then the failed records, all in one transaction, and
// returns the cart as read between those two steps.
std::vector<Ref<CartItemBO>> CoreDataAccessLayer::removeLineRemovedOnServer(
    const CartItemBO& line, std::size_t serverLines, const std::vector<Ref<CartItemBO>>& failedLines) {
    std::vector<CartTable> left;
    changeCart([&](ObjectStore& store, PendingLog& log) {
        if (serverLines == 0) {
            // When the server holds no lines, every local line is removed, and the returned list
            // stays empty.
            removeAllLinesLocked(store, log);
        } else {
            removeWholeLineLocked(store, line, log);
            // Read in the same transaction, after the line's rows are gone and before the failed
            // records are removed.
            left = fetchLines(store, Predicate());
        }
        removeFailedLinesLocked(store, failedLines, log);
    });
    // left is empty when serverLines is 0, and also when the change failed before its read.
    return convertCartTableArrayToCartItemArray(left);
}

void CoreDataAccessLayer::removeCartItem(const CartItemBO& cartItem) {
    // Removes one row in a transaction of its own, chosen by the rules of removeCartItemLocked.
    changeCart([&](ObjectStore& store, PendingLog& log) { removeCartItemLocked(store, cartItem, log); });
}

}  // namespace vantorell
