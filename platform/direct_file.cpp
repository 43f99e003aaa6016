/*
 * Opens a file with O_DIRECT and falls back to buffered access when the file system refuses it
 * with EINVAL, either at open or on a later transfer. While direct, every transfer passes through
 * a page-aligned bounce buffer, and every successful write is followed by fdatasync.
 */
#include "platform/direct_file.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/file_io.h"

namespace tapelift::platform {

namespace {

// For example round_up(700, 512) is 1024.
size_t round_up(size_t value, size_t unit) {
    return (value + unit - 1) / unit * unit;
}

}  // namespace

void AlignedBuffer::Free::operator()(uint8_t* p) const {
    ::free(p);
}

AlignedBuffer::AlignedBuffer(size_t size) : size_(size) {
    void* memory = nullptr;
    // A zero size still allocates one 4096-byte unit, and posix_memalign reports failure by its
    // return value, not errno.
    if (::posix_memalign(&memory, kAlignment, round_up(size == 0 ? 1 : size, kAlignment)) != 0) {
        throw std::bad_alloc();
    }
    data_.reset(static_cast<uint8_t*>(memory));
}

bool DirectFile::open(const std::string& path, int flags) {
    // Path and flags are kept so reopen_buffered can open the same file again without O_DIRECT.
    path_ = path;
    flags_ = flags;
    fd_ = open_file(path, flags | O_DIRECT);
    if (fd_) {
        direct_ = true;
        return true;
    }
    // Only EINVAL means O_DIRECT itself was refused; any other error, such as a missing file,
    // fails the open.
    if (errno != EINVAL) {
        return false;
    }
    return reopen_buffered();
}

bool DirectFile::reopen_buffered() {
    direct_ = false;
    fd_ = open_file(path_, flags_);
    return fd_.valid();
}

ssize_t DirectFile::read_at(void* buffer, size_t count, off_t offset) {
    if (!fd_) {
        errno = EBADF;
        return -1;
    }
    if (!direct_) {
        return pread_full(fd_.get(), buffer, count, offset);
    }
    AlignedBuffer bounce(round_up(count, 512));
    ssize_t n = pread_full(fd_.get(), bounce.data(), count, offset);
    // The fallback happens once: after it direct_ is false, so later calls take the plain pread
    // path.
    if (n < 0 && errno == EINVAL) {
        // Accepted at open but refused on transfer (FUSE, 4K-sector devices, odd counts).
        if (!reopen_buffered()) {
            return -1;
        }
        return pread_full(fd_.get(), buffer, count, offset);
    }
    // A short read at end of file copies only the bytes that arrived.
    if (n > 0) {
        std::memcpy(buffer, bounce.data(), static_cast<size_t>(n));
    }
    return n;
}

ssize_t DirectFile::write_at(const void* buffer, size_t count, off_t offset) {
    if (!fd_) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    if (direct_) {
        AlignedBuffer bounce(round_up(count, 512));
        std::memcpy(bounce.data(), buffer, count);
        n = pwrite_full(fd_.get(), bounce.data(), count, offset);
        if (n < 0 && errno == EINVAL) {
            if (!reopen_buffered()) {
                return -1;
            }
            n = pwrite_full(fd_.get(), buffer, count, offset);
        }
    } else {
        n = pwrite_full(fd_.get(), buffer, count, offset);
    }
    // O_DIRECT skips the cache but not the drive's own cache or the file's metadata.
    if (n >= 0 && !sync_data(fd_.get())) {
        return -1;
    }
    return n;
}

}  // namespace tapelift::platform
