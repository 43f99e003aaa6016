#pragma once
// Sector access of the file system. Reads and writes go to a backend (recfs/public/sector_backend.h); tests
// also install a fault hook that makes chosen reads or writes fail.

#include <cstdint>
#include <functional>

#include "recfs/public/sector_backend.h"

namespace tapelift::recfs {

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

}  // namespace tapelift::recfs
