/*
 * Tests how FrameworkSession reads the host list, using a fresh temporary resource folder for each
 * test. The fixture collects every log line of Warning or higher through the log sink, then
 * restores the sink and the resource path afterwards. A table test writes each list (XML, binary,
 * malformed or absent), builds a session from the resource path, and checks the map, every
 * accessor and the single warning. Other tests check the slash warnings and credential masking,
 * the sample list, the one shared instance across threads, and the warning for a resource path set
 * too late.
 */
#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;
using Configuration = std::map<std::string, std::string>;

// Built from __FILE__, so the path points into the source tree that was compiled, four directories
// above this file.
const std::filesystem::path kSampleConfiguration =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "testing" / "fixtures" /
    "Configuration.plist";

class FrameworkSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is kept in a
        // mutable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-config-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        // Only Warning and above are kept, so informational lines never count toward the checks
        // that expect exactly one warning.
        platform::Log::setSink([this](platform::LogLevel level, const std::string& line) {
            if (level >= platform::LogLevel::Warning) warnings_.push_back(line);
        });
    }
    void TearDown() override {
        // The sink is reset first because its lambda captures this and must not outlive the
        // fixture; the resource path is reset so a later test does not read from the removed
        // folder.
        platform::Log::setSink({});
        platform::DataDirectory::setResourcePath({});
        // Cleanup errors are ignored so that a leftover folder does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path writeList(const std::string& bytes) {
        const auto file = folder_ / FrameworkSession::kFileName;
        // Binary mode and truncation keep the bytes exactly as given, which matters for the binary
        // property list row.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

    static std::string xml(PropertyValue::Dictionary entries) {
        return platform::PropertyList::toXml(PropertyValue(std::move(entries)));
    }

    std::filesystem::path folder_;
    std::vector<std::string> warnings_;
};

// Every accessor with the key it reads.
const std::vector<std::pair<std::string, std::function<std::string(const FrameworkSession&)>>> kAccessors = {
    {"languagecode", &FrameworkSession::languagecode},
    {"MERCHANT_ID", &FrameworkSession::MERCHANT_ID},
    {"DEVELOPER_API", &FrameworkSession::DEVELOPER_API},
    {"WAPSITE_URL", &FrameworkSession::WAPSITE_URL},
    {"FRONT_API", &FrameworkSession::FRONT_API},
    {"CRM_CUSTOMER_DATA", &FrameworkSession::CRM_CUSTOMER_DATA},
    {"CRM_SECUREPOINTS", &FrameworkSession::CRM_SECUREPOINTS},
    {"CRM_STORES", &FrameworkSession::CRM_STORES},
    {"order_seq_selected", &FrameworkSession::order_seq_selected},
    {"PUBLIC_KEY", &FrameworkSession::PUBLIC_KEY},
    {"SECRET_KEY", &FrameworkSession::SECRET_KEY},
    {"CRM_HOST", &FrameworkSession::CRM_HOST},
    {"CRM_USERNAME", &FrameworkSession::CRM_USERNAME},
    {"CRM_PASSWORD", &FrameworkSession::CRM_PASSWORD},
    {"STORE_LOCATOR_URL", &FrameworkSession::STORE_LOCATOR_URL},
    {"STORE_LOCATOR_USERNAME", &FrameworkSession::STORE_LOCATOR_USERNAME},
    {"STORE_LOCATOR_PASSWORD", &FrameworkSession::STORE_LOCATOR_PASSWORD},
};

void expectAccessorsMatch(const FrameworkSession& session, const Configuration& expected) {
    for (const auto& [key, accessor] : kAccessors) {
        const auto entry = expected.find(key);
        // An accessor whose key is absent from the expected map must return "", the same default
        // that value() gives.
        EXPECT_EQ(accessor(session), entry == expected.end() ? "" : entry->second) << key;
    }
}

struct ListCase {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
    Configuration expected;
    std::vector<std::string> warningSays;  // what the one warning names; empty: no warning
};

