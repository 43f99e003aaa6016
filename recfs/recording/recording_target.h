#pragma once
// What the recording path needs from the layers below: the open second-generation index of the stream file
// it records into, and the few stream-file operations of start, stop and close. The library binds them to
// the file layer and the index (recording_target_fs.cpp); tests can give the recorder their own.

#include <cstdint>
#include <memory>
#include <span>

namespace tapelift::recfs {

class RecordingIndex {
  public:
    virtual ~RecordingIndex() = default;

    // Stream table of the index: the number of an identifier (registering it when new), or -1.
    virtual int register_stream(uint16_t identifier, uint8_t attribute) = 0;
    // Makes an identifier the current stream; -1 when it is not registered.
    virtual int select_stream(uint16_t identifier) = 0;
    virtual void set_mark(uint32_t block) = 0;
    virtual uint32_t total_duration() = 0;
    virtual uint32_t block_count() = 0;

    // Appends one 8192-byte block per duration (1/50 s) at data block `first` for the stream `identifier`.
    // 0 on success with `written` blocks, non-zero on failure (nothing changed).
    virtual int append_blocks(uint16_t identifier, const uint8_t* data, uint32_t first,
                              std::span<const uint32_t> durations, uint32_t& written) = 0;
    // Writes the header and every changed index block; 0 on success.
    virtual int flush() = 0;
    // The file block after the last data block.
    virtual uint32_t used_file_blocks() = 0;
};

class RecordingTarget {
  public:
    virtual ~RecordingTarget() = default;

    virtual std::unique_ptr<RecordingIndex> open_index(uint32_t stream) = 0;
    // StreamAttributes changes of a recording: start time with flag bits 18-19 cleared and bits 20-21 set
    // to `mode_bits`; the duration. False when the file has no attribute area.
    virtual bool set_start(uint32_t stream, uint32_t start_seconds, uint32_t mode_bits) = 0;
    virtual bool set_duration(uint32_t stream, uint32_t duration) = 0;
    // Ends write access to the stream file; 0 on success.
    virtual int close_write_access(uint32_t stream) = 0;
    // Cuts the stream file to `blocks` blocks; 0 on success.
    virtual int trim(uint32_t stream, uint32_t blocks) = 0;
};

// The target over the library's own file layer and index table.
std::shared_ptr<RecordingTarget> make_file_system_recording_target();

}  // namespace tapelift::recfs
