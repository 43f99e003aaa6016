/*
 * Wraps the recording-path calls around the shared index table. Open and release go straight to
 * the table and return its 0 or 1; every other call resolves its handle afresh through tree() and
 * forwards to the TreeIndex it names. The shared pointer held for the call keeps the object alive
 * even if another thread releases the handle meanwhile. A bad, stale or first-generation handle
 * yields -1, with the last error set to an invalid argument.
 */
#include "recfs/index/index_operations.h"

#include <span>

#include "recfs/frame/last_error.h"
#include "recfs/index/index_context.h"

namespace tapelift::recfs {

namespace {

// Null both for a handle naming no open index and for one naming a first-generation index, since
// resolve_tree rejects those; either way the last error is set.
std::shared_ptr<TreeIndex> tree(IndexHandle index) {
    std::shared_ptr<TreeIndex> resolved = index_context().table().resolve_tree(index);
    if (resolved == nullptr) {
        set_last_error(fs_error::kInvalidArgument);
    }
    return resolved;
}

}  // namespace

int32_t IndexOpen(FileHandle stream, IndexHandle& index) {
    return index_context().table().allocate(stream, index);
}

int32_t IndexRelease(IndexHandle index) {
    return index_context().table().release(index);
}

int32_t IndexAppendBlocks(IndexHandle index, uint16_t identifier, const uint8_t* data, uint32_t first,
                          uint32_t count, uint32_t control, uint32_t* written) {
    // Starts at 0 so that `written` reports no blocks when the handle is bad.
    uint32_t appended = 0;
    auto resolved = tree(index);
    const int32_t result =
        resolved == nullptr ? -1
                            : resolved->IndexAppendBlocks(identifier, data, first, count, control, appended);
    if (written != nullptr) {
        *written = appended;
    }
    return result;
}

int32_t IndexAppendBlocksWithDurations(IndexHandle index, uint16_t identifier, const uint8_t* data,
                                       uint32_t first, const uint32_t* durations, uint32_t count,
                                       uint32_t* written) {
    uint32_t appended = 0;
    auto resolved = tree(index);
    int32_t result = -1;
    // A null durations pointer is accepted only with a count of 0, where the span is empty;
    // otherwise the call fails with -1 and reports 0 blocks written.
    if (resolved != nullptr && (durations != nullptr || count == 0)) {
        result = resolved->append_blocks_with_durations(
            identifier, data, first, std::span<const uint32_t>(durations, count), appended);
    }
    if (written != nullptr) {
        *written = appended;
    }
    return result;
}

int32_t IndexResetAppendClock(IndexHandle index) {
    auto resolved = tree(index);
    if (resolved == nullptr) {
        return -1;
    }
    resolved->reset_append_clock();
    return 0;
}

int32_t IndexFlush(IndexHandle index) {
    auto resolved = tree(index);
    return resolved == nullptr ? -1 : resolved->IndexFlush();
}

int32_t IndexRegisterStream(IndexHandle index, uint16_t identifier, uint8_t attribute) {
    auto resolved = tree(index);
    return resolved == nullptr ? -1 : resolved->IndexRegisterStream(identifier, attribute);
}

int32_t IndexSelectStream(IndexHandle index, uint16_t identifier) {
    auto resolved = tree(index);
    return resolved == nullptr ? -1 : resolved->IndexSelectStream(identifier);
}

int32_t IndexSetMark(IndexHandle index, uint32_t block) {
    auto resolved = tree(index);
    if (resolved == nullptr) {
        return -1;
    }
    resolved->IndexSetMark(block);
    return 0;
}

int32_t IndexGetTotalDuration(IndexHandle index, uint32_t* duration) {
    auto resolved = tree(index);
    // A null output fails without setting the last error; only a bad handle sets it.
    if (resolved == nullptr || duration == nullptr) {
        return -1;
    }
    *duration = resolved->total_duration();
    return 0;
}

int32_t IndexGetBlockCount(IndexHandle index, uint32_t* blocks) {
    auto resolved = tree(index);
    if (resolved == nullptr || blocks == nullptr) {
        return -1;
    }
    *blocks = resolved->block_count();
    return 0;
}

int32_t IndexGetUsedFileBlocks(IndexHandle index, uint32_t* file_blocks) {
    auto resolved = tree(index);
    if (resolved == nullptr || file_blocks == nullptr) {
        return -1;
    }
    *file_blocks = resolved->used_file_blocks();
    return 0;
}

}  // namespace tapelift::recfs
