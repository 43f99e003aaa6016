/*
 * Serves the stream-file calls for one slot's stream partition by wrapping the FS_ file calls and
 * turning their results into kStream codes. Queries go through build_info, which reads a file's
 * name and attribute area and decodes them into a StreamFileInfo; copy_out then writes its fields
 * to whichever caller outputs are set. Enumeration runs on a caller-held cursor: first stores the
 * first file's handle, next replaces it with the following one, and kNoFile marks the end. Some
 * calls also record kInvalidArgument through set_last_error when a required output is null.
 */
#include "recfs/streams/stream_file_layer.h"

#include <algorithm>
#include <cstring>

namespace tapelift::recfs {

namespace {

constexpr uint32_t kStreamPartition = disk::kStreamPartitionId;
constexpr int32_t kSectorsPerStreamBlock = 16;  // 8192-byte blocks

// Used by information, which needs every output, and the extra bytes only when with_extra is set.
bool all_present(const StreamInfoOutputs& out, bool with_extra) {
    return out.name != nullptr && out.handle != nullptr && out.channel != nullptr &&
           out.duration != nullptr && out.rates != nullptr && out.video_standard != nullptr &&
           out.date_time != nullptr && (!with_extra || out.extra != nullptr);
}

// Copies the decoded record out; null outputs are skipped.
void copy_out(const StreamFileInfo& info, const StreamInfoOutputs& out, bool with_name) {
    // The terminator goes right after the stored name, so out.name needs info.name.size() + 1
    // bytes.
    if (with_name && out.name != nullptr) {
        std::memcpy(out.name, info.name.data(), info.name.size());
        out.name[info.name.size()] = '\0';
    }
    if (out.handle != nullptr) {
        *out.handle = info.handle;
    }
    if (out.channel != nullptr) {
        *out.channel = static_cast<uint8_t>(info.channel);
    }
    if (out.duration != nullptr) {
        *out.duration = info.duration;
    }
    if (out.rates != nullptr) {
        const auto rates = info.rates();
        std::memcpy(out.rates, rates.data(), rates.size());
    }
    if (out.video_standard != nullptr) {
        *out.video_standard = static_cast<uint8_t>(info.video_standard);
    }
    if (out.date_time != nullptr) {
        const auto date = info.date_time();
        std::memcpy(out.date_time, date.data(), date.size());
    }
    if (out.extra != nullptr) {
        std::memcpy(out.extra, info.extra.data(), info.extra.size());
    }
}

// Sectors per block of the stream partition a file or slot uses (16 for its 8192-byte blocks).
int32_t sectors_per_block(int32_t block_bytes) {
    // 4096-byte blocks give 8; a block size of zero or below falls back to 16.
    return block_bytes > 0 ? block_bytes / 512 : kSectorsPerStreamBlock;
}

}  // namespace

bool StreamFileLayer::build_info(FileHandle file, StreamFileInfo& info) {
    // Reset first so a failed call leaves an empty record, not one from an earlier file.
    info = StreamFileInfo{};
    if (file == kNoFile) {
        return false;
    }
    char name[disk::kNameBytes] = {};
    uint8_t area[kStreamAttributesBytes];
    // Either read failing makes the whole record unavailable.
    if (FS_GetFileName(file, name) != 0 || FS_ReadFileInfoArea(file, 0, area, sizeof area) != 0) {
        return false;
    }
    std::array<char, kStreamNameBytes> stored{};
    // Only the first kStreamNameBytes characters of the on-disk name are kept, with no terminator
    // inside stored.
    std::memcpy(stored.data(), name, stored.size());
    info = make_stream_file_info(file, stored, decode_stream_attributes(area));
    return true;
}

int32_t StreamFileLayer::count(uint8_t slot, uint32_t* count) {
    if (count == nullptr) {
        return kStreamFailed;
    }
    *count = static_cast<uint32_t>(std::max(FS_CountFiles(slot, kStreamPartition), 0));
    return kStreamOk;
}

int32_t StreamFileLayer::information(uint8_t slot, uint32_t ordinal, const StreamInfoOutputs& out,
                                     bool with_extra) {
    // A missing output fails before any lookup, leaving every output untouched.
    if (!all_present(out, with_extra)) {
        set_last_error(fs_error::kInvalidArgument);
        return kStreamFailed;
    }
    const FileHandle file = FS_FileByOrdinal(slot, kStreamPartition, ordinal);
    // An ordinal past the last file gets its own code and sets no last error.
    if (file == kNoFile) {
        return kStreamNoSuchFile;
    }
    StreamFileInfo info;
    if (!build_info(file, info)) {
        return kStreamFailed;
    }
    StreamInfoOutputs used = out;
    // Extra bytes are written only when asked for, even if out.extra is set.
    if (!with_extra) {
        used.extra = nullptr;
    }
    copy_out(info, used, true);
    return kStreamOk;
}

int32_t StreamFileLayer::information_by_name(uint8_t slot, const NameBuffer& name,
                                             const StreamInfoOutputs& out) {
    // Name and extra are never written here, so they may be null while the other six outputs are
    // required.
    StreamInfoOutputs used = out;
    used.name = nullptr;
    used.extra = nullptr;
    if (out.handle == nullptr || out.channel == nullptr || out.duration == nullptr || out.rates == nullptr ||
        out.video_standard == nullptr || out.date_time == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
        return kStreamFailed;
    }
    const FileHandle file = FS_FindFile(slot, kStreamPartition, name.data());
    if (file == kNoFile) {
        log_line("Get File Info By Name Fail %s\n\r", name.data());
        return kStreamNoSuchFile;
    }
    log_line("Get File Info By Name %s\n\r", name.data());
    StreamFileInfo info;
    if (!build_info(file, info)) {
        return kStreamFailed;
    }
    copy_out(info, used, false);
    return kStreamOk;
}

// First and Next fill whichever outputs the caller gave; they have no extra bytes.
int32_t StreamFileLayer::describe_enumerated(FileHandle file, const StreamInfoOutputs& out) {
    StreamFileInfo info;
    if (!build_info(file, info)) {
        return kStreamFailed;
    }
    StreamInfoOutputs used = out;
    used.extra = nullptr;
    copy_out(info, used, true);
    return kStreamOk;
}

int32_t StreamFileLayer::first(uint8_t slot, const StreamInfoOutputs& out, uint32_t* cursor) {
    // A null cursor is reported as no such file rather than a failure.
    if (cursor == nullptr) {
        return kStreamNoSuchFile;
    }
    *cursor = kNoFile;
    // The cursor already reads kNoFile, so an empty partition leaves an ended cursor.
    const FileHandle file = FS_FirstFile(slot, kStreamPartition);
    if (file == kNoFile) {
        return kStreamNoSuchFile;
    }
    *cursor = file;
    // The cursor is set before describing, so a failed description still lets next move past this
    // file.
    return describe_enumerated(file, out);
}

int32_t StreamFileLayer::next(uint8_t slot, const StreamInfoOutputs& out, uint32_t* cursor) {
    if (cursor == nullptr) {
        return kStreamNoSuchFile;
    }
    const FileHandle previous = *cursor;
    // An ended cursor stays ended without asking the file system; it is overwritten even at the
    // end, so further next calls keep returning no such file.
    const FileHandle file = previous == kNoFile ? kNoFile : FS_NextFile(slot, kStreamPartition, previous);
    *cursor = file;
    if (file == kNoFile) {
        return kStreamNoSuchFile;
    }
    return describe_enumerated(file, out);
}

int32_t StreamFileLayer::open(uint8_t slot, const NameBuffer& name, char mode, uint32_t* handle) {
    if (handle == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
        return kStreamFailed;
    }
    uint8_t bits = 0;
    // '+' opens for both; r/R and w/W for one; any other character passes no mode bits to
    // FS_OpenFile.
    if (mode == '+') {
        bits = kModeRead | kModeWrite;
    } else if (mode == 'R' || mode == 'r') {
        bits = kModeRead;
    } else if (mode == 'W' || mode == 'w') {
        bits = kModeWrite;
    }
    log_line("Open Stream Fn(%s), rw(%d) \n\r", name.data(), mode);
    const FileHandle file = FS_OpenFile(slot, kStreamPartition, name.data(), bits);
    *handle = file;
    // The handle is written even on failure, holding kNoFile then.
    return file == kNoFile ? kStreamFailed : kStreamOk;
}

int32_t StreamFileLayer::create(uint8_t slot, const NameBuffer& name, uint32_t initial_duration,
                                uint32_t* handle) {
    if (handle == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
        return kStreamFailed;
    }
    *handle = kNoFile;
    // Only a file of size 0 gets fresh attributes; one that already has blocks keeps its attribute
    // area as it is.
    const FileHandle file = FS_CreateFile(slot, kStreamPartition, name.data());
    if (file == kNoFile) {
        return kStreamFailed;
    }
    const int32_t size = FS_GetFileSize(file);
    if (size < 0) {
        return kStreamFailed;
    }
    if (size == 0) {
        // The entry may have served a deleted event before: its attributes start afresh, not with that
        // event's date and rates.
        StreamAttributes attributes;
        // All other fields keep their StreamAttributes defaults.
        attributes.duration = initial_duration;
        attributes.flags = kFlagIndexGeneration1;
        uint8_t area[kStreamAttributesBytes];
        encode_stream_attributes(attributes, area);
        if (FS_WriteFileInfoArea(file, 0, area, sizeof area) != 0) {
            return kStreamFailed;
        }
        // Fills one block with zero bytes, as remove fills one with 0xE3.
        FS_FillFile(file, 0, 1);
    }
    *handle = file;
    return kStreamOk;
}

int32_t StreamFileLayer::close(FileHandle file) {
    if (FS_CloseFile(file, 0) != 0) {
        log_line("MainCloseStreamFile:error - unable 2 close stream file\n\r");
        return kStreamFailed;
    }
    log_line("MainCloseStreamFile:succeeded - closing stream file\n\r");
    return kStreamOk;
}

int32_t StreamFileLayer::remove(uint8_t slot, const NameBuffer& name) {
    NameBuffer cut = name;
    // Only the first 16 characters name the file: bytes from index 16 on are cleared before both
    // the lookup and the delete.
    std::fill(cut.begin() + 16, cut.end(), '\0');
    const FileHandle file = FS_FindFile(slot, kStreamPartition, cut.data());
    if (file == kNoFile) {
        log_line("Error deleteStream: File(%s) not found \n\r", cut.data());
        return kStreamDeleteFailed;
    }
    // The first block is overwritten so that the recording's index cannot be picked up again.
    FS_FillFile(file, 0xE3, FS_GetFileSize(file) != 0 ? 1 : 0);
    // An empty file was given a fill count of 0 above; the delete goes by the cut name, not the
    // handle.
    return FS_DeleteFile(slot, kStreamPartition, cut.data()) == 0 ? kStreamOk : kStreamDeleteFailed;
}

int32_t StreamFileLayer::length(FileHandle file, uint32_t* duration) {
    uint8_t area[kStreamAttributesBytes];
    // The duration comes from the attribute area, not from the file's block count.
    if (duration == nullptr || FS_ReadFileInfoArea(file, 0, area, sizeof area) != 0) {
        return kStreamFailed;
    }
    *duration = decode_stream_attributes(area).duration;
    return kStreamOk;
}

int32_t StreamFileLayer::phys_length(FileHandle file, uint32_t* sectors) {
    // A negative block count is taken as failure; 10 blocks of 8192 bytes give 10 × 16 = 160
    // sectors.
    const int32_t blocks = FS_GetFileSize(file);
    if (sectors == nullptr || blocks < 0) {
        return kStreamFailed;
    }
    *sectors =
        static_cast<uint32_t>(blocks) * static_cast<uint32_t>(sectors_per_block(FS_GetBlockBytes(file)));
    return kStreamOk;
}

// Reports whole free blocks of the stream partition; phys_free_space converts them to 512-byte
// sectors.
int32_t StreamFileLayer::free_space(uint8_t slot, uint32_t* blocks) {
    if (blocks == nullptr) {
        return kStreamFailed;
    }
    *blocks = static_cast<uint32_t>(FS_GetFreeBlocks(slot, kStreamPartition));
    return kStreamOk;
}

int32_t StreamFileLayer::phys_free_space(uint8_t slot, uint32_t* sectors) {
    if (sectors == nullptr) {
        return kStreamFailed;
    }
    const int32_t blocks = FS_GetFreeBlocks(slot, kStreamPartition);
    // No file is at hand here, so the partition's own block size is used: 100 free blocks of 8192
    // bytes give 1600 sectors.
    const int32_t per_block = sectors_per_block(FS_GetPartitionBlockBytes(slot, kStreamPartition));
    *sectors = static_cast<uint32_t>(blocks) * static_cast<uint32_t>(per_block);
    return kStreamOk;
}

}  // namespace tapelift::recfs
