/*
 * Binds DataFileApi to librecfs: each override forwards to one export in a LibraryCalls table, the
 * plain exports that act on the current drive slot.
 */
#pragma once
// The system-file calls bound to librecfs's data-file exports (plain forms: the current drive slot).

#include "tapelift/engine/data_file_api.h"
#include "tapelift/engine/library_calls.h"

namespace tapelift::engine {

// Keeps no state of its own besides the reference to the call table, so every call goes straight
// through to the library.
class RecfsDataFileApi final : public DataFileApi {
  public:
    // `calls` outlives this object.
    explicit RecfsDataFileApi(const LibraryCalls& calls) : calls_(calls) {}

    int32_t get_number_of_data_files(uint32_t* count) override;
    int32_t get_data_file_information(uint32_t ordinal, DataFileRecord* record) override;
    int32_t open_data_file(const std::string& name, uint8_t mode, uint32_t* handle) override;
    int32_t create_data_file(const std::string& name, uint32_t* handle) override;
    int32_t read_data_file(uint32_t handle, uint16_t max_length, uint8_t* record) override;
    int32_t write_data_file(uint32_t handle, uint8_t* record) override;
    int32_t close_data_file(uint32_t handle) override;
    int32_t rename_data_file(const std::string& old_name, const std::string& new_name) override;
    int32_t delete_data_file(const std::string& name) override;
    int32_t get_data_partition_free_space(uint32_t* bytes) override;

  private:
    // A reference, so the object cannot be reseated to another table and must not outlive the one
    // it was given.
    const LibraryCalls& calls_;
};

}  // namespace tapelift::engine
