#pragma once
// The raw media driver's whole state and operations: the library's one context. The exported C functions
// forward to instance(); tests construct their own or reset that one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mediadrv/mediadrv.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"
#include "platform/volume_operations.h"

namespace tapelift::mediadrv {

inline constexpr size_t kParamCacheSlots = 26;
inline constexpr size_t kDriveParamsSize = 16;
inline constexpr size_t kMaxLabelCharacters = 80;

// Counters that show whether the open window is reused and positioning skipped.
struct WindowStats {
    uint64_t opens = 0;
    uint64_t seeks = 0;
};

class MediaDriver {
  public:
    MediaDriver();

    // The instance behind the exported functions (never destroyed: unloading leaves the window as it is).
    static MediaDriver& instance();

    // Back to the state of a freshly loaded library (the open window is closed, the eject policy default).
    void reset();

    // Drive discovery (1 found, 0 none).
    int32_t find_first_drive(const char* label, int32_t* drive);
    int32_t find_next_drive(int32_t* drive);

    // Sector I/O (1 success, 0 failure).
    int32_t get_drive_params(uint8_t drive, DriveParams* params);
    int32_t extended_read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer);
    int32_t extended_write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer);
    int32_t close_drive();

    // Control files (1 success, 0 failure).
    int32_t write_ctrl(uint8_t drive, int32_t count, const void* buffer);
    int32_t read_ctrl(uint8_t drive, int32_t count, void* buffer);
    int32_t get_device_desc(uint8_t drive, uint8_t* record);

    // Device operations on the current drive (-1 without one).
    int32_t eject_drive();
    int32_t erase_label();

    void set_eject_policy(const platform::EjectPolicy& policy) { eject_policy_ = policy; }

    // What tests look at.
    int current_drive() const { return current_drive_; }
    bool window_open() const { return window_.fd.valid(); }
    const std::string& window_name() const { return window_.name; }
    const WindowStats& window_stats() const { return stats_; }
    const std::vector<platform::Volume>& drive_list() const { return drives_; }

  private:
    using ParamRecord = std::array<uint8_t, kDriveParamsSize>;

    // The open window file and the relative sectors [start, end) it covers.
    struct Window {
        platform::UniqueFd fd;
        std::string name;
        uint64_t start = 0;
        uint64_t end = 0;
        uint64_t position = 0;  // the descriptor's file position, kept here to skip needless seeks
    };

    bool refresh_drive_list();
    // The drive's volume; the list is read once if nothing has read it yet.
    const platform::Volume* volume_of(int drive);
    int32_t scan_for_drive(bool skip_cdrom, int32_t* drive);
    bool qualifies(const platform::Volume& volume, bool skip_cdrom) const;

    bool cache_slot_filled(uint8_t drive) const;
    bool read_config(uint8_t drive, ParamRecord& record);

    bool open_window(const std::string& name, uint32_t window, int flags);
    bool position_window(uint64_t byte_offset);
    int close_window();

    std::vector<platform::Volume> drives_;
    bool drives_loaded_ = false;
    size_t cursor_ = 0;
    std::string wanted_label_;
    std::array<ParamRecord, kParamCacheSlots> param_cache_{};
    int current_drive_ = -1;
    Window window_;
    WindowStats stats_;
    platform::EjectPolicy eject_policy_;
};

}  // namespace tapelift::mediadrv
