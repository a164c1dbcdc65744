/*
 * Converts between PropertyValue::Date and the two forms in which property lists give dates: the
 * UTC text layout of XML lists, and floating-point seconds since the 2001 reference date of binary
 * lists. Reading text takes two steps. parseUnixSeconds gives a 64-bit count with no range limit,
 * and fromUnixSeconds then refuses a count that a Date cannot hold, so a caller can tell a badly
 * laid-out text from an out-of-range date. The bounds are computed at compile time from Date's own
 * limits.
 */
#include "vantorell/Platform/PropertyList/PropertyListDate.hpp"

#include <chrono>
#include <cmath>

namespace vantorell::platform {
namespace {

using namespace std::chrono;

using Date = PropertyValue::Date;

constexpr std::int64_t kSecondsPerDay = 86400;

// The whole seconds, and the microseconds, that a Date holds.
constexpr std::int64_t kEarliestSecond = ceil<seconds>(Date::min().time_since_epoch()).count();
// Rounded inward (ceil for the earliest, floor for the latest), so every whole second or
// microsecond within these bounds converts to a Date that stays inside its range.
constexpr std::int64_t kLatestSecond = floor<seconds>(Date::max().time_since_epoch()).count();
constexpr std::int64_t kEarliestMicrosecond = ceil<microseconds>(Date::min().time_since_epoch()).count();
constexpr std::int64_t kLatestMicrosecond = floor<microseconds>(Date::max().time_since_epoch()).count();

// Zero-pads on the left to at least width digits and never cuts a longer number: appendDigits(out,
// 7, 2) appends "07".
void appendDigits(std::string& out, long long number, int width) {
    std::string digits = std::to_string(number);
    if (digits.size() < static_cast<std::size_t>(width)) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// Reads count ASCII digits starting at at. The caller keeps at + count inside the text, as
// parseUnixSeconds does by checking the length first. Any other byte, including a sign or a blank,
// gives nullopt.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int number = 0;
    for (std::size_t index = at; index < at + count; ++index) {
        if (text[index] < '0' || text[index] > '9') return std::nullopt;
        number = number * 10 + (text[index] - '0');
    }
    return number;
}

}  // namespace

std::string PropertyListDate::text(Date date) {
    const std::int64_t sinceUnix = floor<seconds>(date.time_since_epoch()).count();
    // Floor division, so that instants before 1970 fall on their own day.
    std::int64_t dayNumber = sinceUnix / kSecondsPerDay;
    std::int64_t secondOfDay = sinceUnix % kSecondsPerDay;
    // Truncating % leaves a negative remainder before 1970. For example, sinceUnix -1 gives day 0
    // and second -1, which this step moves to day -1 and second 86399, written
    // 1969-12-31T23:59:59Z.
    if (secondOfDay < 0) {
        dayNumber -= 1;
        secondOfDay += kSecondsPerDay;
    }
    const year_month_day day{sys_days(days(dayNumber))};
    std::string out;
    out.reserve(20);
    appendDigits(out, int(day.year()), 4);
    out += '-';
    appendDigits(out, unsigned(day.month()), 2);
    out += '-';
    appendDigits(out, unsigned(day.day()), 2);
    out += 'T';
    // Example: second of day 3723 gives hour 1, minute 62 % 60 = 2 and second 3, written 01:02:03.
    appendDigits(out, secondOfDay / 3600, 2);
    out += ':';
    appendDigits(out, secondOfDay / 60 % 60, 2);
    out += ':';
    appendDigits(out, secondOfDay % 60, 2);
    out += 'Z';
    return out;
}

std::optional<std::int64_t> PropertyListDate::parseUnixSeconds(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    // A second of 60 is refused, along with any hour above 23 or minute above 59.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses month 0 or 13, day 0, and days past the month's end, such as February 29 in a
    // year that is not a leap year.
    if (!date.ok()) return std::nullopt;
    // Counted in 64-bit seconds: four-digit years stay far inside that range.
    const std::int64_t dayNumber = sys_days(date).time_since_epoch().count();
    // Example: 1970-01-02T00:00:01Z is day 1, giving 86400 + 1 = 86401.
    return dayNumber * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
}

std::optional<Date> PropertyListDate::fromUnixSeconds(std::int64_t sinceUnix) {
    // Checked before the conversion, so a count beyond the bounds never reaches the cast to the
    // Date's finer duration, where it would overflow.
    if (sinceUnix < kEarliestSecond || sinceUnix > kLatestSecond) return std::nullopt;
    return Date(duration_cast<Date::duration>(seconds(sinceUnix)));
}

std::optional<Date> PropertyListDate::fromReferenceSeconds(double sinceReference) {
    if (!std::isfinite(sinceReference)) return std::nullopt;
    // Long double carries every microsecond count a Date holds exactly.
    const long double micros =
        std::roundl(static_cast<long double>(sinceReference) * 1'000'000.0L) + kReferenceDateUnixSeconds * 1'000'000.0L;
    // The comparison happens while the value is still long double, because converting a value
    // beyond int64 to an integer is undefined. Example: 0.5 becomes 500000 plus 978307200000000
    // microseconds.
    if (micros < kEarliestMicrosecond || micros > kLatestMicrosecond) return std::nullopt;
    return Date(duration_cast<Date::duration>(microseconds(static_cast<std::int64_t>(micros))));
}

// The floored second falls below the ceiled earliest bound only for a date inside the range's
// first partial second.
bool PropertyListDate::textReadsBack(Date date) {
    return floor<seconds>(date.time_since_epoch()).count() >= kEarliestSecond;
}

}  // namespace vantorell::platform
