#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/ChildProcessReport.hpp"
#include "testing/DeviceCartRows.hpp"
#include "testing/DirectoryFiles.hpp"
#include "testing/HeldStoreSteps.hpp"
#include "testing/HelperProcess.hpp"
#include "testing/KernelWithoutFaccessat2.hpp"
#include "testing/LogCapture.hpp"
#include "testing/StoreChange.hpp"
#include "testing/StoreWriterProcess.hpp"
#include "testing/TemporaryDirectory.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/DataAccessLayer/Entities/CartTable.hpp"
#include "vantorell/Platform/Store/ObjectStore.hpp"

namespace vantorell {
namespace {

namespace fs = std::filesystem;
using fs::perms;

const std::set<std::string> kLines = {"p1", "p2"};

std::set<std::string> withLines(std::set<std::string> lines, const std::set<std::string>& more) {
    lines.insert(more.begin(), more.end());
    return lines;
}

/// Who opens the store.
enum class Opener {
    /// The user that owns the data directory: nobody, when the test runs as root (who may write
    /// anything but an immutable file or a read-only mount); else the test's own user.
    TheDirectorysOwner,
    /// The test's own user (root, for the places that need it).
    TheTestsUser,
    /// A setuid-root host: real user nobody, effective user root.
    SetuidHost,
    /// The user nobody, holding the capability to override file permissions.
    NobodyOverridingPermissions,
};

/// Becomes the opener, in a child process; empty when it could, else why not.
std::string become(Opener opener) {
    const bool root = ::geteuid() == 0;
    if (opener == Opener::TheTestsUser || (opener == Opener::TheDirectorysOwner && !root)) return "";
    if (!root) return "the test does not run as root";
    if (::setgroups(0, nullptr) != 0 || ::setresgid(testing::kNobody, testing::kNobody, testing::kNobody) != 0) {
        return std::string("cannot take the group nobody: ") + std::strerror(errno);
    }
    if (opener == Opener::SetuidHost) {
        if (::setresuid(testing::kNobody, 0, 0) != 0) return std::string("cannot become nobody: ") + std::strerror(errno);
        return "";
    }
    // The permitted capabilities are kept through the change of user; the one needed is made
    // effective again.
    const bool keepsCapabilities = opener == Opener::NobodyOverridingPermissions;
    if ((keepsCapabilities && ::prctl(PR_SET_KEEPCAPS, 1) != 0) ||
        ::setresuid(testing::kNobody, testing::kNobody, testing::kNobody) != 0) {
        return std::string("cannot become nobody: ") + std::strerror(errno);
    }
    if (!keepsCapabilities) return "";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capabilities[2] = {};
    capabilities[0].permitted = capabilities[0].effective = 1u << CAP_DAC_OVERRIDE;
    if (::syscall(SYS_capset, &header, capabilities) != 0) {
        return std::string("cannot keep the capability to override file permissions: ") + std::strerror(errno);
    }
    return "";
}

/// The kernel a child process stands for.
enum class Kernel {
    Current,
    /// Older than Linux 5.8: no faccessat2, so the C library cannot ask for the effective ids
    /// and capabilities.
    WithoutFaccessat2,
};

/// What a child process said: why it could not become the opener, or what went wrong (empty:
/// nothing).
struct ChildReport {
    std::optional<std::string> notBecome;
    std::string wrong;
};

/// Runs `work` in a child process that becomes the opener, on the kernel it stands for, and ends
/// as a host ends: nothing is closed that `work` did not close.
ChildReport inChild(Opener opener, const std::function<std::string()>& work, Kernel kernel = Kernel::Current) {
    const auto child = testing::reportOfAChild([&] {
        std::string notBecome = become(opener);
        if (notBecome.empty() && kernel == Kernel::WithoutFaccessat2) {
            notBecome = testing::standForAKernelWithoutFaccessat2();
        }
        return notBecome.empty() ? "R" + work() : "S" + notBecome;
    });
    const std::string& report = child.text;
    if (!child.exitedNormally || report.empty()) return {std::nullopt, "the child process failed: " + report};
    if (report[0] == 'S') return {report.substr(1), ""};
    return {std::nullopt, report.substr(1)};
}

/// What a process that held the store left beside it.
enum class Journal {
    /// The write-ahead log, holding the lines, and its index: the process ended without closing
    /// the store, as a host ends.
    LeftBeside,
    /// Nothing: the process closed the store, its lines put into the file.
    NotYet,
};

/// A data directory whose store holds the lines, made by the test's own user.
void leaveStore(const fs::path& data, const std::set<std::string>& lines, Journal journal = Journal::LeftBeside) {
    const auto report = inChild(Opener::TheTestsUser, [&] {
        auto* layer = new CoreDataAccessLayer;
        layer->setApplicationDocumentsDirectory(data);
        for (const auto& id : lines) {
            if (!testing::addCartLine(*layer, id)) return "the line " + id + " was not added";
        }
        if (journal == Journal::NotYet) delete layer;
        return std::string();
    });
    ASSERT_FALSE(report.notBecome);
    ASSERT_EQ(report.wrong, "");
    const bool left = journal == Journal::LeftBeside;
    ASSERT_EQ(fs::exists(data / "Vantorell.sqlite-wal"), left);
    ASSERT_EQ(fs::exists(data / "Vantorell.sqlite-shm"), left);
}

void giveToNobody(const fs::path& data) {
    for (const auto& entry : fs::directory_iterator(data)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), testing::kNobody, testing::kNobody), 0) << entry.path();
    }
    ASSERT_EQ(::chown(data.c_str(), testing::kNobody, testing::kNobody), 0);
}

