#pragma once
// Plain file access: open, whole-count reads and writes that survive short transfers and EINTR,
// and write-through flushing.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace tapelift::platform {

// Opens with O_CLOEXEC added; an invalid UniqueFd with errno set on failure.
UniqueFd open_file(const std::string& path, int flags, mode_t mode = 0);

// Reads until `count` bytes arrived or end of file; returns the bytes read or -1 (errno set).
ssize_t read_full(int fd, void* buffer, size_t count);
ssize_t pread_full(int fd, void* buffer, size_t count, off_t offset);

// Writes all `count` bytes; returns the bytes written or -1 (errno set).
ssize_t write_full(int fd, const void* buffer, size_t count);
ssize_t pwrite_full(int fd, const void* buffer, size_t count, off_t offset);

// Puts written data on the medium before returning (fdatasync).
bool sync_data(int fd);

// Reads a whole (small) file into `text`; false with errno set on failure.
bool read_text_file(const std::string& path, std::string& text);

// Replaces a file's contents atomically: writes a sibling temporary file, syncs it and renames it over.
bool replace_file_contents(const std::string& path, const std::string& contents);

// Appends `text` to a file, creating it when absent, and syncs it.
bool append_to_file(const std::string& path, const std::string& text);

bool is_directory(const std::string& path);

}  // namespace tapelift::platform
