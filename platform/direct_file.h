#pragma once
// A file opened to bypass the page cache (O_DIRECT) so that another party writing the same medium is seen,
// as the recorder's mailbox needs. File systems that refuse O_DIRECT (tmpfs, many FUSE file systems, devices
// with larger logical blocks) get ordinary access followed by fdatasync instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

namespace tapelift::platform {

// Heap memory aligned for O_DIRECT transfers.
class AlignedBuffer {
  public:
    static constexpr size_t kAlignment = 4096;

    explicit AlignedBuffer(size_t size);
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

  private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_;
};

class DirectFile {
  public:
    // `flags` are the access flags (O_RDONLY, O_RDWR, ...); O_DIRECT is added when the file system allows it.
    // False with errno set when the file cannot be opened at all.
    bool open(const std::string& path, int flags);

    // Whole transfers at `offset`, bounced through an aligned buffer. Return the bytes moved or -1 (errno
    // set). A read may deliver fewer bytes at end of file. A write is on the medium when it returns.
    ssize_t read_at(void* buffer, size_t count, off_t offset);
    ssize_t write_at(const void* buffer, size_t count, off_t offset);

    bool is_direct() const { return direct_; }
    int close() { return fd_.reset(); }

  private:
    bool reopen_buffered();

    UniqueFd fd_;
    std::string path_;
    int flags_ = 0;
    bool direct_ = false;
};

}  // namespace tapelift::platform
