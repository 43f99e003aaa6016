// The index exports: thin adapters over IndexService.

#include "recfs/index/index_service.h"
#include "recfs/recfs.h"

namespace {

// A fresh IndexService is built by value around index_context() for each export call and discarded
// afterwards. The service object itself therefore carries nothing from one call to the next.
tapelift::recfs::IndexService service() {
    return tapelift::recfs::IndexService(tapelift::recfs::index_context());
}

}  // namespace

// The index written here is the key that the other Idx exports and MainIdxFree take; streamHandle
// is only used to obtain it.
int32_t MainAllocIdx(uint32_t streamHandle, uint32_t* index) {
    return service().alloc(streamHandle, index);
}

int32_t MainIdxFree(uint32_t index) {
    return service().free(index);
}

// capacity bounds what the service may put into record, and stream receives one byte. Both are
// passed through unchanged.
int32_t MainIdxRead(uint32_t index, uint32_t capacity, void* record, uint8_t* stream) {
    return service().read(index, capacity, record, stream);
}

int32_t MainIdxWrite(uint32_t index, void* record, uint8_t value) {
    return service().write(index, record, value);
}

// All three outputs are handed to lba_info as given; this adapter neither checks them for null nor
// fills them.
int32_t MainIdxGetLBAInfo(uint32_t index, uint32_t* writeBlock, uint32_t* readBlock, uint32_t* blockCount) {
    return service().lba_info(index, writeBlock, readBlock, blockCount);
}

int32_t MainIdxGetTimeInfo(uint32_t index, uint32_t* writeTime, uint32_t* readTime, uint32_t* totalTime) {
    return service().time_info(index, writeTime, readTime, totalTime);
}

int32_t MainIdxSeek(uint32_t index, uint8_t mode, uint32_t value) {
    return service().seek(index, mode, value);
}

// This differs from MainIdxSeek only by the extra whence argument, which goes to seek_by_lba
// untouched.
int32_t MainIdxSeekByLBA(uint32_t index, uint8_t mode, uint32_t value, uint8_t whence) {
    return service().seek_by_lba(index, mode, value, whence);
}

int32_t MainLBAToTime(uint32_t index, uint32_t block, uint32_t* time) {
    return service().lba_to_time(index, block, time);
}

// time is passed as a pointer here, whereas MainLBAToTime passes it as an output; the service
// alone decides how it uses it.
int32_t MainTimeToLBA(uint32_t index, uint32_t* time, uint32_t* block) {
    return service().time_to_lba(index, time, block);
}

// The EXUI exports take the stream handle directly rather than an index from MainAllocIdx.
int32_t MainEXUI_GetSize(uint32_t streamHandle, uint32_t* length) {
    return service().exui_get_size(streamHandle, length);
}

// offset locates the transfer within the stream's EXUI data. The write form takes area as const
// and the read form fills it.
int32_t MainEXUI_ReadInfo(uint32_t streamHandle, void* area, uint32_t offset) {
    return service().exui_read_info(streamHandle, area, offset);
}

int32_t MainEXUI_WriteInfo(uint32_t streamHandle, const void* area, uint32_t offset) {
    return service().exui_write_info(streamHandle, area, offset);
}

int32_t MainEXUI_Clear(uint32_t streamHandle) {
    return service().exui_clear(streamHandle);
}
