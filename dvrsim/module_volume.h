#pragma once
// A simulated module volume: a directory holding the files through which the raw media driver reaches a
// module (CONFIG, the STREAM.nnn windows, VERSION and API).

#include <cstdint>
#include <filesystem>
#include <string>

#include "mediadrv/window_map.h"
#include "recfs/public/module_format.h"

namespace tapelift::dvrsim {

using tapelift::mediadrv::kWindowBytes;
using tapelift::mediadrv::kWindowSectors;
using tapelift::mediadrv::window_count;

struct ModuleVolumeSpec {
    uint64_t capacity_sectors = 0;  // module sectors from the base LBA on
    uint32_t base_lba = 0;          // the CONFIG record's base LBA: where STREAM.000 begins
    std::string description = "DVRSIM simulated module";  // VERSION record text, up to 126 bytes
};

// Window file name for window `index` inside the volume directory.
inline std::string window_file_name(uint32_t index) {
    return tapelift::mediadrv::window_file_name({}, index);
}

// The 512-byte VERSION file content: length byte, description, check byte.
std::string version_file_content(const std::string& description);

// Writes CONFIG, VERSION, API and sparse windows into `dir` (which must exist). False with `error` set on
// failure.
bool create_module_files(const std::filesystem::path& dir, const ModuleVolumeSpec& volume,
                         std::string& error);

// Sector writes straight into a volume's window files, for formatting before any driver knows the volume.
class WindowFileWriter : public recfs::SectorWriter {
  public:
    WindowFileWriter(std::filesystem::path dir, uint32_t base_lba)
        : dir_(std::move(dir)), base_lba_(base_lba) {}
    ~WindowFileWriter() override;
    WindowFileWriter(const WindowFileWriter&) = delete;
    WindowFileWriter& operator=(const WindowFileWriter&) = delete;

    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override;

  private:
    bool open_window(uint32_t window);

    std::filesystem::path dir_;
    uint32_t base_lba_;
    int fd_ = -1;
    uint32_t open_window_ = 0;
};

}  // namespace tapelift::dvrsim
