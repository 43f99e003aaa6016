/*
 * Chooses which metadata copy a mount keeps by testing the two load results in a fixed order: a
 * clean copy 0 wins first, then a clean copy 1, then the pairings of unusable and bad-entries
 * results.
 */
#include "recfs/filesys/copy_choice.h"

namespace tapelift::recfs {

CopyChoice choose_metadata_copy(int32_t copy0, int32_t copy1, int bad0, int bad1) {
    if (copy0 == kCopyClean) {
        return {0, false, 0};
    }
    if (copy1 == kCopyClean) {
        return {1, false, 32};
    }
    if (copy0 == kCopyFatUnusable && copy1 == kCopyFatUnusable) {
        return {-1, false, 30};
    }
    if (copy0 == kCopyFatUnusable && copy1 == kCopyBadEntries) {
        return {1, false, 31};
    }
    if (copy0 == kCopyBadEntries && copy1 == kCopyFatUnusable) {
        return {0, true, 31};
    }
    if (copy0 == kCopyBadEntries && copy1 == kCopyBadEntries) {
        // When both copies have bad entries, copy 0 is kept only with strictly fewer bad entries,
        // which forces a reload; a tie keeps copy 1 as loaded.
        return bad0 < bad1 ? CopyChoice{0, true, 29} : CopyChoice{1, false, 29};
    }
    // Anything else leaves the copy read last in memory.
    return {1, false, 33};
}

}  // namespace tapelift::recfs
