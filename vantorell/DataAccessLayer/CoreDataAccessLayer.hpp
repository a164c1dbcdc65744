#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantorell/BusinessLayer/BusinessObjects/CartItemBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/CategoryBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ConfigureBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ProductListBO.hpp"
#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"
#include "vantorell/DataAccessLayer/Entities/CategoryMenu.hpp"
#include "vantorell/DataAccessLayer/Entities/Configuration.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Store/EntitySchema.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"
#include "vantorell/Platform/Store/StoreRow.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The library's one gateway to the device store "Vantorell.sqlite" in the data directory: the
/// device cart, the category menu and the merchant's configuration rows.
///
/// Safe from any thread: each public operation holds the layer's lock for its whole length, so a
/// multi-row change is atomic to other callers, and every replacement is one transaction. The
/// lock is never held while logging or calling anything outside the store. No operation throws;
/// failures give the empty results documented with each operation and a logged line.
class CoreDataAccessLayer {
public:
    /// Created on first use, once, whichever thread gets there first; never destroyed.
    static CoreDataAccessLayer& sharedInstance();

    /// An independent layer that opens its own store on first use (the library itself only ever
    /// uses the shared instance).
    CoreDataAccessLayer();
    ~CoreDataAccessLayer();
    CoreDataAccessLayer(const CoreDataAccessLayer&) = delete;
    CoreDataAccessLayer& operator=(const CoreDataAccessLayer&) = delete;

    // --- The stack --------------------------------------------------------------------------

    /// The open store, opened on first use (printing the data directory once). A store that
    /// cannot be opened never ends the process: the reason is logged once, every operation fails
    /// as it does on a store failure (empty results, nothing saved), and the next call tries
    /// again, so that freeing disk space heals it. A store already made at this schema that
    /// reads sound is opened without a lock, and only read. Making a store, upgrading it and
    /// judging it damaged take the store's lock, "Vantorell.sqlite.lock" beside it (waiting at
    /// most the busy time-out for another process's opening), and look again under it: a file
    /// that is no store, or a damaged one (found so by reads that all succeeded), is kept aside
    /// as "Vantorell.sqlite.unreadable-<time>" with its journal files, and a new store is made;
    /// only the file judged is set aside. A journal file found at the path without its store (a
    /// setting aside cut short) is kept aside as "Vantorell.sqlite-wal.unreadable-<time>" (or
    /// "-shm") before a new store is made. Every change takes the lock shared, so that no change
    /// goes into a store between its judgement and its move. A passing system error (I/O, out of
    /// descriptors or memory, a full disk) sets nothing aside; a store of a newer schema is left
    /// untouched and stays unavailable; a store in a place that may only be read is opened for
    /// reads.
    ///
    /// A store whose file another process set aside (the path names another file, or none),
    /// found at an operation or after its commit, and a connection whose state SQLite may have
    /// wrong (a lock it could not release, a failed sync), fail that operation with its Error
    /// line when it did not complete, and are closed: the next operation opens the store at the
    /// path again (after a host's own transaction on it has ended: the layer's operations made
    /// inside it go to its connection, and fail with it). nullptr while the store is
    /// unavailable. Hosts that use it directly must not do so while other threads use the layer.
    std::shared_ptr<platform::ObjectStore> managedObjectContext();
    /// Every later operation reads and writes through this store (for example a store in a
    /// temporary directory); an empty pointer makes the next operation open the default one.
    void setManagedObjectContext(std::shared_ptr<platform::ObjectStore> store);

    /// The directory of the store file: platform::DataDirectory::path() unless set.
    std::filesystem::path applicationDocumentsDirectory();
    /// Takes effect when the store is opened, so it must come before the first operation.
    void setApplicationDocumentsDirectory(std::filesystem::path directory);

    /// The entities of the store. (The store has one file, so there is neither a second
    /// container store nor a coordinator apart from the store itself.)
    const platform::EntitySchema& managedObjectModel() const;

    /// Commits work left open on the store. Every operation commits its own work, so this
    /// normally has nothing to do; a commit that fails is logged.
    void saveContext();

    // --- Generic fetch ----------------------------------------------------------------------

