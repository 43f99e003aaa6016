#include "recfs/format/sector_writer.h"

#include <algorithm>

#include "mediadrv/mediadrv.h"

namespace recfs {

namespace {
constexpr uint32_t kWindowSectors = 8380416;
}

bool DriveSectorWriter::write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) {
    while (count > 0) {
        const uint32_t rel = lba - base_lba_;
        const uint32_t left_in_window = kWindowSectors - rel % kWindowSectors;
        const uint32_t step = std::min(count, left_in_window);
        if (ExtendedWrite(drive_, lba, step, data) != 1) {
            return false;
        }
        lba += step;
        count -= step;
        data += uint64_t{step} * 512;
    }
    return true;
}

}  // namespace recfs
