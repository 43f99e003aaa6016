#pragma once
// How module sectors map onto the volume's window files: STREAM.000 holds the sectors from the base LBA
// on, each window file the next 8,380,416 sectors (4,290,772,992 bytes, so offsets fit in 32 bits).
// Header only and free of the driver's state: the file system and the simulated module split their
// requests and name their windows by the same rule without linking the driver's internals.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tapelift::mediadrv {

inline constexpr uint64_t kSectorSize = 512;
inline constexpr uint64_t kWindowSectors = 8380416;
inline constexpr uint64_t kWindowBytes = kWindowSectors * kSectorSize;

// Where one sector lies. Kept in 64 bits: the end of the last window a 32-bit LBA reaches (window 512)
// lies beyond 2^32 sectors.
struct SectorLocation {
    uint32_t window = 0;
    uint64_t relative_sector = 0;  // sectors from the base LBA

    uint64_t window_start() const { return uint64_t{window} * kWindowSectors; }
    uint64_t window_end() const { return window_start() + kWindowSectors; }
    uint64_t byte_offset() const { return (relative_sector - window_start()) * kSectorSize; }
    // Sectors from this one to the end of its window.
    uint64_t sectors_left_in_window() const { return window_end() - relative_sector; }
};

// Relative sector numbers wrap in 32 bits as module LBAs do: an LBA below the base maps high.
inline uint32_t relative_sector_of(uint32_t lba, int32_t base_lba) {
    return lba - static_cast<uint32_t>(base_lba);
}

inline SectorLocation locate_sector(uint64_t relative_sector) {
    SectorLocation location;
    location.window = static_cast<uint32_t>(relative_sector / kWindowSectors);
    location.relative_sector = relative_sector;
    return location;
}

// Sectors from `relative_sector` to the end of its window: the most one request may carry from there.
inline uint64_t sectors_to_window_end(uint64_t relative_sector) {
    return kWindowSectors - relative_sector % kWindowSectors;
}

// Window files that cover `capacity_sectors` sectors from the base LBA on.
inline uint32_t window_count(uint64_t capacity_sectors) {
    return static_cast<uint32_t>((capacity_sectors + kWindowSectors - 1) / kWindowSectors);
}

// "%sSTREAM.%03d": at least three digits, more when the window number needs them.
inline std::string window_file_name(const std::string& root, uint32_t window) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "STREAM.%03u", window);
    return root + suffix;
}

}  // namespace tapelift::mediadrv
