#pragma once

// A settings file of its own for each test, in a fresh directory, and a way to read its bytes as
// the next process would find them. Header-only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell::testing {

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
