#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/DirectoryFiles.hpp"
#include "testing/LogCapture.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

namespace vantorell {
namespace {

// The Warning of a setting aside names the file the store was kept as, and says that a new store
// was made only where one was: when a directory put at the path meanwhile keeps it from being
// made, the Warning ends with the file kept, and the Error of the failed opening follows it.
TEST(CoreDataAccessLayerSetAsideTest, TheWarningSaysANewStoreWasMadeOnlyWhereOneWas) {
    for (const bool madeImpossible : {false, true}) {
        SCOPED_TRACE(madeImpossible ? "a directory in the way of the new store" : "the new store made");
        testing::TemporaryDirectory home;
        const auto file = home.path() / "Vantorell.sqlite";
        std::ofstream(file) << std::string(50, 't');
        testing::LogCapture log;
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        if (madeImpossible) layer.setBetweenSetAsideRenamesForTesting([&] { std::filesystem::create_directory(file); });

        layer.getAllConfigurationsCount();

        const auto aside = testing::setAside(home.path());
        ASSERT_EQ(aside.size(), 1u);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), madeImpossible ? 2u : 1u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("The store " + file.string() + " could not be read (")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; it was kept as " + aside.front().string() +
                                       (madeImpossible ? "" : " and a new store was made")))
            << lines[0];
        if (madeImpossible) {
            EXPECT_TRUE(lines[1].starts_with("Unresolved error")) << lines[1];
        }
    }
}

}  // namespace
}  // namespace vantorell
