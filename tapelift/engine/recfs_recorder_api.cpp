/*
 * Forwards each RecorderApi call to the matching librecfs export in the held LibraryCalls and
 * returns its status unchanged. Stream files are opened by name into a handle; alloc_idx derives
 * an index from that handle, and the idx_ calls work on that index. Only the information query
 * repackages results, gathering the export's out-parameters into a StreamFileRecord.
 */
#include "tapelift/engine/recfs_recorder_api.h"

#include <cstring>

namespace tapelift::engine {

int32_t RecfsRecorderApi::refresh_file_system() {
    return calls_.RefreshFileSystem();
}

int32_t RecfsRecorderApi::get_number_of_stream_files(uint32_t* count) {
    return calls_.MainGetNumberofStreamFiles(count);
}

int32_t RecfsRecorderApi::get_stream_file_information(uint32_t ordinal, StreamFileRecord* record) {
    // The export writes at most 16 characters and a terminator; the extra room guards a faulty library.
    char name[64] = {};
    // The record is filled locally and copied into *record after the call, whatever status the
    // export returned.
    StreamFileRecord result;
    int32_t status = calls_.MainGetStreamFileInformation(ordinal, name, &result.handle, &result.channel,
                                                         &result.duration, result.rates.data(),
                                                         &result.video_standard, result.date_time.data());
    // Forcing a terminator in the last byte caps the name at 63 characters, even if the library
    // wrote none.
    name[sizeof name - 1] = '\0';
    result.name.assign(name, strnlen(name, sizeof name));
    *record = result;
    return status;
}

int32_t RecfsRecorderApi::open_stream_file(const std::string& name, uint32_t* handle) {
    return calls_.MainOpenStreamFile(name.c_str(), handle);
}

int32_t RecfsRecorderApi::get_stream_phys_file_length(uint32_t handle, uint32_t* sectors) {
    return calls_.MainGetStreamPhysFileLength(handle, sectors);
}

int32_t RecfsRecorderApi::delete_stream_file(const std::string& name) {
    return calls_.MainDeleteStreamFile(name.c_str());
}

// The index written here, not the stream handle, is what idx_get_lba_info, idx_seek, idx_read and
// idx_free take.
int32_t RecfsRecorderApi::alloc_idx(uint32_t stream_handle, uint32_t* index) {
    return calls_.MainAllocIdx(stream_handle, index);
}

int32_t RecfsRecorderApi::idx_get_lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                                           uint32_t* block_count) {
    return calls_.MainIdxGetLBAInfo(index, write_block, read_block, block_count);
}

int32_t RecfsRecorderApi::idx_seek(uint32_t index, uint8_t mode, uint32_t value) {
    return calls_.MainIdxSeek(index, mode, value);
}

// record and stream pass through as given; record starts with a little-endian u32 length followed
// by room for `capacity` data bytes.
int32_t RecfsRecorderApi::idx_read(uint32_t index, uint32_t capacity, uint8_t* record, uint8_t* stream) {
    return calls_.MainIdxRead(index, capacity, record, stream);
}

int32_t RecfsRecorderApi::idx_free(uint32_t index) {
    return calls_.MainIdxFree(index);
}

}  // namespace tapelift::engine
