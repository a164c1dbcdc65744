#include "vantorell/Platform/DataDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

// The settings and the store may ask for the data directory from several threads at once: a
// directory that cannot be created is told to one of them, whichever, and only once.
TEST(DataDirectoryConcurrencyTest, ADirectoryThatCannotBeCreatedIsToldOnceToThreadsAskingAtOnce) {
    testing::TemporaryDirectory scratch;
    const auto blocked = scratch.path() / "a file";
    std::ofstream(blocked).close();
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        // A directory that can be created in between makes the next failure news again.
        DataDirectory::setPath(scratch.path());
        std::optional<std::string> none;
        DataDirectory::path(none);
        ASSERT_EQ(none, std::nullopt);

        DataDirectory::setPath(blocked);
        std::latch start(kThreads);
        std::atomic<int> told{0};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < kThreads; ++thread) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                std::optional<std::string> warning;
                DataDirectory::path(warning);
                if (warning) ++told;
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(told.load(), 1) << "round " << round;
    }
    DataDirectory::setPath({});
}

}  // namespace
}  // namespace vantorell::platform
