/*
 * Serves a module directory as a FUSE file system. Every callback reaches the ModuleMount passed
 * to fuse_new and forwards ordinary paths relative to the module directory's descriptor, so the
 * mount can sit on top of the very directory it serves. Two root names are special: the mailbox, a
 * fixed 512-byte file whose complete write runs a recorder command and whose reads return the last
 * reply, and the read-only status JSON, snapshotted when opened. Open files live in open_files_
 * under handles taken from next_handle_. Calls go mount, then serve, which blocks in fuse_loop,
 * then unmount, which the destructor also runs.
 */
#include "dvrsim/module_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "dvrsim/recorder/recorder_status.h"

namespace tapelift::dvrsim {
namespace {

// Matched only directly under the root: special_of compares what follows the first '/', so "/API"
// matches and "/sub/API" does not.
constexpr const char* kMailboxName = "API";
// The mailbox's size as reported by do_getattr, and the exact length of one command.
constexpr size_t kMailboxBytes = 512;

// Valid only inside a FUSE callback. private_data is the this given to fuse_new, which op_init
// hands back unchanged.
ModuleMount& self() {
    return *static_cast<ModuleMount*>(fuse_get_context()->private_data);
}

// FUSE paths start with '/'; the module directory's descriptor takes them relative.
const char* relative(const char* path) {
    // Strips every leading slash. "/" becomes ".", meaning the directory itself, and "//a/b"
    // becomes "a/b".
    while (*path == '/') {
        ++path;
    }
    return *path == '\0' ? "." : path;
}

// FUSE wants a negative errno, so this must run right after the failing call, before anything else
// can change errno.
int error_result() {
    return -errno;
}

// ---- trampolines: FUSE calls these; each forwards to the mount object or the module directory ----

void* op_init(fuse_conn_info*, fuse_config* config) {
    // Nothing is cached in the kernel: the recorder and the formatter change the module behind its back,
    // and every mailbox read must reach the recorder.
    config->use_ino = 0;
    // Zero timeouts make the kernel ask again for every lookup and attribute. The status size and
    // the mailbox state are then never stale.
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    // direct_io sends each read and write to the callbacks, skipping the page cache. hard_remove
    // deletes unlinked open files at once instead of renaming them to hidden names.
    config->direct_io = 1;
    config->hard_remove = 1;
    // The value returned becomes private_data for later callbacks, so self() keeps finding this
    // mount.
    return fuse_get_context()->private_data;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info*) {
    return self().do_getattr(path, st);
}

int op_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    return self().do_readdir(path, buffer, fill);
}

int op_open(const char* path, fuse_file_info* fi) {
    uint64_t handle = 0;
    // The handle is stored in fi->fh even when the open failed; FUSE does not use it then.
    const int result = self().do_open(path, fi->flags, handle, false, 0);
    fi->fh = handle;
    fi->direct_io = 1;
    return result;
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
    uint64_t handle = 0;
    // Same as op_open but asks do_open to add O_CREAT with the given mode.
    const int result = self().do_open(path, fi->flags, handle, true, mode);
    fi->fh = handle;
    fi->direct_io = 1;
    return result;
}

int op_release(const char*, fuse_file_info* fi) {
    return self().do_release(fi->fh);
}

int op_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return self().do_read(fi->fh, buffer, size, offset);
}

int op_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return self().do_write(fi->fh, buffer, size, offset);
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
    // fi is null when the truncate comes by path rather than through an open file.
    return self().do_truncate(path, size, fi != nullptr ? &fi->fh : nullptr);
}

int op_fsync(const char*, int datasync, fuse_file_info* fi) {
    ModuleMount::OpenFile* file = self().find(fi->fh);
    // Mailbox and status handles have no backing descriptor, so syncing them succeeds and does
    // nothing.
    if (file == nullptr || file->kind != ModuleMount::OpenFile::Kind::passthrough) {
        return 0;
    }
    return (datasync ? ::fdatasync(file->fd) : ::fsync(file->fd)) == 0 ? 0 : error_result();
}

int op_flush(const char*, fuse_file_info*) {
    // Writes go straight to pwrite or the mailbox, so nothing is held to flush.
    return 0;
}

int op_unlink(const char* path) {
    if (ModuleMount::special_of(path) != ModuleMount::Special::none) {
        // The mailbox and status file cannot be removed. The same pair also cannot be renamed,
        // either as source or as target.
        return -EPERM;
    }
    return ::unlinkat(self().module().dir_fd(), relative(path), 0) == 0 ? 0 : error_result();
}

