#pragma once

// Many long texts found in a line in one pass: the line is looked up among the texts' first
// kAnchorLength bytes (their anchors), first by four bytes at every eighth place in a filter of
// the four bytes at each of an anchor's first eight offsets, then, near a place that passes, each
// place by its first four bytes in a filter of bits and by a hash of all sixteen, and a text is
// compared whole only where its anchor stands. A line that holds none of them costs about an
// instruction a byte, however many texts there are and however long they are.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorell::platform {

class AnchoredFormSearch {
public:
    /// Where a text stands in a line: [first, second).
    using Place = std::pair<std::size_t, std::size_t>;

    /// How long a text must be to be found here: the length of its anchor.
    static constexpr std::size_t kAnchorLength = 16;

    /// Finds nothing.
    AnchoredFormSearch() = default;
    /// Finds each of the texts, each at least kAnchorLength bytes long.
    explicit AnchoredFormSearch(std::vector<std::string> texts);

    /// Adds each place where one of the texts stands in the line (in no particular order; a run
    /// in which a text that repeats itself stands again and again is one place). False, with
    /// nothing added, once comparing the texts where their anchors stand would cost more than a
    /// few passes over the line (a line made to look like many of them): the caller then finds
    /// them in a way whose cost does not depend on what the line holds.
    bool addPlacesIn(std::string_view line, std::vector<Place>& places) const;

    const std::vector<std::string>& texts() const { return texts_; }
    bool empty() const { return texts_.empty(); }

private:
    struct Anchor {
        std::uint64_t hash;
        std::size_t text;
        bool operator<(const Anchor& other) const { return hash < other.hash; }
    };

    /// Takes back the places added since `firstNew`: false.
    static bool giveUp(std::vector<Place>& places, std::size_t firstNew);

    std::vector<std::string> texts_;
    std::vector<Anchor> anchors_;       // sorted by hash
    std::vector<std::uint64_t> filter_;  // a bit for the first four bytes of each anchor
    unsigned filterBits_ = 0;
    std::vector<std::uint64_t> sampled_;  // a bit for the four bytes at each of an anchor's first eight offsets
    unsigned sampledBits_ = 0;
};

}  // namespace vantorell::platform
