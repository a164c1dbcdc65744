#pragma once

// This process's open descriptors, as /proc shows them. Header-only.

#include <filesystem>
#include <string>
#include <system_error>

namespace vantorell::testing {

/// This process's (first) descriptor of the file, or -1 when it has none.
inline int descriptorOf(const std::filesystem::path& file) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == file) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

}  // namespace vantorell::testing
