#pragma once

// A device store of its own for each test, in a fresh directory, with every line it logs kept.
// Header-only; for the test programs of the component that holds the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::testing {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer_ = std::make_unique<CoreDataAccessLayer>();
        layer_->setApplicationDocumentsDirectory(directory_);
        platform::Log::setSink([this](platform::LogLevel, const std::string& line) {
            std::lock_guard lock(logMutex_);
            logged_.push_back(line);
        });
    }
    void TearDown() override {
        platform::Log::setSink({});
        layer_.reset();
    }

    /// The logged lines that `keep` accepts, in order.
    std::vector<std::string> loggedWhere(const std::function<bool(const std::string&)>& keep) {
        std::lock_guard lock(logMutex_);
        std::vector<std::string> lines;
        std::copy_if(logged_.begin(), logged_.end(), std::back_inserter(lines), keep);
        return lines;
    }

    TemporaryDirectory temporary_;
    std::filesystem::path directory_ = temporary_.path();
    std::unique_ptr<CoreDataAccessLayer> layer_;
    std::mutex logMutex_;
    std::vector<std::string> logged_;
};

}  // namespace vantorell::testing