    /// The rows of the entity that match the predicate text (see platform::PredicateParser; the
    /// empty text matches every row), in insertion order; an empty vector when none matches.
    /// nullopt, with "Error with request: " and the reason logged, for an unknown entity, a
    /// predicate text that does not parse, or a store failure.
    std::optional<std::vector<platform::StoreRow>> getListOfObjectsForEntityForName(const std::string& strClass,
                                                                                   const std::string& strFetcher);
    /// The same as getListOfObjectsForEntityForName.
    std::optional<std::vector<platform::StoreRow>> getListDataForEntity(const std::string& strclass,
                                                                       const std::string& strFormat);

    // --- Configuration rows -----------------------------------------------------------------

    /// The configuration rows matching the predicate text (empty: all rows); empty on a failure.
    std::vector<Configuration> getDataForConfigurationEntity(const std::string& strFetcher);
    /// The number of configuration rows; 0 on a failure.
    std::size_t getAllConfigurationsCount();
    /// The first row whose propertyName equals the name exactly, or nullopt. On a store failure
    /// it logs "Fetch failed: " and gives an empty Configuration that belongs to no row.
    std::optional<Configuration> getConfigurationWithName(const std::string& strName);
    /// propertyValue of the last row matching "propertyName == " followed by strName, which is
    /// predicate syntax: a quoted name ('imagepath') compares with that text. nullopt when no
    /// row matches, the value is absent, or the text does not parse (logged).
    std::optional<std::string> getConfigPropertyWithName(const std::string& strName);
    /// Replaces every configuration row with one row per record (propertyname, propertyvalue),
    /// in order, in one transaction: on failure the old rows stay and "Could not save " is logged.
    /// True when the new rows were committed.
    bool insertAllConfigurationsWithArray(const std::vector<Ref<ConfigureBO>>& arrConfig);

    // --- Category menu ----------------------------------------------------------------------

    /// The menu rows matching the predicate text (empty: all rows); empty on a failure.
    std::vector<CategoryMenu> getDataForCategoryMenuEntity(const std::string& strFetcher);
    /// "level1:level1_Id" for each run of rows with the same first-level name: a row adds an
    /// entry when its name differs from the last name added (only the last one), so rows named
    /// A, A, B, A give three entries. Empty when there are no rows.
    std::vector<std::string> getFirstLevelList();
    /// Replaces every menu row with one row per record, in order, in one transaction: on failure
    /// the old rows stay and "Could not save " is logged. Empty names are stored as "".
    /// True when the new rows were committed.
    bool saveAllCategoryObject(const std::vector<Ref<CategoryBO>>& arrCategory);
    /// "level2:level2_Id" for each run of rows under the first-level name (matched exactly),
    /// compared with the last name added as in getFirstLevelList.
    std::vector<std::string> getSecondLevelListWithLevel1String(const std::string& strLevel1);
    /// The first row that carries the id at level 1, 2 or 3, or nullopt.
    std::optional<CategoryMenu> getCategoryBOWithID(const std::string& strID);

    // --- Device cart lines ------------------------------------------------------------------
    //
    // A line is one CartTable row. Values never become query syntax: every lookup compares
    // attributes with bound values. Each change is one transaction; when it fails, nothing of
    // it is kept and "Could not save " is logged. Queries give the empty result on a failure.
    // A quantity that does not fit the row's 16-bit quantity is clamped to -32768..32767 (and
    // logged) on insert and set.

    /// The lines whose productId equals their parentId (plain product lines).
    std::vector<Ref<CartItemBO>> getAllProductCartItems();
    /// The lines of type "B".
    std::vector<Ref<CartItemBO>> getAllBundleItems();
    /// The lines of type "B" whose productId differs from their parentId.
    std::vector<Ref<CartItemBO>> getAllBundleCartItems();
    /// The lines, of every type, that carry the device key.
    std::vector<Ref<CartItemBO>> getAllBundleCartItemsWithID(const std::string& localRefKey);
    /// Every line.
    std::vector<Ref<CartItemBO>> getAllCartItems();
    /// Every line as a product to order again (variantProductId stays "0").
    std::vector<Ref<ProductListBO>> getAllCartItemsForReOrder();
    /// The lines whose productId equals the id exactly.
    std::vector<CartTable> getAllCartItemsWithProductId(const std::string& productId);
    /// The lines whose parentId equals the id exactly.
    std::vector<CartTable> getAllCartItemsWithParentId(const std::string& parentId);