/// Sets or clears the immutable attribute of a directory or file; empty when it could, else why
/// not.
std::string setImmutable(const fs::path& path, bool immutable) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return std::strerror(errno);
    int flags = 0;
    std::string failure;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0) {
        failure = std::strerror(errno);
    } else {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
    }
    ::close(descriptor);
    return failure;
}

/// A data directory that its opener may not write, or only by its effective ids or capabilities.
enum class Directory {
    WithoutWritePermission,  // made 0500 (and given to nobody when the test runs as root)
    Immutable,               // root's, immutable (chattr +i)
    Roots,                   // root's, 0755
};

struct Place {
    const char* name;
    Directory directory;
    Opener opener;
    Journal journal = Journal::LeftBeside;
    Kernel kernel = Kernel::Current;
    bool storeImmutable = false;  // the store file made immutable (chattr +i)
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

/// The place made of a data directory, and undone (so that the test can look at it and remove
/// it) when the test ends.
class PlaceMade {
public:
    PlaceMade(const fs::path& home, const fs::path& data, Directory directory) : data_(data), directory_(directory) {
        const bool root = ::geteuid() == 0;
        // Another user passes through the test's own directory.
        if (root) fs::permissions(home, perms::owner_all | perms::group_exec | perms::others_exec);
        switch (directory) {
        case Directory::WithoutWritePermission:
            if (root) giveToNobody(data);
            fs::permissions(data, perms::owner_read | perms::owner_exec);
            break;
        case Directory::Immutable:
            notMade_ = root ? setImmutable(data, true) : "the test does not run as root";
            if (!notMade_.empty()) notMade_ = "the directory cannot be made immutable here: " + notMade_;
            break;
        case Directory::Roots:
            fs::permissions(data, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                      perms::others_exec);
            break;
        }
    }
    ~PlaceMade() { undo(); }
    PlaceMade(const PlaceMade&) = delete;
    PlaceMade& operator=(const PlaceMade&) = delete;

    /// Why the place could not be made here; empty when it was.
    const std::string& notMade() const { return notMade_; }

