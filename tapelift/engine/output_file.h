#pragma once
// One PC file of a download. Writes are gathered into a large buffer so that a run of 8192-byte blocks
// reaches the disk in few system calls; the first failure is kept and reported, never hidden.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace tapelift::engine {

class OutputFile {
  public:
    static constexpr size_t kDefaultBufferSize = size_t{1} << 20;
    // Pieces at least this large skip the buffer: copying them first would only cost time.
    static constexpr size_t kDirectWriteBytes = size_t{64} << 10;
    // Writes end on this boundary of the file (all but the last), so the file system is handed whole pages:
    // a write that starts inside a page costs it noticeably more.
    static constexpr size_t kAlignBytes = 4096;
    // Writeback to the medium is started every this many bytes, so that close() finds little left to wait
    // for and the disk works while the download goes on.
    static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;
    // Space is reserved ahead of the data, growing with the file up to this much at a time: the file
    // system then finds the blocks in place instead of accounting for each page as it is written. Close
    // gives back what was not used.
    static constexpr uint64_t kMaxReserveStep = uint64_t{64} << 20;

    explicit OutputFile(size_t buffer_size = kDefaultBufferSize);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Replaces whatever has the name (a file or a link) by a new empty file; false with error() set.
    bool create(const std::string& path);

    // Appends; false once any write failed (the data of a failed call is not partially counted).
    bool write(const uint8_t* data, size_t length);

    // Writes out the buffer, puts the data on the medium and closes; false when anything failed.
    bool close();

    bool is_open() const { return fd_.valid(); }
    bool failed() const { return error_ != 0; }
    // errno of the first failure, 0 when none.
    int error() const { return error_; }
    const std::string& path() const { return path_; }
    uint64_t bytes_written() const { return written_; }

  private:
    bool flush_buffer();
    // Writes the buffer and then `length` bytes of `data` in one call; false with the error kept.
    bool write_to_file(const uint8_t* data, size_t length);
    // Writes the buffer and as much of `data` as ends on a kAlignBytes boundary; the rest is buffered.
    bool write_through(const uint8_t* data, size_t length);
    void reserve_ahead(size_t length);
    bool fail(int error);

    std::string path_;
    platform::UniqueFd fd_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    uint64_t in_file_ = 0;         // bytes handed to the file so far
    uint64_t writeback_from_ = 0;  // where the writeback not yet started begins
    uint64_t reserved_ = 0;        // bytes of the file with space reserved
    bool can_reserve_ = true;      // false once the file system refused a reservation
    int error_ = 0;
};

}  // namespace tapelift::engine
