#pragma once
// Where the file system's sector reads and writes go. By default the raw media driver (ExtendedRead and
// ExtendedWrite on the drive chosen by the frame); a simulated recorder or a test installs its own module.

#include <cstdint>
#include <memory>

#include "mediadrv/mediadrv.h"

namespace tapelift::recfs {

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

}  // namespace tapelift::recfs
