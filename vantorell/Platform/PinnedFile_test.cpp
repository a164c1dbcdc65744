#include "vantorell/Platform/PinnedFile.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

// A file renamed over the one pinned leaves the pinned one readable as it was, and is told.
TEST(PinnedFileTest, KeepsTheFileItPinnedAndTellsWhetherThePathStillNamesIt) {
    testing::TemporaryDirectory folder;
    const auto file = folder.path() / "Settings.plist";
    const auto other = folder.path() / "other";
    {
        const PinnedFile nothing(file);
        EXPECT_FALSE(nothing.exists());
        EXPECT_TRUE(nothing.stillInPlace()) << "no file, as before";
        std::ofstream(file) << "first";
        EXPECT_FALSE(nothing.stillInPlace()) << "a file where there was none";
    }
    const PinnedFile pinned(file);
    EXPECT_TRUE(pinned.exists());
    EXPECT_TRUE(pinned.stillInPlace());
    std::ofstream(other) << "renamed over it";
    ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    EXPECT_FALSE(pinned.stillInPlace());
    int systemError = -1;
    EXPECT_EQ(pinned.bytes(systemError), "first");
    EXPECT_EQ(systemError, 0);
}

// Whatever is in the file's place, pinning it never blocks, and only a regular file is read.
TEST(PinnedFileTest, OnlyARegularFileIsReadAndNothingBlocks) {
    testing::TemporaryDirectory folder;
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {fifo, folder.path()}) {
        SCOPED_TRACE(path);
        const PinnedFile pinned(path);
        EXPECT_TRUE(pinned.exists());
        EXPECT_TRUE(pinned.stillInPlace());
        EXPECT_FALSE(pinned.regular());
        int systemError = -1;
        EXPECT_EQ(pinned.bytes(systemError), std::nullopt);
        EXPECT_EQ(systemError, 0) << "what is there is no error of the system";
    }
}

}  // namespace
}  // namespace vantorell::platform
