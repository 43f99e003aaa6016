/*
 * Wraps open, read, write and fdatasync so callers see whole transfers and no EINTR failures. The
 * four transfer functions share repeat_until_done and differ only in the step they pass and in
 * whether a zero-byte step means end of file or failure. On top of these sit whole-file helpers:
 * reading a small file, atomic replacement through a temporary file and rename, and appending with
 * a sync.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tapelift::platform {

UniqueFd open_file(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        // O_CLOEXEC is always added so descriptors never leak into child processes.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

namespace {

enum class AtEnd { stop, fail };

// Repeats a partial read or write until `count` bytes are done, retrying on EINTR. A call that moves no
// bytes ends a read (end of file: the count so far is returned) and fails a write.
template <typename Step>
ssize_t repeat_until_done(size_t count, AtEnd at_end, Step step) {
    size_t done = 0;
    while (done < count) {
        // The step gets the bytes done so far and advances buffer and offset itself: for 4096
        // bytes where the first read returns 1000, the next asks for 3096 at offset + 1000.
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            if (at_end == AtEnd::fail) {
                // write returned zero without setting errno, so EIO gives the caller an error to
                // report.
                errno = EIO;
                return -1;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A count of zero returns 0 without calling the step.
    return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t read_full(int fd, void* buffer, size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    return repeat_until_done(count, AtEnd::stop,
                             [&](size_t done) { return ::read(fd, bytes + done, count - done); });
}

ssize_t pread_full(int fd, void* buffer, size_t count, off_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    return repeat_until_done(count, AtEnd::stop, [&](size_t done) {
        return ::pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    });
}

ssize_t write_full(int fd, const void* buffer, size_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    return repeat_until_done(count, AtEnd::fail,
                             [&](size_t done) { return ::write(fd, bytes + done, count - done); });
}

ssize_t pwrite_full(int fd, const void* buffer, size_t count, off_t offset) {
    const auto* bytes = static_cast<const char*>(buffer);
    return repeat_until_done(count, AtEnd::fail, [&](size_t done) {
        return ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    });
}

bool sync_data(int fd) {
    int result;
    do {
        result = ::fdatasync(fd);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

bool read_text_file(const std::string& path, std::string& text) {
    UniqueFd fd = open_file(path, O_RDONLY);
    if (!fd) {
        return false;
    }
    text.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read_full(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            return false;
        }
        text.append(chunk, static_cast<size_t>(n));
        // Only a short chunk ends the loop, so an 8192-byte file takes a third read that returns 0
        // and appends nothing.
        if (static_cast<size_t>(n) < sizeof chunk) {
            return true;
        }
    }
}

bool replace_file_contents(const std::string& path, const std::string& contents) {
    struct stat info {};
    mode_t mode = 0644;
    if (::stat(path.c_str(), &info) == 0) {
        // The existing permission bits, including setuid, setgid and sticky, carry over; a new
        // file gets 0644.
        mode = info.st_mode & 07777;
    }
    std::string temporary = path + ".tmp-XXXXXX";
    // mkostemp fills in the XXXXXX in place, so temporary then names the created file, in the same
    // directory so the rename stays on one file system.
    int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (raw < 0) {
        return false;
    }
    UniqueFd fd(raw);
    bool ok =
        ::fchmod(fd.get(), mode) == 0 &&
        write_full(fd.get(), contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()) &&
        sync_data(fd.get());
    // The close always runs and its result counts, since a close can report a write error.
    ok = fd.reset() == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is saved because unlink could overwrite the error that made the replacement fail.
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool append_to_file(const std::string& path, const std::string& text) {
    UniqueFd fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!fd) {
        return false;
    }
    if (write_full(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    return sync_data(fd.get()) && fd.reset() == 0;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tapelift::platform
