#pragma once
// Where the blocks of a stream index lie inside its stream file, for both generations. All positions are
// 8192-byte file blocks counted from the start of the file.

#include <cstdint>

namespace tapelift::recfs {

constexpr uint32_t kIndexBlockBytes = 8192;
constexpr uint32_t kIndexMagic = 0x12345678;

// Block type of stream data handed to readers: 0 video, 1 audio, 255 none.
constexpr uint8_t kNoStream = 255;

// ---- first generation: header, 255 bitmap blocks, then the data ----
constexpr uint32_t kBitmapBitsPerBlock = kIndexBlockBytes * 8;  // 65536 data blocks per bitmap block
constexpr uint32_t kBitmapBlocks = 255;
constexpr uint32_t kBitmapFirstDataBlock = 256;  // file block of data block 0
constexpr uint32_t kBitmapMaxDataBlocks = kBitmapBlocks * kBitmapBitsPerBlock;

inline uint32_t bitmap_file_block(uint32_t bitmap_block) {
    return bitmap_block + 1;
}
inline uint32_t bitmap_data_file_block(uint32_t data_block) {
    return data_block + kBitmapFirstDataBlock;
}

// ---- second generation: header, level-1 blocks, EXUI at B, then 1025-block groups (leaf + 1024 data) ----
constexpr uint32_t kLeafEntries = 1024;
constexpr uint32_t kLevel1Entries = 1024;
constexpr uint32_t kBlocksPerLevel1 = kLeafEntries * kLevel1Entries;  // 2^20 data blocks
constexpr uint32_t kTreeEntryBytes = 8;
constexpr uint32_t kMinimumTreeK = 33;
constexpr uint32_t kTreeHeaderFixedBytes = 1124;  // header length = 1124 + 8 x K
constexpr uint32_t kMaximumTreeK = (kIndexBlockBytes - kTreeHeaderFixedBytes) / kTreeEntryBytes;

// Positions for one header's base block B (K = B + 1).
class TreeLayout {
  public:
    explicit TreeLayout(uint32_t base_block) : base_(base_block) {}

    uint32_t base_block() const { return base_; }
    uint32_t k() const { return base_ + 1; }
    // Level-1 blocks 0 .. K - 3 lie at file blocks 1 .. K - 2.
    uint32_t level1_blocks() const { return base_ >= 1 ? base_ - 1 : 0; }
    uint64_t max_data_blocks() const { return uint64_t{level1_blocks()} * kBlocksPerLevel1; }

    uint32_t level1_file_block(uint32_t level1) const { return level1 + 1; }
    uint32_t exui_file_block() const { return base_; }
    uint32_t leaf_file_block(uint32_t leaf) const { return k() + (kLeafEntries + 1) * leaf; }
    uint32_t data_file_block(uint32_t data_block) const {
        return base_ + data_block + data_block / kLeafEntries + 2;
    }
    // The file block after the last data block of an index holding `count` blocks.
    uint32_t used_file_blocks(uint32_t count) const {
        return count == 0 ? leaf_file_block(0) + 1 : data_file_block(count - 1) + 1;
    }

  private:
    uint32_t base_;
};

// K for a new header on storage of `capacity_sectors` 512-byte sectors: one level-1 block per 2^24 sectors
// of storage, never fewer than 31, and never more than one header block can describe.
inline uint32_t tree_k_for_capacity(uint64_t capacity_sectors) {
    uint64_t k = (capacity_sectors >> 24) + 2;
    if (k < kMinimumTreeK) {
        return kMinimumTreeK;
    }
    return k > kMaximumTreeK ? kMaximumTreeK : static_cast<uint32_t>(k);
}

// Leaf entry: duration in 1/50 s in the upper 24 bits, stream number in the low 8; the second word is 0.
constexpr uint32_t kMaxBlockDuration = 0xFFFFFF;
inline uint32_t leaf_entry_duration(uint32_t entry) {
    return entry >> 8;
}
inline uint8_t leaf_entry_stream(uint32_t entry) {
    return static_cast<uint8_t>(entry & 0xFF);
}
inline uint32_t make_leaf_entry(uint32_t duration, uint8_t stream) {
    return (duration << 8) | stream;
}

}  // namespace tapelift::recfs