    /// Sets the quantity of the product's line (same parentId as the product's id, same variant)
    /// to product.cartCount, or adds a line when the cart has none (always for a product without id).
    /// For a plain product set parentId to its productid first: the line takes the record's
    /// parentId, and a line with an empty parentId is neither found again here nor uploaded by
    /// Cart::addCartProductsToServer.
    void insertProductIntoCartTable(const ProductListBO& product);
    /// Adds a line for the product, even when the cart already has one.
    void insertBundleIntoCartTable(const ProductListBO& product);
    /// Sets (does not add) the quantity of the plain product lines of the product and variant.
    /// Logs "Item With given localReferenceKey doesn't exist. " when there is none.
    void incrementCartCountOfItemsWith(const std::string& productID, const std::string& variantId,
                                       std::int64_t cartCount);
    /// Sets (does not add) the quantity of every line that carries the device key. Logs
    /// "Item With given localReferenceKey doesn't exist. " when there is none.
    void incrementCartCountOfItemsWith(const std::string& localRefKey, std::int64_t cartCount);
    /// For each item, logs its ProductId and gives every line whose parentId equals the item's
    /// parentId the nil GUID as server key, so that the next cart request sends it as new. An
    /// item without parentId (as the server's lines come) resets no line.
    void setCartReferenceKeySessionExpired(const std::vector<Ref<CartItemBO>>& arr);
    /// Removes each line through removeCartItem, once for each "_"-separated piece of its key
    /// (once for a line without key), in one transaction.
    void removeAllCartItemsFromLocalDB();
    /// Removes every line.
    void deleteAllCartItems();

    /// The sum of the quantities of the first line of each parentId.
    std::int64_t getTotalCartItems();
    /// The sum of the web prices of the first line of each parentId, quantities not applied;
    /// a price that is not a number adds nothing.
    float getCartTotalPrice();

    /// One product per line, in order; absent texts become "" and an absent inventory 0.
    static std::vector<Ref<ProductListBO>> convertCartTableArrayToProductListBOArray(const std::vector<CartTable>& arr);

    // --- Device cart synchronisation --------------------------------------------------------

    /// The lines matching the predicate text (empty: every line); empty, silently, when the
    /// text does not parse; empty, with "Fetch failed: " logged, when the store fails.
    std::vector<CartTable> getDataForCartEntity(const std::string& strFetcher);
    /// The lines with exactly this parentId and variant.
    std::vector<CartTable> getAllCartProductsWithParentId(const std::string& parentId, const std::string& variantId);
    /// The lines whose parentId contains the text, ignoring ASCII case ("12" finds "312" and
    /// "X12Y"; the empty text finds nothing). productId takes no part in the match.
    std::vector<CartTable> getCartWith(const std::string& parentId, const std::string& productId);
    /// The product lines (type "P") that carry exactly the device key.
    std::vector<Ref<CartItemBO>> getAllBundleCartItemsWithLocalRefKey(const std::string& strKey);

    /// A bundle line with the items that carry its device key.
    struct BundleLines {
        Ref<CartItemBO> bundle;
        std::vector<Ref<CartItemBO>> items;
    };
    /// The device-cart lines that the cart upload sends.
    struct UploadLines {
        std::vector<Ref<CartItemBO>> productLines;
        std::vector<BundleLines> bundles;
    };
    /// The lines of getAllProductCartItems, and each line of getAllBundleItems with the lines that
    /// getAllBundleCartItemsWithLocalRefKey gives for its device key, all read in one
    /// transaction: a change made meanwhile (a bundle removed by a reply) shows whole or not at
    /// all. nullopt when the store fails on the way (never the lines read before the failure).
    std::optional<UploadLines> getCartUploadLines();

