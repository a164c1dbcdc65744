#include "vantorell/Platform/PinnedFile.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include "testing/TemporaryDirectory.hpp"

namespace vantorell::platform {
namespace {

TEST(PinnedFileTest, TellsWhetherThePathStillNamesTheFileItPinned) {
    testing::TemporaryDirectory folder;
    const auto file = folder.path() / "Settings.plist";
    const auto other = folder.path() / "other";
    {
        const PinnedFile nothing(file);
        EXPECT_TRUE(nothing.stillInPlace()) << "no file, as before";
        std::ofstream(file) << "first";
        EXPECT_FALSE(nothing.stillInPlace()) << "a file where there was none";
    }
    const PinnedFile pinned(file);
    EXPECT_TRUE(pinned.stillInPlace());
    std::ofstream(file, std::ios::trunc) << "written in place";
    EXPECT_TRUE(pinned.stillInPlace());
    std::ofstream(other) << "renamed over it";
    ASSERT_EQ(std::rename(other.c_str(), file.c_str()), 0);
    EXPECT_FALSE(pinned.stillInPlace());
}

// Whatever is in the file's place, pinning it never blocks.
TEST(PinnedFileTest, AFifoInThePlaceOfTheFileDoesNotBlock) {
    testing::TemporaryDirectory folder;
    const auto fifo = folder.path() / "Settings.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const PinnedFile pinned(fifo);
    EXPECT_TRUE(pinned.stillInPlace());
}

}  // namespace
}  // namespace vantorell::platform
