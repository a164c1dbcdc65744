#include "vantorell/Platform/Settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantorell::platform {
namespace {

TEST(SettingsConcurrencyTest, ConcurrentWritersLoseNoWrite) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-settings-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto file = folder / "Settings.plist";

    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    {
        Settings settings(file);
        std::vector<std::thread> writers;
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&settings, thread] {
                const std::string mine = "writer" + std::to_string(thread);
                for (int write = 0; write < kWrites; ++write) {
                    settings.setObject(mine, std::int64_t(write));
                    settings.setObject("shared", mine);
                    // Readers run alongside the writers.
                    (void)settings.integerValue("writer0");
                }
            });
        }
        for (auto& writer : writers) writer.join();
    }

    Settings restarted(file);
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(restarted.integerValue("writer" + std::to_string(thread)), kWrites - 1);
    }
    const auto shared = restarted.stringValue("shared");
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->rfind("writer", 0), 0u);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace vantorell::platform
