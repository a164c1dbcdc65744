#pragma once

// A settings file of its own for each test, in a fresh directory, and a way to read its bytes as
// the next process would find them; a change kept beside a settings file. Header-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Settings/PendingSettingsChanges.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell::testing {

/// The changes kept beside the file, oldest first (none when its directory cannot be listed).
inline std::vector<std::filesystem::path> keptChanges(const std::filesystem::path& file) {
    return platform::PendingSettingsChanges::listing(file).records;
}

/// A change kept beside the file, as a process past the bound leaves it: named after every one
/// there, so it is read last.
inline std::filesystem::path keepBeside(const std::filesystem::path& file,
                                        const platform::PendingSettingsChanges::Entries& entries) {
    const auto before = keptChanges(file);
    std::string whyNot;
    EXPECT_TRUE(platform::PendingSettingsChanges::write(file, entries, before, whyNot)) << whyNot;
    for (const auto& record : keptChanges(file)) {
        if (std::find(before.begin(), before.end(), record) == before.end()) return record;
    }
    ADD_FAILURE() << "no record was written";
    return {};
}

class SettingsFileTest : public ::testing::Test {
protected:
    std::string fileContents() const {
        std::ifstream stream(file_, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }

    TemporaryDirectory directory_;
    std::filesystem::path folder_ = directory_.path();
    std::filesystem::path file_ = folder_ / platform::Settings::kFileName;
};

}  // namespace vantorell::testing
