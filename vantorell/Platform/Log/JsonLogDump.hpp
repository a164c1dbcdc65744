#pragma once

// The dump of a JSON value for the log, written once: the masking by name and the masking by
// value then work on the same text, so that a secret that the dump's syntax forms, or that runs
// from one text into the next, is found and masked whole. Only the head of a large value is
// written, since only the head of it is shown.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell::platform {

class JsonLogDump {
public:
    using Place = SecretValueMask::Place;

    /// Writes the dump of `value` as Json::dump writes it (compact, non-ASCII as it stands),
    /// stopping at the first member, element or byte of a text past `budget` bytes, and notes the
    /// places that the masking by name masks in its first `shown` bytes (texts as parsed: UTF-8).
    JsonLogDump(const Json& value, std::size_t budget, std::size_t shown);

    /// The dump, unmasked.
    const std::string& text() const { return text_; }

    /// Appends the dump's first `shown` bytes to `line` with the places masked by name and
    /// `knownPlaces` (in the dump) masked in one masking: a value masked by name that is no text
    /// shows as "<masked>" in quotes, as a text would. The cut falls at a UTF-8 boundary, outside
    /// an escape, and past the end of a place that it would cut. False when anything was left out.
    bool appendMasked(std::string& line, const std::vector<Place>& knownPlaces) const;

    /// True when the dump writes `scalar`, the JSON text of a number, true, false or null, byte
    /// for byte as it stands ("2019" and "1.5", not "1.50", "1E2" or a number of 20 digits).
    static bool writesAsItCame(std::string_view scalar);
    /// How the dump writes `scalar`, the JSON text of a number, true, false or null ("1.5" for
    /// "1.50", "100.0" for "1E2"); empty for any other text.
    static std::string writtenScalar(std::string_view scalar);

private:
    bool full() const { return text_.size() >= budget_; }
    void write(const Json& value, bool maskedByName);
    void writeObject(const Json& object);
    void writeArray(const Json& array);
    void writeText(std::string_view text, bool maskedByName, bool freeText);
    std::size_t appendEscaped(std::string_view text);
    void addFreeTextPlaces(std::string_view text, std::size_t start);
    std::size_t shownEnd(const std::vector<Place>& places) const;

    std::string text_;
    std::vector<Place> named_;        // the places masked by name
    std::vector<Place> wholeValues_;  // those of them that hold a value other than a text
    std::size_t budget_;
    std::size_t shown_;
    bool complete_ = true;
};

}  // namespace vantorell::platform
