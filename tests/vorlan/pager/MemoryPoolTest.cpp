/*
 * Exercises the process-wide block pool. Fresh blocks come zeroed and aligned to the system memory
 * page. Released blocks go to a list per size and come back in release order without being
 * cleared, and only a freshly created block writes a trace line. Releasing unknown, null or
 * already free pointers leaves the counters unchanged, a zero size is refused with a
 * SystemException, and two threads allocating and releasing at once never share a block. Counters
 * are read before and after each step because other tests may have left blocks in the pool.
 */
#include "vorlan/pager/MemoryPool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/SystemException.h"
#include "tests/vorlan/pager/PagerTestSupport.h"
#include "vorlan/thread/Thread.h"

namespace vorlan {
namespace {

using testing::TraceRecorder;

// The pool is shared by the whole process: each test uses block sizes of its own, so blocks that
// other tests left in the pool never answer its allocations.
constexpr uint32_t KB = 1024;

TEST(MemoryPoolTest, NewBlocksAreZeroedAndAlignedToTheMemoryPage) {
    MemoryPool& pool = MemoryPool::instance();
    const uint32_t size = 36 * KB;
    const uint32_t created = pool.createdCount();
    auto* block = static_cast<uint8_t*>(pool.allocate(size));
    EXPECT_EQ(created + 1, pool.createdCount());
    // sysconf(_SC_PAGESIZE) gives the memory page size; a zero remainder means the block starts on
    // a page boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(std::vector<uint8_t>(size, 0), std::vector<uint8_t>(block, block + size));
    pool.release(block);
}

TEST(MemoryPoolTest, ReleasedBlocksAreRecycledBySizeOldestFirstWithoutZeroing) {
    MemoryPool& pool = MemoryPool::instance();
    const uint32_t size = 44 * KB;
    auto* first = static_cast<uint8_t*>(pool.allocate(size));
    auto* second = static_cast<uint8_t*>(pool.allocate(size));
    // A block of another size, released between the two, goes to its own list and does not change
    // the order of the 44 KB list.
    auto* other = static_cast<uint8_t*>(pool.allocate(52 * KB));
    std::memset(first, 0x11, size);
    std::memset(second, 0x22, size);
    pool.release(first);
    pool.release(other);
    pool.release(second);
    EXPECT_EQ(2u, pool.freeCount(size));
    EXPECT_EQ(1u, pool.freeCount(52 * KB));

    const uint32_t created = pool.createdCount();
    // first was released before second, so it comes back first, and the unchanged createdCount
    // shows that no new block was made.
    EXPECT_EQ(first, pool.allocate(size));
    EXPECT_EQ(second, pool.allocate(size));
    EXPECT_EQ(created, pool.createdCount());
    EXPECT_EQ(0x11, first[size - 1]);  // old contents remain
    EXPECT_EQ(0x22, second[0]);
    EXPECT_EQ(0u, pool.freeCount(size));

    auto* third = pool.allocate(size);  // the list is empty: a new block
    EXPECT_EQ(created + 1, pool.createdCount());
    pool.release(first);
    pool.release(second);
    pool.release(third);
}

TEST(MemoryPoolTest, ANewBlockIsReportedOnTheTrace) {
    MemoryPool& pool = MemoryPool::instance();
    TraceRecorder trace;
    const uint32_t size = 60 * KB;
    void* block = pool.allocate(size);
    // The trace names the block by its creation number, which createdCount returns right after the
    // allocation.
    const uint32_t number = pool.createdCount();
    ASSERT_EQ(1u, trace.lines().size());
    const std::string prefix = "MemoryPool::allocate() create new block #" + std::to_string(number) + ", 60/";
    // rfind from position 0 can only match at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(0u, trace.lines()[0].rfind(prefix, 0)) << trace.lines()[0];
    EXPECT_EQ(" KB)\n", trace.lines()[0].substr(trace.lines()[0].size() - 5));

    pool.release(block);
    EXPECT_EQ(block, pool.allocate(size));  // recycled: nothing more on the trace
    EXPECT_EQ(1u, trace.lines().size());
    pool.release(block);
}

TEST(MemoryPoolTest, ReleasingAnUnknownOrFreeBlockChangesNothing) {
    MemoryPool& pool = MemoryPool::instance();
    const uint32_t size = 68 * KB;
    void* block = pool.allocate(size);
    // inUseCount counts blocks handed out and not yet released.
    const uint32_t inUse = pool.inUseCount();
    pool.release(block);
    EXPECT_EQ(inUse - 1, pool.inUseCount());
    pool.release(block);  // twice: still one free entry
    EXPECT_EQ(1u, pool.freeCount(size));
    EXPECT_EQ(inUse - 1, pool.inUseCount());

    int notFromThePool = 0;
    // A pointer the pool never handed out, and nullptr, are ignored rather than added to a free
    // list.
    pool.release(&notFromThePool);
    pool.release(nullptr);
    EXPECT_EQ(inUse - 1, pool.inUseCount());

    EXPECT_EQ(block, pool.allocate(size));
    void* another = pool.allocate(size);
    EXPECT_NE(block, another);  // handed out once only
    pool.release(block);
    pool.release(another);
}

TEST(MemoryPoolTest, AnEmptyBlockIsRefusedWithASystemException) {
    try {
        MemoryPool::instance().allocate(0);
        FAIL() << "no exception";
    } catch (const SystemException& e) {
        EXPECT_NE(nullptr, std::strstr(e.function(), "MemoryPool::create"));
        EXPECT_NE(nullptr, std::strstr(e.file(), "pager/MemoryPool"));
    }
}

TEST(MemoryPoolTest, ThreadsNeverReceiveTheSameBlock) {
    constexpr uint32_t Size = 76 * KB;
    constexpr int Rounds = 200;
    struct Worker : Thread {
        Worker() : Thread("pool worker") {}
        void run() override {
            MemoryPool& pool = MemoryPool::instance();
            // Each round allocates a block and stamps its first byte. Once four blocks are held
            // the oldest is released, so the other thread may receive it. Each thread therefore
            // ends holding three blocks.
            for (int i = 0; i < Rounds; ++i) {
                auto* block = static_cast<uint8_t*>(pool.allocate(Size));
                block[0] = static_cast<uint8_t>(i);
                held.push_back(block);
                if (held.size() > 3) {
                    pool.release(held.front());
                    held.erase(held.begin());
                }
            }
        }
        std::vector<uint8_t*> held;
    } first, second;
    first.start();
    second.start();
    first.join();
    second.join();
    std::set<uint8_t*> distinct(first.held.begin(), first.held.end());
    distinct.insert(second.held.begin(), second.held.end());
    // If no block was held in two places, the set keeps every pointer, six in all.
    EXPECT_EQ(first.held.size() + second.held.size(), distinct.size());
    // The held blocks go back so that later tests find the pool's counters as expected.
    for (uint8_t* block : distinct) MemoryPool::instance().release(block);
}

}  // namespace
}  // namespace vorlan