int op_mkdir(const char* path, mode_t mode) {
    return ::mkdirat(self().module().dir_fd(), relative(path), mode) == 0 ? 0 : error_result();
}

int op_rmdir(const char* path) {
    return ::unlinkat(self().module().dir_fd(), relative(path), AT_REMOVEDIR) == 0 ? 0 : error_result();
}

int op_rename(const char* from, const char* to, unsigned int flags) {
    if (ModuleMount::special_of(from) != ModuleMount::Special::none ||
        ModuleMount::special_of(to) != ModuleMount::Special::none) {
        return -EPERM;
    }
    const int dir = self().module().dir_fd();
    // Flags such as RENAME_NOREPLACE pass through unchanged to renameat2.
    return ::renameat2(dir, relative(from), dir, relative(to), flags) == 0 ? 0 : error_result();
}

int op_chmod(const char* path, mode_t mode, fuse_file_info*) {
    if (ModuleMount::special_of(path) != ModuleMount::Special::none) {
        // Mode, owner, time and access changes on the special files report success and change
        // nothing.
        return 0;
    }
    return ::fchmodat(self().module().dir_fd(), relative(path), mode, 0) == 0 ? 0 : error_result();
}

int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    if (ModuleMount::special_of(path) != ModuleMount::Special::none) {
        return 0;
    }
    return ::fchownat(self().module().dir_fd(), relative(path), uid, gid, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : error_result();
}

int op_utimens(const char* path, const struct timespec times[2], fuse_file_info*) {
    if (ModuleMount::special_of(path) != ModuleMount::Special::none) {
        return 0;
    }
    return ::utimensat(self().module().dir_fd(), relative(path), times, AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : error_result();
}

int op_access(const char* path, int mask) {
    if (ModuleMount::special_of(path) != ModuleMount::Special::none) {
        return 0;
    }
    return ::faccessat(self().module().dir_fd(), relative(path), mask, 0) == 0 ? 0 : error_result();
}

int op_statfs(const char*, struct statvfs* st) {
    // Reports the file system that holds the module directory.
    return ::fstatvfs(self().module().dir_fd(), st) == 0 ? 0 : error_result();
}

int op_fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    ModuleMount::OpenFile* file = self().find(fi->fh);
    if (file == nullptr || file->kind != ModuleMount::OpenFile::Kind::passthrough) {
        // Only backing files can be preallocated.
        return -EOPNOTSUPP;
    }
    return ::fallocate(file->fd, mode, offset, length) == 0 ? 0 : error_result();
}

fuse_operations make_operations() {
    // Operations left unset stay null in the value-initialised table, and FUSE treats them as not
    // supported.
    fuse_operations ops{};
    ops.init = op_init;
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.create = op_create;
    ops.release = op_release;
    ops.read = op_read;
    ops.write = op_write;
    ops.truncate = op_truncate;
    ops.fsync = op_fsync;
    ops.flush = op_flush;
    ops.unlink = op_unlink;
    ops.mkdir = op_mkdir;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.utimens = op_utimens;
    ops.access = op_access;
    ops.statfs = op_statfs;
    ops.fallocate = op_fallocate;
    return ops;
}

}  // namespace

ModuleMount::Special ModuleMount::special_of(const char* path) {
    // Null or relative paths are never special.
    if (path == nullptr || path[0] != '/') {
        return Special::none;
    }
    if (std::strcmp(path + 1, kMailboxName) == 0) {
        return Special::mailbox;
    }
    if (std::strcmp(path + 1, kStatusFileName) == 0) {
        return Special::status;
    }
    return Special::none;
}

ModuleMount::~ModuleMount() {
    unmount();
}

