#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "testing/StoreTest.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Store/SqliteDatabase.hpp"

namespace vantorell {
namespace {

Ref<CategoryBO> category(std::string level1, std::string level1Id, std::string level2 = "", std::string level2Id = "",
                         std::string level3Id = "", std::int64_t displaySequence = 0) {
    auto record = std::make_shared<CategoryBO>();
    record->level1 = std::move(level1);
    record->level1_Id = std::move(level1Id);
    record->level2 = std::move(level2);
    record->level2_Id = std::move(level2Id);
    record->level3_Id = std::move(level3Id);
    record->displaySequence = displaySequence;
    return record;
}

Ref<ConfigureBO> property(std::string name, std::string value) {
    auto record = std::make_shared<ConfigureBO>();
    record->propertyname = std::move(name);
    record->propertyvalue = std::move(value);
    return record;
}

class CoreDataAccessLayerTest : public testing::StoreTest {
protected:
    std::vector<std::string> loggedStartingWith(const std::string& prefix) {
        return loggedWhere([&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }

    std::vector<std::string> configurationNames() {
        std::vector<std::string> names;
        for (const auto& row : layer_->getDataForConfigurationEntity("")) {
            names.push_back(row.propertyName.value_or("<absent>"));
        }
        return names;
    }

    // A second connection to the same file, as another program would have.
    platform::SqliteDatabase otherConnection() { return platform::SqliteDatabase(directory_ / "Vantorell.sqlite"); }
};

// --- The stack --------------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, OpensTheStoreOnFirstUseAndPrintsTheDirectoryOnce) {
    layer_->saveContext();  // nothing to save yet: opens nothing
    EXPECT_FALSE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));

    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
    layer_->insertAllConfigurationsWithArray({property("a", "1")});
    layer_->saveContext();
    EXPECT_TRUE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));
    EXPECT_EQ(loggedStartingWith("file://"), std::vector<std::string>{"file://" + directory_.string() + "/"});
    EXPECT_EQ(layer_->applicationDocumentsDirectory(), directory_);
    EXPECT_NE(layer_->managedObjectModel().entity("CartTable"), nullptr);
}

// A host's log sink may call back into the store: the warning about a data directory that cannot
// be made must come after the store's lock is released, or the call would never return.
TEST(CoreDataAccessLayerLogTest, ALogSinkMayUseTheStoreWhileTheDirectoryIsResolved) {
    testing::TemporaryDirectory temporary;
    std::ofstream(temporary.path() / "plain-file") << "x";
    platform::DataDirectory::setPath(temporary.path() / "plain-file" / "data");
    auto layer = std::make_shared<CoreDataAccessLayer>();
    std::atomic<bool> calledBack{false};
    platform::Log::setSink([layer, &temporary, &calledBack](platform::LogLevel level, const std::string& line) {
        if (level == platform::LogLevel::Warning && line.rfind("Could not create the data directory", 0) == 0 &&
            !calledBack.exchange(true)) {
            layer->setApplicationDocumentsDirectory(temporary.path());
        }
    });
    auto resolved = std::make_shared<std::promise<std::filesystem::path>>();
    auto answer = resolved->get_future();
    std::thread([layer, resolved] { resolved->set_value(layer->applicationDocumentsDirectory()); }).detach();
    const bool returned = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    platform::Log::setSink({});
    platform::DataDirectory::setPath({});
    ASSERT_TRUE(returned) << "the store's lock was held while the warning was logged";
    EXPECT_TRUE(calledBack);
    EXPECT_EQ(answer.get(), temporary.path() / "plain-file" / "data");
    EXPECT_EQ(layer->applicationDocumentsDirectory(), temporary.path());
}

TEST_F(CoreDataAccessLayerTest, SharedInstanceIsOneObject) {
    EXPECT_EQ(&CoreDataAccessLayer::sharedInstance(), &CoreDataAccessLayer::sharedInstance());
}