    /// Tests only: called after each device-cart read has released the lock, so that a test can
    /// land a change between two reads. An empty function removes it.
    void setAfterCartReadForTesting(std::function<void()> hook);
    /// Tests only: called inside the cart upload's read transaction, after its product lines and
    /// before its bundles, under the lock, so that a test can make the store fail there (by
    /// throwing a StoreError). An empty function removes it.
    void setBetweenCartUploadReadsForTesting(std::function<void()> hook);
    /// Tests only: called, on the operation's thread, when an opening or a change begins to wait
    /// for the store's lock that another opening holds. An empty function removes it.
    void setLockWaitForTesting(std::function<void()> hook);
    /// Tests only: called when an opening has judged the store damaged, under the store's lock,
    /// before it looks at the path again and sets the file aside. An empty function removes it.
    void setBeforeSetAsideForTesting(std::function<void()> hook);
    /// Tests only: called when an opening that sets the store aside has moved the store file and
    /// not yet its journal files, under the store's lock. An empty function removes it.
    void setBetweenSetAsideRenamesForTesting(std::function<void()> hook);
    /// Tests only: called when an opening has taken the store's lock, before it opens the store
    /// under it. An empty function removes it.
    void setAfterStoreLockTakenForTesting(std::function<void()> hook);
    /// Tests only: called when an opening that sets the store aside has chosen the name to move
    /// it to, before it looks again and renames it. An empty function removes it.
    void setBeforeSetAsideRenameForTesting(std::function<void()> hook);
    /// Tests only: called when an opening without the store's lock (of a store made at this
    /// schema) has opened the file and not yet read it. An empty function removes it.
    void setAfterStoreFileOpenedForTesting(std::function<void()> hook);
    /// Tests only: called when an opening without the store's lock has found that the path
    /// names the file it opened, before its first read. An empty function removes it.
    void setAfterStoreFileIdentifiedForTesting(std::function<void()> hook);
    /// Tests only: called when an opening without the store's lock has read the file and found
    /// it sound, before it looks at the path again. An empty function removes it.
    void setAfterStoreFileCheckedForTesting(std::function<void()> hook);
    /// Tests only: called when an opening that sets the store aside has moved the store file and
    /// its journal files, before it makes the new store, under the store's lock. An empty
    /// function removes it.
    void setAfterSetAsideForTesting(std::function<void()> hook);
    /// Tests only: called when a store this layer opened from now on closes its connection, once
    /// it has tried the store's lock and before SQLite's close. An empty function removes it.
    void setBeforeStoreClosedForTesting(std::function<void()> hook);
    /// One record per line, in order; absent texts become "" and an absent inventory 0.
    static std::vector<Ref<CartItemBO>> convertCartTableArrayToCartItemArray(const std::vector<CartTable>& arr);

    /// Writes the server's MRP, WebPrice, CartReferenceKey and Quantity onto the matching lines:
    /// every line that carries a record's device key, or, for a record without key, the first
    /// line with its ProductId as parentId and its variant (a record with neither names no
    /// line). Adds and removes no line. A Quantity
    /// that is not 16-bit integer text leaves the quantity as it was (logged). One transaction.
    void saveCartItemsToLocalDBFromServer(const std::vector<Ref<CartItemBO>>& arr);
    /// Removes the lines the server refused: for a record with a device key of n "_"-separated
    /// pieces, the first n lines carrying that key; for a record without key, the first line
    /// with its ProductId as parentId and its variant (none without ProductId). One transaction.
    void removeFailedCartItemsInLocalDBFromServer(const std::vector<Ref<CartItemBO>>& arr);
    /// saveCartItemsToLocalDBFromServer(lines) and then removeFailedCartItemsInLocalDBFromServer(
    /// failedLines) as one transaction, so that two server replies reconciled at once leave the
    /// cart as one of them left it, never a mix of both.
    void reconcileCartWithServer(const std::vector<Ref<CartItemBO>>& lines,
                                 const std::vector<Ref<CartItemBO>>& failedLines);
    /// Removes at most one line: the first carrying the item's device key, or, for an item
    /// without key, the first with its parentId. The key "-1" removes the first line of the cart.
    void removeCartItem(const CartItemBO& cartItem);
    /// Follows the server's removal of a line, as one transaction: every line goes when the
    /// server cart has none left (serverLines 0), else the line's own rows as
    /// removeAllCartItemsFromLocalDB takes one line; then the lines the server refused go. Returns
    /// the lines left in between (none when the server cart is empty), so that a host never reads
    /// a bundle half removed by a reply handled at the same time.
    std::vector<Ref<CartItemBO>> removeLineRemovedOnServer(const CartItemBO& line, std::size_t serverLines,
                                                           const std::vector<Ref<CartItemBO>>& failedLines);

protected:
    /// Lines to log once the lock is released.
    class PendingLog {
    public:
        void add(platform::LogLevel level, std::string line) { lines_.emplace_back(level, std::move(line)); }
        void flush() const {
            for (const auto& [level, line] : lines_) {
                platform::Log::write(level, line);
            }
        }

    private:
        std::vector<std::pair<platform::LogLevel, std::string>> lines_;
    };

