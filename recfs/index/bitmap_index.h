#pragma once
// The first-generation stream index: one bit per data block (set = audio) in up to 255 bitmap blocks after
// the header, data from file block 256 on, and times derived from the count of audio blocks.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recfs/index/bitmap_index_format.h"
#include "recfs/index/stream_index.h"
#include "recfs/index_cache/index_block_io.h"

namespace tapelift::recfs {

class BitmapIndex final : public StreamIndex {
  public:
    static constexpr uint32_t kCachedBitmapBlocks = 8;
    // Data blocks are read this many at a time and handed out one per call (the default; an index may be
    // opened with another).
    static constexpr uint32_t kReadAheadBlocks = 128;

    // Opens the index of `stream` (at least 2 blocks long). A damaged header gives block count 0; an
    // unreadable header block fails. Null (with the reason in `why`) on failure. `read_ahead_blocks` (at
    // least 1) sizes the read-ahead.
    static std::unique_ptr<BitmapIndex> open(IndexBlockIo& io, FileHandle stream, const BitmapTiming& timing,
                                             std::string& why, uint32_t read_ahead_blocks = kReadAheadBlocks);
    ~BitmapIndex() override;

    IndexGeneration generation() const override { return IndexGeneration::kBitmap; }
    int32_t read(uint32_t capacity, uint8_t* data, uint32_t& length, uint8_t& stream_number) override;
    void lba_info(uint32_t& write_block, uint32_t& read_block, uint32_t& block_count) override;
    int32_t time_info(uint32_t& write_time, uint32_t& read_time, uint32_t& total_time) override;
    int32_t seek(uint8_t mode, uint32_t value) override;
    int32_t seek_by_lba(uint8_t, uint32_t, uint8_t) override { return 1; }
    int32_t lba_to_time(uint32_t, uint32_t&) override { return 1; }
    int32_t time_to_lba(uint32_t&, uint32_t&) override { return 1; }

    uint32_t block_count() const { return block_count_; }
    // Whether data block `block` is an audio block; an unreadable bitmap block reads as video.
    bool is_audio(uint32_t block);
    uint32_t time_of_position(uint32_t position);
    uint32_t block_at_time(uint32_t time);

  private:
    struct CachedBitmap {
        int64_t bitmap_block = -1;
        uint8_t* buffer = nullptr;  // 8192 bytes from the pool
    };

    BitmapIndex(IndexBlockIo& io, FileHandle stream, const BitmapTiming& timing)
        : StreamIndex(stream), io_(io), timing_(timing) {}
    const uint8_t* bitmap(uint32_t bitmap_block);
    uint32_t audio_blocks_before(uint32_t position);
    bool fetch_data_block(uint32_t block, uint8_t* out);

    IndexBlockIo& io_;
    BitmapTiming timing_;
    std::mutex lock_;
    uint32_t block_count_ = 0;
    uint32_t read_block_ = 0;
    uint32_t write_block_ = 0;
    std::vector<CachedBitmap> cache_;  // most recently used first
    uint8_t* ahead_ = nullptr;         // ahead_blocks_ data blocks from the pool, made at the first read
    uint32_t ahead_blocks_ = kReadAheadBlocks;
    uint32_t ahead_first_ = 0;
    uint32_t ahead_count_ = 0;
};

}  // namespace tapelift::recfs
