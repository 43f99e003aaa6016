/*
 * Keeps each written 512-byte sector in an ordered map keyed by LBA, so the written sectors are
 * exactly the map's entries and a read of any absent LBA yields zeros. The formatter's writes
 * through SectorWriter and the file system's I/O through SectorBackend both end in write_sectors
 * and read_sectors under one mutex, so formatted data is what the file system later reads. Drive
 * numbers are ignored, so every drive sees the same storage.
 */
#pragma once
// A sparse module in memory for the file-system tests: unwritten sectors read as zeros. It takes the
// formatter's writes and serves the file system's sector I/O as its backend; calls may come from several
// threads.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "recfs/frame/sector_io.h"
#include "recfs/public/module_format.h"

namespace tapelift::testing {

class MemoryModule : public recfs::SectorWriter, public recfs::SectorBackend {
  public:
    explicit MemoryModule(uint32_t base_lba = 0) : base_lba_(base_lba) {}

    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override {
        std::lock_guard guard(lock_);
        for (uint32_t i = 0; i < count; ++i) {
            // The map's operator[] inserts a sector on its first write, and a later write of the
            // same LBA replaces it, so written_sectors counts distinct LBAs.
            std::memcpy(sectors_[lba + i].data(), data + size_t{i} * 512, 512);
        }
        return true;
    }
    // Const, yet it locks, which the mutable mutex allows; each absent sector is zero-filled on
    // its own, so a range may mix written and unwritten sectors.
    void read_sectors(uint32_t lba, uint32_t count, uint8_t* data) const {
        std::lock_guard guard(lock_);
        for (uint32_t i = 0; i < count; ++i) {
            const auto it = sectors_.find(lba + i);
            if (it == sectors_.end()) {
                std::memset(data + size_t{i} * 512, 0, 512);
            } else {
                std::memcpy(data + size_t{i} * 512, it->second.data(), 512);
            }
        }
    }
    size_t written_sectors() const {
        std::lock_guard guard(lock_);
        return sectors_.size();
    }
    // Needs at least one written sector, since it reads the map's first entry; the map is ordered
    // by LBA, so that entry is the lowest.
    uint32_t lowest_written() const {
        std::lock_guard guard(lock_);
        return sectors_.begin()->first;
    }
    uint32_t highest_written() const {
        std::lock_guard guard(lock_);
        return sectors_.rbegin()->first;
    }

    // SectorBackend
    bool get_drive_params(uint8_t, DriveParams& params) override {
        // The second field reports the base LBA given at construction; the other values are fixed.
        params = {16, static_cast<int32_t>(base_lba_), 0, 0};
        return true;
    }
    bool read(uint8_t, uint32_t lba, uint32_t count, void* buffer) override {
        read_sectors(lba, count, static_cast<uint8_t*>(buffer));
        return true;
    }
    bool write(uint8_t, uint32_t lba, uint32_t count, const void* buffer) override {
        return write_sectors(lba, count, static_cast<const uint8_t*>(buffer));
    }
    void close_drive() override {}
    void eject_drive() override {}

  private:
    uint32_t base_lba_;
    // Mutable so that the const readers can take it too.
    mutable std::mutex lock_;
    std::map<uint32_t, std::array<uint8_t, 512>> sectors_;
};

}  // namespace tapelift::testing
