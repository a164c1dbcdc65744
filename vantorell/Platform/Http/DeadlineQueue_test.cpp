/*
 * Tests that items leave in arrival order through popFront and popAll, while popExpired takes out
 * items whose deadline has passed from any place in the line, earliest deadline first.
 */
#include "vantorell/Platform/Http/DeadlineQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantorell::platform {
namespace {

using namespace std::chrono_literals;
using Queue = DeadlineQueue<std::string>;

TEST(DeadlineQueue, ServesInOrderOfArrivalAndLetsExpiredItemsLeaveFromAnyPlace) {
    const auto now = Queue::Clock::now();
    Queue queue;
    EXPECT_FALSE(queue.earliestDeadline());
    queue.push("first", now + 40s);
    queue.push("short", now + 1s);
    queue.push("second", now + 40s);
    // "shorter" arrives after "short" but expires sooner, so it becomes the earliest deadline.
    queue.push("shorter", now + 500ms);
    queue.push("third", now + 30s);

    EXPECT_EQ(queue.earliestDeadline(), now + 500ms);
    EXPECT_EQ(queue.popFront(), "first");
    // 499ms is just before the earliest deadline of 500ms, so nothing leaves.
    EXPECT_EQ(queue.popExpired(now + 499ms), std::vector<std::string>{});
    // Ordered by deadline, not arrival: 500ms before 1s.
    EXPECT_EQ(queue.popExpired(now + 1s), (std::vector<std::string>{"shorter", "short"}));
    EXPECT_EQ(queue.size(), 2u);
    // "second" (40s) and "third" (30s) remain, so 30s is the earliest.
    EXPECT_EQ(queue.earliestDeadline(), now + 30s);
    EXPECT_EQ(queue.popFront(), "second");
    queue.push("fourth", now + 40s);
    EXPECT_EQ(queue.popAll(), (std::vector<std::string>{"third", "fourth"}));
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.earliestDeadline());
}

}  // namespace
}  // namespace vantorell::platform
