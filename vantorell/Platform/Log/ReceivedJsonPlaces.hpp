#pragma once

// Where the known secrets stand in JSON as a server sent it, and whether the dump that a log line
// is made from (JsonLogDump) holds each of them where the masking by value finds it. The dump
// writes JSON its own way: no blanks, numbers in its own form, texts with its own escapes. A
// secret that the server's blanks, digits or escapes form, and that the dump writes otherwise,
// would show in the line in a form that the mask does not know; one inside a text shows as the
// dump spells the text, which the mask knows. So a line is shown only when each place of a
// secret, in the text as it came and in its texts as the dump spells them, lies inside one text,
// or inside one number (or true, false, null) where the dump writes the same bytes, or where the
// dump writes the received bytes alike, or where the dump does not write it at all (past the head
// that it writes, or under a member that a later one of the same name replaced: what the dump
// would write of it stands nowhere in the dump); how often a secret stands decides nothing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell::platform {

class ReceivedJsonPlaces {
public:
    using Place = SecretValueMask::Place;

    /// The most bytes, of what the dump would write of the places that it may write otherwise,
    /// that are looked for in the dump: a reply that holds more closes its line, as it would
    /// without the look.
    static constexpr std::size_t kMostBytesLookedFor = 64 * 1024;

    /// Finds the known secrets in `received` (valid JSON, as it came) with each of its texts
    /// spelled as the dump spells texts: escapes decoded and written again as the dump writes
    /// them, so that the hex digits of an escape ("\u2019") are never taken for a secret. Blanks
    /// and numbers stay as they came. `dump` is the dump of the same JSON, or its head (JsonLogDump,
    /// written at least a form's length past what the line shows). Takes time in proportion to
    /// the text and the forms.
    ReceivedJsonPlaces(std::string_view received, std::string_view dump, const SecretValueMask& knownSecrets);

    /// Views the texts given and itself: not copied.
    ReceivedJsonPlaces(const ReceivedJsonPlaces&) = delete;
    ReceivedJsonPlaces& operator=(const ReceivedJsonPlaces&) = delete;

    /// The received text with its texts spelled as the dump spells them.
    std::string_view text() const { return text_; }

    /// The places of the known secrets in the dump, for its masking; or nullopt when a place in
    /// the received text, as it came or with its texts spelled as the dump spells them, lies
    /// where the dump writes its bytes otherwise: across blanks, syntax or texts, across an
    /// escape that the dump writes otherwise (but for one inside its hex digits), or in a number
    /// that the dump writes in its own form, past the bytes that the dump writes alike; unless
    /// the dump nowhere holds what it writes of the place (its tokens one after the other, as
    /// the dump writes them).
    std::optional<std::vector<Place>> placesInDump() const;

    /// How many bytes the last placesInDump gathered to look for in the dump (what the dump would
    /// write of the places that it may write otherwise): at most a bound, past which it closes.
    std::size_t bytesLookedFor() const { return bytesLookedFor_; }

private:
    void addUnmaskedPlacesOfText(std::size_t from, std::vector<Place>& unmasked) const;
    void addUnmaskedPlacesAsReceived(std::vector<Place>& unmasked) const;
    bool coveredByAPlace(std::size_t first, std::size_t second) const;
    bool dumpHoldsNoneOf(std::vector<Place> unmasked) const;
    // What the dump writes of [first, second) of text(); [begin, end) is the token that holds `first`.
    std::string writtenOf(std::size_t first, std::size_t second, std::size_t begin, std::size_t end) const;

    const SecretValueMask& knownSecrets_;
    std::string_view received_;
    std::string_view dump_;
    std::string respelled_;  // empty while the received text is already spelled as the dump spells it
    std::string_view text_;
    std::vector<Place> places_;  // of the known secrets in text_, in order, overlapping ones joined
    std::size_t same_ = 0;  // how many bytes text() and the dump begin with alike
    // Where the escapes that the dump writes otherwise stand in the received text: from the first
    // one's start to the last one's end (none when the first is npos).
    std::size_t firstRewritten_ = std::string_view::npos;
    std::size_t rewrittenEnd_ = 0;
    mutable std::size_t bytesLookedFor_ = 0;
};

}  // namespace vantorell::platform