TEST_F(CoreDataAccessLayerTest, AStoreThatCannotBeOpenedEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto notADirectory = directory_ / "file";
    std::ofstream(notADirectory) << "x";
    layer_->setApplicationDocumentsDirectory(notADirectory);
    platform::Log::setSink({});
    EXPECT_DEATH(layer_->getAllConfigurationsCount(),
                 "Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize");
}

TEST_F(CoreDataAccessLayerTest, ASetContextRedirectsEveryOperation) {
    const auto otherDirectory = directory_ / "other";
    std::filesystem::create_directory(otherDirectory);
    auto other = std::make_shared<platform::ObjectStore>(otherDirectory / "Vantorell.sqlite");
    layer_->setManagedObjectContext(other);
    layer_->insertAllConfigurationsWithArray({property("a", "1")});

    EXPECT_EQ(other->count(Configuration::fetchRequest()), 1u);
    EXPECT_EQ(layer_->managedObjectContext(), other);
    EXPECT_FALSE(std::filesystem::exists(directory_ / "Vantorell.sqlite"));
}

TEST_F(CoreDataAccessLayerTest, RowsWrittenByOneProcessAreReadByTheNext) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        CoreDataAccessLayer writer;
        writer.setApplicationDocumentsDirectory(directory_);
        writer.insertAllConfigurationsWithArray({property("imagepath", "x"), property("ps_upload_action_id", "7")});
        writer.saveAllCategoryObject({category("Fruit", "c1", "Apples", "c11", "", 3)});
        ::_exit(writer.getAllConfigurationsCount() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"imagepath", "ps_upload_action_id"}));
    EXPECT_EQ(layer_->getConfigPropertyWithName("'ps_upload_action_id'"), "7");
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("Fruit"), std::vector<std::string>{"Apples:c11"});
    EXPECT_EQ(layer_->getDataForCategoryMenuEntity("").at(0).dataSequence, 3);
}

// --- Generic fetch ----------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, GenericFetchReadsPredicateTexts) {
    layer_->insertAllConfigurationsWithArray({property("a", "1"), property("b", "2"), property("a", "3")});

    for (auto fetch : {&CoreDataAccessLayer::getListOfObjectsForEntityForName, &CoreDataAccessLayer::getListDataForEntity}) {
        auto all = (layer_.get()->*fetch)("Configuration", "");
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), 3u);

        auto matching = (layer_.get()->*fetch)("Configuration", "propertyName == 'a'");
        ASSERT_TRUE(matching);
        ASSERT_EQ(matching->size(), 2u);
        EXPECT_EQ(matching->at(0).text("propertyValue"), "1");
        EXPECT_EQ(matching->at(1).text("propertyValue"), "3");

        auto none = (layer_.get()->*fetch)("Configuration", "propertyName == 'x\\' OR \\'a\\'==\\'a'");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());

        EXPECT_FALSE((layer_.get()->*fetch)("Configuration", "propertyName == "));
        EXPECT_FALSE((layer_.get()->*fetch)("Configuration", "name == 'a'"));
        EXPECT_FALSE((layer_.get()->*fetch)("Configuration; DROP TABLE Configuration", ""));
        EXPECT_FALSE((layer_.get()->*fetch)("sqlite_master", ""));
    }
    EXPECT_EQ(loggedStartingWith("Error with request: ").size(), 8u);
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
}

// --- Category menu ----------------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, ReplacingTheMenuKeepsOnlyTheNewListInOrder) {
    layer_->saveAllCategoryObject({category("Old", "o1")});
    layer_->saveAllCategoryObject(
        {category("Fruit", "c1", "", "", "", 0), category("Dairy", "c2", "", "", "", 5), category("Dairy", "c2")});

    const auto rows = layer_->getDataForCategoryMenuEntity("");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].level1, "Fruit");
    EXPECT_EQ(rows[0].dataSequence, 0);
    EXPECT_EQ(rows[0].level3, "");  // empty names are stored, never absent
    EXPECT_EQ(rows[1].dataSequence, 5);
    EXPECT_EQ(rows[1], (CategoryMenu{rows[1].rowId, 5, "Dairy", "c2", "", "", "", "", ""}));
    EXPECT_EQ(layer_->getDataForCategoryMenuEntity("level1 == 'Dairy'").size(), 2u);

    layer_->saveAllCategoryObject({});
    EXPECT_TRUE(layer_->getDataForCategoryMenuEntity("").empty());
    EXPECT_TRUE(layer_->getFirstLevelList().empty());
}

