#include "tapelift/engine/read_back_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file_io.h"

namespace tapelift::engine {
namespace {

// Direct reads need buffers aligned to the device's blocks; a page covers every common one.
constexpr size_t kDirectAlign = 4096;

// Puts bytes [offset, offset + length) of the file on the medium (length 0: to its end). Files that have
// no writeback of their own (pipes, some file systems) are taken as they are.
int sync_range(int fd, uint64_t offset, uint64_t length) {
    if (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) ==
        0) {
        return 0;
    }
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS ? 0 : errno;
}

}  // namespace

ReadBackCheck::ReadBackCheck(BeforeReadBack before_read_back, uint64_t range_bytes)
    : before_read_back_(std::move(before_read_back)),
      range_bytes_(std::max<uint64_t>(1, (range_bytes + kDirectAlign - 1) / kDirectAlign) * kDirectAlign),
      buffer_(nullptr, &std::free) {
    thread_ = std::thread([this] { run(); });
}

ReadBackCheck::~ReadBackCheck() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

int ReadBackCheck::add(const std::string& path) {
    auto file = std::make_unique<File>();
    file->path = path;
    // Direct reads reach the disk in requests as large as the buffer; through the cache the kernel's small
    // readahead turns them into many short ones. File systems without direct I/O read through the cache.
    file->fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW | O_DIRECT);
    if (!file->fd) {
        file->fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
        if (file->fd) {
            ::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        } else {
            file->open_error = errno == 0 ? EIO : errno;
        }
    }
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
    return static_cast<int>(files_.size() - 1);
}

std::unique_ptr<ReadBackCheck::Piece> ReadBackCheck::take_free_piece(int file) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty() || pieces_made_ < kQueuePieces; });
    std::unique_ptr<Piece> piece;
    if (!free_.empty()) {
        piece = std::move(free_.back());
        free_.pop_back();
    } else {
        ++pieces_made_;
        lock.unlock();
        piece = std::make_unique<Piece>();
        piece->data.resize(kPieceBytes);
    }
    piece->file = file;
    piece->used = 0;
    return piece;
}

void ReadBackCheck::queue_piece(int file) {
    File& entry = *files_[static_cast<size_t>(file)];
    {
        std::lock_guard lock(mutex_);
        ++entry.pieces_out;
        pieces_.push_back(std::move(entry.filling));
    }
    changed_.notify_all();
}

void ReadBackCheck::written(int file, const uint8_t* data, size_t length) {
    File& entry = *files_[static_cast<size_t>(file)];
    while (length > 0) {
        if (!entry.filling) {
            entry.filling = take_free_piece(file);
        }
        Piece& piece = *entry.filling;
        const size_t part = std::min(length, piece.data.size() - piece.used);
        std::memcpy(piece.data.data() + piece.used, data, part);
        piece.used += part;
        data += part;
        length -= part;
        if (piece.used == piece.data.size()) {
            queue_piece(file);
        }
    }
}

void ReadBackCheck::in_file(int file, uint64_t bytes) {
    File& entry = *files_[static_cast<size_t>(file)];
    const uint64_t whole = bytes - bytes % range_bytes_;
    if (whole <= entry.queued_to) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        for (; entry.queued_to < whole; entry.queued_to += range_bytes_) {
            ranges_.push_back({file, entry.queued_to, range_bytes_, false});
        }
    }
    changed_.notify_all();
}

Sha256Digest ReadBackCheck::written_digest(int file) {
    File& entry = *files_[static_cast<size_t>(file)];
    if (entry.filling && entry.filling->used != 0) {
        queue_piece(file);
    }
    std::unique_lock lock(mutex_);
    if (entry.filling) {
        free_.push_back(std::move(entry.filling));
    }
    changed_.wait(lock, [&entry] { return entry.pieces_out == 0; });
    return entry.written_hash.finish();
}

FileDigest ReadBackCheck::read_back(int file, uint64_t size) {
    File& entry = *files_[static_cast<size_t>(file)];
    std::unique_lock lock(mutex_);
    ranges_.push_back({file, entry.queued_to, size > entry.queued_to ? size - entry.queued_to : 0, true});
    changed_.notify_all();
    changed_.wait(lock, [&entry] { return entry.read_back_done; });
    FileDigest found = entry.found;
    found.digest = entry.found_hash.finish();
    return found;
}

bool ReadBackCheck::read_step(File& file, Range& range) {
    if (file.found.error != 0) {
        return true;  // the file already failed; the rest of it tells nothing more
    }
    if (!file.fd) {
        file.found.error = file.open_error;
        return true;
    }
    const int fd = file.fd.get();
    // The last range runs to the end of the file, so that bytes beyond the written ones are found too.
    const uint64_t drop_length = range.last ? 0 : range.length;
    if (!range.started) {
        range.started = true;
        // Only clean pages can be dropped, so the range goes to the medium first.
        int error = sync_range(fd, range.offset, drop_length);
        if (error == 0 && before_read_back_) {
            before_read_back_(file.path, range.offset, range.length);
            error = sync_range(fd, range.offset, drop_length);
        }
        if (error != 0) {
            file.found.error = error;
            return true;
        }
        ::posix_fadvise(fd, static_cast<off_t>(range.offset), static_cast<off_t>(drop_length),
                        POSIX_FADV_DONTNEED);
    }
    if (!buffer_) {
        buffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, kReadBytes)));
        if (!buffer_) {
            file.found.error = ENOMEM;
            return true;
        }
    }
    const size_t wanted = range.last ? kReadBytes : std::min<uint64_t>(kReadBytes, range.length - range.done);
    const ssize_t got =
        platform::pread_full(fd, buffer_.get(), wanted, static_cast<off_t>(range.offset + range.done));
    if (got < 0) {
        file.found.error = errno == 0 ? EIO : errno;
        return true;
    }
    file.found_hash.update(buffer_.get(), static_cast<size_t>(got));
    file.found.bytes += static_cast<uint64_t>(got);
    range.done += static_cast<uint64_t>(got);
    // A short read is the end of the file; one before the end of a range shows in the byte count.
    const bool finished = static_cast<size_t>(got) < wanted || (!range.last && range.done == range.length);
    if (finished) {
        // What was read only to be checked need not crowd the cache.
        ::posix_fadvise(fd, static_cast<off_t>(range.offset), static_cast<off_t>(drop_length),
                        POSIX_FADV_DONTNEED);
    }
    return finished;
}

void ReadBackCheck::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !pieces_.empty() || !ranges_.empty(); });
        if (stop_) {
            return;
        }
        // The written bytes come first: the writer may be waiting for a free piece.
        if (!pieces_.empty()) {
            std::unique_ptr<Piece> piece = std::move(pieces_.front());
            pieces_.pop_front();
            File& file = *files_[static_cast<size_t>(piece->file)];
            lock.unlock();
            file.written_hash.update(piece->data.data(), piece->used);
            lock.lock();
            --file.pieces_out;
            free_.push_back(std::move(piece));
            changed_.notify_all();
            continue;
        }
        // The deque keeps the range where it is while others are added behind it.
        Range& range = ranges_.front();
        File& file = *files_[static_cast<size_t>(range.file)];
        lock.unlock();
        const bool finished = read_step(file, range);
        lock.lock();
        if (finished) {
            file.read_back_done = file.read_back_done || range.last;
            ranges_.pop_front();
            changed_.notify_all();
        }
    }
}

}  // namespace tapelift::engine