bool ModuleMount::mount(const std::filesystem::path& mount_point, std::string& error) {
    // fuse_new wants mutable char* arguments, so they point into strings that outlive the call.
    // fsname and subtype name the mount in the mount table.
    std::vector<std::string> arguments = {"dvrsim", "-o", "fsname=dvrsim,subtype=dvrsim"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_operations ops = make_operations();
    fuse_ = fuse_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (fuse_ == nullptr) {
        error = "cannot set up FUSE";
        return false;
    }
    if (fuse_mount(fuse_, mount_point.c_str()) != 0) {
        // The FUSE object is destroyed and fuse_ is cleared, so a later unmount() or the
        // destructor does nothing.
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        error = "cannot mount " + mount_point.string() + " (is /dev/fuse available and may this user mount?)";
        return false;
    }
    mounted_ = true;
    return true;
}

void ModuleMount::serve() {
    if (fuse_ == nullptr) {
        return;
    }
    fuse_session* session = fuse_get_session(fuse_);
    // With handlers installed, SIGINT or SIGTERM ends fuse_loop. If they cannot be installed,
    // serve returns without serving at all.
    if (fuse_set_signal_handlers(session) != 0) {
        return;
    }
    fuse_loop(fuse_);
    fuse_remove_signal_handlers(session);
}

void ModuleMount::unmount() {
    // Clearing fuse_ below makes repeat calls do nothing, so an explicit unmount followed by
    // destruction is fine.
    if (fuse_ == nullptr) {
        return;
    }
    if (mounted_) {
        fuse_unmount(fuse_);
        mounted_ = false;
    }
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    // Closes the backing descriptors of files still open when the loop ended.
    for (auto& [handle, file] : open_files_) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
    }
    open_files_.clear();
}

ModuleMount::OpenFile* ModuleMount::find(uint64_t handle) {
    const auto it = open_files_.find(handle);
    return it == open_files_.end() ? nullptr : &it->second;
}

int ModuleMount::do_getattr(const char* path, struct stat* st) {
    const Special special = special_of(path);
    if (special == Special::status) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        // The size comes from a fresh render on every call, so it can differ from the snapshot an
        // open handle reads.
        st->st_size = static_cast<off_t>(recorder_status_json(recorder_).size());
        st->st_mtime = st->st_atime = st->st_ctime = std::time(nullptr);
        return 0;
    }
    // When the backing API file exists, its attributes are kept and only the size is forced to
    // 512.
    if (::fstatat(module_.dir_fd(), relative(path), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (special != Special::mailbox) {
            return error_result();
        }
        // The mailbox exists on every served module, even one whose API file was lost.
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
    }
    if (special == Special::mailbox) {
        st->st_size = kMailboxBytes;
    }
    return 0;
}

