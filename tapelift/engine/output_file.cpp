#include "tapelift/engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace tapelift::engine {

OutputFile::OutputFile(size_t buffer_size) : buffer_(buffer_size == 0 ? 1 : buffer_size) {}

OutputFile::~OutputFile() {
    if (fd_.valid()) {
        close();
    }
}

bool OutputFile::fail(int error) {
    if (error_ == 0) {
        error_ = error == 0 ? EIO : error;
    }
    return false;
}

bool OutputFile::create(const std::string& path) {
    path_ = path;
    used_ = 0;
    written_ = 0;
    in_file_ = 0;
    writeback_from_ = 0;
    error_ = 0;
    struct stat status {};
    // A link is removed rather than followed, so the new file always lands at the name itself.
    if (::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && ::unlink(path.c_str()) != 0) {
        return fail(errno);
    }
    fd_ = platform::open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!fd_) {
        return fail(errno);
    }
    return true;
}

bool OutputFile::write_to_file(const uint8_t* data, size_t length) {
    if (platform::write_full(fd_.get(), data, length) != static_cast<ssize_t>(length)) {
        return fail(errno);
    }
    in_file_ += length;
    if (in_file_ - writeback_from_ >= kWritebackStep) {
        // Only a start: errors (and files that have no writeback, such as pipes) show at close.
        ::sync_file_range(fd_.get(), static_cast<off64_t>(writeback_from_),
                          static_cast<off64_t>(in_file_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = in_file_;
    }
    return true;
}

bool OutputFile::flush_buffer() {
    if (used_ == 0) {
        return true;
    }
    const size_t used = used_;
    used_ = 0;
    return write_to_file(buffer_.data(), used);
}

bool OutputFile::write(const uint8_t* data, size_t length) {
    if (failed() || !fd_.valid()) {
        return fail(EBADF);
    }
    if (length >= kDirectWriteBytes || used_ + length > buffer_.size()) {
        if (!flush_buffer()) {
            return false;
        }
        if (length >= kDirectWriteBytes || length >= buffer_.size()) {
            if (!write_to_file(data, length)) {
                return false;
            }
            written_ += length;
            return true;
        }
    }
    std::memcpy(buffer_.data() + used_, data, length);
    used_ += length;
    written_ += length;
    return true;
}

bool OutputFile::close() {
    if (!fd_.valid()) {
        return !failed();
    }
    if (!failed()) {
        flush_buffer();
    }
    // Devices and pipes (a download into /dev/null) cannot be synced; that is no failure.
    if (!failed() && !platform::sync_data(fd_.get()) && errno != EINVAL && errno != EROFS) {
        fail(errno);
    }
    if (fd_.reset() != 0) {
        fail(errno);
    }
    return !failed();
}

}  // namespace tapelift::engine
