#pragma once
// The simulated recorder's view of a module volume directory: its capacity from the window files, its
// data files through the file-system library, and formatting with the module formatter. Everything is
// reached through a descriptor taken before any mount covers the directory, so a recorder serving a mount
// on top of its own module never calls into that mount.

#include <filesystem>
#include <memory>

#include "dvrsim/recorder/recorder_module.h"
#include "dvrsim/window_sector_backend.h"

namespace tapelift::dvrsim {

class ModuleDirectory : public RecorderModule {
  public:
    // Opens the directory; nothing (with `error`) when it cannot be opened or holds no CONFIG record.
    static std::unique_ptr<ModuleDirectory> open(const std::filesystem::path& dir, std::string& error);
    ~ModuleDirectory() override;
    ModuleDirectory(const ModuleDirectory&) = delete;
    ModuleDirectory& operator=(const ModuleDirectory&) = delete;

    bool present() const override;
    uint64_t capacity_sectors() const override;
    bool formatted() const override;
    bool write_data_file(const std::string& name, const std::vector<uint8_t>& content,
                         std::string& error) override;
    std::optional<std::vector<uint8_t>> read_data_file(const std::string& name, std::string& error) override;
    bool format(const ModuleLayoutRequest& request, std::string& error) override;

    int dir_fd() const { return dir_fd_; }
    // A path that reaches the directory itself even when a mount covers it.
    const std::filesystem::path& io_path() const { return io_path_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    ModuleDirectory(std::filesystem::path path, int dir_fd);

    // Mounts the module in the file-system library for one operation and stops it afterwards, so that the
    // tables are read fresh each time (the PC may have changed them through the mount in between).
    class Session;

    std::filesystem::path path_;
    int dir_fd_;
    std::filesystem::path io_path_;
    std::shared_ptr<WindowSectorBackend> backend_;
};

}  // namespace tapelift::dvrsim
