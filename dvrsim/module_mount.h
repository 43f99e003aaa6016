#pragma once
// The module volume as `dvrsim serve` mounts it with FUSE: every file of the module directory passes
// through (CONFIG, STREAM.nnn, VERSION, anything the PC creates), except the mailbox `API`, whose 512-byte
// commands go to the simulated recorder and whose reads return its reply, and a read-only status file with
// the recorder's state.

#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "dvrsim/module_directory.h"
#include "dvrsim/recorder/simulated_recorder.h"

namespace tapelift::dvrsim {

class ModuleMount {
  public:
    ModuleMount(ModuleDirectory& module, SimulatedRecorder& recorder)
        : module_(module), recorder_(recorder) {}
    ~ModuleMount();
    ModuleMount(const ModuleMount&) = delete;
    ModuleMount& operator=(const ModuleMount&) = delete;

    // Mounts at `mount_point` (which may be the module directory itself). False with `error` set when FUSE
    // is unavailable or the mount is refused.
    bool mount(const std::filesystem::path& mount_point, std::string& error);
    // Serves requests until SIGINT, SIGTERM or SIGHUP, or until the file system is unmounted from outside.
    void serve();
    void unmount();

    // ---- the file-system operations, called on the serving thread only ----
    struct OpenFile {
        enum class Kind { passthrough, mailbox, status } kind = Kind::passthrough;
        int fd = -1;
        std::string snapshot;  // status: its content when opened
    };
    enum class Special { none, mailbox, status };
    static Special special_of(const char* path);

    int do_getattr(const char* path, struct stat* st);
    int do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill);
    int do_open(const char* path, int flags, uint64_t& handle, bool create, unsigned mode);
    int do_release(uint64_t handle);
    int do_read(uint64_t handle, char* buffer, size_t size, off_t offset);
    int do_write(uint64_t handle, const char* buffer, size_t size, off_t offset);
    int do_truncate(const char* path, off_t size, const uint64_t* handle);
    int mailbox_write(const char* buffer, size_t size, off_t offset);
    OpenFile* find(uint64_t handle);

    ModuleDirectory& module() { return module_; }

  private:
    ModuleDirectory& module_;
    SimulatedRecorder& recorder_;
    struct fuse* fuse_ = nullptr;
    bool mounted_ = false;
    std::map<uint64_t, OpenFile> open_files_;
    uint64_t next_handle_ = 1;
    std::array<uint8_t, 512> command_{};
    MailboxPacket reply_{};
};

}  // namespace tapelift::dvrsim
