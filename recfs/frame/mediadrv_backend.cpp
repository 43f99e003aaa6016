/*
 * Adapts the raw media driver to the SectorBackend interface. The driver reports success as 1,
 * which each method turns into true; close and eject pass straight through. make_mediadrv_backend
 * returns a new instance on each call.
 */
#include "mediadrv/mediadrv.h"
#include "recfs/frame/frame_state.h"

namespace tapelift::recfs {
namespace {

class MediadrvBackend final : public SectorBackend {
  public:
    bool get_drive_params(uint8_t drive, DriveParams& params) override {
        return GetDriveParams(drive, &params) == 1;
    }
    bool read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) override {
        return ExtendedRead(drive, lba, count, buffer) == 1;
    }
    bool write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) override {
        return ExtendedWrite(drive, lba, count, buffer) == 1;
    }
    void close_drive() override { CloseDrive(); }
    void eject_drive() override { EjectDrive(); }
};

}  // namespace

std::shared_ptr<SectorBackend> make_mediadrv_backend() {
    return std::make_shared<MediadrvBackend>();
}

}  // namespace tapelift::recfs
