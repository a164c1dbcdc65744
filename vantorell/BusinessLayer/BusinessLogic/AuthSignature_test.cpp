/*
 * Checks AuthSignature against signatures computed outside this code and against pinned clock and
 * random sources. Each test writes its signing keys to a temporary plist and reloads the shared
 * FrameworkSession from it, and it pins the clock or the random source where needed. TearDown
 * clears those sources, reloads the bundled configuration and removes the directory, so later
 * tests see neither the keys nor the pinned values.
 */
#include "vantorell/BusinessLayer/BusinessLogic/AuthSignature.hpp"

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/DataDirectory.hpp"
#include "vantorell/Platform/Random.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace vantorell {
namespace {

using namespace std::chrono_literals;

// 2023-11-14 22:13:20 UTC, 80000 seconds into its day.
constexpr std::int64_t fixedUnixTime = 1700000000;
// 1699920000, the UTC midnight that starts the day of fixedUnixTime.
constexpr std::int64_t midnightBefore = fixedUnixTime - 80000;

// Every clock reading after this returns the same instant until the source is cleared.
void pinClock(std::chrono::system_clock::duration sinceEpoch) {
    platform::Clock::setSourceForTesting(
        [sinceEpoch] { return std::chrono::system_clock::time_point(sinceEpoch); });
}

class AuthSignatureTest : public ::testing::Test {
protected:
    void SetUp() override { useKeys("pk", "sk"); }

    void TearDown() override {
        // An empty source function clears the override that pinClock or a test has set.
        platform::Clock::setSourceForTesting({});
        platform::Random::setSourceForTesting({});
        // The bundled configuration is reloaded so that the keys written here do not carry into
        // other tests.
        FrameworkSession::sharedQZSession().reloadForTesting(platform::DataDirectory::resourcePath() /
                                                             FrameworkSession::kFileName);
        std::filesystem::remove_all(directory_);
    }

