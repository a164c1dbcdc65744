#pragma once

// Property-list dates and what PropertyValue::Date can hold of them. The files can name any
// year; a Date counts nanoseconds from 1970 and so holds 1677-09-21 to 2262-04-11. A date
// outside that range is refused by the readers rather than wrapped around into another date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantorell/Platform/PropertyList/PropertyList.hpp"

namespace vantorell::platform {

class PropertyListDate {
public:
    /// Binary lists count dates in seconds from 2001-01-01 00:00:00 UTC, this many after 1970.
    static constexpr std::int64_t kReferenceDateUnixSeconds = 978307200;
    /// Why a date is refused; the readers' warnings carry it.
    static constexpr const char* kOutOfRange = "its date lies outside the years 1677 to 2262 that a date can hold";

    /// "YYYY-MM-DDTHH:MM:SSZ" in UTC, to the second (the fraction is dropped, toward the past).
    static std::string text(PropertyValue::Date date);

    /// Seconds since 1970-01-01 00:00:00 UTC of a text in exactly that layout (ASCII digits, a
    /// real day and time of day); nullopt for any other text.
    static std::optional<std::int64_t> parseUnixSeconds(std::string_view text);

    /// The date so many seconds after 1970, or nullopt when a Date cannot hold it.
    static std::optional<PropertyValue::Date> fromUnixSeconds(std::int64_t seconds);

    /// A date held as floating-point seconds since 2001-01-01 00:00:00 UTC (binary lists), to
    /// the microsecond; nullopt when it is not finite or a Date cannot hold it.
    static std::optional<PropertyValue::Date> fromReferenceSeconds(double seconds);

    /// Whether text(date) reads back: only in the first second of the range does the whole
    /// second written lie before the earliest date a Date holds.
    static bool textReadsBack(PropertyValue::Date date);
};

}  // namespace vantorell::platform
