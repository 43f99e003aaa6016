#pragma once
// Sector access of the file system. Reads and writes go to a backend: by default the raw media driver
// (ExtendedRead/ExtendedWrite on the drive chosen by the frame); tests install their own (an in-memory
// module) and a fault hook that makes chosen reads or writes fail.

#include <cstdint>
#include <functional>
#include <memory>

#include "mediadrv/mediadrv.h"

namespace recfs {

class SectorBackend {
  public:
    virtual ~SectorBackend() = default;
    virtual bool get_drive_params(uint8_t drive, DriveParams& params) = 0;
    virtual bool read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) = 0;
    virtual bool write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) = 0;
    virtual void close_drive() = 0;
    virtual void eject_drive() = 0;
};

// Installs a backend; null returns to the raw media driver.
void set_sector_backend(std::shared_ptr<SectorBackend> backend);

enum class SectorOp { kRead, kWrite };
// Consulted before every sector read and write; returning true makes that operation fail (the backend is
// not called). `ordinal` counts operations of that kind since the hook was installed, from 1.
using SectorFaultHook =
    std::function<bool(SectorOp op, uint64_t ordinal, uint8_t slot, uint32_t lba, uint32_t count)>;
void set_sector_fault_hook(SectorFaultHook hook);

// count sectors of 512 bytes; 0 on success, 1 on failure.
int32_t FS_ReadSectors(uint32_t count, uint8_t slot, void* buffer, uint32_t lba);
int32_t FS_WriteSectors(uint32_t count, uint8_t slot, const void* buffer, uint32_t lba);

// Running totals of sectors read and written.
uint64_t sectors_read_total();
uint64_t sectors_written_total();

}  // namespace recfs
