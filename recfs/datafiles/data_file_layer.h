#pragma once
// Data files: the recorder's system files in the data partition (id 2), read and written byte by byte over
// the block-granular file layer. Each file keeps its byte size and byte read/write positions in the first 16
// bytes of its entry's application area (DataFileArea). Results follow the exports: 0 success, 14 failure
// (the cause is in the last error and the log); read_blocks returns the file layer's result instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "recfs/filesys/file_system.h"
#include "recfs/filesys/names.h"

namespace tapelift::recfs {

// ---- DataFileArea (application area of a data file's entry) ----
constexpr uint32_t kDataFileAreaBytes = 16;
constexpr size_t kDataSize = 0;      // u32 size in bytes
constexpr size_t kDataWritePos = 4;  // u32 write position in bytes
constexpr size_t kDataReadPos = 8;   // u32 read position in bytes
constexpr size_t kDataCreated = 12;  // u32 creation time, seconds since 2000-01-01 00:00:00

constexpr int32_t kDataOk = 0;
constexpr int32_t kDataFailed = 14;

// Largest block a data file may have: the block buffer's size.
constexpr uint32_t kMaxDataBlockBytes = 8192;

constexpr uint8_t kSideRead = 1;
constexpr uint8_t kSideWrite = 2;

class DataFileLayer {
  public:
    int32_t create(uint8_t slot, const NameBuffer& name, uint32_t* handle);
    int32_t open(uint8_t slot, const NameBuffer& name, uint8_t mode, uint32_t* handle);
    int32_t close(FileHandle file);
    // record: u32 length followed by the bytes; the length counts down to 0 as the bytes are written.
    int32_t write(FileHandle file, void* record);
    // record: receives the u32 count delivered, then up to max_length bytes.
    int32_t read(FileHandle file, uint16_t max_length, void* record);
    // Whole blocks from block `block`: (length mod 65536) / block bytes of them. 0 or the file layer's -1.
    int32_t read_blocks(FileHandle file, uint32_t block, uint32_t length, void* record);
    int32_t size(FileHandle file, uint32_t* size);
    int32_t set_position(FileHandle file, uint32_t position, uint8_t sides);
    int32_t get_position(FileHandle file, uint8_t side, uint32_t* position);
    int32_t count(uint8_t slot, uint32_t* count);
    int32_t information(uint8_t slot, uint32_t ordinal, char* name16, uint32_t* handle, uint8_t* mode,
                        uint32_t* size, uint8_t* date7);
    int32_t rename(uint8_t slot, const NameBuffer& old_name, const NameBuffer& new_name);
    int32_t remove(uint8_t slot, const NameBuffer& name);
    int32_t free_space(uint8_t slot, uint32_t* bytes);

  private:
    struct Area {
        uint32_t size = 0;
        uint32_t write_pos = 0;
        uint32_t read_pos = 0;
        uint32_t created = 0;
    };
    static bool load_area(FileHandle file, Area& area);
    static bool store_area(FileHandle file, const Area& area);
    // The file's block size when the block buffer can hold it; else 0 (logging "Illegal Blocksize" for a
    // live file whose blocks are too large).
    static uint32_t usable_block_bytes(FileHandle file);
    int32_t write_locked(FileHandle file, uint8_t* record);
    int32_t read_locked(FileHandle file, uint16_t max_length, uint8_t* record);

    // One block buffer shared by all data files; the mutex keeps two threads from sharing it at once.
    std::mutex buffer_mutex_;
    std::array<uint8_t, kMaxDataBlockBytes> block_{};
};

// Shorthand for LibraryContext::instance().data_files().
DataFileLayer& data_file_layer();

}  // namespace tapelift::recfs
