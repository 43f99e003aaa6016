#pragma once
// Sector access to a module volume's window files (CONFIG, STREAM.nnn) for the file-system library inside
// the simulated recorder, so that it reaches the module directly and never through a mount of it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>

#include "recfs/public/sector_backend.h"

namespace tapelift::dvrsim {

class WindowSectorBackend : public recfs::SectorBackend {
  public:
    // `dir`: the module directory (may be a /proc/self/fd/N path to a directory covered by a mount).
    explicit WindowSectorBackend(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~WindowSectorBackend() override;
    WindowSectorBackend(const WindowSectorBackend&) = delete;
    WindowSectorBackend& operator=(const WindowSectorBackend&) = delete;

    // The drive index is ignored: there is one module.
    bool get_drive_params(uint8_t drive, DriveParams& params) override;
    bool read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) override;
    bool write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) override;
    void close_drive() override;
    void eject_drive() override {}

  private:
    bool transfer(uint32_t lba, uint32_t count, uint8_t* buffer, bool writing);
    int window_fd(uint32_t window);

    std::filesystem::path dir_;
    std::map<uint32_t, int> windows_;
    std::optional<DriveParams> params_;  // read once per open drive
};

// The CONFIG record of a module directory; false when CONFIG is missing, short or its length is not 16.
bool read_config_record(const std::filesystem::path& dir, DriveParams& params);

}  // namespace tapelift::dvrsim
