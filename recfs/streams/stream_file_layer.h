#pragma once
// Stream files: the recorded events in the stream partition (id 1). Counting, enumeration, information
// records decoded from StreamAttributes, open, create, close, delete, lengths and free space over the file
// layer. Results follow the exports: 0 success, 1 failure, 14 no such file, 3 failed delete.

#include <cstdint>

#include "recfs/filesys/file_system.h"
#include "recfs/filesys/names.h"
#include "recfs/public/stream_attributes.h"

namespace tapelift::recfs {

constexpr int32_t kStreamOk = 0;
constexpr int32_t kStreamFailed = 1;
constexpr int32_t kStreamDeleteFailed = 3;
constexpr int32_t kStreamNoSuchFile = 14;

// Outputs of the information functions. Enumeration accepts null for any of them; the ordinal and by-name
// forms require all (extra only for the _2 form).
struct StreamInfoOutputs {
    char* name = nullptr;  // at least 17 bytes: the name and its terminator
    uint32_t* handle = nullptr;
    uint8_t* channel = nullptr;
    uint32_t* duration = nullptr;
    uint8_t* rates = nullptr;  // 3 bytes
    uint8_t* video_standard = nullptr;
    uint8_t* date_time = nullptr;  // 7 bytes
    uint8_t* extra = nullptr;      // 7 bytes
};

class StreamFileLayer {
  public:
    int32_t count(uint8_t slot, uint32_t* count);
    int32_t information(uint8_t slot, uint32_t ordinal, const StreamInfoOutputs& out, bool with_extra);
    int32_t information_by_name(uint8_t slot, const NameBuffer& name, const StreamInfoOutputs& out);
    int32_t first(uint8_t slot, const StreamInfoOutputs& out, uint32_t* cursor);
    int32_t next(uint8_t slot, const StreamInfoOutputs& out, uint32_t* cursor);
    // mode: '+' read and write, 'r'/'R' read, 'w'/'W' write; the exports pass 'r'.
    int32_t open(uint8_t slot, const NameBuffer& name, char mode, uint32_t* handle);
    int32_t create(uint8_t slot, const NameBuffer& name, uint32_t initial_duration, uint32_t* handle);
    int32_t close(FileHandle file);
    int32_t remove(uint8_t slot, const NameBuffer& name);
    int32_t length(FileHandle file, uint32_t* duration);
    int32_t phys_length(FileHandle file, uint32_t* sectors);
    int32_t free_space(uint8_t slot, uint32_t* blocks);
    int32_t phys_free_space(uint8_t slot, uint32_t* sectors);

    // Builds the decoded record of a file; false when the file is invalid or has no attribute area.
    static bool build_info(FileHandle file, StreamFileInfo& info);

  private:
    static int32_t describe_enumerated(FileHandle file, const StreamInfoOutputs& out);
};

// Shorthand for LibraryContext::instance().streams().
StreamFileLayer& stream_file_layer();

}  // namespace tapelift::recfs
