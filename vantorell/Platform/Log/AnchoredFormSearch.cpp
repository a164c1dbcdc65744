#include "vantorell/Platform/Log/AnchoredFormSearch.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

std::uint64_t load64(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t load32(const char* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The hash of an anchor: of kAnchorLength bytes, read as two words. Two anchors that share a
// hash only cost a comparison.
static_assert(AnchoredFormSearch::kAnchorLength == 16);
std::uint64_t anchorHash(const char* bytes) {
    const std::uint64_t mixed = (load64(bytes) ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    return (mixed ^ (mixed >> 31) ^ load64(bytes + 8)) * 0x94D049BB133111EBull;
}

// Where an anchor's first four bytes fall in the filter of `bits` bits: each place of a line is
// first looked up by these alone, which costs a few instructions and no step that waits for the
// place before it.
std::uint32_t filterBit(const char* bytes, unsigned bits) { return (load32(bytes) * 0x9E3779B1u) >> (32 - bits); }

bool passes(const char* bytes, const std::uint64_t* filter, unsigned bits) {
    const std::uint32_t bit = filterBit(bytes, bits);
    return (filter[bit / 64] >> (bit % 64)) & 1;
}

void setBit(std::vector<std::uint64_t>& filter, const char* bytes, unsigned bits) {
    const std::uint32_t bit = filterBit(bytes, bits);
    filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// An anchor is looked for at every kStride-th place of a line only: whatever place it begins at,
// one of the next kStride places holds four of its bytes (those at an offset below kStride).
constexpr std::size_t kStride = 8;
static_assert(kStride + 3 <= AnchoredFormSearch::kAnchorLength);

// The first of the places from, from + kStride, ... up to `to` whose four bytes pass the filter
// of sampled bytes, or one past `to`: the loop that most of a line goes through, kept apart so
// that it holds everything in registers.
std::size_t nextSampledPassing(const char* bytes, std::size_t from, std::size_t to, const std::uint64_t* filter,
                               unsigned bits) {
    std::size_t at = from;
    for (; at <= to; at += kStride) {
        if (passes(bytes + at, filter, bits)) return at;
    }
    return at;
}

// What comparing texts where their anchors stand may cost for a line, in bytes compared: a few
// passes over the line, and enough for a line that echoes each text many times over.
std::size_t comparingBudget(std::size_t lineLength) { return 8 * lineLength + 64 * 1024; }

// How many bytes two places begin with alike, read a block at a time: a near miss of a long
// text (its head, then another byte) costs what it shares with the text, not the text's length.
std::size_t matchingLength(const char* a, const char* b, std::size_t length) {
    constexpr std::size_t kBlock = 64;
    std::size_t at = 0;
    while (at + kBlock <= length && std::memcmp(a + at, b + at, kBlock) == 0) at += kBlock;
    while (at < length && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

AnchoredFormSearch::AnchoredFormSearch(std::vector<std::string> texts) : texts_(std::move(texts)) {
    anchors_.reserve(texts_.size());
    for (std::size_t i = 0; i < texts_.size(); ++i) anchors_.push_back({anchorHash(texts_[i].data()), i});
    std::sort(anchors_.begin(), anchors_.end());
    // About sixteen bits for each set bit, so that few places of a line that hold none pass a filter.
    filterBits_ = std::clamp(static_cast<unsigned>(std::bit_width(anchors_.size() * 16)), 10u, 24u);
    filter_.assign((std::size_t{1} << filterBits_) / 64, 0);
    sampledBits_ = std::clamp(static_cast<unsigned>(std::bit_width(anchors_.size() * kStride * 16)), 10u, 24u);
    sampled_.assign((std::size_t{1} << sampledBits_) / 64, 0);
    for (const auto& text : texts_) {
        setBit(filter_, text.data(), filterBits_);
        for (std::size_t offset = 0; offset < kStride; ++offset) setBit(sampled_, text.data() + offset, sampledBits_);
    }
}

bool AnchoredFormSearch::addPlacesIn(std::string_view line, std::vector<Place>& places) const {
    if (texts_.empty() || line.size() < kAnchorLength) return true;
    const std::size_t firstNew = places.size();
    std::size_t budget = comparingBudget(line.size());
    const auto spend = [&budget](std::size_t bytes) {
        if (budget < bytes) return false;
        budget -= bytes;
        return true;
    };
    // Per text: where its next place may begin (one that begins within a run already found is
    // part of it), and its period, worked out at its first place; made at the first anchor
    // found, as most lines hold none.
    std::vector<std::size_t> nextBegin;
    std::vector<std::size_t> period;
    const char* const bytes = line.data();
    // Compares the texts whose anchor stands at `begin`; false once that costs too much.
    const auto compareAt = [&](std::size_t begin) {
        const auto [first, last] = std::equal_range(anchors_.begin(), anchors_.end(), Anchor{anchorHash(bytes + begin), 0});
        if (first != last && nextBegin.empty()) {
            nextBegin.assign(texts_.size(), 0);
            period.assign(texts_.size(), 0);
        }
        for (auto anchor = first; anchor != last; ++anchor) {
            const std::string& text = texts_[anchor->text];
            if (begin < nextBegin[anchor->text] || text.size() > line.size() - begin) continue;
            const std::size_t matching = matchingLength(bytes + begin, text.data(), text.size());
            if (!spend(std::min(matching + 1, text.size()))) return false;
            if (matching < text.size()) continue;
            std::size_t& textPeriod = period[anchor->text];
            if (textPeriod == 0) textPeriod = shortestPeriod(text);
            const std::size_t end = endOfRepetition(line, begin, text.size(), textPeriod);
            if (!spend(end - begin - text.size())) return false;
            places.emplace_back(begin, end);
            nextBegin[anchor->text] = end - text.size() + 1;
        }
        return true;
    };
    const std::size_t lastBegin = line.size() - kAnchorLength;
    const std::size_t lastSample = lastBegin + kStride - 1;
    for (std::size_t sample = 0;; sample += kStride) {
        sample = nextSampledPassing(bytes, sample, lastSample, sampled_.data(), sampledBits_);
        if (sample > lastSample) return true;
        // The places whose anchor would hold the sampled bytes, in order.
        const std::size_t lastInReach = std::min(sample, lastBegin);
        for (std::size_t begin = sample >= kStride - 1 ? sample - (kStride - 1) : 0; begin <= lastInReach; ++begin) {
            if (passes(bytes + begin, filter_.data(), filterBits_) && !compareAt(begin)) return giveUp(places, firstNew);
        }
    }
}

bool AnchoredFormSearch::giveUp(std::vector<Place>& places, std::size_t firstNew) {
    places.resize(firstNew);
    return false;
}

}  // namespace vantorell::platform
