#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Log.hpp"
#include "vantorell/Platform/PropertyList.hpp"

namespace vantorell {
namespace {

using platform::PropertyValue;
using Configuration = std::map<std::string, std::string>;

const std::filesystem::path kSampleConfiguration =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "testing" / "fixtures" /
    "Configuration.plist";

class FrameworkSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorell-config-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        platform::Log::setSink([this](platform::LogLevel level, const std::string& line) {
            if (level >= platform::LogLevel::Warning) warnings_.push_back(line);
        });
    }
    void TearDown() override {
        platform::Log::setSink({});
        platform::DataDirectory::setResourcePath({});
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path writeList(const std::string& bytes) {
        const auto file = folder_ / FrameworkSession::kFileName;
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
        EXPECT_EQ(accessor(session), entry == expected.end() ? "" : entry->second) << key;
    }
}

struct ListCase {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file at all
    Configuration expected;
    std::size_t warnings;
};

TEST_F(FrameworkSessionTest, ListRules) {
    using D = PropertyValue::Dictionary;
    const std::vector<ListCase> table = {
        {"missing file", std::nullopt, {}, 0},
        {"xml texts", xml(D{{"MERCHANT_ID", "42"}, {"FRONT_API", "http://f/"}}),
         {{"MERCHANT_ID", "42"}, {"FRONT_API", "http://f/"}}, 0},
        {"binary texts", platform::PropertyList::toBinary(PropertyValue(D{{"PUBLIC_KEY", "pk"}, {"SECRET_KEY", "sk"}})),
         {{"PUBLIC_KEY", "pk"}, {"SECRET_KEY", "sk"}}, 0},
        {"one integer empties all", xml(D{{"FRONT_API", "http://f/"}, {"MERCHANT_ID", std::int64_t(42)}}), {}, 1},
        {"one boolean empties all", xml(D{{"FRONT_API", "http://f/"}, {"order_seq_selected", true}}), {}, 1},
        {"root is an array", platform::PropertyList::toXml(PropertyValue(PropertyValue::Array{"a"})), {}, 1},
        {"not a list", std::string("MERCHANT_ID=42"), {}, 1},
        {"extra key and blanks kept", xml(D{{"EXTRA", "e"}, {"languagecode", "  en "}}),
         {{"EXTRA", "e"}, {"languagecode", "  en "}}, 0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        warnings_.clear();
        const auto file = folder_ / FrameworkSession::kFileName;
        std::filesystem::remove(file);
        if (row.bytes) writeList(*row.bytes);

        platform::DataDirectory::setResourcePath(folder_);
        FrameworkSession fromResources;
        EXPECT_EQ(fromResources.configuration(), row.expected);
        expectAccessorsMatch(fromResources, row.expected);
        EXPECT_EQ(warnings_.size(), row.warnings);

        FrameworkSession reloaded;
        reloaded.reloadForTesting(file);
        EXPECT_EQ(reloaded.configuration(), row.expected);
    }
}

TEST_F(FrameworkSessionTest, SampleConfigurationCarriesEveryKey) {
    FrameworkSession session;
    session.reloadForTesting(kSampleConfiguration);
    for (const auto& [key, accessor] : kAccessors) EXPECT_FALSE(accessor(session).empty()) << key;
    EXPECT_NE(session.DEVELOPER_API().find("DeveloperAPI"), std::string::npos);
    EXPECT_EQ(session.FRONT_API().find("developerapi"), std::string::npos);
    EXPECT_EQ(session.DEVELOPER_API().rfind("http://127.0.0.1", 0), 0u);
}

TEST_F(FrameworkSessionTest, SharedInstanceIsOneForAllThreads) {
    FrameworkSession* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = &FrameworkSession::sharedQZSession(); });
    std::thread second([&] { seen[1] = &FrameworkSession::sharedQZSession(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &FrameworkSession::sharedQZSession());
}

}  // namespace
}  // namespace vantorell
