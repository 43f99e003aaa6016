#pragma once
// What every open stream index offers the index exports, whichever generation it is. Each object
// serialises its own operations; the exports additionally hold the system-wide index lock.

#include <cstdint>

#include "recfs/filesys/file_system.h"

namespace tapelift::recfs {

enum class IndexGeneration { kBitmap = 0, kTree = 1 };

class StreamIndex {
  public:
    virtual ~StreamIndex() = default;

    virtual IndexGeneration generation() const = 0;
    FileHandle stream() const { return stream_; }

    // MainIdxRead: fills `data` (room for `capacity` bytes) with the next run of blocks; `length` bytes and
    // the run's stream number (255 with length 0 at the end). 0 or 1.
    virtual int32_t read(uint32_t capacity, uint8_t* data, uint32_t& length, uint8_t& stream_number) = 0;
    virtual void lba_info(uint32_t& write_block, uint32_t& read_block, uint32_t& block_count) = 0;
    virtual int32_t time_info(uint32_t& write_time, uint32_t& read_time, uint32_t& total_time) = 0;
    virtual int32_t seek(uint8_t mode, uint32_t value) = 0;
    virtual int32_t seek_by_lba(uint8_t mode, uint32_t value, uint8_t whence) = 0;
    virtual int32_t lba_to_time(uint32_t block, uint32_t& time) = 0;
    virtual int32_t time_to_lba(uint32_t& time, uint32_t& block) = 0;
    // Called on every allocation of the index, including shared ones.
    virtual void on_allocated() {}

  protected:
    explicit StreamIndex(FileHandle stream) : stream_(stream) {}

  private:
    FileHandle stream_;
};

inline bool is_read_side(uint8_t mode) {
    return mode == 'r' || mode == 'R';
}
inline bool is_write_side(uint8_t mode) {
    return mode == 'w' || mode == 'W';
}

}  // namespace tapelift::recfs
