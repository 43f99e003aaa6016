/*
 * Writes module sectors through FS_WriteSectors for the writer's slot. Each request is split where
 * a window ends, with window positions counted from base_lba_.
 */
#include <algorithm>

#include "mediadrv/window_map.h"
#include "recfs/frame/sector_io.h"
#include "recfs/public/module_format.h"

namespace tapelift::recfs {

bool FileSystemSectorWriter::write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) {
    while (count > 0) {
        const uint64_t left_in_window = tapelift::mediadrv::sectors_to_window_end(lba - base_lba_);
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(count, left_in_window));
        // Any nonzero result fails the whole request; earlier steps stay written.
        if (FS_WriteSectors(step, slot_, data, lba) != 0) {
            return false;
        }
        lba += step;
        count -= step;
        data += uint64_t{step} * 512;
    }
    return true;
}

}  // namespace tapelift::recfs
