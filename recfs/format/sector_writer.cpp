#include "recfs/format/sector_writer.h"

#include <algorithm>

#include "mediadrv/mediadrv.h"
#include "mediadrv/window_map.h"

namespace recfs {

bool DriveSectorWriter::write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) {
    while (count > 0) {
        const uint64_t left_in_window = tapelift::mediadrv::sectors_to_window_end(lba - base_lba_);
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(count, left_in_window));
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
