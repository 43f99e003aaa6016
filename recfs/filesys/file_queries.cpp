// Read-only questions about a file, and bounded access to its name and application area.

#include <cstring>

#include "recfs/filesys/fs_internal.h"

namespace tapelift::recfs {

using fs::FileRef;
using fs::Require;

namespace {

// Runs one getter under the lock on a handle resolved with only the magic check. A failed resolve
// returns -1, and otherwise the getter's value is returned, so a getter's own -1 looks the same to
// callers.
template <typename Getter>
int32_t query(FileHandle file, int line, Getter getter) {
    std::lock_guard guard(file_system_lock());
    std::optional<FileRef> ref = fs::resolve(file, Require::kMagic, line);
    if (!ref) {
        return -1;
    }
    return getter(*ref);
}

int32_t clamp_blocks(uint32_t value) {
    // Values above INT32_MAX come back as INT32_MAX, so a large unsigned value cannot turn
    // negative and look like the -1 error.
    return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value);
}

// The application area's [offset, offset + length) must lie inside it.
bool area_range_ok(const FileRef& ref, uint32_t offset, uint32_t length) {
    // The sum is taken in 64 bits so it cannot wrap; offset 0xFFFFFFF0 with length 0x20 is
    // rejected instead of passing.
    const uint64_t area = ref.partition->descriptor.app_area_bytes;
    return static_cast<uint64_t>(offset) + length <= area;
}

}  // namespace

int32_t FS_GetFileSize(FileHandle file) {
    return query(file, __LINE__, [](FileRef& ref) { return clamp_blocks(ref.entry.size()); });
}

int32_t FS_GetReadPos(FileHandle file) {
    return query(file, __LINE__, [](FileRef& ref) { return clamp_blocks(ref.entry.read_pos()); });
}

int32_t FS_GetWritePos(FileHandle file) {
    return query(file, __LINE__, [](FileRef& ref) { return clamp_blocks(ref.entry.write_pos()); });
}

int32_t FS_GetBlockBytes(FileHandle file) {
    return query(file, __LINE__,
                 [](FileRef& ref) { return static_cast<int32_t>(ref.partition->layout.block_bytes); });
}

int32_t FS_GetOpenMode(FileHandle file) {
    return query(file, __LINE__, [](FileRef& ref) { return static_cast<int32_t>(ref.entry.open_mode()); });
}

int32_t FS_GetFileSlot(FileHandle file) {
    return query(file, __LINE__, [](FileRef& ref) { return static_cast<int32_t>(ref.slot); });
}

int32_t FS_GetFilePartitionId(FileHandle file) {
    return query(file, __LINE__,
                 [](FileRef& ref) { return static_cast<int32_t>(ref.partition->descriptor.id); });
}

// out16 is checked before the lock is taken, and it must hold kNameBytes bytes because copy_name
// zero-fills that far.
int32_t FS_GetFileName(FileHandle file, char* out16) {
    if (out16 == nullptr) {
        RECFS_FS_ERROR(fs_error::kInvalidArgument);
        return -1;
    }
    return query(file, __LINE__, [out16](FileRef& ref) {
        ref.entry.copy_name(out16);
        return 0;
    });
}

int32_t FS_GetFileInfoAreaSize(FileHandle file) {
    return query(file, __LINE__,
                 [](FileRef& ref) { return static_cast<int32_t>(ref.partition->descriptor.app_area_bytes); });
}

int32_t FS_ReadFileInfoArea(FileHandle file, uint32_t offset, void* out, uint32_t length) {
    return query(file, __LINE__, [&](FileRef& ref) {
        // A zero length is accepted with any pointer, as long as offset does not exceed the area
        // size.
        if ((out == nullptr && length > 0) || !area_range_ok(ref, offset, length)) {
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        if (length > 0) {
            // The bytes come from the entry in the table buffer at kEntryAppArea plus offset.
            std::memcpy(out, ref.entry.bytes() + disk::kEntryAppArea + offset, length);
        }
        return 0;
    });
}

int32_t FS_WriteFileInfoArea(FileHandle file, uint32_t offset, const void* data, uint32_t length) {
    return query(file, __LINE__, [&](FileRef& ref) {
        if ((data == nullptr && length > 0) || !area_range_ok(ref, offset, length)) {
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        if (length > 0) {
            // Only the table bytes change here; this function makes no flush.
            std::memcpy(ref.entry.bytes() + disk::kEntryAppArea + offset, data, length);
        }
        return 0;
    });
}

}  // namespace tapelift::recfs
