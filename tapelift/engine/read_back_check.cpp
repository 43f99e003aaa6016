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

// A whole number of pages, and above a piece a whole number of pieces, so that a whole range is whole
// pieces.
uint64_t whole_range_bytes(uint64_t bytes) {
    uint64_t rounded = std::max<uint64_t>(1, (bytes + kDirectAlign - 1) / kDirectAlign) * kDirectAlign;
    const uint64_t piece = ReadBackCheck::kPieceBytes;
    if (rounded > piece) {
        rounded = (rounded + piece - 1) / piece * piece;
    }
    return rounded;
}

}  // namespace

ReadBackCheck::ReadBackCheck(BeforeReadBack before_read_back, uint64_t range_bytes)
    : before_read_back_(std::move(before_read_back)),
      range_bytes_(whole_range_bytes(range_bytes)),
      piece_bytes_(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, range_bytes_))),
      buffer_(nullptr, &std::free) {
    hashing_ = std::thread([this] { hash_pieces(); });
    reading_ = std::thread([this] { read_ranges(); });
}

ReadBackCheck::~ReadBackCheck() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    hashing_.join();
    reading_.join();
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

ReadBackCheck::Piece* ReadBackCheck::take_free_piece() {
    std::unique_lock lock(mutex_);
    // Waiting is only safe while the threads have work that gives pieces back: a queued range, or pieces
    // waiting for the hash. Without either the limit gives way (the bytes not yet in the file are only
    // a buffer's worth).
    changed_.wait(lock, [this] {
        return !free_.empty() || pieces_.size() < kKeptPieces || (ranges_.empty() && hash_queue_.empty());
    });
    Piece* piece = nullptr;
    if (!free_.empty()) {
        piece = free_.back();
        free_.pop_back();
    } else {
        pieces_.push_back(std::make_unique<Piece>());
        piece = pieces_.back().get();
        piece->data.resize(piece_bytes_);
    }
    piece->used = 0;
    return piece;
}

void ReadBackCheck::keep_filling(File& file) {
    Piece* piece = std::exchange(file.filling, nullptr);
    {
        std::lock_guard lock(mutex_);
        if (piece->used == 0) {
            free_.push_back(piece);
            return;
        }
        piece->holds = 2;
        file.kept.push_back(piece);
        hash_queue_.emplace_back(&file, piece);
        ++file.to_hash;
    }
    changed_.notify_all();
}

void ReadBackCheck::release(Piece* piece) {
    {
        std::lock_guard lock(mutex_);
        if (--piece->holds != 0) {
            return;
        }
        free_.push_back(piece);
    }
    changed_.notify_all();
}

void ReadBackCheck::written(int file, const uint8_t* data, size_t length) {
    File& entry = *files_[static_cast<size_t>(file)];
    entry.written += length;
    while (length > 0) {
        if (entry.filling == nullptr) {
            entry.filling = take_free_piece();
        }
        Piece& piece = *entry.filling;
        const size_t part = std::min(length, piece.data.size() - piece.used);
        std::memcpy(piece.data.data() + piece.used, data, part);
        piece.used += part;
        data += part;
        length -= part;
        if (piece.used == piece.data.size()) {
            keep_filling(entry);
        }
    }
}

void ReadBackCheck::in_file(int file, uint64_t bytes) {
    File& entry = *files_[static_cast<size_t>(file)];
    const uint64_t whole = bytes - bytes % range_bytes_;
    if (whole <= entry.queued_to || entry.last_queued) {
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
    if (entry.filling != nullptr) {
        keep_filling(entry);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&entry] { return entry.to_hash == 0; });
    return entry.hash.finish();
}

ReadBackFinding ReadBackCheck::read_back(int file) {
    File& entry = *files_[static_cast<size_t>(file)];
    if (entry.filling != nullptr) {
        keep_filling(entry);
    }
    std::unique_lock lock(mutex_);
    if (!entry.last_queued) {
        entry.last_queued = true;
        ranges_.push_back({file, entry.queued_to, entry.written - entry.queued_to, true});
        changed_.notify_all();
    }
    changed_.wait(lock, [&entry] { return entry.read_back_done; });
    return entry.found;
}

