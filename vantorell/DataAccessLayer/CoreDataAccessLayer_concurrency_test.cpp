#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantorell {
namespace {

constexpr int threadCount = 8;

std::vector<Ref<ConfigureBO>> configurationList(int size, const std::string& value) {
    std::vector<Ref<ConfigureBO>> list;
    for (int index = 0; index < size; ++index) {
        auto record = std::make_shared<ConfigureBO>();
        record->propertyname = "p" + std::to_string(index);
        record->propertyvalue = value;
        list.push_back(record);
    }
    return list;
}

std::vector<Ref<CategoryBO>> menu(int size, const std::string& name) {
    std::vector<Ref<CategoryBO>> list;
    for (int index = 0; index < size; ++index) {
        auto record = std::make_shared<CategoryBO>();
        record->level1 = name;
        record->level1_Id = name + std::to_string(index);
        list.push_back(record);
    }
    return list;
}

TEST(CoreDataAccessLayerConcurrencyTest, SharedInstanceIsCreatedOnceForAllThreads) {
    std::vector<CoreDataAccessLayer*> seen(threadCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < threadCount; ++index) {
        threads.emplace_back([&seen, index] { seen[static_cast<std::size_t>(index)] = &CoreDataAccessLayer::sharedInstance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<CoreDataAccessLayer*>(seen.begin(), seen.end()).size(), 1u);
}

// Readers never see half a replacement: every list they read is one of the lists written whole.
TEST(CoreDataAccessLayerConcurrencyTest, ReplacementsAreAtomicToReadersOnOtherThreads) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-threads-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());
    platform::Log::setSink([](platform::LogLevel, const std::string&) {});
    CoreDataAccessLayer layer;
    layer.setApplicationDocumentsDirectory(directory);

    std::atomic<int> tornReads{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 25; ++round) {
                if (thread % 2 == 0) {
                    const bool small = (round + thread) % 2 == 0;
                    layer.insertAllConfigurationsWithArray(configurationList(small ? 5 : 12, small ? "s" : "l"));
                    layer.saveAllCategoryObject(menu(small ? 3 : 7, small ? "S" : "L"));
                    continue;
                }
                const auto rows = layer.getDataForConfigurationEntity("");
                const bool whole = rows.empty() || ((rows.size() == 5 || rows.size() == 12) &&
                                                    std::all_of(rows.begin(), rows.end(), [&](const Configuration& row) {
                                                        return row.propertyValue == rows.front().propertyValue;
                                                    }));
                const auto count = layer.getAllConfigurationsCount();
                const auto firstLevel = layer.getFirstLevelList().size();
                const auto byName = layer.getConfigurationWithName("p4");
                if (!whole || (count != 0 && count != 5 && count != 12) || firstLevel > 1 ||
                    (count != 0 && !byName)) {
                    ++tornReads;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tornReads.load(), 0);
    const auto count = layer.getAllConfigurationsCount();
    EXPECT_TRUE(count == 5 || count == 12) << count;
    platform::Log::setSink({});
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace vantorell
