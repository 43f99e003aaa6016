#pragma once
// Which of a partition's two metadata copies a mount keeps, from what loading each one gave. The mount and
// the read-only check both ask here, so they cannot disagree.

#include <cstdint>

namespace tapelift::recfs {

// Results of loading one metadata copy (FS_LoadPartitionCopy).
constexpr int32_t kCopyClean = 0;
constexpr int32_t kCopyFatUnusable = 1;
constexpr int32_t kCopyBadEntries = 2;

struct CopyChoice {
    int kept = 0;               // 0, 1, or -1 when neither copy is usable
    bool reload_copy0 = false;  // copy 1 was read over copy 0, which must be read again
    int32_t status = 0;         // the partition status code of the mount
};

// copy1 and the bad-entry counts only matter when copy 0 did not load clean.
CopyChoice choose_metadata_copy(int32_t copy0, int32_t copy1, int bad0, int bad1);

}  // namespace tapelift::recfs
