#include "vantorell/Platform/DataDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testing/LogCapture.hpp"
#include "vantorell/Platform/Clock.hpp"

namespace vantorell::platform {
namespace {

// Each test starts from no host choice and a private scratch folder, and puts back the
// environment it changes.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-dir-XXXXXX").string();
        scratch_ = ::mkdtemp(pattern.data());
        for (const char* name : {"VANTORELL_HOME", "XDG_DATA_HOME", "HOME", "VANTORELL_BUNDLE"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        DataDirectory::setPath({});
        DataDirectory::setResourcePath({});
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        DataDirectory::setPath({});
        DataDirectory::setResourcePath({});
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    static unsigned modeOf(const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
    }

    std::filesystem::path scratch_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataDirectoryTest, ResolutionOrderAndPrivateCreation) {
    ::unsetenv("VANTORELL_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (scratch_ / "home").c_str(), 1);
    EXPECT_EQ(DataDirectory::path(), scratch_ / "home" / ".local" / "share" / "vantorell");
    EXPECT_EQ(modeOf(DataDirectory::path()), 0700u);

    ::setenv("XDG_DATA_HOME", (scratch_ / "xdg").c_str(), 1);
    EXPECT_EQ(DataDirectory::path(), scratch_ / "xdg" / "vantorell");

    ::setenv("VANTORELL_HOME", (scratch_ / "env").c_str(), 1);
    EXPECT_EQ(DataDirectory::path(), scratch_ / "env");
    EXPECT_EQ(modeOf(scratch_ / "env"), 0700u);

    DataDirectory::setPath(scratch_ / "host" / "nested");
    EXPECT_EQ(DataDirectory::path(), scratch_ / "host" / "nested");
    EXPECT_TRUE(std::filesystem::is_directory(scratch_ / "host" / "nested"));
    EXPECT_EQ(modeOf(scratch_ / "host" / "nested"), 0700u);

    // An empty choice goes back to the environment; an empty variable counts as unset.
    DataDirectory::setPath({});
    ::setenv("VANTORELL_HOME", "", 1);
    EXPECT_EQ(DataDirectory::path(), scratch_ / "xdg" / "vantorell");
}

TEST_F(DataDirectoryTest, ExistingDirectoryIsLeftAsItIs) {
    std::filesystem::create_directory(scratch_ / "shared");
    ::chmod((scratch_ / "shared").c_str(), 0755);
    DataDirectory::setPath(scratch_ / "shared");
    EXPECT_EQ(DataDirectory::path(), scratch_ / "shared");
    EXPECT_EQ(modeOf(scratch_ / "shared"), 0755u);
}

// The warning gives the system's reason, for root too: a regular file stands in the way.
TEST_F(DataDirectoryTest, ADirectoryThatCannotBeCreatedIsToldWithItsReason) {
    std::ofstream(scratch_ / "file") << "not a directory";
    struct Case {
        std::filesystem::path directory;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {scratch_ / "file", "Not a directory"},
        {scratch_ / "file" / "vantorell", "Not a directory"},
        {scratch_ / "file" / "deeper" / "vantorell", "Not a directory"},
    };
    for (const auto& c : cases) {
        DataDirectory::setPath(c.directory);
        std::optional<std::string> warning;
        EXPECT_EQ(DataDirectory::path(warning), c.directory);
        EXPECT_EQ(warning, "Could not create the data directory " + c.directory.string() + ": " + c.reason);
    }
}

// The settings and the store each ask for the data directory: one cause is one line in the log,
// and told again only after the directory could be created in between.
TEST_F(DataDirectoryTest, ADirectoryThatCannotBeCreatedIsToldOnce) {
    const auto directory = scratch_ / "in-the-way";
    std::ofstream(directory) << "not a directory";
    DataDirectory::setPath(directory);
    const std::string line = "Could not create the data directory " + directory.string() + ": Not a directory";
    testing::LogCapture log;

    DataDirectory::path();
    std::optional<std::string> warning;
    DataDirectory::path(warning);
    DataDirectory::path();
    EXPECT_EQ(warning, std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});

    std::filesystem::remove(directory);
    DataDirectory::path();
    std::filesystem::remove(directory);
    std::ofstream(directory) << "in the way again";
    DataDirectory::path();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{line, line}));
}

TEST_F(DataDirectoryTest, ResourcePathResolution) {
    ::unsetenv("VANTORELL_BUNDLE");
    const auto executable = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(DataDirectory::resourcePath(), executable.parent_path());

    ::setenv("VANTORELL_BUNDLE", (scratch_ / "bundle").c_str(), 1);
    EXPECT_EQ(DataDirectory::resourcePath(), scratch_ / "bundle");

    DataDirectory::setResourcePath(scratch_ / "chosen");
    EXPECT_EQ(DataDirectory::resourcePath(), scratch_ / "chosen");
    // The resource directory is the host's: it is never created.
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "chosen"));
}

// The configuration is read once, from the directory in use: a later choice changes what
// resourcePath says, never the directory in use, and is told in the log.
TEST_F(DataDirectoryTest, TheResourcePathInUseStaysThatOfTheFirstUse) {
    DataDirectory::forgetResourcePathInUseForTesting();
    const testing::LogCapture log;
    DataDirectory::setResourcePath(scratch_ / "first");
    EXPECT_EQ(DataDirectory::resourcePathInUse(), scratch_ / "first");

    DataDirectory::setResourcePath(scratch_ / "later");
    EXPECT_EQ(DataDirectory::resourcePathInUse(), scratch_ / "first");
    EXPECT_EQ(DataDirectory::resourcePath(), scratch_ / "later");
    EXPECT_EQ(log.linesWith("has no effect on the configuration in use").size(), 1u);
}

// A file set aside never replaces one that took the chosen name between the look and the rename
// (another process setting a file aside in the same second): it takes the next name, which is
// looked at again before its rename.
TEST_F(DataDirectoryTest, AFileSetAsideNeverReplacesOneThatTookItsNameMeanwhile) {
    Clock::setSourceForTesting([] { return Clock::TimePoint(std::chrono::seconds(1767323045)); });
    const auto file = scratch_ / "Vantorell.sqlite";
    std::ofstream(file) << "judged";
    const std::filesystem::path taken = file.string() + ".unreadable-20260102T030405Z";
    int looks = 0;
    std::string error;
    const auto aside = DataDirectory::keepAside(file, error, [&] {
        if (++looks == 1) std::ofstream(taken) << "set aside by another";
    });
    Clock::setSourceForTesting({});

    ASSERT_TRUE(aside) << error;
    EXPECT_EQ(*aside, taken.string() + "-2");
    EXPECT_EQ(looks, 2);
    const auto contentsOf = [](const std::filesystem::path& path) {
        std::ifstream stream(path);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    EXPECT_EQ(contentsOf(taken), "set aside by another");
    EXPECT_EQ(contentsOf(*aside), "judged");
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace vantorell::platform
