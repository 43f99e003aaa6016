/*
 * Binds RecorderApi to librecfs: each override forwards to one export in a LibraryCalls table,
 * using the plain exports that act on the current drive slot.
 */
#pragma once
// The engine's file-system calls bound to librecfs's exports (plain forms: the current drive slot).

#include "tapelift/engine/library_calls.h"
#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine {

// Holds only a reference to the call table, so every call goes straight through to the library
// with nothing cached between calls.
class RecfsRecorderApi final : public RecorderApi {
  public:
    // `calls` outlives this object.
    explicit RecfsRecorderApi(const LibraryCalls& calls) : calls_(calls) {}

    int32_t refresh_file_system() override;
    int32_t get_number_of_stream_files(uint32_t* count) override;
    int32_t get_stream_file_information(uint32_t ordinal, StreamFileRecord* record) override;
    int32_t open_stream_file(const std::string& name, uint32_t* handle) override;
    int32_t get_stream_phys_file_length(uint32_t handle, uint32_t* sectors) override;
    int32_t delete_stream_file(const std::string& name) override;
    int32_t alloc_idx(uint32_t stream_handle, uint32_t* index) override;
    int32_t idx_get_lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                             uint32_t* block_count) override;
    int32_t idx_seek(uint32_t index, uint8_t mode, uint32_t value) override;
    int32_t idx_read(uint32_t index, uint32_t capacity, uint8_t* record, uint8_t* stream) override;
    int32_t idx_free(uint32_t index) override;

  private:
    // A reference, so the table given at construction must stay alive as long as this object.
    const LibraryCalls& calls_;
};

}  // namespace tapelift::engine
