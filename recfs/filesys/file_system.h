#pragma once
// The file layer of recfs: files in one partition of a mounted drive slot, their cluster chains, block
// reads and writes, and the immediate write-back of FAT and entry to both on-disk copies.
//
// Positions and sizes are in blocks of the file's partition. Operations return 0 / -1 (or a handle / 0) and
// set the last error (recfs/frame/last_error.h) with an "FSError" log line on failure. Every operation takes
// the file-system lock itself; never call one while holding it.
//
// Handles are 32-bit tokens, not pointers: they encode the slot, the partition position, the entry index and
// the slot's mount generation, and are resolved and validated on every use. A token from before a remount or
// StopSimulation, a token of a deleted file, or any made-up value is refused with last error 21.

#include <cstddef>
#include <cstdint>

#include "recfs/filesys/names.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/frame/last_error.h"
#include "recfs/frame/log.h"
#include "recfs/frame/sector_io.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs {

using FileHandle = uint32_t;
constexpr FileHandle kNoFile = 0;

constexpr uint8_t kModeRead = 1;
constexpr uint8_t kModeWrite = 2;

// ---- files by name (names are cut to 15 characters; comparison is exact) ----

FileHandle FS_OpenFile(uint8_t slot, uint32_t partition_id, const char* name, uint8_t mode);
// An existing name: last error 14 and that file is reopened (size and data kept) and returned.
FileHandle FS_CreateFile(uint8_t slot, uint32_t partition_id, const char* name);
// Clears the given open-mode bits and the not-closed flag, and writes the entry back.
int32_t FS_CloseFile(FileHandle file, uint8_t mode_bits);
int32_t FS_DeleteFile(uint8_t slot, uint32_t partition_id, const char* name);
int32_t FS_RenameFile(uint8_t slot, uint32_t partition_id, const char* old_name, const char* new_name);
FileHandle FS_FindFile(uint8_t slot, uint32_t partition_id, const char* name);

// ---- enumeration in file-table order ----

int32_t FS_CountFiles(uint8_t slot, uint32_t partition_id);  // 0 for an unknown partition
FileHandle FS_FirstFile(uint8_t slot, uint32_t partition_id);
FileHandle FS_NextFile(uint8_t slot, uint32_t partition_id, FileHandle after);
FileHandle FS_FileByOrdinal(uint8_t slot, uint32_t partition_id, uint32_t ordinal);

// ---- block I/O ----

int32_t FS_ReadFile(FileHandle file, void* buffer, int32_t blocks);
int32_t FS_WriteFile(FileHandle file, const void* buffer, int32_t blocks);
// side 'r'/'R' read position, 'w'/'W' write position; origin is always block 0. `position` may be null.
int32_t FS_SeekFile(FileHandle file, int32_t target, int32_t origin, char side, int32_t* position);
int32_t FS_ExtendFile(FileHandle file, int32_t blocks);
int32_t FS_SetFileSize(FileHandle file, int32_t blocks);
// Writes (byte_count + 511) / 512 blocks from block 0 filled with `value` and carrying the recorder's stamps
// (time, name, file number / not-closed flag / write position).
int32_t FS_FillFile(FileHandle file, uint8_t value, uint32_t byte_count);

// ---- queries (-1 and last error 21 for an invalid handle) ----

int32_t FS_GetFileSize(FileHandle file);
int32_t FS_GetReadPos(FileHandle file);
int32_t FS_GetWritePos(FileHandle file);
int32_t FS_GetBlockBytes(FileHandle file);
int32_t FS_GetOpenMode(FileHandle file);
// Copies the stored name (at most 15 characters) zero-terminated into out[16]. 0 or -1.
int32_t FS_GetFileName(FileHandle file, char* out16);
// The application area of the entry: its size in bytes (-1 for an invalid handle), and bounded copies out
// of and into it. A range outside the area is refused (-1, last error 21). Writes change memory only; the
// entry reaches the disk with its next write-back (close, create, delete, rename, truncate).
int32_t FS_GetFileInfoAreaSize(FileHandle file);
int32_t FS_ReadFileInfoArea(FileHandle file, uint32_t offset, void* out, uint32_t length);
int32_t FS_WriteFileInfoArea(FileHandle file, uint32_t offset, const void* data, uint32_t length);
// Slot and partition id the handle belongs to; -1 for an invalid handle.
int32_t FS_GetFileSlot(FileHandle file);
int32_t FS_GetFilePartitionId(FileHandle file);

// Free blocks of a partition (clusters on the free list x blocks per cluster), -1 for an unknown partition.
int32_t FS_GetFreeBlocks(uint8_t slot, uint32_t partition_id);
// Block size in bytes of a loaded partition, -1 for an unknown one.
int32_t FS_GetPartitionBlockBytes(uint8_t slot, uint32_t partition_id);

// ---- partitions ----

// Position 0..9 of the slot's loaded partition with this id; -1 and last error 4 when there is none.
int32_t FS_PartitionIndex(uint8_t slot, uint32_t partition_id);
// Rewrites a partition's FAT copies (flags bit value 2) and file-table copies (bit value 1) from memory.
int32_t FS_FlushPartition(int32_t position, uint8_t slot, uint32_t flags);
// Rebuilds the FAT from the chains of the valid entries, dropping damaged files, and rewrites both copies.
int32_t FS_RecoverPartition(uint8_t slot, uint32_t partition_id);

// ---- drive size query used to size new indexes ----

int32_t FS_GetDriveCount();
// Capacity of the slot's module in 512-byte sectors: the end LBA of the furthest loaded partition's
// clusters (the partition table fixes how far the file system reaches). 0 when nothing is mounted.
uint32_t FS_GetDriveSectors(uint32_t slot);

}  // namespace tapelift::recfs
