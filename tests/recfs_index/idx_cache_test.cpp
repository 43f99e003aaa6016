// The index block cache and block I/O over a real stream file.

#include <cstring>

#include "recfs/index_cache/idx_cache.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

// Every test gets a stream of ten blocks, block b filled with the byte b, so any byte of a
// returned buffer shows which block it holds.
class IdxCacheTest : public IndexTest {
  protected:
    void SetUp() override {
        IndexTest::SetUp();
        stream_ = make_stream("CACHE");
        // Blocks 0..9, block b filled with the byte b.
        for (uint8_t b = 0; b < 10; ++b) {
            const std::vector<uint8_t> bytes(kIndexBlockBytes, b);
            uint32_t done = 0;
            ASSERT_EQ(io().IndexWriteBlocks(stream_, b, bytes.data(), 1, done), 0);
            ASSERT_EQ(done, 1u);
        }
    }
    IndexBlockIo& io() { return index_context().io(); }

    FileHandle stream_ = kNoFile;
};

TEST_F(IdxCacheTest, RepeatedAccessIsServedWithoutIo) {
    // The cache holds 3 nodes over the fixture's stream.
    auto cache = IdxCache::IdxCacheCreate(io(), stream_, 3);
    ASSERT_NE(cache, nullptr);
    const uint8_t* first = cache->IdxCacheGet(4, IdxCache::kRead);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[100], 4);
    // Cache buffers are 64-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    // module_->reads counts backend reads; an unchanged count and the same pointer show the hit
    // was served from the node.
    const uint64_t reads = module_->reads;
    EXPECT_EQ(cache->IdxCacheGet(4, IdxCache::kRead), first);
    EXPECT_EQ(module_->reads, reads);
}

TEST_F(IdxCacheTest, LeastRecentlyPromotedNodeIsReusedUnlessItIsCurrent) {
    auto cache = IdxCache::IdxCacheCreate(io(), stream_, 3);
    for (uint32_t b : {1u, 2u, 3u}) {
        ASSERT_NE(cache->IdxCacheGet(b, IdxCache::kRead), nullptr);
    }
    // In a full 3-node cache, loading block 4 evicts block 1, the oldest. block_at lists the
    // blocks from most to least recent: 4, 3, 2.
    ASSERT_NE(cache->IdxCacheGet(4, IdxCache::kRead), nullptr);
    EXPECT_EQ(cache->block_at(0), 4);
    EXPECT_EQ(cache->block_at(1), 3);
    EXPECT_EQ(cache->block_at(2), 2);

    // Block 2 becomes the current write node while sitting last: block 3 is evicted instead.
    ASSERT_NE(cache->IdxCacheGet(2, IdxCache::kWrite), nullptr);
    ASSERT_NE(cache->IdxCacheGet(5, IdxCache::kRead), nullptr);
    EXPECT_EQ(cache->block_at(0), 5);
    EXPECT_EQ(cache->block_at(1), 2);
    EXPECT_EQ(cache->block_at(2), 4);
}

TEST_F(IdxCacheTest, ChangedBlockIsWrittenBackOnEvictionAndRereadGivesIt) {
    auto cache = IdxCache::IdxCacheCreate(io(), stream_, 3);
    // Getting a block for writing marks its node dirty.
    uint8_t* changed = cache->IdxCacheGet(1, IdxCache::kWrite);
    ASSERT_NE(changed, nullptr);
    std::memset(changed, 0x71, kIndexBlockBytes);
    EXPECT_TRUE(cache->is_dirty(1));
    // Promoting other blocks over it and then pushing it out writes it.
    for (uint32_t b : {2u, 3u, 4u, 5u}) {
        ASSERT_NE(cache->IdxCacheGet(b, IdxCache::kRead), nullptr);
    }
    // file_block reads through the file system directly, so it shows the bytes that eviction wrote
    // back.
    EXPECT_EQ(file_block(stream_, 1), std::vector<uint8_t>(kIndexBlockBytes, 0x71));
    // The node was reused, so this read comes from disk and shows the written-back bytes.
    const uint8_t* back = cache->IdxCacheGet(1, IdxCache::kRead);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[8191], 0x71);
}

TEST_F(IdxCacheTest, FlushWritesChangesAndDestroyDiscardsThem) {
    auto cache = IdxCache::IdxCacheCreate(io(), stream_, 4);
    uint8_t* kept = cache->IdxCacheGet(6, IdxCache::kWrite);
    std::memset(kept, 0x33, kIndexBlockBytes);
    ASSERT_EQ(cache->IdxCacheFlush(), 0);
    EXPECT_FALSE(cache->is_dirty(6));
    EXPECT_EQ(file_block(stream_, 6), std::vector<uint8_t>(kIndexBlockBytes, 0x33));

    // A current write node changed again through the fast path is still written by the next flush.
    uint8_t* again = cache->IdxCacheGet(6, IdxCache::kWrite);
    again[0] = 0x44;
    ASSERT_EQ(cache->IdxCacheFlush(), 0);
    EXPECT_EQ(file_block(stream_, 6)[0], 0x44);

    uint8_t* lost = cache->IdxCacheGet(7, IdxCache::kWrite);
    std::memset(lost, 0x55, kIndexBlockBytes);
    // Destroying the cache drops the dirty node without writing it; block 7 keeps its original
    // byte 7.
    cache.reset();
    EXPECT_EQ(file_block(stream_, 7), std::vector<uint8_t>(kIndexBlockBytes, 7));
}

TEST_F(IdxCacheTest, FailedReadReturnsNullAndLeavesTheNodeEmpty) {
    auto cache = IdxCache::IdxCacheCreate(io(), stream_, 3);
    // The file has ten blocks, so block 500 cannot be read.
    EXPECT_EQ(cache->IdxCacheGet(500, IdxCache::kRead), nullptr);  // beyond the file
    // -1 marks a node that holds no block after the failed load.
    EXPECT_EQ(cache->block_at(2), -1);
    EXPECT_NE(cache->IdxCacheGet(2, IdxCache::kRead), nullptr);
}

TEST_F(IdxCacheTest, WritingBeyondTheEndGrowsTheFileFirst) {
    const FileHandle small = make_stream("SMALL");
    std::vector<uint8_t> four(4 * kIndexBlockBytes, 1);
    uint32_t done = 0;
    ASSERT_EQ(io().IndexWriteBlocks(small, 0, four.data(), 4, done), 0);
    ASSERT_EQ(io().IndexFileBlocks(small), 4);
    const std::vector<uint8_t> one(kIndexBlockBytes, 9);
    // Writing block 10 of a four-block file first grows it to 11 blocks; the gap blocks 4 to 9 are
    // not checked.
    ASSERT_EQ(io().IndexWriteBlocks(small, 10, one.data(), 1, done), 0);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(io().IndexFileBlocks(small), 11);
    EXPECT_EQ(file_block(small, 10), one);

    // IndexEnsureBlock with true grows the file to cover block 14, and the new block reads as
    // zeros.
    ASSERT_EQ(io().IndexEnsureBlock(small, 14, true), 0);
    EXPECT_EQ(io().IndexFileBlocks(small), 15);
    EXPECT_EQ(file_block(small, 14), std::vector<uint8_t>(kIndexBlockBytes, 0));
}

}  // namespace
}  // namespace tapelift::recfs::testing
