#pragma once
// The file system's last error (held by the library context): the code of the latest failure, only ever
// overwritten.

#include <cstdint>

namespace tapelift::recfs {

namespace fs_error {
constexpr int32_t kWriteFailed = 1;
constexpr int32_t kReadFailed = 2;
constexpr int32_t kBadPartitionTable = 3;
constexpr int32_t kNoPartition = 4;
constexpr int32_t kBadVersion = 5;
constexpr int32_t kNoMemory = 6;
constexpr int32_t kFatDamaged = 10;
constexpr int32_t kNoFreeCluster = 13;
constexpr int32_t kFileExists = 14;
constexpr int32_t kTableFull = 15;
constexpr int32_t kNoSuchFile = 16;
constexpr int32_t kEndOfFile = 17;
constexpr int32_t kNothingToRead = 18;
constexpr int32_t kSeekNoCluster = 20;
constexpr int32_t kInvalidArgument = 21;
constexpr int32_t kWriteNoCluster = 26;
}  // namespace fs_error

int32_t get_last_error();
void set_last_error(int32_t code);

// Sets the last error and logs "FSError(%d): %s,%d\n\r" with the source tag and line.
void report_fs_error(int32_t code, const char* tag, int line);
// Logs "Error %s %d \n\r" for an internal check.
void report_internal_error(const char* tag, int line);

}  // namespace tapelift::recfs

// The file system's own failures carry the tag "filesys".
#define RECFS_FS_ERROR(code) ::tapelift::recfs::report_fs_error((code), "filesys", __LINE__)
