/*
 * Names the numbered part files of a split copy and predicts the sizes of those parts. The
 * prediction runs the same PartSplitter over chunk-sized pieces that the copy itself uses.
 */
#include "tapelift/engine/system_file_parts.h"

#include <algorithm>

namespace tapelift::engine {

std::filesystem::path system_file_part_path(const std::filesystem::path& first, uint32_t part) {
    if (part == 0) {
        return first;
    }
    std::filesystem::path name = first.stem();
    // Example: "dir/config.bin" with part 2 becomes "dir/config2.bin". A name without an extension
    // just gets the number at its end.
    name += std::to_string(part);
    name += first.extension();
    return first.parent_path() / name;
}

std::vector<uint64_t> plan_system_file_parts(uint64_t size, uint32_t chunk, uint64_t part_limit) {
    std::vector<uint64_t> parts{0};
    // With a zero chunk, left would never shrink, so the walk is skipped and the plan reports only
    // the single empty part.
    if (chunk == 0) {
        return parts;
    }
    // The same walk as the copy itself, so the plan cannot disagree with it.
    PartSplitter splitter(part_limit);
    // Example: size 10000, chunk 8192, limit 10000. The first piece of 8192 fills part 0. The
    // second piece of 1808 would bring the part to 10000, which reaches the limit, so it starts
    // part 1. The result is {8192, 1808}.
    for (uint64_t left = size; left > 0;) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, chunk));
        if (splitter.needs_new_part(piece)) {
            splitter.start_part();
            parts.push_back(0);
        }
        splitter.add(piece);
        parts.back() += piece;
        left -= piece;
    }
    return parts;
}

}  // namespace tapelift::engine
