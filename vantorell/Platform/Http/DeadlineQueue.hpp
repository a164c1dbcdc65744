#pragma once

// A first-in first-out queue whose items also leave when their deadline passes, whatever their
// place in the line. Both ways out take logarithmic time, so ten thousand waiting items cost
// nothing per turn of the loop that serves them. Not thread-safe: one thread owns it.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vantorell::platform {

template <class Item>
class DeadlineQueue {
public:
    using Clock = std::chrono::steady_clock;

    void push(Item item, Clock::time_point deadline) {
        // Items mostly arrive with the latest deadline so far: the hints make that case cheap.
        const auto order = nextOrder_++;
        auto expiry = byDeadline_.emplace_hint(byDeadline_.end(), deadline, order);
        inOrder_.emplace_hint(inOrder_.end(), order, Entry{std::move(item), expiry});
    }

    bool empty() const { return inOrder_.empty(); }
    std::size_t size() const { return inOrder_.size(); }

    /// The item that came first. The queue must not be empty.
    Item popFront() {
        auto node = inOrder_.extract(inOrder_.begin());
        byDeadline_.erase(node.mapped().expiry);
        return std::move(node.mapped().item);
    }

    /// When the next item expires, if any waits.
    std::optional<Clock::time_point> earliestDeadline() const {
        if (byDeadline_.empty()) return std::nullopt;
        return byDeadline_.begin()->first;
    }

    /// Every item whose deadline is at or before `now`, earliest deadline first.
    std::vector<Item> popExpired(Clock::time_point now) {
        std::vector<Item> expired;
        while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) {
            auto node = inOrder_.extract(byDeadline_.begin()->second);
            byDeadline_.erase(byDeadline_.begin());
            expired.push_back(std::move(node.mapped().item));
        }
        return expired;
    }

    /// Every item, in order of arrival.
    std::vector<Item> popAll() {
        std::vector<Item> all;
        all.reserve(inOrder_.size());
        for (auto& [order, entry] : inOrder_) all.push_back(std::move(entry.item));
        inOrder_.clear();
        byDeadline_.clear();
        return all;
    }

private:
    using Expiries = std::multimap<Clock::time_point, std::uint64_t>;
    struct Entry {
        Item item;
        typename Expiries::iterator expiry;
    };

    std::uint64_t nextOrder_ = 0;
    std::map<std::uint64_t, Entry> inOrder_;
    Expiries byDeadline_;
};

}  // namespace vantorell::platform