TEST_F(CoreDataAccessLayerTest, FirstLevelListComparesWithTheLastNameAdded) {
    layer_->saveAllCategoryObject({category("A", "a1", "x", "x1"), category("A", "a2", "y", "y1"),
                                   category("B", "b1"), category("A", "a3"), category("", ""),
                                   category("C:1", "c:2")});
    EXPECT_EQ(layer_->getFirstLevelList(), (std::vector<std::string>{"A:a1", "B:b1", "A:a3", ":", "C:1:c:2"}));
}

TEST_F(CoreDataAccessLayerTest, SecondLevelListMatchesTheNameExactly) {
    layer_->saveAllCategoryObject({category("Fruit", "f", "Apples", "f1"), category("Fruit", "f", "Apples", "f2"),
                                   category("Fruit", "f", "", "f3"), category("Fruit", "f", "", "f4"),
                                   category("fruit", "g", "Pears", "g1"), category("It's", "i", "Q'uote", "i1")});
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("Fruit"), (std::vector<std::string>{"Apples:f1", ":f3"}));
    EXPECT_EQ(layer_->getSecondLevelListWithLevel1String("It's"), std::vector<std::string>{"Q'uote:i1"});
    EXPECT_TRUE(layer_->getSecondLevelListWithLevel1String("Vegetables").empty());
    EXPECT_TRUE(layer_->getSecondLevelListWithLevel1String("x' OR 'a'=='a").empty());
}

TEST_F(CoreDataAccessLayerTest, CategoryByIdIsTheFirstRowWithItAtAnyLevel) {
    layer_->saveAllCategoryObject({category("Fruit", "f", "Apples", "f1", "f11"), category("Dairy", "d", "Milk", "d1"),
                                   category("Fruit", "f", "Pears", "f2", "f21")});
    const auto byFirstLevel = layer_->getCategoryBOWithID("f");
    ASSERT_TRUE(byFirstLevel);
    EXPECT_EQ(byFirstLevel->level2, "Apples");
    EXPECT_EQ(layer_->getCategoryBOWithID("d1").value().level1, "Dairy");
    EXPECT_EQ(layer_->getCategoryBOWithID("f21").value().level2, "Pears");
    EXPECT_FALSE(layer_->getCategoryBOWithID("missing"));
    EXPECT_FALSE(layer_->getCategoryBOWithID("x' OR 'a'=='a"));
    EXPECT_FALSE(layer_->getCategoryBOWithID("%"));
}

// --- Configuration rows -----------------------------------------------------------------------

TEST_F(CoreDataAccessLayerTest, ReplacingConfigurationRowsLeavesExactlyTheNewList) {
    layer_->insertAllConfigurationsWithArray({property("old", "1"), property("older", "2")});
    auto withKey = property("imagepath", "x");
    withKey->pk = "9";
    layer_->insertAllConfigurationsWithArray({withKey, property("password_length", ""), property("LocationList", "[]")});

    EXPECT_EQ(layer_->getAllConfigurationsCount(), 3u);
    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"imagepath", "password_length", "LocationList"}));
    const auto imagepath = layer_->getConfigurationWithName("imagepath");
    ASSERT_TRUE(imagepath);
    EXPECT_EQ(imagepath->propertyValue, "x");
    EXPECT_EQ(imagepath->pk, std::nullopt);
    EXPECT_EQ(layer_->getConfigurationWithName("password_length").value().propertyValue, "");
    EXPECT_FALSE(layer_->getConfigurationWithName("product_reivew_isgolive"));
    EXPECT_FALSE(layer_->getConfigurationWithName("ImagePath"));

    layer_->insertAllConfigurationsWithArray({});
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
}

