#pragma once

// What tests may do to a Settings that no host may: move it to another file as after a restart,
// and hook into a change or a read at the points where another process could act. Kept out of
// Settings' own interface; Settings names this class its friend.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantorell/Platform/Settings/Settings.hpp"

namespace vantorell::testing {

class SettingsTestSeam {
public:
    using Settings = platform::Settings;

    /// Forgets what is in memory and moves to another file, which is read on the next use, as
    /// after a restart of the process.
    static void reload(Settings& settings, const std::filesystem::path& file) {
        std::lock_guard changing(settings.changeMutex_);
        std::lock_guard lock(settings.mutex_);
        settings.file_ = file;
        settings.makesItsDirectory_ = false;
        settings.loaded_ = false;
        settings.unreadableFile_ = false;
        settings.recordsIgnored_ = false;
        settings.keptHere_.clear();
        settings.keptUnread_.clear();
        settings.told_.clear();
        settings.stored_ = platform::PropertyValue(platform::PropertyValue::Dictionary{});
        settings.values_ = platform::PropertyValue(platform::PropertyValue::Dictionary{});
        settings.unwritten_.clear();
    }

    /// Watches the keys as the library watches its stored tokens (Settings::watchValues, which
    /// no host may call: it would replace the library's watch).
    static void watchValues(Settings& settings, std::vector<std::string> keys, std::function<bool()> wanted,
                            Settings::ValueChanged changed) {
        settings.watchValues(std::move(keys), std::move(wanted), std::move(changed));
    }

    /// Called after each change, once every lock is released, on the thread that made it, so
    /// that a test can land another change between two. An empty function removes it.
    static void setAfterChange(Settings& settings, std::function<void()> hook) {
        std::lock_guard lock(settings.mutex_);
        settings.afterChangeForTesting_ = std::move(hook);
    }

    /// Called when a change begins to wait for the file's lock that another holds, on the
    /// thread that waits, before the wait. It may read these settings but not change them.
    static void setLockWait(Settings& settings, std::function<void()> hook) {
        std::lock_guard changing(settings.changeMutex_);
        settings.lockWaitForTesting_ = std::move(hook);
    }

    /// How long a change waits for the file's lock (Settings::kLockWaitBound unless set).
    static void setLockWaitBound(Settings& settings, std::chrono::milliseconds bound) {
        std::lock_guard changing(settings.changeMutex_);
        settings.lockWaitBound_ = bound;
    }

    /// Called when a change that holds the file's lock has listed the changes kept beside the
    /// file and taken the file, and is about to read those changes, on the thread that makes
    /// it. It must not use these settings.
    static void setBeforeMerge(Settings& settings, std::function<void()> hook) {
        std::lock_guard changing(settings.changeMutex_);
        settings.beforeMergeForTesting_ = std::move(hook);
    }

    /// Called when a change that writes the file has its new content on disk and is about to
    /// rename it over the file, on the thread that makes it. It must not use these settings.
    static void setBeforeRename(Settings& settings, std::function<void()> hook) {
        std::lock_guard changing(settings.changeMutex_);
        settings.beforeRenameForTesting_ = std::move(hook);
    }

    /// Called when the changes that go beside a stuck kept change have been checked against the
    /// changes kept beside the file meanwhile, right before their own is written, on the thread
    /// that makes the change. It must not use these settings.
    static void setBesideChecked(Settings& settings, std::function<void()> hook) {
        std::lock_guard changing(settings.changeMutex_);
        settings.besideCheckedForTesting_ = std::move(hook);
    }

    /// The lock file that changes take instead of "<file>.lock" (one that cannot be used, for a
    /// change made without the lock beside others that take it). Empty: the usual.
    static void setLockFile(Settings& settings, std::filesystem::path lockFile) {
        std::lock_guard changing(settings.changeMutex_);
        settings.lockFileForTesting_ = std::move(lockFile);
    }

    /// Called when a read (a load, or a change's read of the file) has listed the changes kept
    /// beside the file and is about to open them, on the thread that reads, with this Settings'
    /// reads waiting. It must not use these settings.
    static void setRecordsListed(Settings& settings, std::function<void()> hook) {
        std::lock_guard lock(settings.mutex_);
        settings.recordsListedForTesting_ = std::move(hook);
    }
};

}  // namespace vantorell::testing