int ModuleMount::do_readdir(const char* path, void* buffer, fuse_fill_dir_t fill) {
    const int fd = ::openat(module_.dir_fd(), relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return error_result();
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int result = error_result();
        ::close(fd);
        return result;
    }
    // At the root, a backing file with the status name is hidden and the synthetic one is added,
    // so each special name is listed exactly once.
    const bool root = std::strcmp(relative(path), ".") == 0;
    bool mailbox_listed = false;
    while (const dirent* entry = ::readdir(dir)) {
        mailbox_listed |= root && std::strcmp(entry->d_name, kMailboxName) == 0;
        if (root && std::strcmp(entry->d_name, kStatusFileName) == 0) {
            continue;
        }
        // Offset 0 and no attributes, so FUSE takes the whole listing in one pass and looks each
        // name up later.
        fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    ::closedir(dir);
    if (root) {
        if (!mailbox_listed) {
            fill(buffer, kMailboxName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        }
        fill(buffer, kStatusFileName, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

// A mailbox open takes any flags and holds no descriptor. A status open must be read-only and
// copies the JSON once, so the reads of one open see a single consistent text.
int ModuleMount::do_open(const char* path, int flags, uint64_t& handle, bool create, unsigned mode) {
    OpenFile file;
    switch (special_of(path)) {
        case Special::mailbox:
            file.kind = OpenFile::Kind::mailbox;
            break;
        case Special::status:
            if ((flags & O_ACCMODE) != O_RDONLY) {
                return -EACCES;
            }
            file.kind = OpenFile::Kind::status;
            file.snapshot = recorder_status_json(recorder_);
            break;
        case Special::none: {
            // The module directory's files are ordinary files: no direct I/O needed (nor possible on tmpfs).
            int backing_flags = (flags & ~(O_DIRECT | O_NOCTTY)) | O_CLOEXEC;
            if (create) {
                backing_flags |= O_CREAT;
            }
            file.fd = ::openat(module_.dir_fd(), relative(path), backing_flags, mode);
            if (file.fd < 0) {
                return error_result();
            }
            break;
        }
    }
    // Each open takes the next handle, and the OpenFile is moved into the map under it.
    handle = next_handle_++;
    open_files_.emplace(handle, std::move(file));
    return 0;
}

int ModuleMount::do_release(uint64_t handle) {
    const auto it = open_files_.find(handle);
    if (it == open_files_.end()) {
        return -EBADF;
    }
    if (it->second.fd >= 0) {
        ::close(it->second.fd);
    }
    open_files_.erase(it);
    return 0;
}

// Mailbox reads return the shared reply_, not a per-handle copy, so any handle sees the reply to
// the last completed command.
int ModuleMount::do_read(uint64_t handle, char* buffer, size_t size, off_t offset) {
    OpenFile* file = find(handle);
    if (file == nullptr) {
        return -EBADF;
    }
    if (offset < 0) {
        return -EINVAL;
    }
    switch (file->kind) {
        case OpenFile::Kind::mailbox:
        case OpenFile::Kind::status: {
            const uint8_t* source = reinterpret_cast<const uint8_t*>(file->snapshot.data());
            size_t length = file->snapshot.size();
            if (file->kind == OpenFile::Kind::mailbox) {
                source = reply_.data();
                length = reply_.size();
            }
            if (static_cast<uint64_t>(offset) >= length) {
                return 0;
            }
            // A 512-byte reply read at offset 400 for 200 bytes gives 112 bytes. An offset of 512
            // or more gives 0, meaning end of file.
            const size_t count = std::min(size, length - static_cast<size_t>(offset));
            std::memcpy(buffer, source + offset, count);
            return static_cast<int>(count);
        }
        case OpenFile::Kind::passthrough:
            break;
    }
    size_t done = 0;
    // Retries after EINTR and stops early at end of file. An error after some bytes returns the
    // bytes read so far, and an error before any returns -errno.
    while (done < size) {
        const ssize_t got = ::pread(file->fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<int>(done) : error_result();
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int>(done);
}

int ModuleMount::do_write(uint64_t handle, const char* buffer, size_t size, off_t offset) {
    OpenFile* file = find(handle);
    if (file == nullptr) {
        return -EBADF;
    }
    if (offset < 0) {
        return -EINVAL;
    }
    // Status handles refuse writes even when opened read-only, and mailbox writes go to
    // mailbox_write.
    switch (file->kind) {
        case OpenFile::Kind::status:
            return -EACCES;
        case OpenFile::Kind::mailbox:
            return mailbox_write(buffer, size, offset);
        case OpenFile::Kind::passthrough:
            break;
    }
    size_t done = 0;
    // Same loop as the read path, so a short pwrite is continued at the next offset.
    while (done < size) {
        const ssize_t put = ::pwrite(file->fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<int>(done) : error_result();
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int>(done);
}

int ModuleMount::mailbox_write(const char* buffer, size_t size, off_t offset) {
    // The mailbox holds exactly one 512-byte command. It may arrive in pieces; it is carried out when its
    // last byte is written, so the reply is ready before the PC can read it back.
    if (static_cast<uint64_t>(offset) + size > kMailboxBytes) {
        return -EFBIG;
    }
    // command_ is shared by every mailbox handle. Pieces land at their offsets, so 256 bytes at 0
    // and then 256 bytes at 256 run the command on the second write.
    std::memcpy(command_.data() + offset, buffer, size);
    if (static_cast<size_t>(offset) + size == kMailboxBytes) {
        reply_ = recorder_.process(command_);
        // Cleared after each run, so bytes of this command cannot leak into the next one when that
        // one arrives in pieces.
        command_.fill(0);
    }
    return static_cast<int>(size);
}

int ModuleMount::do_truncate(const char* path, off_t size, const uint64_t* handle) {
    switch (special_of(path)) {
        case Special::mailbox:
            return 0;  // opening the mailbox for writing may truncate it; its size never changes
        case Special::status:
            return -EACCES;
        case Special::none:
            break;
    }
    if (handle != nullptr) {
        // An open descriptor is used when FUSE passes one. Otherwise the file is opened write-only
        // by path for just this truncate.
        if (OpenFile* file = find(*handle); file != nullptr && file->fd >= 0) {
            return ::ftruncate(file->fd, size) == 0 ? 0 : error_result();
        }
    }
    const int fd = ::openat(module_.dir_fd(), relative(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return error_result();
    }
    const int result = ::ftruncate(fd, size) == 0 ? 0 : error_result();
    ::close(fd);
    return result;
}

}  // namespace tapelift::dvrsim
