#pragma once
// The file-system calls the engine makes, one method per export, so that tests can put a fake module
// behind the engine. RecfsRecorderApi (recfs_recorder_api.h) forwards them to librecfs.

#include <array>
#include <cstdint>
#include <string>

namespace tapelift::engine {

// What MainGetStreamFileInformation reports for one stream file.
struct StreamFileRecord {
    std::string name;
    uint32_t handle = 0;
    uint8_t channel = 0;
    uint32_t duration = 0;               // 1/50 s
    std::array<uint8_t, 3> rates{};      // video rate, flags bit 0, audio rate code
    uint8_t video_standard = 255;        // 0 PAL, 1 SECAM, 2 NTSC, 255 not set
    std::array<uint8_t, 7> date_time{};  // seconds, minutes, hours, day, month, year (u16 LE)
};

class RecorderApi {
  public:
    virtual ~RecorderApi() = default;

    virtual int32_t refresh_file_system() = 0;
    virtual int32_t get_number_of_stream_files(uint32_t* count) = 0;
    virtual int32_t get_stream_file_information(uint32_t ordinal, StreamFileRecord* record) = 0;
    virtual int32_t open_stream_file(const std::string& name, uint32_t* handle) = 0;
    virtual int32_t get_stream_phys_file_length(uint32_t handle, uint32_t* sectors) = 0;
    virtual int32_t delete_stream_file(const std::string& name) = 0;

    virtual int32_t alloc_idx(uint32_t stream_handle, uint32_t* index) = 0;
    virtual int32_t idx_get_lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                                     uint32_t* block_count) = 0;
    virtual int32_t idx_seek(uint32_t index, uint8_t mode, uint32_t value) = 0;
    // record: u32 length (little-endian) followed by room for `capacity` data bytes.
    virtual int32_t idx_read(uint32_t index, uint32_t capacity, uint8_t* record, uint8_t* stream) = 0;
    virtual int32_t idx_free(uint32_t index) = 0;
};

}  // namespace tapelift::engine