TEST_F(FrameworkSessionTest, ListRulesAndTheWarningThatSaysWhatIsWrong) {
    using D = PropertyValue::Dictionary;
    // These bases are correct as written: DEVELOPER_API has no trailing "/" and FRONT_API has one,
    // so rows built with withBases raise neither a slash warning nor a missing-base warning.
    const Configuration bases = {{"DEVELOPER_API", "http://d/DeveloperAPI"}, {"FRONT_API", "http://f/"}};
    const auto withBases = [&](D entries) {
        for (const auto& [key, value] : bases) entries.emplace_back(key, value);
        return entries;
    };
    const auto plus = [&](Configuration more) {
        more.insert(bases.begin(), bases.end());
        return more;
    };
    // Every fragment in warningSays must appear in the same single warning; for example, the
    // "neither" row expects both names joined by " and ".
    const std::vector<ListCase> table = {
        {"missing file", std::nullopt, {}, {"No host configuration file", "DEVELOPER_API", "FRONT_API"}},
        {"xml texts", xml(withBases(D{{"MERCHANT_ID", "42"}})), plus({{"MERCHANT_ID", "42"}}), {}},
        {"binary texts", platform::PropertyList::toBinary(PropertyValue(withBases(D{{"PUBLIC_KEY", "pk"}}))),
         plus({{"PUBLIC_KEY", "pk"}}), {}},
        {"no developer api", xml(D{{"MERCHANT_ID", "42"}, {"FRONT_API", "http://f/"}}),
         {{"MERCHANT_ID", "42"}, {"FRONT_API", "http://f/"}}, {"gives no DEVELOPER_API:"}},
        {"empty front api", xml(D{{"DEVELOPER_API", "http://d/DeveloperAPI"}, {"FRONT_API", ""}}),
         {{"DEVELOPER_API", "http://d/DeveloperAPI"}, {"FRONT_API", ""}}, {"gives no FRONT_API:"}},
        {"neither", xml(D{{"MERCHANT_ID", "42"}}), {{"MERCHANT_ID", "42"}}, {"gives no DEVELOPER_API and FRONT_API"}},
        {"one integer empties all", xml(withBases(D{{"MERCHANT_ID", std::int64_t(42)}})), {},
         {"\"MERCHANT_ID\"", "is not text", "DEVELOPER_API"}},
        {"one boolean empties all", xml(withBases(D{{"order_seq_selected", true}})), {}, {"\"order_seq_selected\""}},
        {"root is an array", platform::PropertyList::toXml(PropertyValue(PropertyValue::Array{"a"})), {},
         {"cannot be read as a dictionary property list (its root is not a dictionary)", "DEVELOPER_API"}},
        {"not a list", std::string("MERCHANT_ID=42"), {}, {"cannot be read", "(it is neither XML"}},
        {"xml it does not read", std::string("<plist version=1.0><dict/></plist>"), {},
         {"cannot be read as a dictionary property list (line 1, column 16: attribute value not quoted)"}},
        {"extra key and blanks kept", xml(withBases(D{{"EXTRA", "e"}, {"languagecode", "  en "}})),
         plus({{"EXTRA", "e"}, {"languagecode", "  en "}}), {}},
    };
    // Chosen before the warnings are counted: once an earlier test of the process has read the
    // configuration in use, the choice itself is told as one that comes too late.
    platform::DataDirectory::setResourcePath(folder_);
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        warnings_.clear();
        const auto file = folder_ / FrameworkSession::kFileName;
        // The file is removed before each row, so the "missing file" row and any unwritten row
        // never see the list of an earlier row.
        std::filesystem::remove(file);
        if (row.bytes) writeList(*row.bytes);

        // The default constructor reads from DataDirectory::resourcePath(), which setResourcePath
        // above pointed at folder_.
        FrameworkSession fromResources;
        EXPECT_EQ(fromResources.configuration(), row.expected);
        expectAccessorsMatch(fromResources, row.expected);
        // An ASSERT rather than an EXPECT, so warnings_[0] is never read when no warning was
        // logged.
        ASSERT_EQ(warnings_.size(), row.warningSays.empty() ? 0u : 1u);
        for (const auto& words : row.warningSays) {
            EXPECT_NE(warnings_[0].find(words), std::string::npos) << warnings_[0];
        }
        if (!row.warningSays.empty()) {
            // Every warning must also name the full path of the file it is about.
            EXPECT_NE(warnings_[0].find(file.string()), std::string::npos) << warnings_[0];
        }

        FrameworkSession reloaded;
        // Reloading over an already-read session must give the same map, so that both ways of
        // reading follow the same rules.
        reloaded.reloadForTesting(file);
        EXPECT_EQ(reloaded.configuration(), row.expected);
    }
}

