#include "tapelift/engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
    reserved_ = 0;
    can_reserve_ = true;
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

void OutputFile::reserve_ahead(size_t length) {
    if (!can_reserve_ || in_file_ + length <= reserved_) {
        return;
    }
    const uint64_t step = std::clamp<uint64_t>(in_file_ + length, kMaxReserveStep / 64, kMaxReserveStep);
    const uint64_t end = in_file_ + length + step;
    // Reserving is only a help: where it is refused (pipes, file systems without it) writes go on as usual.
    if (::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                    static_cast<off_t>(end - reserved_)) != 0) {
        can_reserve_ = false;
        return;
    }
    reserved_ = end;
}

bool OutputFile::write_to_file(const uint8_t* data, size_t length) {
    reserve_ahead(used_ + length);
    iovec parts[2] = {{buffer_.data(), used_}, {const_cast<uint8_t*>(data), length}};
    iovec* part = parts;
    int count = 2;
    size_t left = used_ + length;
    used_ = 0;
    while (left > 0) {
        ssize_t done = ::writev(fd_.get(), part, count);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return fail(done == 0 ? EIO : errno);
        }
        in_file_ += static_cast<uint64_t>(done);
        left -= static_cast<size_t>(done);
        auto consumed = static_cast<size_t>(done);
        while (count > 0 && consumed >= part->iov_len) {
            consumed -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<uint8_t*>(part->iov_base) + consumed;
            part->iov_len -= consumed;
        }
    }
    if (in_file_ - writeback_from_ >= kWritebackStep) {
        // Only a start: errors (and files that have no writeback, such as pipes) show at close.
        ::sync_file_range(fd_.get(), static_cast<off64_t>(writeback_from_),
                          static_cast<off64_t>(in_file_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
        writeback_from_ = in_file_;
    }
    return true;
}

bool OutputFile::flush_buffer() {
    return used_ == 0 || write_to_file(nullptr, 0);
}

bool OutputFile::write_through(const uint8_t* data, size_t length) {
    // Every earlier write ended on the boundary, so the file's end is on it too.
    const size_t total = used_ + length;
    size_t out = total - total % kAlignBytes;
    if (out < used_ || total - out > buffer_.size()) {
        out = total;  // the rest would not fit: alignment gives way
    }
    const size_t from_data = out - used_;
    if (!write_to_file(data, from_data)) {
        return false;
    }
    std::memcpy(buffer_.data(), data + from_data, length - from_data);
    used_ = length - from_data;
    return true;
}

bool OutputFile::write(const uint8_t* data, size_t length) {
    if (failed() || !fd_.valid()) {
        return fail(EBADF);
    }
    if (length >= kDirectWriteBytes || used_ + length > buffer_.size()) {
        if (!write_through(data, length)) {
            return false;
        }
    } else {
        std::memcpy(buffer_.data() + used_, data, length);
        used_ += length;
    }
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
    if (reserved_ > in_file_) {
        // The size never grew with the reservation; this only gives the unused space back.
        ::ftruncate(fd_.get(), static_cast<off_t>(in_file_));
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
