#pragma once

// Steps of the device store tests that hold store_writer processes at a step of their own
// (testing/store-writer/StoreWriter.cpp, "pause"): a command and its answer, a process ended as a
// host may end, and a store to damage. Header-only.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/DirectoryFiles.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "vantorell/DataAccessLayer/Entities/Configuration.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"

namespace vantorell::testing {

inline StoreWriterAnswer nextAnswer(StoreWriterProcess& process) {
    return process.receive().value_or(StoreWriterAnswer{});
}

inline StoreWriterAnswer answerTo(StoreWriterProcess& process, const std::string& command) {
    process.send(command);
    return nextAnswer(process);
}

/// The answer after the one that says the command waits for the store's lock, if it says so.
inline StoreWriterAnswer answerAfterLockWait(StoreWriterProcess& process) {
    auto answer = nextAnswer(process);
    return answer.result == "lock-wait" ? nextAnswer(process) : answer;
}

/// Kills the process: it closes nothing, so no checkpoint puts its log into the file.
inline void endAsAHostMay(StoreWriterProcess& process) {
    ::kill(process.pid(), SIGKILL);
    process.endedBySignal();
}

/// A store of several pages of configuration rows, closed (its log put into the file).
inline void makeStoreToDamage(const std::filesystem::path& file) {
    platform::ObjectStore store(file);
    store.transaction([&] {
        for (int index = 0; index < 300; ++index) {
            Configuration row;
            row.propertyName = "p" + std::to_string(index);
            row.propertyValue = "value " + std::to_string(index);
            store.insert(row.toRow());
        }
    });
}

/// Overwrites the store's last page (configuration rows, which the cart's lines never touch);
/// the bytes the file is left with.
inline std::string damageLastPage(const std::filesystem::path& file) {
    constexpr std::size_t pageSize = 4096;
    const auto size = std::filesystem::file_size(file);
    {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(static_cast<std::streamoff>(size - pageSize));
        stream << std::string(pageSize, '\xAB');
    }
    return bytesOf(file);
}

}  // namespace vantorell::testing
