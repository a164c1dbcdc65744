#pragma once

// The library's log, caught for the length of a test: the lines at or above a level, in order.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Log.hpp"

namespace vantorell::testing {

class LogCapture {
public:
    explicit LogCapture(platform::LogLevel lowest = platform::LogLevel::Warning) {
        platform::Log::setSink([this, lowest](platform::LogLevel level, const std::string& line) {
            if (level < lowest) return;
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    /// The lines that contain `text`.
    std::vector<std::string> linesWith(std::string_view text) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vantorell::testing