TEST_F(CoreDataAccessLayerTest, NameLookupTakesTheFirstRowAndPropertyLookupTheLast) {
    // Duplicate names come only from rows that a host wrote itself.
    auto store = layer_->managedObjectContext();
    for (const char* value : {"first", "second", "last"}) {
        Configuration row;
        row.propertyName = "n";
        row.propertyValue = value;
        store->insert(row.toRow());
    }
    Configuration valueless;
    valueless.propertyName = "empty";
    store->insert(valueless.toRow());

    EXPECT_EQ(layer_->getConfigurationWithName("n").value().propertyValue, "first");
    EXPECT_EQ(layer_->getConfigPropertyWithName("'n'"), "last");
    EXPECT_EQ(layer_->getConfigPropertyWithName("\"n\""), "last");
    EXPECT_EQ(layer_->getConfigPropertyWithName("'missing'"), std::nullopt);
    EXPECT_EQ(layer_->getConfigPropertyWithName("'empty'"), std::nullopt);  // the value is absent
    // Predicate syntax: a bare word is an attribute name, so this compares two attributes.
    EXPECT_EQ(layer_->getConfigPropertyWithName("propertyValue"), std::nullopt);
    EXPECT_EQ(layer_->getConfigPropertyWithName("'x' OR propertyName == 'n'"), "last");

    EXPECT_EQ(layer_->getConfigPropertyWithName("n"), std::nullopt);  // no attribute "n"
    EXPECT_EQ(layer_->getConfigPropertyWithName("'n"), std::nullopt);
    EXPECT_EQ(loggedStartingWith("Error with request: ").size(), 2u);
}

TEST_F(CoreDataAccessLayerTest, AFailedFetchByNameGivesAnEmptyDetachedRow) {
    layer_->insertAllConfigurationsWithArray({property("a", "1")});
    otherConnection().execute("DROP TABLE Configuration");

    const auto row = layer_->getConfigurationWithName("a");
    ASSERT_TRUE(row);
    EXPECT_EQ(*row, Configuration{});
    EXPECT_EQ(loggedStartingWith("Fetch failed: ").size(), 1u);
    EXPECT_EQ(layer_->getAllConfigurationsCount(), 0u);
    EXPECT_TRUE(layer_->getDataForConfigurationEntity("").empty());
}

TEST_F(CoreDataAccessLayerTest, AReplacementThatFailsPartWayKeepsTheOldRows) {
    layer_->insertAllConfigurationsWithArray({property("a", "1"), property("b", "2")});
    layer_->saveAllCategoryObject({category("Fruit", "f"), category("Dairy", "d")});
    // The store itself refuses one row in the middle of each new list.
    auto other = otherConnection();
    other.execute(
        "CREATE TRIGGER refuseConfiguration BEFORE INSERT ON Configuration WHEN NEW.propertyName = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");
    other.execute(
        "CREATE TRIGGER refuseCategory BEFORE INSERT ON CategoryMenu WHEN NEW.level1 = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'simulated failure'); END");

    EXPECT_FALSE(layer_->insertAllConfigurationsWithArray({property("c", "3"), property("boom", ""), property("d", "4")}));
    EXPECT_FALSE(layer_->saveAllCategoryObject({category("Toys", "t"), category("boom", "x"), category("Books", "b")}));

    EXPECT_EQ(configurationNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(layer_->getFirstLevelList(), (std::vector<std::string>{"Fruit:f", "Dairy:d"}));
    EXPECT_EQ(loggedStartingWith("Could not save ").size(), 2u);

    // The store is still usable: the next good list replaces the old one.
    EXPECT_TRUE(layer_->insertAllConfigurationsWithArray({property("c", "3")}));
    EXPECT_EQ(configurationNames(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace vantorell
