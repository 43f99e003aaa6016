#pragma once
// The index exports as C++: argument checks, handle resolution and the index lock around the work. The
// `extern "C"` functions only forward here. Results follow the exports: 0 success, 1 failure (EXUI read and
// write: -1 for a bad range).

#include <cstdint>

#include "recfs/index/index_context.h"

namespace tapelift::recfs {

class IndexService {
  public:
    explicit IndexService(IndexContext& context) : context_(context) {}

    int32_t alloc(uint32_t stream, uint32_t* index);
    int32_t free(uint32_t index);
    int32_t read(uint32_t index, uint32_t capacity, void* record, uint8_t* stream);
    int32_t write(uint32_t index, void* record, uint8_t value);
    int32_t lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block, uint32_t* block_count);
    int32_t time_info(uint32_t index, uint32_t* write_time, uint32_t* read_time, uint32_t* total_time);
    int32_t seek(uint32_t index, uint8_t mode, uint32_t value);
    int32_t seek_by_lba(uint32_t index, uint8_t mode, uint32_t value, uint8_t whence);
    int32_t lba_to_time(uint32_t index, uint32_t block, uint32_t* time);
    int32_t time_to_lba(uint32_t index, uint32_t* time, uint32_t* block);
    int32_t exui_get_size(uint32_t stream, uint32_t* length);
    int32_t exui_read_info(uint32_t stream, void* area, uint32_t offset);
    int32_t exui_write_info(uint32_t stream, const void* area, uint32_t offset);
    int32_t exui_clear(uint32_t stream);

  private:
    std::shared_ptr<StreamIndex> resolve(uint32_t index);

    IndexContext& context_;
};

}  // namespace tapelift::recfs
