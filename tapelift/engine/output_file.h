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
    // Writeback to the medium is started every this many bytes, so that close() finds little left to wait
    // for and the disk works while the download goes on.
    static constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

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
    // Writes straight to the file; false with the error kept.
    bool write_to_file(const uint8_t* data, size_t length);
    bool fail(int error);

    std::string path_;
    platform::UniqueFd fd_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    uint64_t in_file_ = 0;         // bytes handed to the file so far
    uint64_t writeback_from_ = 0;  // where the writeback not yet started begins
    int error_ = 0;
};

}  // namespace tapelift::engine
