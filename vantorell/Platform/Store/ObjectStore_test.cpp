#include "vantorell/Platform/Store/ObjectStore.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorell/Platform/Store/SqliteDatabase.hpp"
#include "vantorell/Platform/Store/StoreError.hpp"

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

/// Runs `step` once, on the thread of the connection, when a connection of this process opened
/// meanwhile first starts to run the statement `sql`. Each connection is traced from its opening.
class AtStatement {
public:
    AtStatement(std::string sql, std::function<void()> step) : sql_(std::move(sql)), step_(std::move(step)) {
        armed_ = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
    }
    ~AtStatement() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
        armed_ = nullptr;
    }
    AtStatement(const AtStatement&) = delete;
    AtStatement& operator=(const AtStatement&) = delete;

private:
    static int traceConnection(sqlite3* connection, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &started, nullptr);
        return SQLITE_OK;
    }
    static int started(unsigned, void*, void* statement, void*) {
        AtStatement* const armed = armed_;
        if (armed && !armed->ran_ && armed->sql_ == sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
            armed->ran_ = true;
            // Nothing may unwind through SQLite's frames.
            try {
                armed->step_();
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
        return 0;
    }

    static inline AtStatement* armed_ = nullptr;
    std::string sql_;
    std::function<void()> step_;
    bool ran_ = false;
};

class ObjectStoreTest : public ::testing::Test {
protected:
    static StoreRow configuration(ObjectStore& store, const std::string& name, const std::string& value) {
        StoreRow row(store.entity("Configuration"));
        row.set("propertyName", name);
        row.set("propertyValue", value);
        return row;
    }

    static std::vector<std::string> names(ObjectStore& store) {
        std::vector<std::string> result;
        for (const auto& row : store.fetch({"Configuration", {}})) {
            result.push_back(row.text("propertyName").value_or("<absent>"));
        }
        return result;
    }

    testing::TemporaryDirectory temporary_;
    std::filesystem::path directory_ = temporary_.path();
    std::filesystem::path file_ = directory_ / "Vantorell.sqlite";
};

TEST_F(ObjectStoreTest, CreatesTheSchemaInAPrivateWalFile) {
    { ObjectStore store(file_); }
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    SqliteDatabase database(file_);
    auto scalar = [&](const std::string& sql) {
        auto statement = database.prepare(sql);
        EXPECT_TRUE(statement.step());
        return statement.column(0);
    };
    EXPECT_EQ(scalar("PRAGMA journal_mode"), StoreValue(std::string("wal")));
    EXPECT_EQ(scalar("PRAGMA user_version"), StoreValue(std::int64_t{1}));

    // Tables are named after the entities and columns after their attributes, in order.
    for (const auto& entity : EntitySchema::standard().entities()) {
        auto columns = database.prepare("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid");
        columns.bind(1, entity.name());
        for (const auto& attribute : entity.attributes()) {
            ASSERT_TRUE(columns.step()) << entity.name();
            EXPECT_EQ(columns.column(0), StoreValue(attribute.name));
            const char* type = attribute.type == AttributeType::Text     ? "TEXT"
                               : attribute.type == AttributeType::Number ? "NUMERIC"
                                                                         : "INTEGER";
            EXPECT_EQ(columns.column(1), StoreValue(std::string(type))) << attribute.name;
        }
        EXPECT_FALSE(columns.step()) << entity.name();
    }
}

TEST_F(ObjectStoreTest, RefusesFilesItCannotRead) {
    std::ofstream(file_) << "this is not a database, just some text that is long enough";
    EXPECT_THROW(ObjectStore{file_}, StoreError);

    const auto newer = directory_ / "newer.sqlite";
    SqliteDatabase(newer).execute("PRAGMA user_version=2");
    EXPECT_THROW(ObjectStore{newer}, StoreError);

    EXPECT_THROW(ObjectStore{directory_ / "missing" / "Vantorell.sqlite"}, StoreError);
}

// Another connection holding the write lock of a new file makes SQLite refuse the switch to WAL at
// once, without waiting for it: the opening is tried again and gets the store once it lets go.
TEST_F(ObjectStoreTest, AnOpeningRefusedAtOnceWaitsForTheConnectionHoldingTheFile) {
    SqliteDatabase holder(file_);
    holder.execute("BEGIN IMMEDIATE");
    int retries = 0;
    ObjectStore store(file_, EntitySchema::standard(), [&] {
        if (retries++ == 0) holder.execute("COMMIT");
    });
    EXPECT_EQ(retries, 1);
    store.insert(configuration(store, "a", "1"));
    EXPECT_EQ(names(store), std::vector<std::string>{"a"});
}

// Another process sets the file aside (with its journal files) and makes a new store while this
// connection saves a change: the commit went into the file set aside, so it is told as a
// failure, and the connection is not used again.
TEST_F(ObjectStoreTest, AChangeSavedIntoAFileSetAsideMeanwhileFails) {
    ObjectStore store(file_);
    store.insert(configuration(store, "kept", "1"));
    EXPECT_THROW(store.transaction([&] {
        store.insert(configuration(store, "lost", "1"));
        for (const std::string suffix : {"", "-wal", "-shm"}) {
            std::filesystem::rename(file_.string() + suffix, directory_ / ("aside" + suffix));
        }
        ObjectStore newStore(file_);
    }),
                 StoreError);
    EXPECT_TRUE(store.needsReopening());
    EXPECT_THROW(store.fetch({"Configuration", {}}), StoreError);
    store.closeIfItNeedsReopening();

    ObjectStore reopened(file_);
    EXPECT_TRUE(names(reopened).empty());
    EXPECT_EQ(names(*std::make_unique<ObjectStore>(directory_ / "aside")), (std::vector<std::string>{"kept", "lost"}))
        << "closing the connection set aside left its journal with it";
}

// An opening without the store's lock looks at the path once SQLite has opened the file, but
// SQLite opens the journal files by their names only at the first read: a store set aside and
// made anew after that look and before the reads is found by the look after the reads, and the
// file set aside is not used.
TEST_F(ObjectStoreTest, AnOpeningMeetingASettingAsideBeforeItsFirstReadRefusesTheFileSetAside) {
    {
        ObjectStore old(file_);
        old.insert(configuration(old, "old", "1"));
    }
    bool setAside = false;
    const AtStatement atFirstRead("PRAGMA user_version", [&] {
        setAside = true;
        for (const std::string suffix : {"", "-wal", "-shm"}) {
            const std::filesystem::path name = file_.string() + suffix;
            if (std::filesystem::exists(name)) std::filesystem::rename(name, directory_ / ("aside" + suffix));
        }
        ObjectStore made(file_);
        made.insert(configuration(made, "new", "1"));
    });
    try {
        ObjectStore store(file_, EntitySchema::standard(), {}, ObjectStore::Opening::MadeOnly);
        ADD_FAILURE() << "opened the file set aside, with its journal at the path, as the store";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::NotMade) << error.what();
        EXPECT_NE(std::string(error.what()).find("was replaced while it was opened"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(setAside) << "the opening never read the version";
    ObjectStore reopened(file_);
    EXPECT_EQ(names(reopened), std::vector<std::string>{"new"});
}

// An opening of a made store only: a missing file, an empty one (beside which SQLite would delete
// a write-ahead log it takes for its own) and a store not made at this schema are refused, and
// nothing is created, made or deleted.
TEST_F(ObjectStoreTest, AnOpeningOfAMadeStoreOnlyRefusesEveryOtherFileAndChangesNothing) {
    const auto notMade = [&] {
        try {
            ObjectStore store(file_, EntitySchema::standard(), {}, ObjectStore::Opening::MadeOnly);
        } catch (const StoreError& error) {
            return error.kind() == StoreError::Kind::NotMade;
        }
        return false;
    };
    EXPECT_TRUE(notMade());
    EXPECT_FALSE(std::filesystem::exists(file_));

    std::ofstream(file_).close();
    const std::filesystem::path log = file_.string() + "-wal";
    std::ofstream(log) << std::string(100, 'w');
    EXPECT_TRUE(notMade());
    EXPECT_EQ(std::filesystem::file_size(log), 100u) << "the log of another store is left as it is";
    std::filesystem::remove(log);

    { SqliteDatabase(file_).execute("CREATE TABLE Other (x)"); }
    const auto size = std::filesystem::file_size(file_);
    EXPECT_TRUE(notMade());
    EXPECT_EQ(std::filesystem::file_size(file_), size);

    std::filesystem::remove(file_);
    { ObjectStore made(file_); }
    ObjectStore store(file_, EntitySchema::standard(), {}, ObjectStore::Opening::MadeOnly);
    store.insert(configuration(store, "a", "1"));
    EXPECT_EQ(names(store), std::vector<std::string>{"a"});
}

TEST_F(ObjectStoreTest, RowsKeepAbsentValuesAndScalarDefaults) {
    std::int64_t rowId = 0;
    {
        ObjectStore store(file_);
        StoreRow line(store.entity("CartTable"));
        line.set("cartReferenceKey", std::string());
        line.set("inventory", std::int64_t{7});
        line.set("quantity", std::int64_t{-32768});
        line.set("totalCap", std::int64_t{32767});
        line.set("isPrimaryProduct", std::int64_t{1});
        rowId = store.insert(line);
    }
    ObjectStore reopened(file_);
    const auto rows = reopened.fetch({"CartTable", {}});
    ASSERT_EQ(rows.size(), 1u);
    const StoreRow& row = rows.front();
    EXPECT_EQ(row.rowId(), rowId);
    EXPECT_EQ(row.text("cartReferenceKey"), std::string());
    EXPECT_EQ(row.text("localReferenceKey"), std::nullopt);
    EXPECT_EQ(row.integer("inventory"), 7);
    EXPECT_EQ(row.integer("quantity"), -32768);
    EXPECT_EQ(row.integer("totalCap"), 32767);
    EXPECT_EQ(row.integer("isPrimaryProduct"), 1);
    EXPECT_EQ(row.integer("catalogpromotionDiscount"), 0);  // never set: 0, not absent
    EXPECT_EQ(row.integer("isPromotionProduct"), 0);
    EXPECT_EQ(row.value("no such attribute"), StoreValue());
}

TEST_F(ObjectStoreTest, RefusesValuesOutsideTheirType) {
    ObjectStore store(file_);
    for (std::int64_t quantity : {std::int64_t{32768}, std::int64_t{-32769}}) {
        StoreRow line(store.entity("CartTable"));
        line.set("quantity", quantity);
        EXPECT_THROW(store.insert(line), StoreError) << quantity;
    }
    StoreRow line(store.entity("CartTable"));
    line.set("isDefaultBundleItem", std::int64_t{2});
    EXPECT_THROW(store.insert(line), StoreError);
    EXPECT_THROW(line.set("no such attribute", std::int64_t{1}), StoreError);
    EXPECT_THROW(store.fetch({"NoSuchEntity", {}}), StoreError);
    EXPECT_EQ(store.count({"CartTable", {}}), 0u);
}

TEST_F(ObjectStoreTest, UpdatesAndDeletesSingleRows) {
    ObjectStore store(file_);
    const auto first = store.insert(configuration(store, "a", "1"));
    store.insert(configuration(store, "b", "2"));

    auto row = store.fetch({"Configuration", Predicate::equal("propertyName", std::string("a"))}).at(0);
    row.set("propertyValue", std::string("changed"));
    EXPECT_TRUE(store.update(row));
    EXPECT_EQ(store.fetch({"Configuration", {}}).at(0).text("propertyValue"), "changed");

    EXPECT_TRUE(store.deleteRow("Configuration", first));
    EXPECT_FALSE(store.deleteRow("Configuration", first));
    EXPECT_FALSE(store.update(row));
    EXPECT_EQ(names(store), std::vector<std::string>{"b"});
    EXPECT_EQ(store.deleteRows({"Configuration", {}}), 1u);
}

TEST_F(ObjectStoreTest, AFailedTransactionKeepsTheOldRows) {
    ObjectStore store(file_);
    store.insert(configuration(store, "old", "1"));

    EXPECT_THROW(store.transaction([&] {
        store.deleteRows({"Configuration", {}});
        store.insert(configuration(store, "new", "1"));
        throw std::runtime_error("failure part way");
    }),
                 std::runtime_error);
    EXPECT_EQ(names(store), std::vector<std::string>{"old"});

    // An inner failure undoes only the inner work when the outer work goes on.
    store.transaction([&] {
        store.insert(configuration(store, "outer", "1"));
        try {
            store.transaction([&] {
                store.insert(configuration(store, "inner", "1"));
                throw std::runtime_error("inner failure");
            });
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_EQ(names(store), (std::vector<std::string>{"old", "outer"}));

    store.transaction([&] {
        store.deleteRows({"Configuration", {}});
        store.insert(configuration(store, "new", "1"));
    });
    EXPECT_EQ(names(store), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace vantorell::platform
