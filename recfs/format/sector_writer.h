#pragma once
// Destination of the formatter's sector writes: a drive index through the raw media driver, or a module
// volume's window files written directly.

#include <cstdint>

namespace recfs {

class SectorWriter {
  public:
    virtual ~SectorWriter() = default;
    // Writes `count` 512-byte sectors from `data` at module LBA `lba`; false on failure.
    virtual bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) = 0;
};

// Writes through the raw media driver's ExtendedWrite, which never continues a write into the next window
// file, so writes are split at window boundaries (counted from the drive's base LBA).
class DriveSectorWriter : public SectorWriter {
  public:
    DriveSectorWriter(uint8_t drive, uint32_t base_lba) : drive_(drive), base_lba_(base_lba) {}
    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override;

  private:
    uint8_t drive_;
    uint32_t base_lba_;
};

}  // namespace recfs
