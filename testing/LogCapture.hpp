#pragma once

// The library's log, caught for the length of a test: the lines at or above a level, in order.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::testing {

class LogCapture {
public:
    using Entry = std::pair<platform::LogLevel, std::string>;

    explicit LogCapture(platform::LogLevel lowest = platform::LogLevel::Warning) {
        // The lines are shared with the sink: a line that a library thread writes while the
        // capture ends may still reach it.
        platform::Log::setSink([caught = caught_, lowest](platform::LogLevel level, const std::string& line) {
            if (level < lowest) return;
            std::lock_guard lock(caught->mutex);
            caught->entries.emplace_back(level, line);
        });
    }
    ~LogCapture() { platform::Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Each line with its level.
    std::vector<Entry> entries() const {
        std::lock_guard lock(caught_->mutex);
        return caught_->entries;
    }
    std::vector<std::string> lines() const { return linesWith(""); }
    /// The lines that contain `text`.
    std::vector<std::string> linesWith(std::string_view text) const {
        std::vector<std::string> found;
        for (auto& [level, line] : entries()) {
            if (line.find(text) != std::string::npos) found.push_back(std::move(line));
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(caught_->mutex);
        caught_->entries.clear();
    }

private:
    struct Caught {
        std::mutex mutex;
        std::vector<Entry> entries;
    };
    std::shared_ptr<Caught> caught_ = std::make_shared<Caught>();
};

}  // namespace vantorell::testing
