#pragma once
// Copies of system files on the PC are split into numbered parts before they reach 4 GiB, so that every
// part fits on a FAT32 volume: config.bin, then config1.bin, config2.bin, ...

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tapelift::engine {

// Data moves in chunks of this size, so that a stop request takes effect within one chunk.
inline constexpr uint32_t kSystemFileChunk = 8192;
// A part ends before it would reach this many bytes.
inline constexpr uint64_t kSystemFilePartLimit = 0xFFFFFFFFull;

// Path of part `part` of a copy whose first part is `first`: part 0 is `first` itself, part n appends n
// to the file name before its extension.
std::filesystem::path system_file_part_path(const std::filesystem::path& first, uint32_t part);

// Decides, chunk by chunk, when a copy moves on to its next part.
class PartSplitter {
  public:
    explicit PartSplitter(uint64_t part_limit) : part_limit_(part_limit) {}

    // Whether the next chunk must start a new part. A part always takes at least one chunk, so a limit
    // below the chunk size cannot produce empty parts.
    bool needs_new_part(uint32_t chunk) const { return written_ > 0 && written_ + chunk >= part_limit_; }
    void start_part() { written_ = 0; }
    void add(uint32_t chunk) { written_ += chunk; }

  private:
    uint64_t part_limit_;
    uint64_t written_ = 0;
};

// Sizes of the parts a copy of `size` bytes is split into (one empty part for an empty file).
std::vector<uint64_t> plan_system_file_parts(uint64_t size, uint32_t chunk = kSystemFileChunk,
                                             uint64_t part_limit = kSystemFilePartLimit);

}  // namespace tapelift::engine