    // A host configuration holding only the two signing keys.
    void useKeys(const std::string& publicKey, const std::string& secretKey) {
        // The process id and test name keep concurrent runs apart; a second call within one test
        // rewrites the same file.
        directory_ = std::filesystem::path(::testing::TempDir()) /
                     ("auth-signature-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
        std::ofstream(directory_ / "Configuration.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict>"
               "<key>PUBLIC_KEY</key><string>" << publicKey << "</string>"
               "<key>SECRET_KEY</key><string>" << secretKey << "</string>"
               "</dict></plist>\n";
        // The session's keys are read on each signing call, so this reload takes effect at once.
        FrameworkSession::sharedQZSession().reloadForTesting(directory_ / "Configuration.plist");
    }

    AuthSignature signer;
    std::filesystem::path directory_;
};

// The expected signatures were computed apart from this code, with a general-purpose HMAC
// library over the base string that the server builds.
TEST_F(AuthSignatureTest, SignsTheEncodedUrlAndParametersUnderThePlainSecret) {
    const std::string url = "http://127.0.0.1:8080/DeveloperAPI/carts/Cart/M1?x=a%20b";
    const std::string signature = signer.generateSignature(url, "123400", "1700000000", "GET");
    EXPECT_EQ(signature, "4c3mKU57zUQJOMKw06OvPX5gV5Q=");
    // The signature's trailing "=" is the only character here that needs escaping.
    EXPECT_EQ(signer.manuallyUTF8Encoding(signature), "4c3mKU57zUQJOMKw06OvPX5gV5Q%3D");

    EXPECT_EQ(signer.generateSignature(url, "123400", "1700000000", "get"), "cVpLPqRNdmsLF8XdIq7isFR40Sc=")
        << "the method enters the base string as given";

    // Brackets stay, non-ASCII goes in as escaped UTF-8, and so do the keys' own characters.
    useKeys("k[1]", "s e/c");
    // 9999999 is the highest nonce, and the path carries brackets and a two-byte UTF-8 sequence.
    EXPECT_EQ(signer.generateSignature("http://127.0.0.1/DeveloperAPI/[list]/\xC3\xA9?q=~a_b.c-d", "9999999",
                                       "1656763200", "POST"),
              "95KEkhWQ8dZyhUmBGTxVlFUCo0o=");
}

// HMAC accepts a zero-length key, so an empty secret still yields a signature.
TEST_F(AuthSignatureTest, AnEmptySecretStillSigns) {
    useKeys("pk", "");
    EXPECT_EQ(signer.generateSignature("http://127.0.0.1:8080/DeveloperAPI/carts/Cart/M1?x=a%20b", "123400",
                                       "1700000000", "GET"),
              "cqc36Fla3TrnHYiAyqi1V0vqA/I=");
}

TEST_F(AuthSignatureTest, SigningSetKeepsOnlyUnreservedCharactersAndBrackets) {
    // "a%20b" shows that an existing escape is not recognised, since its "%" becomes "%25"; the
    // empty string maps to itself.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~[]", "AZaz09-._~[]"},
        {"http://h:1/p?a=b&c", "http%3A%2F%2Fh%3A1%2Fp%3Fa%3Db%26c"},
        {"a%20b", "a%2520b"},
        {"+!$'()*,;@# \n", "%2B%21%24%27%28%29%2A%2C%3B%40%23%20%0A"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(signer.urlEncodedString(text), expected) << text;
    }
}

TEST_F(AuthSignatureTest, ManualEncodingEscapesFiveCharactersOnly) {
    // "%" and "?" are not among the five characters and stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"ab+/cd==", "ab%2B%2Fcd%3D%3D"},
        {"a:b&c", "a%3Ab%26c"},
        {"plain-text_1.%?", "plain-text_1.%?"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(signer.manuallyUTF8Encoding(text), expected) << text;
    }
}

TEST_F(AuthSignatureTest, TimestampSubtractsAThousandTimesTheSecondsOfTheUtcDay) {
    struct Case {
        std::chrono::system_clock::duration sinceEpoch;
        std::string timeOfDay;
        std::int64_t timestamp;
    };
    // Each row pins the clock and checks both the time of day and the timestamp; the 999 ms row
    // shows sub-second parts are dropped, and at midnight the product is zero, so the timestamp
    // equals the Unix seconds.
    const Case cases[] = {
        {std::chrono::seconds(midnightBefore), "00:00:00", midnightBefore},
        {std::chrono::seconds(midnightBefore + 1), "00:00:01", midnightBefore + 1 - 1000},
        {std::chrono::seconds(midnightBefore + 43200), "12:00:00", midnightBefore + 43200 - 43200000},
        {std::chrono::seconds(fixedUnixTime), "22:13:20", 1620000000},
        {std::chrono::seconds(fixedUnixTime) + 999ms, "22:13:20", 1620000000},
        {std::chrono::seconds(midnightBefore + 86399), "23:59:59", midnightBefore + 86399 - 86399000},
        // Early enough that the subtraction turns negative: the absolute value is sent.
        {std::chrono::seconds(86399), "23:59:59", 86399000 - 86399},
    };
    for (const auto& item : cases) {
        pinClock(item.sinceEpoch);
        EXPECT_EQ(signer.getDateFormatUTC(), item.timeOfDay);
        EXPECT_EQ(signer.getTimeStamp(), item.timestamp) << item.timeOfDay;
    }
}

// The time of day and the Unix seconds must come from the same reading: with two readings a
// clock that moves past midnight between them gives a timestamp a whole day off.
TEST_F(AuthSignatureTest, TimestampReadsTheClockOnce) {
    int readings = 0;
    platform::Clock::setSourceForTesting([&readings] {
        ++readings;
        // The first reading is 23:59:59 and any later one is midnight, so using two readings would
        // take the Unix seconds and the time of day from different days.
        const std::int64_t seconds = readings == 1 ? midnightBefore - 1 : midnightBefore;
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    });
    // 86399 seconds of the day from the first reading: midnightBefore - 1 - 86399 x 1000.
    EXPECT_EQ(signer.getTimeStamp(), midnightBefore - 1 - 86399000);
    // A single reading shows both values come from it.
    EXPECT_EQ(readings, 1);
}

TEST_F(AuthSignatureTest, NonceSpansExactlyTheServersRange) {
    std::uint32_t askedBound = 0;
    // Records the bound passed in and returns the lowest draw, so the nonce is nonceBase itself.
    platform::Random::setSourceForTesting([&askedBound](std::uint32_t bound) {
        askedBound = bound;
        return 0u;
    });
    EXPECT_EQ(signer.generateRandomNumber(), "123400");
    EXPECT_EQ(askedBound, 9876600u);

    // The highest draw below the bound gives the top of the range.
    platform::Random::setSourceForTesting([](std::uint32_t bound) { return bound - 1; });
    EXPECT_EQ(signer.generateRandomNumber(), "9999999");

    // With the real source back, 1000 draws check the text form: six or seven digits, no leading
    // zero, and a value inside the range.
    platform::Random::setSourceForTesting({});
    for (int draw = 0; draw < 1000; ++draw) {
        const std::string nonce = signer.generateRandomNumber();
        ASSERT_GE(nonce.size(), 6u);
        ASSERT_LE(nonce.size(), 7u);
        ASSERT_NE(nonce.front(), '0');
        const long value = std::stol(nonce);
        ASSERT_GE(value, 123400);
        ASSERT_LE(value, 9999999);
    }
}

}  // namespace
}  // namespace vantorell