    void undo() {
        if (directory_ == Directory::Immutable && notMade_.empty()) setImmutable(data_, false);
        std::error_code ignored;
        fs::permissions(data_, perms::owner_all, ignored);
    }

private:
    fs::path data_;
    Directory directory_;
    std::string notMade_;
};

/// The lines read, a line added and read back by a layer that is never closed: what went wrong,
/// with every line logged; empty when nothing.
std::string readAddAndRead(CoreDataAccessLayer& layer, const std::set<std::string>& before, const std::string& added) {
    testing::LogCapture log;
    std::string wrong;
    if (const auto read = testing::lineIds(layer); read != before) {
        wrong += " read " + ::testing::PrintToString(read) + ";";
    }
    if (!testing::addCartLine(layer, added)) wrong += " the line " + added + " was not added;";
    if (const auto read = testing::lineIds(layer); read != withLines(before, {added})) {
        wrong += " read after the change " + ::testing::PrintToString(read) + ";";
    }
    if (!log.lines().empty()) wrong += " logged " + ::testing::PrintToString(log.lines());
    return wrong;
}

class CoreDataAccessLayerWritableJournalTest : public ::testing::TestWithParam<Place> {
protected:
    testing::TemporaryDirectory home_;
    fs::path data_ = home_.path() / "data";
    fs::path file_ = data_ / "Vantorell.sqlite";
};

// A host never closes the store: its write-ahead log and index stay beside it after every run.
// Where this process may write them as it runs, the store takes changes, whatever its directory:
// one that lost its write permission, an immutable one, or one that only the effective user
// (a setuid host) or a capability (to override file permissions) lets this process write,
// where its real user may not; there also a store closed before, whose journal the directory
// must take. Each opener reads, adds a line and reads it back, and ends without closing the
// store; the next opening reads every line.
TEST_P(CoreDataAccessLayerWritableJournalTest, AStoreWhoseJournalMayBeWrittenTakesChanges) {
    fs::create_directory(data_);
    leaveStore(data_, kLines, GetParam().journal);
    PlaceMade place(home_.path(), data_, GetParam().directory);
    if (!place.notMade().empty()) GTEST_SKIP() << place.notMade();

    const auto report = inChild(
        GetParam().opener,
        [&] {
            auto* layer = new CoreDataAccessLayer;
            layer->setApplicationDocumentsDirectory(data_);
            return readAddAndRead(*layer, kLines, "added");
        },
        GetParam().kernel);
    if (report.notBecome) GTEST_SKIP() << *report.notBecome;
    EXPECT_EQ(report.wrong, "");

    place.undo();
    EXPECT_EQ(testing::lineIdsOnOpening(data_), withLines(kLines, {"added"}));
    EXPECT_TRUE(testing::setAside(data_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, CoreDataAccessLayerWritableJournalTest,
    ::testing::Values(Place{"DirectoryWithoutWritePermission", Directory::WithoutWritePermission,
                            Opener::TheDirectorysOwner},
                      Place{"ImmutableDirectory", Directory::Immutable, Opener::TheTestsUser},
                      Place{"SetuidHostInRootsDirectory", Directory::Roots, Opener::SetuidHost},
                      Place{"CapabilityToOverridePermissionsInRootsDirectory", Directory::Roots,
                            Opener::NobodyOverridingPermissions},
                      Place{"SetuidHostInRootsDirectoryWithNoJournalYet", Directory::Roots, Opener::SetuidHost,
                            Journal::NotYet},
                      Place{"CapabilityToOverridePermissionsInRootsDirectoryWithNoJournalYet", Directory::Roots,
                            Opener::NobodyOverridingPermissions, Journal::NotYet},
                      Place{"SetuidHostInRootsDirectoryOnAKernelWithoutFaccessat2", Directory::Roots,
                            Opener::SetuidHost, Journal::LeftBeside, Kernel::WithoutFaccessat2},
                      Place{"CapabilityToOverridePermissionsInRootsDirectoryOnAKernelWithoutFaccessat2",
                            Directory::Roots, Opener::NobodyOverridingPermissions, Journal::LeftBeside,
                            Kernel::WithoutFaccessat2},
                      Place{"SetuidHostInRootsDirectoryWithNoJournalYetOnAKernelWithoutFaccessat2", Directory::Roots,
                            Opener::SetuidHost, Journal::NotYet, Kernel::WithoutFaccessat2},
                      Place{"CapabilityToOverridePermissionsInRootsDirectoryWithNoJournalYetOnAKernelWithoutFaccessat2",
                            Directory::Roots, Opener::NobodyOverridingPermissions, Journal::NotYet,
                            Kernel::WithoutFaccessat2}),
    [](const auto& info) { return std::string(info.param.name); });

class CoreDataAccessLayerReadOnlyStoreTest : public CoreDataAccessLayerWritableJournalTest {};

// A place its opener may read, as it runs, and not write: root's store file made immutable, with
// its journal beside it, in root's directory, which a setuid host, or one given the capability
// to override file permissions, may read where its real user may not; or a store closed before
// (no journal) in a directory its opener may not write. Its reads are served and its change
// refused, also on a kernel without faccessat2.
TEST_P(CoreDataAccessLayerReadOnlyStoreTest, ServesTheReadsOfAnOpenerThatMayOnlyReadIt) {
    fs::create_directory(data_);
    leaveStore(data_, kLines, GetParam().journal);
    PlaceMade place(home_.path(), data_, GetParam().directory);
    if (!place.notMade().empty()) GTEST_SKIP() << place.notMade();
    if (GetParam().storeImmutable) {
        if (const auto why = setImmutable(file_, true); !why.empty()) {
            GTEST_SKIP() << "the store cannot be made immutable here: " << why;
        }
    }

    const auto report = inChild(
        GetParam().opener,
        [&] {
            testing::LogCapture log;
            auto* layer = new CoreDataAccessLayer;
            layer->setApplicationDocumentsDirectory(data_);
            std::string wrong;
            if (const auto read = testing::lineIds(*layer); read != kLines) {
                wrong += " read " + ::testing::PrintToString(read);
            }
            if (testing::addCartLine(*layer, "added")) wrong += " a line added;";
            if (const auto read = testing::lineIds(*layer); read != kLines) {
                wrong += " read after " + ::testing::PrintToString(read);
            }
            if (log.lines() != std::vector<std::string>{"Could not save attempt to write a readonly database"}) {
                wrong += " logged " + ::testing::PrintToString(log.lines());
            }
            return wrong;
        },
        GetParam().kernel);
    if (GetParam().storeImmutable) setImmutable(file_, false);
    if (report.notBecome) GTEST_SKIP() << *report.notBecome;
    EXPECT_EQ(report.wrong, "");

    place.undo();
    EXPECT_EQ(testing::lineIdsOnOpening(data_), kLines);
    EXPECT_TRUE(testing::setAside(data_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Places, CoreDataAccessLayerReadOnlyStoreTest,
    ::testing::Values(
        Place{"ImmutableStoreOfASetuidHost", Directory::Roots, Opener::SetuidHost, Journal::LeftBeside,
              Kernel::Current, true},
        Place{"ImmutableStoreOfACapabilityToOverridePermissions", Directory::Roots,
              Opener::NobodyOverridingPermissions, Journal::LeftBeside, Kernel::Current, true},
        Place{"ImmutableStoreOfASetuidHostOnAKernelWithoutFaccessat2", Directory::Roots, Opener::SetuidHost,
              Journal::LeftBeside, Kernel::WithoutFaccessat2, true},
        Place{"ImmutableStoreOfACapabilityToOverridePermissionsOnAKernelWithoutFaccessat2", Directory::Roots,
              Opener::NobodyOverridingPermissions, Journal::LeftBeside, Kernel::WithoutFaccessat2, true},
        Place{"DirectoryWithoutWritePermissionWithNoJournalYet", Directory::WithoutWritePermission,
              Opener::TheDirectorysOwner, Journal::NotYet},
        Place{"DirectoryWithoutWritePermissionWithNoJournalYetOnAKernelWithoutFaccessat2",
              Directory::WithoutWritePermission, Opener::TheDirectorysOwner, Journal::NotYet,
              Kernel::WithoutFaccessat2}),
    [](const auto& info) { return std::string(info.param.name); });

// A store path that is a symbolic link to a file not made yet (the store kept on another
// volume, say): the file the link names is made, private, and takes the lines; the link stays.
// A relative link, an absolute one, and a link to such a link.
TEST(CoreDataAccessLayerLinkedStoreTest, AStorePathLinkedToAFileNotMadeYetMakesThatFile) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // a link in the data directory, and where it points
    };
    const std::vector<Case> cases = {
        {"relative", {{"Vantorell.sqlite", "../volume/Vantorell.sqlite"}}},
        {"absolute", {{"Vantorell.sqlite", "@/volume/Vantorell.sqlite"}}},
        {"a link to a link", {{"Vantorell.sqlite", "next"}, {"next", "../volume/Vantorell.sqlite"}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testing::TemporaryDirectory home;
        const auto data = home.path() / "data";
        const auto target = home.path() / "volume" / "Vantorell.sqlite";
        fs::create_directories(data);
        fs::create_directories(target.parent_path());
        for (const auto& [link, to] : each.links) {
            const std::string pointsTo = to;
            fs::create_symlink(pointsTo[0] == '@' ? home.path().string() + pointsTo.substr(1) : pointsTo, data / link);
        }
        {
            CoreDataAccessLayer layer;
            layer.setApplicationDocumentsDirectory(data);
            EXPECT_EQ(readAddAndRead(layer, {}, "p1"), "");
        }
        EXPECT_TRUE(fs::is_symlink(data / "Vantorell.sqlite"));
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_EQ(fs::status(target).permissions(), perms::owner_read | perms::owner_write);
        EXPECT_EQ(testing::lineIdsOnOpening(data), std::set<std::string>{"p1"});
    }
}

// Where the store's lock file is missing, a close cannot be told under the lock: a process may
// be setting the store aside meanwhile, and its journal files at the path may then be a new
// store's. The close leaves the file byte for byte as it was, with no checkpoint, and the journal
// files beside it; the next opening reads every line from them.
TEST(CoreDataAccessLayerCloseTest, ACloseWithoutTheStoresLockFileLeavesTheFileAsItWas) {
    testing::TemporaryDirectory home;
    const auto file = home.path() / "Vantorell.sqlite";
    std::string before;
    {
        CoreDataAccessLayer layer;
        layer.setApplicationDocumentsDirectory(home.path());
        for (const auto& id : kLines) ASSERT_TRUE(testing::addCartLine(layer, id));
        ASSERT_TRUE(fs::remove(file.string() + ".lock"));
        before = testing::bytesOf(file);
    }
    EXPECT_TRUE(testing::bytesOf(file) == before) << "the close rewrote the file";
    EXPECT_TRUE(fs::exists(file.string() + "-wal") && fs::exists(file.string() + "-shm"));
    EXPECT_EQ(testing::lineIdsOnOpening(home.path()), kLines);
}

/// The product ids of the lines in a store_writer answer ("<id>:<quantity>,...").
std::set<std::string> idsIn(const testing::StoreWriterAnswer& answer) {
    std::set<std::string> ids;
    std::istringstream lines(answer.detail);
    for (std::string line; std::getline(lines, line, ',');) {
        if (line != "-") ids.insert(line.substr(0, line.find(':')));
    }
    return ids;
}

/// The second connection of the process that holds the store: another layer, or the host's own
/// store on the file.
enum class SecondOpening { Layer, HostsOwnStore };

struct SecondOpeningCase {
    const char* name;
    SecondOpening opening;
    Kernel kernel;
};

void PrintTo(const SecondOpeningCase& each, std::ostream* out) { *out << each.name; }

/// What went wrong in a process that holds the store through two connections, as
/// AnotherProcessClosingTheStoreLeavesTheJournalOfTheFirstConnection tells; empty when nothing.
std::string closeOfAnotherProcessBesideTwoConnections(const fs::path& home, SecondOpening opening) {
    std::string wrong;
    const auto expect = [&](bool holds, const std::string& what) {
        if (!holds) wrong += " " + what + ";";
    };
    CoreDataAccessLayer first;
    first.setApplicationDocumentsDirectory(home);
    if (!testing::addCartLine(first, "first")) return "the line first was not added";
    CoreDataAccessLayer second;
    std::optional<platform::ObjectStore> hostsOwn;
    if (opening == SecondOpening::Layer) {
        second.setApplicationDocumentsDirectory(home);
        expect(testing::lineIds(second) == std::set<std::string>{"first"}, "the second layer did not read first");
    } else {
        hostsOwn.emplace(home / "Vantorell.sqlite");
        expect(hostsOwn->count({CartTable::entityName, {}}) == 1, "the host's own store did not read one line");
    }
    {
        testing::StoreWriterProcess other(home, "");
        const auto read = testing::answerTo(other, "read");
        expect(idsIn(read) == std::set<std::string>{"first"}, "the other did not read first");
        expect(testing::answerTo(other, "exit").detail == "exit", "the other did not exit");
    }
    expect(fs::exists(home / "Vantorell.sqlite-wal"), "the write-ahead log is gone after the other's close");

    if (!testing::addCartLine(first, "next")) return wrong + " the line next was not added";
    testing::StoreWriterProcess reader(home, "");
    const auto read = testing::answerTo(reader, "read");
    expect(read.result == "ok", "the reader logged " + ::testing::PrintToString(read.logged));
    expect(idsIn(read) == std::set<std::string>{"first", "next"}, "the reader read " + read.detail);
    expect(testing::answerTo(reader, "exit").detail == "exit", "the reader did not exit");
    expect(testing::setAside(home).empty(), "a file was set aside");
    return wrong;
}

class CoreDataAccessLayerSecondOpeningTest : public ::testing::TestWithParam<SecondOpeningCase> {};

// A process may hold the store through two connections at once (two layers, or a layer and a
// store of its own). A second opening leaves the first connection's locks on the file as they
// are: another process that then closes the store (a program that ends) would take itself for
// the store's last user and remove the write-ahead log that the first connection goes on
// writing, and the line added next would be lost with it. The host's own store opens as one
// that may make the file, which is there; on a kernel without faccessat2 too, where the opening
// cannot ask the C library how it may access the file.
TEST_P(CoreDataAccessLayerSecondOpeningTest, AnotherProcessClosingTheStoreLeavesTheJournalOfTheFirstConnection) {
    testing::TemporaryDirectory home;
    const auto report = inChild(
        Opener::TheTestsUser,
        [&] { return closeOfAnotherProcessBesideTwoConnections(home.path(), GetParam().opening); },
        GetParam().kernel);
    if (report.notBecome) GTEST_SKIP() << *report.notBecome;
    EXPECT_EQ(report.wrong, "");
}

INSTANTIATE_TEST_SUITE_P(
    Connections, CoreDataAccessLayerSecondOpeningTest,
    ::testing::Values(SecondOpeningCase{"Layer", SecondOpening::Layer, Kernel::Current},
                      SecondOpeningCase{"HostsOwnStore", SecondOpening::HostsOwnStore, Kernel::Current},
                      SecondOpeningCase{"HostsOwnStoreOnAKernelWithoutFaccessat2", SecondOpening::HostsOwnStore,
                                        Kernel::WithoutFaccessat2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorell
