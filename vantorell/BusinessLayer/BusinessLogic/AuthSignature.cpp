/*
 * Produces the values a signed developer-API request carries: a decimal nonce, a timestamp taken
 * from one UTC clock reading, and a base-64 HMAC-SHA1 signature. generateSignature signs the
 * method, the encoded URL and the encoded parameters under the secret read from the shared
 * FrameworkSession on each call, so the nonce and timestamp it is given must be the ones the
 * request sends.
 */
#include "vantorell/BusinessLayer/BusinessLogic/AuthSignature.hpp"

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HMAC.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Random.hpp"
#include "vantorell/Platform/Text.hpp"

#include <chrono>
#include <ctime>

namespace vantorell {
namespace {

// uniformBelow yields 0 to 9876599, so with nonceBase added the nonce runs from 123400 to 9999999.
constexpr std::uint32_t nonceRange = 9876600;
constexpr std::uint32_t nonceBase = 123400;

struct UtcReading {
    std::int64_t unixSeconds;
    int hours;
    int minutes;
    int seconds;
};

// Both the timestamp and the time of day come from this one reading, so that they can never
// straddle a second or a midnight.
UtcReading readUtcClock() {
    const auto now = platform::Clock::now();
    const std::int64_t unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::time_t asTimeT = static_cast<std::time_t>(unixSeconds);
    std::tm broken{};
    // Whole seconds only: the cast above truncates, so a reading of 22:13:20.999 gives 22:13:20.
    gmtime_r(&asTimeT, &broken);
    return {unixSeconds, broken.tm_hour, broken.tm_min, broken.tm_sec};
}

// Expects 0 to 99, which every field of a time of day fits; 7 becomes "07".
void appendTwoDigits(std::string& text, int value) {
    text += static_cast<char>('0' + value / 10);
    text += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string AuthSignature::generateSignature(std::string_view URL, std::string_view randomNo,
                                             std::string_view strTime, std::string_view serviceName) const {
    const FrameworkSession& session = FrameworkSession::sharedQZSession();

    // Raw parameter text in sorted key order; it is percent-encoded once, as a whole, so its "="
    // and "&" become %3D and %26 in the base string.
    std::string parameters = "oauth_consumer_key=";
    parameters += session.PUBLIC_KEY();
    parameters += "&oauth_nonce=";
    parameters += randomNo;
    parameters += "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=";
    parameters += strTime;
    parameters += "&oauth_version=1.0";

    std::string baseString(serviceName);
    baseString += '&';
    // Encoded whole, query included, so an escape already in the URL is escaped again: "%20"
    // becomes "%2520".
    baseString += urlEncodedString(URL);
    baseString += '&';
    baseString += urlEncodedString(parameters);

    const Bytes mac = HMAC::sha1(std::string_view(session.SECRET_KEY()), std::string_view(baseString));
    // The 20-byte MAC gives 28 base-64 characters ending in one "=".
    return platform::base64Encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string AuthSignature::urlEncodedString(std::string_view str) const {
    return platform::percentEncode(str, platform::CharacterSet::Signing);
}

std::int64_t AuthSignature::getTimeStamp() const {
    const UtcReading reading = readUtcClock();
    const std::int64_t secondsOfDay = reading.hours * 3600 + reading.minutes * 60 + reading.seconds;
    // At 22:13:20 the day has run 80000 seconds: 1700000000 - 80000000 = 1620000000.
    const std::int64_t timestamp = reading.unixSeconds - 1000 * secondsOfDay;
    // When the product is larger, as in 86399 - 86399000, the magnitude 86312601 is returned.
    return timestamp < 0 ? -timestamp : timestamp;
}

std::string AuthSignature::getDateFormatUTC() const {
    const UtcReading reading = readUtcClock();
    std::string text;
    appendTwoDigits(text, reading.hours);
    text += ':';
    appendTwoDigits(text, reading.minutes);
    text += ':';
    appendTwoDigits(text, reading.seconds);
    return text;
}

std::string AuthSignature::generateRandomNumber() const {
    return platform::formatInteger(nonceBase + platform::Random::uniformBelow(nonceRange));
}

std::string AuthSignature::manuallyUTF8Encoding(std::string_view str) const {
    std::string text = platform::replaceAll(str, "/", "%2F");
    text = platform::replaceAll(text, ":", "%3A");
    text = platform::replaceAll(text, "=", "%3D");
    text = platform::replaceAll(text, "&", "%26");
    return platform::replaceAll(text, "+", "%2B");
}

}  // namespace vantorell
