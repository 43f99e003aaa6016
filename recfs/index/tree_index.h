#pragma once
// The second-generation stream index: a header with a top table, level-1 blocks and leaf blocks holding
// each data block's duration and stream number, read and changed through two block caches. Besides the
// reader's operations it offers the writer's (`IndexAppendBlocks`, `IndexFlush`, `IndexRegisterStream`,
// `IndexSelectStream`, `IndexSetMark`) and the extended user info (EXUI) area.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "recfs/index/append_clock.h"
#include "recfs/index/stream_index.h"
#include "recfs/index/tree_index_header.h"
#include "recfs/index_cache/idx_cache.h"
#include "recfs/index_cache/index_block_io.h"

namespace tapelift::recfs {

// `IndexFlush` results.
namespace flush_result {
constexpr int32_t kOk = 0;
constexpr int32_t kWriteFailed = 1;
constexpr int32_t kShortWrite = 2;
constexpr int32_t kLeafCacheFailed = 3;
constexpr int32_t kLevel1CacheFailed = 4;
}  // namespace flush_result

// `IndexAppendBlocks` control bits.
constexpr uint32_t kAppendNoDuration = 1;  // the blocks get duration 0 and the clock is not consulted

class TreeIndex final : public StreamIndex {
  public:
    static constexpr uint32_t kLeafCacheNodes = 4;
    static constexpr uint32_t kLevel1CacheNodes = 3;
    // Readers asking for fewer blocks than this get them from one larger read of the data that follows,
    // so a download taking one block per call still reaches the module in large requests (the default;
    // an index may be opened with another).
    static constexpr uint32_t kReadAheadBlocks = 128;
    // Readers whose capacity holds at least this many blocks make large requests themselves: their runs go
    // straight into their buffer, without the extra copy through the read-ahead.
    static constexpr uint32_t kLargeReaderBlocks = 16;

    // Opens the index of `stream`. A stream whose block 0 is blank gets a new header sized for
    // `capacity_sectors` of storage, with its level-1, EXUI and first leaf blocks zeroed on disk; the
    // header itself is written by the first flush. Null (with the reason in `why`) on failure.
    // `read_ahead_blocks` (at least 1) sizes the small readers' read-ahead.
    static std::unique_ptr<TreeIndex> open(IndexBlockIo& io, FileHandle stream, uint64_t capacity_sectors,
                                           std::string& why, uint32_t read_ahead_blocks = kReadAheadBlocks);
    ~TreeIndex() override;

    IndexGeneration generation() const override { return IndexGeneration::kTree; }
    int32_t read(uint32_t capacity, uint8_t* data, uint32_t& length, uint8_t& stream_number) override;
    void lba_info(uint32_t& write_block, uint32_t& read_block, uint32_t& block_count) override;
    int32_t time_info(uint32_t& write_time, uint32_t& read_time, uint32_t& total_time) override;
    int32_t seek(uint8_t mode, uint32_t value) override;
    int32_t seek_by_lba(uint8_t mode, uint32_t value, uint8_t whence) override;
    int32_t lba_to_time(uint32_t block, uint32_t& time) override;
    int32_t time_to_lba(uint32_t& time, uint32_t& block) override;
    void on_allocated() override;

    // ---- writer ----

    // Appends (or overwrites) `count` data blocks from `data` starting at data block `first` (at most the
    // current block count, so the index never has holes), all of the stream `identifier`. Durations are
    // the elapsed time since the previous timed append spread over the blocks, or 0 with
    // kAppendNoDuration. `written` = blocks appended. 0, or -1 with nothing changed.
    int32_t IndexAppendBlocks(uint16_t identifier, const uint8_t* data, uint32_t first, uint32_t count,
                              uint32_t control, uint32_t& written);
    // The same with the caller's durations (1/50 s, one per block).
    int32_t append_blocks_with_durations(uint16_t identifier, const uint8_t* data, uint32_t first,
                                         std::span<const uint32_t> durations, uint32_t& written);
    // Writes the changed leaf and level-1 blocks, then the header (and the EXUI when held): flush_result.
    int32_t IndexFlush();
    int IndexRegisterStream(uint16_t identifier, uint8_t attribute);
    int32_t IndexSelectStream(uint16_t identifier);
    void IndexSetMark(uint32_t block);
    // Restarts the clock that timed appends measure from.
    void reset_append_clock();

    // ---- EXUI ----

    uint32_t exui_length();
    // Copies `out.size()` bytes from `offset` (the area grows to cover the range, new bytes zero). 0 or -1.
    int32_t exui_read(uint32_t offset, std::span<uint8_t> out);
    // Copies the bytes in at `offset` and flushes: the flush result, or -1 when the area cannot be made.
    int32_t exui_write(uint32_t offset, std::span<const uint8_t> in);
    void exui_clear();

    // ---- queries ----

    uint32_t block_count();
    uint32_t total_duration();
    int32_t mark();
    bool dirty();
    // The file block after the last data block: where a trimmed stream file may end.
    uint32_t used_file_blocks();
    TreeIndexHeader header_copy();

  private:
    TreeIndex(IndexBlockIo& io, FileHandle stream) : StreamIndex(stream), io_(io) {}

    bool load_leaf_entry(uint32_t block, uint32_t& entry);
    // Copies `count` data blocks (all in one leaf) from `block` on into `out`, through the read-ahead
    // buffer when a small reader (`room` blocks of capacity) asks for a short run; `done` = blocks delivered.
    void fetch_data(uint32_t block, uint32_t count, uint32_t room, uint8_t* out, uint32_t& done);
    bool fill_read_ahead(uint32_t block);
    int32_t block_to_time_locked(uint32_t block, uint32_t& time);
    int32_t append_locked(uint8_t stream_number, const uint8_t* data, uint32_t first,
                          std::span<const uint32_t> durations, uint32_t& written);
    int32_t flush_locked();
    int32_t prepare_exui(uint32_t need);

    IndexBlockIo& io_;
    std::mutex lock_;
    TreeIndexHeader header_;
    std::vector<uint8_t> tail_;
    std::vector<uint8_t> exui_;  // held EXUI bytes; empty while not loaded
    bool exui_held_ = false;
    std::unique_ptr<IdxCache> leaves_;
    std::unique_ptr<IdxCache> level1_;
    uint8_t* scratch_ = nullptr;  // one 8192-byte block from the pool, for header and EXUI writes
    uint8_t* ahead_ = nullptr;    // ahead_blocks_ blocks from the pool, made at the first small read
    uint32_t ahead_blocks_ = kReadAheadBlocks;
    uint32_t ahead_first_ = 0;  // data blocks ahead_first_ .. + ahead_count_ - 1 are held
    uint32_t ahead_count_ = 0;
    uint32_t read_block_ = 0;
    uint32_t read_time_ = 0;
    uint32_t write_block_ = 0;
    uint32_t write_time_ = 0;
    bool dirty_ = false;
    AppendClock clock_;
};

}  // namespace tapelift::recfs
