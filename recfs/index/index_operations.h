#pragma once
// The index operations of the recording path. They work on index handles from IndexOpen (the same handles
// MainAllocIdx gives out), validate them on every call, and do not take the index lock: the recording
// path runs beside the exports, which each index object serialises by itself.

#include <cstdint>

#include "recfs/filesys/file_system.h"
#include "recfs/index/index_table.h"
#include "recfs/index/tree_index.h"

namespace tapelift::recfs {

// Opens (or shares) the index of an open stream file: 0 and the handle, or 1.
int32_t IndexOpen(FileHandle stream, IndexHandle& index);
// Drops one reference: 0, or 1 for a bad handle.
int32_t IndexRelease(IndexHandle index);

// Appends `count` blocks (8192 bytes each) of the stream `identifier` at data block `first` (at most the
// block count). Unless `control` has kAppendNoDuration, the time since the previous timed append is spread
// over the blocks. `written` (may be null) = blocks appended. 0, or -1.
int32_t IndexAppendBlocks(IndexHandle index, uint16_t identifier, const uint8_t* data, uint32_t first,
                          uint32_t count, uint32_t control, uint32_t* written);
// The same with one duration (1/50 s) per block given by the caller, for recordings timed by their own
// time stamps.
int32_t IndexAppendBlocksWithDurations(IndexHandle index, uint16_t identifier, const uint8_t* data,
                                       uint32_t first, const uint32_t* durations, uint32_t count,
                                       uint32_t* written);
// Restarts the clock timed appends measure from (at the start of a recording). 0 or -1.
int32_t IndexResetAppendClock(IndexHandle index);

// Writes the changed index blocks, the header and the EXUI: a flush_result code, or -1 for a bad handle.
int32_t IndexFlush(IndexHandle index);
// Stream number of the identifier (added when new), or -1 (table full or bad handle).
int32_t IndexRegisterStream(IndexHandle index, uint16_t identifier, uint8_t attribute);
// Makes the identifier's number the current stream: 0, or -1 when it is not registered.
int32_t IndexSelectStream(IndexHandle index, uint16_t identifier);
// Raises the mark to `block` (0xFFFFFFFF: none). 0, or -1 for a bad handle.
int32_t IndexSetMark(IndexHandle index, uint32_t block);

// Queries: 0, or -1 for a bad handle or a null output.
int32_t IndexGetTotalDuration(IndexHandle index, uint32_t* duration);
int32_t IndexGetBlockCount(IndexHandle index, uint32_t* blocks);
// The file block after the last data block, where a trimmed stream file ends.
int32_t IndexGetUsedFileBlocks(IndexHandle index, uint32_t* file_blocks);

}  // namespace tapelift::recfs
