#include "vantorell/Platform/DataDirectory.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Log/Log.hpp"

namespace vantorell::platform {
namespace {

/// Renames the file unless the target names a file already (then false, errno EEXIST). A file
/// system that cannot refuse to replace (EINVAL) has the target looked at just before instead.
bool renameWithoutReplacing(const std::filesystem::path& file, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    return ::rename(file.c_str(), target.c_str()) == 0;
}

struct Choices {
    std::mutex mutex;
    std::optional<std::filesystem::path> dataDirectory;
    std::optional<std::filesystem::path> resourceDirectory;
    // Where the configuration in use was read from, once it has been.
    std::optional<std::filesystem::path> resourceDirectoryInUse;
    // The last warning told about a data directory that could not be created.
    std::optional<std::string> toldWarning;
};

Choices& choices() {
    static auto* instance = new Choices;
    return *instance;
}

std::optional<std::filesystem::path> environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path homeDirectory() {
    if (auto home = environmentPath("HOME")) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return std::filesystem::temp_directory_path();
}

std::filesystem::path defaultDataDirectory() {
    if (auto home = environmentPath("VANTORELL_HOME")) return *home;
    if (auto xdg = environmentPath("XDG_DATA_HOME")) return *xdg / "vantorell";
    return homeDirectory() / ".local" / "share" / "vantorell";
}

std::filesystem::path executableDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

std::filesystem::path absoluteOrAsGiven(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::absolute(path, error);
    return error ? path : result;
}

// Missing folders are made private to the user: the settings file holds session tokens.
void ensureDirectory(const std::filesystem::path& directory, std::optional<std::string>& warning) {
    std::error_code error;
    if (std::filesystem::is_directory(directory, error)) return;
    std::error_code parentError;
    if (directory.has_parent_path() && directory.parent_path() != directory) {
        std::filesystem::create_directories(directory.parent_path(), parentError);
    }
    if (::mkdir(directory.c_str(), S_IRWXU) == 0) return;
    int reason = errno;
    if (reason == EEXIST) {
        if (std::filesystem::is_directory(directory, error)) return;  // made meanwhile by another
        reason = ENOTDIR;
    }
    // A parent that could not be made says more than the directory's own "No such file".
    const std::string why = parentError ? parentError.message() : std::generic_category().message(reason);
    warning = "Could not create the data directory " + directory.string() + ": " + why;
}

// "20261212T211557Z": sorts by time and holds no character that a file name would trouble.
std::string compactUtcTime(Clock::TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

}  // namespace

std::optional<std::filesystem::path> DataDirectory::keepAside(const std::filesystem::path& file, std::string& error,
                                                             const std::function<void()>& beforeRename) {
    const std::string stem = file.string() + ".unreadable-" + compactUtcTime(Clock::now());
    // Two files set aside within one second keep apart by a counter.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::filesystem::path target = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
        std::error_code exists;
        if (std::filesystem::symlink_status(target, exists).type() != std::filesystem::file_type::not_found) continue;
        if (beforeRename) beforeRename();
        if (!renameWithoutReplacing(file, target)) {
            // Taken since it was looked at (another process setting a file aside in the same
            // second): another name.
            if (errno == EEXIST) continue;
            error = std::strerror(errno);
            return std::nullopt;
        }
        ::chmod(target.c_str(), S_IRUSR | S_IWUSR);
        return target;
    }
    error = "too many files set aside";
    return std::nullopt;
}

std::filesystem::path DataDirectory::path() {
    std::optional<std::string> warning;
    auto directory = path(warning);
    if (warning) Log::warning(*warning);
    return directory;
}

std::filesystem::path DataDirectory::path(std::optional<std::string>& warning) {
    std::filesystem::path directory;
    {
        std::lock_guard lock(choices().mutex);
        directory = choices().dataDirectory.value_or(std::filesystem::path());
    }
    if (directory.empty()) directory = defaultDataDirectory();
    directory = absoluteOrAsGiven(directory);
    makeIfMissing(directory, warning);
    return directory;
}

void DataDirectory::makeIfMissing(const std::filesystem::path& directory, std::optional<std::string>& warning) {
    std::optional<std::string> found;
    ensureDirectory(directory, found);
    // The settings and the store each ask for the directory: a cause is told once, and told
    // again only when another outcome (a directory created, another failure) came in between.
    std::lock_guard lock(choices().mutex);
    if (found && found == choices().toldWarning) return;
    choices().toldWarning = found;
    warning = std::move(found);
}

void DataDirectory::setPath(const std::filesystem::path& directory) {
    std::lock_guard lock(choices().mutex);
    if (directory.empty()) {
        choices().dataDirectory.reset();
    } else {
        choices().dataDirectory = directory;
    }
}

std::filesystem::path DataDirectory::resourcePath() {
    std::filesystem::path directory;
    {
        std::lock_guard lock(choices().mutex);
        directory = choices().resourceDirectory.value_or(std::filesystem::path());
    }
    if (directory.empty()) directory = environmentPath("VANTORELL_BUNDLE").value_or(std::filesystem::path());
    if (directory.empty()) directory = executableDirectory();
    return absoluteOrAsGiven(directory);
}

void DataDirectory::setResourcePath(const std::filesystem::path& directory) {
    std::optional<std::filesystem::path> inUse;
    {
        std::lock_guard lock(choices().mutex);
        inUse = choices().resourceDirectoryInUse;
        if (directory.empty()) {
            choices().resourceDirectory.reset();
        } else {
            choices().resourceDirectory = directory;
        }
    }
    // Logged once the lock is released: a host's log sink may ask for a directory itself.
    if (inUse) {
        Log::warning("DataDirectory::setResourcePath(\"" + directory.string() +
                     "\") comes after the host configuration was read from " + inUse->string() +
                     "; it has no effect on the configuration in use. Call it before the first service operation.");
    }
}

std::filesystem::path DataDirectory::resourcePathInUse() {
    {
        std::lock_guard lock(choices().mutex);
        if (choices().resourceDirectoryInUse) return *choices().resourceDirectoryInUse;
    }
    // Resolved outside the lock (it reads the environment and the file system); when two
    // threads get here at once, the first to come back is the one in use for both.
    auto directory = resourcePath();
    std::lock_guard lock(choices().mutex);
    if (!choices().resourceDirectoryInUse) choices().resourceDirectoryInUse = std::move(directory);
    return *choices().resourceDirectoryInUse;
}

void DataDirectory::forgetResourcePathInUseForTesting() {
    std::lock_guard lock(choices().mutex);
    choices().resourceDirectoryInUse.reset();
}

}  // namespace vantorell::platform