    /// Runs work(store, log) under the lock on the opened store and returns its result. Lines
    /// are logged after the lock is released. An exception that escapes work is logged and gives
    /// the result type's empty value.
    template <class Work>
    auto withStore(Work&& work) -> decltype(work(std::declval<platform::ObjectStore&>(), std::declval<PendingLog&>()));

private:
    std::shared_ptr<platform::ObjectStore> openedStoreLocked(PendingLog& log);
    std::shared_ptr<platform::ObjectStore> openStoreLocked(const std::filesystem::path& file,
                                                           std::vector<std::string>& warnings);
    /// Makes, upgrades or judges the store under the store's lock.
    std::shared_ptr<platform::ObjectStore> openStoreUnderLock(const std::filesystem::path& file,
                                                              const std::filesystem::path& lockFile,
                                                              std::vector<std::string>& warnings);
    /// One take of the lock for openStoreUnderLock.
    std::shared_ptr<platform::ObjectStore> openStoreUnderOneTakeOfTheLock(const std::filesystem::path& file,
                                                                          const std::filesystem::path& lockFile,
                                                                          std::vector<std::string>& warnings);
    /// Closes and forgets a store this layer opened that is not to be used again.
    void dropStoreThatNeedsReopeningLocked();
    std::filesystem::path documentsDirectoryLocked(PendingLog& log);

    // Device cart steps shared by the cart operations.
    std::vector<CartTable> cartLines(const platform::Predicate& predicate);
    /// Runs change(store, log) as one transaction under the lock; when it fails, nothing of it
    /// is kept and "Could not save " is logged.
    void changeCart(const std::function<void(platform::ObjectStore&, PendingLog&)>& change);
    void setQuantity(const platform::Predicate& lines, std::int64_t cartCount);
    static std::int16_t lineQuantity(std::int64_t count, PendingLog& log);
    static void removeFirstLines(platform::ObjectStore& store, const platform::Predicate& predicate, std::size_t count,
                                 PendingLog& log);
    static void removeCartItemLocked(platform::ObjectStore& store, const CartItemBO& cartItem, PendingLog& log);
    static void removeWholeLineLocked(platform::ObjectStore& store, const CartItemBO& line, PendingLog& log);
    static void removeAllLinesLocked(platform::ObjectStore& store, PendingLog& log);
    static void saveServerLinesLocked(platform::ObjectStore& store, const std::vector<Ref<CartItemBO>>& arr,
                                      PendingLog& log);
    static void removeFailedLinesLocked(platform::ObjectStore& store, const std::vector<Ref<CartItemBO>>& arr,
                                        PendingLog& log);

    std::mutex mutex_;
    std::optional<std::filesystem::path> documentsDirectory_;
    std::shared_ptr<platform::ObjectStore> context_;
    /// The store was opened by this layer (not set by the host): it opens it again when needed.
    bool contextOpenedHere_ = false;
    /// Why the store last failed to open, while it stays unavailable.
    std::optional<std::string> openFailure_;
    std::function<void()> afterCartReadForTesting_;
    std::function<void()> betweenCartUploadReadsForTesting_;
    std::function<void()> lockWaitForTesting_;
    std::function<void()> beforeSetAsideForTesting_;
    std::function<void()> betweenSetAsideRenamesForTesting_;
    std::function<void()> afterStoreLockTakenForTesting_;
    std::function<void()> beforeSetAsideRenameForTesting_;
    std::function<void()> afterStoreFileOpenedForTesting_;
    std::function<void()> afterStoreFileIdentifiedForTesting_;
    std::function<void()> afterStoreFileCheckedForTesting_;
    std::function<void()> afterSetAsideForTesting_;
    std::function<void()> beforeStoreClosedForTesting_;
};

template <class Work>
auto CoreDataAccessLayer::withStore(Work&& work)
    -> decltype(work(std::declval<platform::ObjectStore&>(), std::declval<PendingLog&>())) {
    using Result = decltype(work(std::declval<platform::ObjectStore&>(), std::declval<PendingLog&>()));
    PendingLog log;
    std::conditional_t<std::is_void_v<Result>, bool, Result> result{};
    {
        std::lock_guard lock(mutex_);
        // Held for the call: a host replacing the store meanwhile does not pull it away.
        const auto store = openedStoreLocked(log);
        if (store) {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(*store, log);
                } else {
                    result = work(*store, log);
                }
            } catch (const std::exception& error) {
                log.add(platform::LogLevel::Error, std::string("Store operation failed: ") + error.what());
            } catch (...) {
                log.add(platform::LogLevel::Error, "Store operation failed");
            }
            dropStoreThatNeedsReopeningLocked();
        }
    }
    log.flush();
    if constexpr (!std::is_void_v<Result>) {
        return result;
    }
}

}  // namespace vantorell
