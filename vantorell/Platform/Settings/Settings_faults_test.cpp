// The settings with each system call of a load and a change failing in turn.

#include "vantorell/Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "testing/SettingsFileTest.hpp"
#include "testing/SystemCallFaults.hpp"

namespace vantorell::platform {
namespace {

using testing::SystemCall;
using testing::SystemCallFaults;

class SettingsFaultsTest : public testing::SettingsFileTest {
protected:
    void SetUp() override {
        if (!SystemCallFaults::available()) GTEST_SKIP() << "runs with the system-call fault library preloaded";
    }
};

TEST_F(SettingsFaultsTest, TheArmedCallFailsInThisThreadOnly) {
    const testing::FailingSystemCall failing(SystemCall::Open, 2, EMFILE);
    const int first = ::open(file_.c_str(), O_RDONLY | O_CREAT, 0600);
    EXPECT_GE(first, 0);
    EXPECT_EQ(::open(file_.c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_TRUE(SystemCallFaults::failed());
    const int third = ::open(file_.c_str(), O_RDONLY);
    EXPECT_GE(third, 0);
    EXPECT_EQ(SystemCallFaults::calls(SystemCall::Open), 3);
    ::close(first);
    ::close(third);
}

}  // namespace
}  // namespace vantorell::platform
