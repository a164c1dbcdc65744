#pragma once

// What tests of the request builder and the services share: a fresh temporary data directory
// holding the settings file and the host configuration, and a probe that counts and waits for
// callbacks. Header-only, so that only the test programs that include it depend on the library.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "testing/TemporaryDirectory.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell::testing {

/// Points the process-wide host configuration and settings at files in a fresh directory.
class ServiceEnvironment {
public:
    explicit ServiceEnvironment(const std::map<std::string, std::string>& configuration) {
        useConfiguration(configuration);
        vantorell::testing::SettingsTestSeam::reload(platform::Settings::shared(), directory_.path() / "Settings.plist");
    }

    void useConfiguration(const std::map<std::string, std::string>& configuration) {
        platform::PropertyValue::Dictionary entries;
        for (const auto& [key, value] : configuration) entries.emplace_back(key, value);
        const auto file = directory_.path() / FrameworkSession::kFileName;
        if (!platform::PropertyList::writeFileAtomically(file, platform::PropertyValue(entries))) {
            throw std::runtime_error("cannot write the test configuration");
        }
        FrameworkSession::sharedQZSession().reloadForTesting(file);
    }

    const std::filesystem::path& directory() const { return directory_.path(); }

private:
    TemporaryDirectory directory_;
};

/// Points the process-wide device store at a directory for the life of a test, then back at the
/// data directory, so that no later test opens a store in a directory that is gone.
class SharedStoreIn {
public:
    explicit SharedStoreIn(const std::filesystem::path& directory) {
        CoreDataAccessLayer::sharedInstance().setApplicationDocumentsDirectory(directory);
        CoreDataAccessLayer::sharedInstance().setManagedObjectContext(nullptr);
    }
    ~SharedStoreIn() {
        CoreDataAccessLayer::sharedInstance().setApplicationDocumentsDirectory(platform::DataDirectory::path());
        CoreDataAccessLayer::sharedInstance().setManagedObjectContext(nullptr);
    }
    SharedStoreIn(const SharedStoreIn&) = delete;
    SharedStoreIn& operator=(const SharedStoreIn&) = delete;

    CoreDataAccessLayer& store() const { return CoreDataAccessLayer::sharedInstance(); }
};

/// Records the calls of one callback: how many, the last value, and on which thread.
template <class Value>
class CallbackProbe {
public:
    /// A callback that records into this probe (the probe must outlive every call).
    auto callback() {
        return [this](Value value) {
            std::lock_guard lock(mutex_);
            ++calls_;
            last_ = std::move(value);
            thread_ = std::this_thread::get_id();
            called_.notify_all();
        };
    }

    /// Waits for the first call; false after the deadline.
    bool waitForCall(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, timeout, [&] { return calls_ > 0; });
    }

    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<Value> last() const {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::thread::id thread() const {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable called_;
    int calls_ = 0;
    std::optional<Value> last_;
    std::thread::id thread_;
};

}  // namespace vantorell::testing
