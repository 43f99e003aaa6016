#pragma once
// The data-file calls of the file system (the module's system files), one method per export, so that the
// system-file transfers can run against a fake module in tests. RecfsDataFileApi
// (recfs_data_file_api.h) forwards them to librecfs.

#include <array>
#include <cstdint>
#include <string>

namespace tapelift::engine {

// Open modes of MainOpenDataFile.
inline constexpr uint8_t kDataFileRead = 1;
inline constexpr uint8_t kDataFileReadWrite = 3;

// What MainGetDataFileInformation reports for one data file.
struct DataFileRecord {
    std::string name;
    uint32_t handle = 0;
    uint8_t mode = 0;
    uint32_t size = 0;                   // bytes
    std::array<uint8_t, 7> date_time{};  // seconds, minutes, hours, day, month, year (u16 LE)
};

class DataFileApi {
  public:
    virtual ~DataFileApi() = default;

    virtual int32_t get_number_of_data_files(uint32_t* count) = 0;
    virtual int32_t get_data_file_information(uint32_t ordinal, DataFileRecord* record) = 0;
    virtual int32_t open_data_file(const std::string& name, uint8_t mode, uint32_t* handle) = 0;
    virtual int32_t create_data_file(const std::string& name, uint32_t* handle) = 0;
    // record: u32 count (little-endian) followed by room for `max_length` bytes.
    virtual int32_t read_data_file(uint32_t handle, uint16_t max_length, uint8_t* record) = 0;
    // record: u32 length (little-endian) followed by the bytes; the library sets the length to 0.
    virtual int32_t write_data_file(uint32_t handle, uint8_t* record) = 0;
    virtual int32_t close_data_file(uint32_t handle) = 0;
    virtual int32_t rename_data_file(const std::string& old_name, const std::string& new_name) = 0;
    virtual int32_t delete_data_file(const std::string& name) = 0;
    virtual int32_t get_data_partition_free_space(uint32_t* bytes) = 0;
};

}  // namespace tapelift::engine
