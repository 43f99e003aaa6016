/*
 * Gives byte-addressed data files on the module's data partition on top of a file system that
 * reads and writes whole blocks. Each file keeps its byte size, read position, write position and
 * creation time in its info area. Every call loads that area, acts on it, and stores it back;
 * transfers store it after each block. Records passed to read and write start with a four-byte
 * little-endian byte count followed by the bytes. Reads and writes share one block buffer, so they
 * take the same mutex.
 */
#include "recfs/datafiles/data_file_layer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "recfs/calendar/recorder_date.h"

namespace tapelift::recfs {

using disk::load_u32_le;
using disk::store_u32_le;

namespace {

// Every file call in this layer addresses this one partition.
constexpr uint32_t kDataPartition = disk::kDataPartitionId;

// Failures of this layer: "Error [datafile,line] (last error)".
void log_failure(int line) {
    log_line("Error [%s,%d] (%d) \n\r", "datafile", line, get_last_error());
}
// The comma expression logs first and then yields kDataFailed; __LINE__ expands where the macro is
// used, so the log names the failing call site.
#define DATAFILE_FAILED() (log_failure(__LINE__), kDataFailed)

// Sets the last error before logging, so the logged code is kInvalidArgument rather than whatever
// came earlier.
int32_t invalid_argument(int line) {
    set_last_error(fs_error::kInvalidArgument);
    log_failure(line);
    return kDataFailed;
}
#define DATAFILE_INVALID() invalid_argument(__LINE__)

struct FileName {
    char text[disk::kNameBytes] = {};
};
// The result of FS_GetFileName is not checked; the name only feeds log lines.
FileName name_of(FileHandle file) {
    FileName name;
    FS_GetFileName(file, name.text);
    return name;
}

}  // namespace

// The four fields are little-endian u32 values at fixed offsets in the first kDataFileAreaBytes of
// the info area.
bool DataFileLayer::load_area(FileHandle file, Area& area) {
    uint8_t bytes[kDataFileAreaBytes];
    if (FS_ReadFileInfoArea(file, 0, bytes, sizeof bytes) != 0) {
        return false;
    }
    area.size = load_u32_le(bytes, kDataSize);
    area.write_pos = load_u32_le(bytes, kDataWritePos);
    area.read_pos = load_u32_le(bytes, kDataReadPos);
    area.created = load_u32_le(bytes, kDataCreated);
    return true;
}

bool DataFileLayer::store_area(FileHandle file, const Area& area) {
    uint8_t bytes[kDataFileAreaBytes];
    store_u32_le(bytes, kDataSize, area.size);
    store_u32_le(bytes, kDataWritePos, area.write_pos);
    store_u32_le(bytes, kDataReadPos, area.read_pos);
    store_u32_le(bytes, kDataCreated, area.created);
    return FS_WriteFileInfoArea(file, 0, bytes, sizeof bytes) == 0;
}

// Every caller treats a result of 0 as failure, and the position arithmetic divides by this value.
uint32_t DataFileLayer::usable_block_bytes(FileHandle file) {
    const int32_t block_bytes = FS_GetBlockBytes(file);
    if (block_bytes < 0) {
        return 0;  // not a live file: the file layer has set last error 21
    }
    // Zero would divide by zero in the block and offset arithmetic; anything above
    // kMaxDataBlockBytes is refused as well.
    if (block_bytes == 0 || static_cast<uint32_t>(block_bytes) > kMaxDataBlockBytes) {
        log_line("Illegal Blocksize(%d)\n\r", block_bytes);
        set_last_error(fs_error::kInvalidArgument);
        return 0;
    }
    return static_cast<uint32_t>(block_bytes);
}

// The handle is cleared first and set only when the file exists and its area has been stored, so a
// caller never sees a stale handle.
int32_t DataFileLayer::create(uint8_t slot, const NameBuffer& name, uint32_t* handle) {
    if (handle == nullptr) {
        return DATAFILE_INVALID();
    }
    *handle = kNoFile;
    const FileHandle file = FS_CreateFile(slot, kDataPartition, name.data());
    Area area;
    area.created = library_clock_seconds();
    if (file == kNoFile || !store_area(file, area)) {
        log_line("Error:  imp_CreateDataFile(%s)  \n\r", name.data());
        return kDataFailed;
    }
    *handle = file;
    log_line("imp_CreateDataFile(%s,%x) OK \n\r", name.data(), file);
    return kDataOk;
}

// A file opened only for writing keeps its stored positions.
int32_t DataFileLayer::open(uint8_t slot, const NameBuffer& name, uint8_t mode, uint32_t* handle) {
    if (handle == nullptr) {
        return DATAFILE_INVALID();
    }
    *handle = kNoFile;
    const FileHandle file = FS_OpenFile(slot, kDataPartition, name.data(), mode);
    Area area;
    bool ok = file != kNoFile && load_area(file, area);
    if (ok && (mode & kModeRead) != 0) {
        // A reader starts from the beginning; a writer alone continues where the last writer stopped.
        area.read_pos = 0;
        area.write_pos = 0;
        ok = store_area(file, area);
    }
    if (!ok) {
        log_line("Error: OpenDataFile(%s,%d) OK \n\r", name.data(), mode);
        return kDataFailed;
    }
    *handle = file;
    log_line("OpenDataFile(%s,%x,%d) OK \n\r", name.data(), file, mode);
    return kDataOk;
}

int32_t DataFileLayer::close(FileHandle file) {
    if (FS_CloseFile(file, 0) != 0) {
        log_line("Error CloseDataFile %d\n\r", get_last_error());
        return kDataFailed;
    }
    return kDataOk;
}

// The mutex serialises every use of the shared block buffer across reads and writes.
int32_t DataFileLayer::write(FileHandle file, void* record) {
    if (record == nullptr) {
        return DATAFILE_INVALID();
    }
    std::lock_guard guard(buffer_mutex_);
    return write_locked(file, static_cast<uint8_t*>(record));
}

int32_t DataFileLayer::write_locked(FileHandle file, uint8_t* record) {
    const uint32_t block_bytes = usable_block_bytes(file);
    if (block_bytes == 0) {
        return DATAFILE_FAILED();
    }
    Area area;
    if (!load_area(file, area)) {
        return DATAFILE_FAILED();
    }
    // The count of bytes still to write comes from the record's prefix.
    uint32_t remaining = load_u32_le(record, 0);
    // Sizes and positions are u32 bytes: a write that would pass 4 GiB is refused before it starts.
    if (remaining > std::numeric_limits<uint32_t>::max() - area.write_pos) {
        return DATAFILE_INVALID();
    }
    const uint8_t* data = record + 4;

    // Places the writer at the block that holds write_pos; each FS_WriteFile then writes one block
    // and the writer moves on by one block.
    FS_SeekFile(file, static_cast<int32_t>(area.write_pos / block_bytes), 0, 'w', nullptr);
    while (remaining > 0) {
        const uint32_t offset = area.write_pos % block_bytes;
        uint32_t piece;
        // Example with 512-byte blocks, write_pos 700, size 700 and 1000 bytes: 188 is not on a
        // block boundary, so block 1 is read and 324 bytes fill it to 1024. The next 512 bytes
        // start a new block past the end. The last 164 bytes go into a block whose bytes 164 to
        // 511 are zeroed, leaving size 1700.
        if (offset != 0 || area.write_pos < area.size) {
            // The block already holds bytes of the file: read it and overlay the new ones.
            if (FS_SeekFile(file, static_cast<int32_t>(area.write_pos / block_bytes), 0, 'r', nullptr) != 0 ||
                FS_ReadFile(file, block_.data(), 1) != 0) {
                return DATAFILE_FAILED();
            }
            piece = std::min(block_bytes - offset, remaining);
        } else {
            piece = std::min(block_bytes, remaining);
            // Bytes past the end of the file are zero on disk, never left over from another file.
            std::fill(block_.begin() + piece, block_.begin() + block_bytes, uint8_t{0});
        }
        std::memcpy(block_.data() + offset, data, piece);
        if (FS_WriteFile(file, block_.data(), 1) != 0) {
            return DATAFILE_FAILED();
        }
        // Size only grows, so overwriting inside the file leaves its length alone.
        area.write_pos += piece;
        area.size = std::max(area.size, area.write_pos);
        // The area is stored after every block, so after a failure the stored positions match the
        // blocks already on disk.
        if (!store_area(file, area)) {
            return DATAFILE_FAILED();
        }
        data += piece;
        remaining -= piece;
        // The prefix is rewritten to the bytes still unwritten, so after a failure the caller can
        // see how much was not written.
        store_u32_le(record, 0, remaining);
    }
    return kDataOk;
}

int32_t DataFileLayer::read(FileHandle file, uint16_t max_length, void* record) {
    if (record == nullptr) {
        return DATAFILE_INVALID();
    }
    std::lock_guard guard(buffer_mutex_);
    return read_locked(file, max_length, static_cast<uint8_t*>(record));
}

// The record must hold 4 + max_length bytes. If read_pos already equals size, the call returns
// kDataOk with a count of 0.
int32_t DataFileLayer::read_locked(FileHandle file, uint16_t max_length, uint8_t* record) {
    const uint32_t block_bytes = usable_block_bytes(file);
    if (block_bytes == 0) {
        return DATAFILE_FAILED();
    }
    Area area;
    if (!load_area(file, area)) {
        return DATAFILE_FAILED();
    }
    log_line("Read FN(%s),len(%d) \n\r", name_of(file).text, max_length);
    uint32_t wanted = max_length;
    uint32_t delivered = 0;
    store_u32_le(record, 0, 0);
    // The reader is seeked from the stored read_pos on every call, so the file layer's pointer and
    // the area agree.
    if (FS_SeekFile(file, static_cast<int32_t>(area.read_pos / block_bytes), 0, 'r', nullptr) != 0) {
        return DATAFILE_FAILED();
    }
    while (wanted > 0 && area.read_pos < area.size) {
        if (FS_ReadFile(file, block_.data(), 1) != 0) {
            return DATAFILE_FAILED();
        }
        const uint32_t offset = area.read_pos % block_bytes;
        // The piece is bounded by the end of the block, the bytes still wanted and the end of the
        // file. Example with 512-byte blocks, read_pos 500, size 1200 and max_length 100: 12 bytes
        // are copied, then 88, and read_pos ends at 600.
        const uint32_t piece = std::min({block_bytes - offset, wanted, area.size - area.read_pos});
        std::memcpy(record + 4 + delivered, block_.data() + offset, piece);
        area.read_pos += piece;
        delivered += piece;
        wanted -= piece;
        store_u32_le(record, 0, delivered);
        if (!store_area(file, area)) {
            return DATAFILE_FAILED();
        }
    }
    return kDataOk;
}

// Reads whole blocks by block number, ignoring and leaving unchanged the byte positions in the
// area. Failures return the file layer's own codes or -1, not kDataFailed.
int32_t DataFileLayer::read_blocks(FileHandle file, uint32_t block, uint32_t length, void* record) {
    if (record == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
        return -1;
    }
    auto* bytes = static_cast<uint8_t*>(record);
    store_u32_le(bytes, 0, 0);
    // FS_SeekFile takes an int32 block number, so larger values are refused.
    if (block > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        set_last_error(fs_error::kInvalidArgument);
        return -1;
    }
    const int32_t seek = FS_SeekFile(file, static_cast<int32_t>(block), 0, 'r', nullptr);
    if (seek != 0) {
        return seek;
    }
    const int32_t block_bytes = FS_GetBlockBytes(file);
    if (block_bytes <= 0) {
        // A negative size means the file is not live and gives -1; a zero size returns 0 with a
        // count of 0.
        return block_bytes < 0 ? -1 : 0;
    }
    // The count reports what was delivered: never more blocks than the file holds from `block` on.
    const int32_t file_blocks = FS_GetFileSize(file);
    const uint32_t available = file_blocks > static_cast<int32_t>(block) ? file_blocks - block : 0;
    // Only the low 16 bits of length count. Example: 70000 gives 4464, which is 8 blocks of 512;
    // if 5 blocks remain from `block`, 5 are read and the count is 2560.
    const uint32_t blocks = std::min((length % 65536) / static_cast<uint32_t>(block_bytes), available);
    if (blocks > 0) {
        const int32_t result = FS_ReadFile(file, bytes + 4, static_cast<int32_t>(blocks));
        if (result != 0) {
            return result;
        }
    }
    store_u32_le(bytes, 0, blocks * static_cast<uint32_t>(block_bytes));
    return 0;
}

int32_t DataFileLayer::size(FileHandle file, uint32_t* size) {
    Area area;
    if (size == nullptr || !load_area(file, area)) {
        return kDataFailed;
    }
    *size = area.size;
    log_line("GetDataFileSize(%x,%d)", file, area.size);
    return kDataOk;
}

int32_t DataFileLayer::set_position(FileHandle file, uint32_t position, uint8_t sides) {
    Area area;
    if (!load_area(file, area)) {
        return kDataFailed;
    }
    log_line("Seek FN(%s),len(%d) rw(%d) \n\r", name_of(file).text, position, sides);
    // Positions are clamped to the byte size. Example: size 1000 and position 5000 give 1000. Both
    // sides can be set in one call.
    const uint32_t clamped = std::min(position, area.size);
    if ((sides & kSideRead) != 0) {
        area.read_pos = clamped;
    }
    if ((sides & kSideWrite) != 0) {
        area.write_pos = clamped;
    }
    return store_area(file, area) ? kDataOk : kDataFailed;
}

int32_t DataFileLayer::get_position(FileHandle file, uint8_t side, uint32_t* position) {
    Area area;
    if (position == nullptr || !load_area(file, area)) {
        return kDataFailed;
    }
    // Side is compared for equality, not as a mask; any other value leaves *position untouched and
    // still returns kDataOk.
    if (side == kSideRead) {
        *position = area.read_pos;
    } else if (side == kSideWrite) {
        *position = area.write_pos;
    }
    return kDataOk;
}

int32_t DataFileLayer::count(uint8_t slot, uint32_t* count) {
    if (count == nullptr) {
        return kDataFailed;
    }
    *count = static_cast<uint32_t>(std::max(FS_CountFiles(slot, kDataPartition), 0));
    return kDataOk;
}

// Outputs are written only after every lookup has succeeded. name16 receives disk::kNameBytes
// bytes, and date7 receives the bytes of a DateRecord.
int32_t DataFileLayer::information(uint8_t slot, uint32_t ordinal, char* name16, uint32_t* handle,
                                   uint8_t* mode, uint32_t* size, uint8_t* date7) {
    if (name16 == nullptr || handle == nullptr || mode == nullptr || size == nullptr || date7 == nullptr) {
        return DATAFILE_INVALID();
    }
    const FileHandle file = FS_FileByOrdinal(slot, kDataPartition, ordinal);
    Area area;
    char name[disk::kNameBytes] = {};
    const int32_t open_mode = file == kNoFile ? -1 : FS_GetOpenMode(file);
    if (file == kNoFile || open_mode < 0 || FS_GetFileName(file, name) != 0 || !load_area(file, area)) {
        return kDataFailed;
    }
    std::memcpy(name16, name, sizeof name);
    *handle = file;
    *mode = static_cast<uint8_t>(open_mode);
    *size = area.size;
    // The creation seconds stored by create are broken down into recorder time and packed as a
    // DateRecord.
    const DateRecord date = to_date_record(break_down_recorder_time(area.created));
    std::memcpy(date7, date.data(), date.size());
    return kDataOk;
}

int32_t DataFileLayer::rename(uint8_t slot, const NameBuffer& old_name, const NameBuffer& new_name) {
    return FS_RenameFile(slot, kDataPartition, old_name.data(), new_name.data()) == 0 ? kDataOk : kDataFailed;
}

int32_t DataFileLayer::remove(uint8_t slot, const NameBuffer& name) {
    return FS_DeleteFile(slot, kDataPartition, name.data()) == 0 ? kDataOk : kDataFailed;
}

int32_t DataFileLayer::free_space(uint8_t slot, uint32_t* bytes) {
    if (bytes == nullptr) {
        return kDataFailed;
    }
    const int32_t blocks = FS_GetFreeBlocks(slot, kDataPartition);
    const int32_t block_bytes = FS_GetPartitionBlockBytes(slot, kDataPartition);
    uint64_t free_bytes = 0;
    // The product is formed in 64 bits so it cannot wrap. Example: 10,000,000 blocks of 512 bytes
    // is 5,120,000,000, which is reported as 4,294,967,295.
    if (blocks > 0 && block_bytes > 0) {
        // Counted in the partition's own block size; more than 4 GiB is reported as 4 GiB - 1.
        free_bytes = std::min<uint64_t>(uint64_t(blocks) * uint64_t(block_bytes), 0xFFFFFFFFu);
    }
    *bytes = static_cast<uint32_t>(free_bytes);
    log_line("GetDataPartitionFreeSpace(%d)", static_cast<int32_t>(*bytes));
    // A partition with no free bytes returns kDataFailed even when both queries succeeded.
    return free_bytes == 0 ? kDataFailed : kDataOk;
}

}  // namespace tapelift::recfs