void ReadBackCheck::hash_pieces() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !hash_queue_.empty(); });
        if (stop_) {
            return;
        }
        auto [file, piece] = hash_queue_.front();
        hash_queue_.pop_front();
        lock.unlock();
        file->hash.update(piece->data.data(), piece->used);
        release(piece);
        lock.lock();
        --file->to_hash;
        changed_.notify_all();
    }
}

void ReadBackCheck::compare_kept(File& file, const uint8_t* found, size_t length) {
    while (length > 0) {
        std::unique_lock lock(mutex_);
        if (file.kept.empty()) {
            file.found.same = false;  // cannot be: every byte of a queued range was handed over before
            return;
        }
        Piece* piece = file.kept.front();
        lock.unlock();
        const size_t part = std::min(length, piece->used - file.front_compared);
        if (found == nullptr || std::memcmp(piece->data.data() + file.front_compared, found, part) != 0) {
            file.found.same = false;
        }
        length -= part;
        if (found != nullptr) {
            found += part;
        }
        file.front_compared += part;
        if (file.front_compared == piece->used) {
            lock.lock();
            file.kept.pop_front();
            lock.unlock();
            file.front_compared = 0;
            release(piece);
        }
    }
}

bool ReadBackCheck::read_step(File& file, Range& range) {
    // The last range runs to the end of the file, so that bytes beyond the written ones are found too.
    const uint64_t drop_length = range.last ? 0 : range.length;
    if (!range.started) {
        range.started = true;
        if (range.offset == 0) {
            file.found.same = true;  // until a byte differs
        }
        if (file.found.error == 0 && !file.fd) {
            file.found.error = file.open_error;
        }
        if (file.found.error == 0) {
            // Only clean pages can be dropped, so the range goes to the medium first.
            int error = sync_range(file.fd.get(), range.offset, drop_length);
            if (error == 0 && before_read_back_) {
                before_read_back_(file.path, range.offset, range.length);
                error = sync_range(file.fd.get(), range.offset, drop_length);
            }
            file.found.error = error;
            ::posix_fadvise(file.fd.get(), static_cast<off_t>(range.offset), static_cast<off_t>(drop_length),
                            POSIX_FADV_DONTNEED);
        }
    }
    if (file.found.error == 0 && !buffer_) {
        buffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(kDirectAlign, kReadBytes)));
        file.found.error = buffer_ ? 0 : ENOMEM;
    }
    const uint64_t written_left = range.length - std::min(range.length, range.done);
    if (file.found.error != 0) {
        // The file already failed; the rest of it tells nothing more, but its pieces are let go.
        compare_kept(file, nullptr, written_left);
        return true;
    }
    const int fd = file.fd.get();
    const size_t wanted = range.last ? kReadBytes : std::min<uint64_t>(kReadBytes, written_left);
    const ssize_t got =
        platform::pread_full(fd, buffer_.get(), wanted, static_cast<off_t>(range.offset + range.done));
    if (got < 0) {
        file.found.error = errno == 0 ? EIO : errno;
        compare_kept(file, nullptr, written_left);
        return true;
    }
    const auto read = static_cast<size_t>(got);
    const auto matching = static_cast<size_t>(std::min<uint64_t>(read, written_left));
    compare_kept(file, buffer_.get(), matching);
    if (read > matching) {
        file.found.same = false;  // bytes behind the written ones
    }
    file.found.bytes += read;
    range.done += read;
    // A short read is the end of the file; written bytes it did not reach are missing from it.
    const bool short_read = read < wanted;
    if (short_read) {
        compare_kept(file, nullptr, written_left - matching);
    }
    const bool finished = short_read || (!range.last && range.done == range.length);
    if (finished) {
        // What was read only to be checked need not crowd the cache.
        ::posix_fadvise(fd, static_cast<off_t>(range.offset), static_cast<off_t>(drop_length),
                        POSIX_FADV_DONTNEED);
    }
    return finished;
}

void ReadBackCheck::read_ranges() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !ranges_.empty(); });
        if (stop_) {
            return;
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