TEST_F(FrameworkSessionTest, BaseUrlsJoinedToTheirPathsTheWrongWayAreToldOnceWithoutCredentials) {
    struct Case {
        const char* developerApi;
        const char* frontApi;
        std::vector<std::string> warnings;
    };
    // Warnings are compared exactly and in order, FRONT_API first. In the fourth row "Config/1001"
    // is appended after the query, so it becomes part of the masked token value and vanishes from
    // the logged address.
    const std::vector<Case> table = {
        {"http://h:8081/DeveloperAPI", "http://h:8082/FrontAPI/", {}},
        {"http://h:8081/DeveloperAPI", "http://h:8082/FrontAPI",
         {R"(FRONT_API "http://h:8082/FrontAPI" does not end in "/"; requests go to http://h:8082/FrontAPIConfig/1001)"}},
        {"http://h:8081/DeveloperAPI/", "http://h:8082/FrontAPI/",
         {R"(DEVELOPER_API "http://h:8081/DeveloperAPI/" ends in "/"; requests go to )"
          "http://h:8081/DeveloperAPI//Customer/1001"}},
        // A "user:password@" and a secret query value stay out of the log.
        {"https://dev:pw-secret@h/DeveloperAPI/", "https://front:pw-secret@h:8443/FrontAPI?token=tok-secret",
         {R"(FRONT_API "https://h:8443/FrontAPI?token=<masked>" does not end in "/"; requests go to )"
          "https://h:8443/FrontAPI?token=<masked>",
          R"(DEVELOPER_API "https://h/DeveloperAPI/" ends in "/"; requests go to https://h/DeveloperAPI//Customer/1001)"}},
        // A raw "@" in the password: the user information ends at the authority's last "@".
        {"https://dev:p@ss-secret@h/DeveloperAPI/", "https://front:p@ss-secret@h:8443/FrontAPI",
         {R"(FRONT_API "https://h:8443/FrontAPI" does not end in "/"; requests go to )"
          "https://h:8443/FrontAPIConfig/1001",
          R"(DEVELOPER_API "https://h/DeveloperAPI/" ends in "/"; requests go to https://h/DeveloperAPI//Customer/1001)"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.frontApi);
        const auto file =
            writeList(xml({{"MERCHANT_ID", "1001"}, {"DEVELOPER_API", c.developerApi}, {"FRONT_API", c.frontApi}}));
        platform::DataDirectory::setResourcePath(folder_);
        warnings_.clear();
        // Construction and reloadForTesting must each log the same warnings exactly once.
        FrameworkSession session;
        EXPECT_EQ(warnings_, c.warnings);
        warnings_.clear();
        session.reloadForTesting(file);
        EXPECT_EQ(warnings_, c.warnings);
        // The warnings only report the problem; the accessors still return the URLs unchanged.
        EXPECT_EQ(session.FRONT_API(), c.frontApi);  // the URLs stay as configured
        EXPECT_EQ(session.DEVELOPER_API(), c.developerApi);
    }
}

TEST_F(FrameworkSessionTest, SampleConfigurationCarriesEveryKey) {
    FrameworkSession session;
    session.reloadForTesting(kSampleConfiguration);
    // The sample list must give a non-empty value for every accessor's key.
    for (const auto& [key, accessor] : kAccessors) EXPECT_FALSE(accessor(session).empty()) << key;
    EXPECT_NE(session.DEVELOPER_API().find("DeveloperAPI"), std::string::npos);
    EXPECT_EQ(session.FRONT_API().find("developerapi"), std::string::npos);
    EXPECT_EQ(session.DEVELOPER_API().rfind("http://127.0.0.1", 0), 0u);
}

TEST_F(FrameworkSessionTest, SharedInstanceIsOneForAllThreads) {
    FrameworkSession* seen[2] = {nullptr, nullptr};
    // Both threads may race to create the instance first; the function-local static is initialised
    // once, so both must see the same address.
    std::thread first([&] { seen[0] = &FrameworkSession::sharedQZSession(); });
    std::thread second([&] { seen[1] = &FrameworkSession::sharedQZSession(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &FrameworkSession::sharedQZSession());
}

TEST_F(FrameworkSessionTest, AResourcePathSetAfterTheConfigurationWasReadIsToldInTheLog) {
    platform::DataDirectory::setResourcePath(folder_);
    // The first call fixes the directory in use; if an earlier test already made the call, that
    // earlier directory stays in use.
    FrameworkSession::sharedQZSession();
    // The directory in use: this one, or that of an earlier test in the same process.
    const auto readFrom = platform::DataDirectory::resourcePathInUse();
    // Drops the reading's own warning, so only the warning from the late setResourcePath is
    // counted.
    warnings_.clear();  // the reading's own warning: the folder holds no configuration
    platform::DataDirectory::setResourcePath(folder_ / "later");
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("setResourcePath(\"" + (folder_ / "later").string() + "\")"), std::string::npos);
    EXPECT_NE(warnings_[0].find("read from " + readFrom.string()), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find("no effect"), std::string::npos) << warnings_[0];
}

}  // namespace
}  // namespace vantorell
