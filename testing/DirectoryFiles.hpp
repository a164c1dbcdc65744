#pragma once

// What a test finds in a directory: a file's bytes, every file with its bytes, the files set
// aside as unreadable. Header-only.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace vantorell::testing {

inline std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

/// Every regular file in the directory, by name, with its bytes (none when there is no directory).
inline std::map<std::string, std::string> directoryContents(const std::filesystem::path& directory) {
    std::map<std::string, std::string> contents;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_regular_file()) contents[entry.path().filename().string()] = bytesOf(entry.path());
    }
    return contents;
}

/// The files kept aside as "<name>.unreadable-<time>"; a store's journal files kept with it
/// ("<name>.unreadable-<time>-wal", "-shm") are left out: they go with it when it has them.
inline std::vector<std::filesystem::path> setAside(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const auto name = entry.path().filename().string();
        const auto kept = name.find(".unreadable-");
        if (kept == std::string::npos) continue;
        const auto time = name.substr(kept);
        if (!time.ends_with("-wal") && !time.ends_with("-shm")) found.push_back(entry.path());
    }
    return found;
}

}  // namespace vantorell::testing
