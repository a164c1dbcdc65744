/*
 * Tests that each of the five entity classes survives a trip through a real store file: the
 * fixture opens an ObjectStore in a temporary directory, and expectRoundTrip inserts a value,
 * fetches its entity and compares what fromRow returns. Further cases check how unset 16-bit and
 * flag attributes read, that out-of-range 16-bit numbers written past the store's checks are
 * clamped, and that fromRow refuses another entity's row.
 */
#include "vantorell/DataAccessLayer/Entities/EntityValue.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"
#include "vantorell/DataAccessLayer/Entities/CategoryMenu.hpp"
#include "vantorell/DataAccessLayer/Entities/Configuration.hpp"
#include "vantorell/DataAccessLayer/Entities/FavouriteTable.hpp"
#include "vantorell/DataAccessLayer/Entities/NotificationTable.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"

#include "testing/TemporaryDirectory.hpp"

namespace vantorell {
namespace {

class EntityRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own fixture and so a new store file in a new temporary directory, so
        // no rows carry over between tests.
        store_ = std::make_unique<platform::ObjectStore>(directory_ / "Vantorell.sqlite");
    }
    void TearDown() override {
        // Closes the store in teardown, before the fixture's members, the temporary directory
        // among them, are destroyed.
        store_.reset();
    }

    // Stores the value, reads it back from the file and checks nothing was lost.
    template <class Entity>
    void expectRoundTrip(Entity value) {
        // The rowid from insert goes into the value first, since the defaulted operator== compares
        // rowId too.
        value.rowId = store_->insert(value.toRow());
        const auto rows = store_->fetch(Entity::fetchRequest());
        // Exactly one row per entity is expected, so a test may round-trip at most one value of
        // each entity on its store.
        ASSERT_EQ(rows.size(), 1u) << Entity::entityName;
        const auto read = Entity::fromRow(rows.front());
        ASSERT_TRUE(read) << Entity::entityName;
        EXPECT_EQ(*read, value) << Entity::entityName;
    }

    // Declared before directory_, whose initializer reads it; members are built in declaration
    // order.
    testing::TemporaryDirectory temporary_;
    std::filesystem::path directory_ = temporary_.path();
    std::unique_ptr<platform::ObjectStore> store_;
};

TEST_F(EntityRoundTripTest, EveryEntityKeepsItsValues) {
    CartTable line;
    line.cartReferenceKey = "00000000-0000-0000-0000-000000000000";
    line.localReferenceKey = "";  // present but empty, unlike the absent attributes
    line.inventory = 12;
    // 32767 and -32768 are the two ends of the 16-bit range, which must come back unclamped.
    line.quantity = 32767;
    line.totalCap = -32768;
    line.isPrimaryProduct = true;
    line.webPrice = "9.99";
    expectRoundTrip(line);

    CategoryMenu entry;
    entry.dataSequence = 0;
    entry.level1 = "Fruit: 'fresh'";
    entry.level1_Id = "c_1%";
    entry.level3 = "";
    expectRoundTrip(entry);

    Configuration property;
    property.propertyName = "product_reivew_isgolive";
    property.propertyValue = "1";
    expectRoundTrip(property);

    FavouriteTable favourite;
    favourite.productID = 4411;
    favourite.brand = "Velto";
    expectRoundTrip(favourite);

    NotificationTable notification;
    notification.isNewNotification = 1;
    notification.message = "Ready for pickup";
    expectRoundTrip(notification);
}

TEST_F(EntityRoundTripTest, UnsetScalarsReadAsZeroAndFalse) {
    store_->insert(CartTable().toRow());
    const auto line = CartTable::fromRow(store_->fetch(CartTable::fetchRequest()).at(0));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->quantity, 0);
    EXPECT_FALSE(line->isDefaultBundleItem);
    EXPECT_EQ(line->inventory, std::nullopt);
    EXPECT_EQ(line->productId, std::nullopt);
}

TEST_F(EntityRoundTripTest, SixteenBitValuesOutOfRangeReadAsTheNearestEnd) {
    // The store refuses these; only a host writing the file itself, past its checks, can store them.
    store_->insert(CartTable().toRow());
    // A second connection to the same file, writing as a host would without going through
    // ObjectStore.
    platform::SqliteDatabase host(directory_ / "Vantorell.sqlite");
    host.execute("PRAGMA ignore_check_constraints = ON");
    // Each number lies past one end of the 16-bit range; 32768 and -32769 are one step past, so
    // wrapping would read -32768 and 32767 instead of the ends expected.
    host.execute("UPDATE CartTable SET quantity = 65537, totalCap = -40000, catalogpromotionDiscount = 32768, "
                 "itemPromotionDiscountAmount = -32769");
    const auto line = CartTable::fromRow(store_->fetch(CartTable::fetchRequest()).at(0));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->quantity, 32767);
    EXPECT_EQ(line->totalCap, -32768);
    EXPECT_EQ(line->catalogpromotionDiscount, 32767);
    EXPECT_EQ(line->itemPromotionDiscountAmount, -32768);
}

TEST_F(EntityRoundTripTest, ARowOfAnotherEntityIsNotConverted) {
    store_->insert(Configuration().toRow());
    const auto rows = store_->fetch(Configuration::fetchRequest());
    ASSERT_EQ(rows.size(), 1u);
    // The Configuration row carries its own entity's name, so CategoryMenu::fromRow returns
    // nullopt for it.
    EXPECT_FALSE(CategoryMenu::fromRow(rows.front()));
    EXPECT_TRUE(Configuration::fromRow(rows.front()));
}

}  // namespace
}  // namespace vantorell
