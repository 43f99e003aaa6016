#include "tapelift/engine/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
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
    if (!committed_) {
        discard();
    }
}

bool OutputFile::fail(int error) {
    if (error_ == 0) {
        error_ = error == 0 ? EIO : error;
    }
    return false;
}

std::string OutputFile::temporary_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + "." + path.substr(name) + ".part";
}

namespace {

// Someone holds the file's lock: a download that is still writing it.
bool locked_elsewhere(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return false;
    }
    // File systems without locks cannot tell; the file is then taken for a leftover.
    return errno == EWOULDBLOCK;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool OutputFile::remove_leftover(const std::string& path) {
    const std::string temporary = temporary_path(path);
    struct stat status {};
    if (::lstat(temporary.c_str(), &status) != 0) {
        return true;
    }
    if (S_ISLNK(status.st_mode)) {
        ::unlink(temporary.c_str());
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        return true;  // not ours to remove; creating the file then fails
    }
    platform::UniqueFd fd = platform::open_file(temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        return errno == ENOENT;
    }
    if (locked_elsewhere(fd.get())) {
        return false;
    }
    // Removed under the lock, and only if the name still holds the file that was tested.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(temporary.c_str(), &status) == 0 &&
        same_file(opened, status)) {
        ::unlink(temporary.c_str());
    }
    return true;
}

bool OutputFile::create(const std::string& path) {
    if (!committed_) {
        discard();
    }
    path_ = path;
    temporary_ = temporary_path(path);
    used_ = 0;
    written_ = 0;
    in_file_ = 0;
    writeback_from_ = 0;
    reserved_ = 0;
    can_reserve_ = true;
    finished_ = false;
    committed_ = false;
    device_ = 0;
    inode_ = 0;
    error_ = 0;
    sink_ = false;
    hash_.reset();
    check_ = nullptr;
    digest_.reset();
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return fail(EISDIR);
    }
    if (!remove_leftover(path)) {
        return fail(EBUSY);
    }
    // Exclusive and never through a link: the new file always lands at the temporary name itself.
    platform::UniqueFd fd = platform::open_file(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!fd) {
        return fail(errno);
    }
    // The lock tells a later run that this file is being written. A run that removed it as a leftover
    // between the open and the lock shows as a name that no longer holds this file.
    struct stat opened {};
    if (locked_elsewhere(fd.get()) || ::fstat(fd.get(), &opened) != 0 ||
        ::lstat(temporary_.c_str(), &status) != 0 || !same_file(opened, status)) {
        return fail(EBUSY);
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    fd_ = std::move(fd);
    return true;
}

void OutputFile::create_sink(const std::string& path) {
    if (!committed_) {
        discard();
    }
    path_ = path;
    temporary_.clear();
    used_ = 0;
    written_ = 0;
    finished_ = false;
    committed_ = false;
    error_ = 0;
    sink_ = true;
    digest_.reset();
    check_ = nullptr;
    hash_.emplace();
}

void OutputFile::hash_data() {
    if (!hash_) {
        hash_.emplace();
    }
}

void OutputFile::check_with(ReadBackCheck& check) {
    hash_.reset();
    check_ = &check;
    check_file_ = check.add(temporary_);
}

ReadBackFinding OutputFile::read_back() {
    ReadBackFinding found;
    if (check_ == nullptr || !finished_) {
        found.error = EBADF;
        return found;
    }
    return check_->read_back(check_file_);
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
    if (check_ != nullptr) {
        check_->in_file(check_file_, in_file_);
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
    if (failed() || (!fd_.valid() && !sink_) || finished_) {
        return fail(EBADF);
    }
    if (hash_) {
        hash_->update(data, length);
    } else if (check_ != nullptr) {
        check_->written(check_file_, data, length);
    }
    if (sink_) {
        written_ += length;
        return true;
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

bool OutputFile::finish() {
    if (sink_ && !finished_ && !failed()) {
        digest_ = hash_->finish();
        finished_ = true;
    }
    if (sink_ || finished_ || failed()) {
        return !failed();
    }
    if (!fd_.valid()) {
        return fail(EBADF);
    }
    flush_buffer();
    if (reserved_ > in_file_) {
        // The size never grew with the reservation; this only gives the unused space back.
        ::ftruncate(fd_.get(), static_cast<off_t>(in_file_));
    }
    // Devices and pipes cannot be synced; that is no failure.
    if (!failed() && !platform::sync_data(fd_.get()) && errno != EINVAL && errno != EROFS) {
        fail(errno);
    }
    finished_ = !failed();
    if (finished_ && hash_) {
        digest_ = hash_->finish();
    } else if (finished_ && check_ != nullptr) {
        digest_ = check_->written_digest(check_file_);
    }
    return finished_;
}

bool OutputFile::rename_to_final(bool replace) {
    if (replace) {
        return ::rename(temporary_.c_str(), path_.c_str()) == 0 || fail(errno);
    }
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return fail(errno);
    }
    // A file system that cannot rename without replacing: a hard link refuses an existing name as well.
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
        return fail(errno);
    }
    ::unlink(temporary_.c_str());
    return true;
}

bool OutputFile::commit(bool replace) {
    if (committed_) {
        return true;
    }
    if (sink_) {
        committed_ = finish();
        return committed_;
    }
    if (!finish() || !rename_to_final(replace)) {
        return false;
    }
    committed_ = true;
    // Makes the new name itself last through a power cut; the data already does.
    platform::UniqueFd directory = platform::open_file(directory_of(path_), O_RDONLY | O_DIRECTORY);
    if (directory) {
        ::fsync(directory.get());
    }
    fd_.reset();
    return true;
}

bool OutputFile::is_ours(const std::string& name) const {
    struct stat status {};
    return inode_ != 0 && ::lstat(name.c_str(), &status) == 0 && status.st_dev == device_ &&
           status.st_ino == inode_;
}

void OutputFile::discard() {
    const std::string& name = committed_ ? path_ : temporary_;
    if (!name.empty() && is_ours(name)) {
        ::unlink(name.c_str());
    }
    committed_ = false;
    finished_ = false;
    inode_ = 0;
    fd_.reset();
}

}  // namespace tapelift::engine
