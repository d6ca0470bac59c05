// The queue between the converter's decoding and encoding threads: order, the bound, and a close
// that wakes whichever side waits. Threads are joined, never slept on.
#include "app/BoundedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace vorlan {
namespace {

// Pops until pop() returns nothing, which happens only once the queue is closed and empty.
std::vector<int> popAll(BoundedQueue<int>& queue) {
    std::vector<int> items;
    for (std::optional<int> item = queue.pop(); item; item = queue.pop()) items.push_back(*item);
    return items;
}

// One producer pushes 10000 items through a queue of capacity 3 while this thread drains it. Every
// item must arrive once and in order, and no observed size may exceed 3.
TEST(BoundedQueueTest, EveryItemArrivesOnceInOrderAndTheQueueNeverHoldsMoreThanItsCapacity) {
    constexpr int Count = 10000;
    BoundedQueue<int> queue(3);
    std::atomic<size_t> largest{0};
    std::thread producer([&] {
        for (int i = 0; i < Count; ++i) {
            if (!queue.push(i)) {
                ADD_FAILURE() << "push " << i << " refused";
                break;
            }
            // The size is sampled right after each push. The CAS loop raises `largest` only when
            // this sample is bigger than what is stored.
            size_t size = queue.size();
            size_t seen = largest.load();
            while (size > seen && !largest.compare_exchange_weak(seen, size)) {
            }
        }
        queue.close();
    });
    // This thread consumes while the producer runs. popAll returns only after the producer's
    // close().
    const std::vector<int> items = popAll(queue);
    // The thread is joined before its result is checked, so the assertions see all of its writes.
    producer.join();
    ASSERT_EQ(static_cast<size_t>(Count), items.size());
    for (int i = 0; i < Count; ++i) ASSERT_EQ(i, items[i]) << "item " << i;
    EXPECT_LE(largest.load(), 3u);
}

TEST(BoundedQueueTest, ClosingRefusesAPushThatWaitsForRoomAndTheItemsBeforeItStayInOrder) {
    BoundedQueue<int> queue(2);
    ASSERT_TRUE(queue.push(1));
    ASSERT_TRUE(queue.push(2));
    // The flag starts true, so reading false afterwards proves the push was refused.
    bool third = true;
    // The queue is full: this push waits until the close and is refused.
    std::thread producer([&] { third = queue.push(3); });
    queue.close();
    producer.join();
    EXPECT_FALSE(third);
    // A close still lets the queued items be popped in order before pop() ends.
    EXPECT_EQ((std::vector<int>{1, 2}), popAll(queue)) << "a close hands out what is left, then the end";
    EXPECT_FALSE(queue.push(4)) << "a closed queue takes nothing";
}

TEST(BoundedQueueTest, ClosingEndsAPopThatWaitsOnAnEmptyQueue) {
    BoundedQueue<int> queue(2);
    // The value is preset to 7, so an empty optional proves that pop() returned because of the
    // close.
    std::optional<int> item = 7;
    std::thread consumer([&] { item = queue.pop(); });
    queue.close();
    consumer.join();
    EXPECT_FALSE(item.has_value());
}

TEST(BoundedQueueTest, ReopeningEmptiesTheQueueAndTakesItemsAgain) {
    BoundedQueue<int> queue(2);
    ASSERT_TRUE(queue.push(1));
    queue.close();
    queue.reopen();
    // reopen() drops the item left over from before the close.
    EXPECT_EQ(0u, queue.size()) << "what was left of the last use is gone";
    ASSERT_TRUE(queue.push(2));
    queue.close();
    EXPECT_EQ((std::vector<int>{2}), popAll(queue));
}

TEST(BoundedQueueTest, ACapacityOfZeroHoldsOneItem) {
    BoundedQueue<int> queue(0);
    // A capacity of 0 is raised to 1, so one push succeeds without blocking.
    EXPECT_EQ(1u, queue.capacity());
    ASSERT_TRUE(queue.push(1));
    queue.close();
    EXPECT_EQ((std::vector<int>{1}), popAll(queue));
}

}  // namespace
}  // namespace vorlan
