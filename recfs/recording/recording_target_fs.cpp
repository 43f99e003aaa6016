// The recording path bound to the library: stream files through the file layer, indexes through the
// index table. The library context's recorder records through it.

#include <array>

#include "recfs/filesys/file_system.h"
#include "recfs/index/index_context.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/recording/recorder.h"
#include "recfs/recording/recording_target.h"

namespace tapelift::recfs {

namespace {

// Bits 18 and 19 of the attribute flags, which set_start always clears.
constexpr uint32_t kStartFlagsCleared = 3u << 18;
constexpr uint32_t kModeFlagsShift = 20;
// Bits 20 and 21 hold the mode. Masking after the shift keeps only the low two bits of
// `mode_bits`; for example, mode_bits 5 gives (5 << 20) & mask = 1 << 20.
constexpr uint32_t kModeFlagsMask = 3u << kModeFlagsShift;

// Adapts a TreeIndex taken from the index table to RecordingIndex and owns the table handle it
// came from; each call forwards unchanged.
class FsRecordingIndex final : public RecordingIndex {
  public:
    FsRecordingIndex(IndexHandle handle, std::shared_ptr<TreeIndex> index)
        : handle_(handle), index_(std::move(index)) {}
    // Drops this object's reference to the tree before handing the handle back to the table.
    ~FsRecordingIndex() override {
        index_.reset();
        index_context().table().release(handle_);
    }

    int register_stream(uint16_t identifier, uint8_t attribute) override {
        return index_->IndexRegisterStream(identifier, attribute);
    }
    int select_stream(uint16_t identifier) override { return index_->IndexSelectStream(identifier); }
    void set_mark(uint32_t block) override { index_->IndexSetMark(block); }
    uint32_t total_duration() override { return index_->total_duration(); }
    uint32_t block_count() override { return index_->block_count(); }
    int append_blocks(uint16_t identifier, const uint8_t* data, uint32_t first,
                      std::span<const uint32_t> durations, uint32_t& written) override {
        return index_->append_blocks_with_durations(identifier, data, first, durations, written);
    }
    int flush() override { return index_->IndexFlush(); }
    uint32_t used_file_blocks() override { return index_->used_file_blocks(); }

  private:
    IndexHandle handle_;
    std::shared_ptr<TreeIndex> index_;
};

// Reads, changes and writes back the stream's attribute area; false when the file has none.
template <typename Change>
bool change_attributes(uint32_t stream, Change change) {
    // An info area smaller than the encoded attributes counts as no attribute area, so nothing is
    // read or written.
    if (FS_GetFileInfoAreaSize(stream) < static_cast<int32_t>(kStreamAttributesBytes)) {
        return false;
    }
    std::array<uint8_t, kStreamAttributesBytes> area{};
    // A failed read returns false before the change runs, so the file is left untouched.
    if (FS_ReadFileInfoArea(stream, 0, area.data(), kStreamAttributesBytes) != 0) {
        return false;
    }
    // The change is applied to the decoded fields and re-encoded into the same buffer that was
    // read.
    StreamAttributes attributes = decode_stream_attributes(area.data());
    change(attributes);
    encode_stream_attributes(attributes, area.data());
    // The result is true only when the write-back succeeds.
    return FS_WriteFileInfoArea(stream, 0, area.data(), kStreamAttributesBytes) == 0;
}

class FsRecordingTarget final : public RecordingTarget {
  public:
    // Yields null for kNoFile, for a failed allocation, or for a handle that resolves to no tree.
    // In the last case the handle is released first, so the table entry is not left allocated.
    std::unique_ptr<RecordingIndex> open_index(uint32_t stream) override {
        if (stream == kNoFile) {
            return nullptr;
        }
        IndexTable& table = index_context().table();
        IndexHandle handle = kNoIndex;
        if (table.allocate(stream, handle) != 0) {
            return nullptr;
        }
        std::shared_ptr<TreeIndex> tree = table.resolve_tree(handle);
        if (!tree) {
            table.release(handle);
            return nullptr;
        }
        return std::make_unique<FsRecordingIndex>(handle, std::move(tree));
    }

    // Example: flags 0x00FC0000 and mode 2. Clearing bits 18-19 gives 0x00F00000, clearing bits
    // 20-21 gives 0x00C00000, and OR-ing 2 << 20 gives 0x00E00000.
    bool set_start(uint32_t stream, uint32_t start_seconds, uint32_t mode_bits) override {
        return change_attributes(stream, [&](StreamAttributes& attributes) {
            attributes.start_time = start_seconds;
            attributes.flags &= ~kStartFlagsCleared;
            attributes.flags =
                (attributes.flags & ~kModeFlagsMask) | ((mode_bits << kModeFlagsShift) & kModeFlagsMask);
        });
    }

    bool set_duration(uint32_t stream, uint32_t duration) override {
        return change_attributes(stream,
                                 [&](StreamAttributes& attributes) { attributes.duration = duration; });
    }

    // Any non-zero file-layer status becomes 1.
    int close_write_access(uint32_t stream) override { return FS_CloseFile(stream, kModeWrite) == 0 ? 0 : 1; }

    int trim(uint32_t stream, uint32_t blocks) override {
        // The block count is passed to the file layer as a signed 32-bit size.
        return FS_SetFileSize(stream, static_cast<int32_t>(blocks)) == 0 ? 0 : 1;
    }
};

}  // namespace

// The target holds no state, so each call simply returns a new instance.
std::shared_ptr<RecordingTarget> make_file_system_recording_target() {
    return std::make_shared<FsRecordingTarget>();
}

}  // namespace tapelift::recfs
