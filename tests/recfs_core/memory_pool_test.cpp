/*
 * Tests the pool's bookkeeping: the running byte total, the table of listed blocks with
 * kPoolTableSlots entries, and the exact log lines for bad frees, a full table and a failed
 * allocation. The fixture sends log lines into log_ and removes the sink afterwards. Each test can
 * therefore count and compare messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recfs/frame/log.h"
#include "recfs/pool/memory_pool.h"

namespace tapelift::recfs {
namespace {

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override { set_log_sink(nullptr); }
    std::vector<std::string> log_;
};

TEST_F(PoolTest, ZeroedBlockIsClearAndCounted) {
    const int32_t before = pool_running_total();
    // The running total must rise by exactly 24 bytes and fall back after the free, with nothing
    // logged.
    auto* block = static_cast<uint8_t*>(PoolAllocZeroed(1, 24));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(block[i], 0);
    }
    EXPECT_EQ(pool_running_total(), before + 24);
    PoolFree(block);
    EXPECT_EQ(pool_running_total(), before);
    EXPECT_TRUE(log_.empty());
}

// The second free must not touch the released block (ASan would stop the test) and releases nothing.
TEST_F(PoolTest, DoubleAndForeignFreesAreLoggedAndIgnored) {
    void* block = PoolAlloc(100);
    const int32_t with_block = pool_running_total();
    // Only the first free lowers the total. The second free logs one error line and releases
    // nothing.
    PoolFree(block);
    PoolFree(block);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "**********ERROR:MyFree magic(0),valid(0),size(d) \n\r");
    EXPECT_EQ(pool_running_total(), with_block - 100);

    int on_stack[4] = {};
    // A pointer the pool never handed out is logged as a second line.
    PoolFree(&on_stack[2]);
    EXPECT_EQ(log_.size(), 2u);

    void* cleared = PoolAlloc(8);
    // PoolFreeAndClear also sets the caller's pointer to null.
    PoolFreeAndClear(&cleared);
    EXPECT_EQ(cleared, nullptr);
}

TEST_F(PoolTest, FullTableStillHandsOutAndFreeAllReleasesListed) {
    const size_t listed_before = pool_listed_blocks();
    std::vector<void*> blocks;
    // Blocks listed by earlier tests are counted, so the loop fills only the remaining slots.
    for (size_t i = listed_before; i < kPoolTableSlots; ++i) {
        blocks.push_back(PoolAlloc(4));
    }
    EXPECT_EQ(pool_listed_blocks(), kPoolTableSlots);
    EXPECT_TRUE(log_.empty());

    // Past a full table, the block is still allocated and usable; only one line is logged.
    void* extra = PoolAlloc(16);
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "*********** ERROR: Full PTAB\n\r");
    static_cast<uint8_t*>(extra)[15] = 1;  // usable

    // An unlisted block can still be freed: it is released and reported missing from the table.
    PoolFree(extra);
    EXPECT_EQ(log_.back(), "*********** ERROR: not found in PTAB\n\r");

    // The free-all empties the table. A new allocation is listed again at once.
    PoolFreeAll();
    EXPECT_EQ(pool_listed_blocks(), 0u);
    // After a free-all the pool works again without new initialisation.
    void* again = PoolAlloc(32);
    EXPECT_EQ(pool_listed_blocks(), 1u);
    PoolFree(again);
    EXPECT_EQ(pool_listed_blocks(), 0u);
}

TEST_F(PoolTest, ImpossibleSizeFailsWithMessage) {
    // An oversized request returns null and logs a message starting with the fixed prefix.
    EXPECT_EQ(PoolAllocZeroed(0x40000000, 16), nullptr);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("*********** ERROR: MemAlloc Fail req(", 0), 0u);
}

}  // namespace
}  // namespace tapelift::recfs
