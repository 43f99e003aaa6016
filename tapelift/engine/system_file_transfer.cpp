/*
 * Copies system files between the module and the PC, and deletes them, through a DataFileApi and a
 * small wrapper that owns a PC file descriptor. A download reads length-prefixed records from a
 * module file and writes them into parts split by PartSplitter; if it fails or is stopped, every
 * part it wrote is removed. An upload writes to a temporary module file, which replaces the target
 * only after the module reports the full size. save_system_files checks every name and part path
 * before it downloads anything. Progress, log lines and stop requests reach the caller through
 * TransferHooks.
 */
#include "tapelift/engine/system_file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;
using platform::load_u32_le;
using platform::store_u32_le;

// A PC file descriptor closed on every path out.
class PcFile {
  public:
    PcFile() = default;
    ~PcFile() { close(); }
    PcFile(const PcFile&) = delete;
    PcFile& operator=(const PcFile&) = delete;

    // Closing first lets one object be reused for another file without leaking the earlier
    // descriptor.
    bool open_for_reading(const fs::path& path) {
        close();
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    // Replaces whatever file the path names, as a copy must not inherit an old file's tail.
    bool create(const fs::path& path) {
        close();
        ::unlink(path.c_str());
        // Because the old name was unlinked first, O_CREAT makes a fresh file. Writes therefore
        // never go through other hard links to the old file. If the unlink fails, for example
        // because nothing was there, the open alone decides the outcome.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
    }
    bool write_all(const uint8_t* data, size_t length) {
        while (length > 0) {
            // write may take fewer bytes than asked, so the loop moves past what was taken. EINTR
            // is retried. A zero return, or any other error, ends with false.
            ssize_t n = ::write(fd_, data, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly `length` bytes; false on an error or an early end.
    bool read_all(uint8_t* data, size_t length) {
        while (length > 0) {
            ssize_t n = ::read(fd_, data, length);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero return is the end of the file before all `length` bytes arrived, and it is
            // reported as a failure like an error.
            if (n <= 0) {
                return false;
            }
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    bool finish() {
        if (fd_ < 0) {
            return true;
        }
        // fsync puts the data on the medium before a part is called finished. EINVAL or EROFS mean
        // the file cannot be synced at all, so they do not count as a failure.
        bool ok = ::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS;
        // close runs even when fsync failed. The descriptor is dropped either way, so the
        // destructor does not close it a second time.
        ok = ::close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

std::string system_error() {
    return std::strerror(errno);
}

// A null stop pointer means the transfer cannot be stopped.
bool stop_requested(const TransferHooks& hooks) {
    return hooks.stop != nullptr && hooks.stop->load();
}

void log_line(const TransferHooks& hooks, const std::string& line) {
    if (hooks.log) {
        hooks.log(line);
    }
}

// Errors go into a local error_code and are dropped, so clean-up never throws and always moves on
// to the next file.
void remove_files(const std::vector<fs::path>& files) {
    for (const fs::path& path : files) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

}  // namespace

std::string delete_system_file_question(std::string_view name) {
    return "Are you sure you want to permanently delete system file " + std::string(name) + "?   ";
}

std::string system_file_exists_question(std::string_view name) {
    return "DVR filename  " + std::string(name) + " exists.  \n\nContinue and overwrite or Cancel?  ";
}

TransferResult download_system_file(DataFileApi& api, const SystemFileRow& row, const fs::path& target,
                                    const TransferHooks& hooks, const TransferLimits& limits) {
    TransferResult result;
    // read_data_file takes its length as 16 bits, so the chunk is clamped to 1..0xFFFF. A zero
    // chunk would never advance. Example: a limits.chunk of 100000 becomes 65535.
    const uint32_t chunk_limit = std::max<uint32_t>(1, std::min<uint32_t>(limits.chunk, 0xFFFF));
    // Each record is a 4-byte little-endian count of the bytes delivered, followed by the data.
    std::vector<uint8_t> record(4 + chunk_limit);
    // Every failure path removes all parts written so far and clears the list, so a failed
    // download leaves no partial copy on the PC.
    auto fail = [&](std::string sentence) {
        remove_files(result.files);
        result.files.clear();
        result.error = std::move(sentence);
        return result;
    };

    uint32_t handle = 0;
    // A zero handle is treated as a failure even when the status is 0.
    if (api.open_data_file(row.name, kDataFileReadWrite, &handle) != 0 || handle == 0) {
        return fail("The system file " + row.name + " could not be opened on the module.");
    }
    PcFile out;
    uint32_t part = 0;
    // The first part is created before any data is read, so a module file of 0 bytes still gives
    // one empty PC file and ends as done.
    if (!out.create(target)) {
        api.close_data_file(handle);
        return fail("The file " + target.string() + " could not be created: " + system_error() + ".");
    }
    result.files.push_back(target);

    PartSplitter splitter(limits.part_limit);
    uint64_t part_bytes = 0;
    uint64_t left = row.size;
    std::string error;
    while (left > 0) {
        // The flag is checked before each chunk. A chunk that has already been read is written out
        // before the next check.
        if (stop_requested(hooks)) {
            result.stopped = true;
            break;
        }
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, chunk_limit));
        // The count is zeroed first, so a read that fills in nothing shows up as zero bytes
        // delivered and not as an old count.
        store_u32_le(record.data(), 0, 0);
        int32_t status = api.read_data_file(handle, static_cast<uint16_t>(chunk), record.data());
        uint32_t delivered = load_u32_le(record.data(), 0);
        // A short or failed read would put stale bytes into the copy; the copy ends there instead.
        if (status != 0 || delivered != chunk) {
            error = "Reading " + row.name + " from the module failed after " +
                    std::to_string(row.size - left) + " of " + std::to_string(row.size) + " bytes.";
            break;
        }
        // The split is decided after the chunk is read but before it is written, so a new part
        // starts with this chunk. The full part is logged and synced first.
        if (splitter.needs_new_part(chunk)) {
            log_line(hooks, row.name + ": " + std::to_string(part_bytes) + " bytes to " +
                                system_file_part_path(target, part).string());
            if (!out.finish()) {
                error = "The file " + system_file_part_path(target, part).string() +
                        " could not be written: " + system_error() + ".";
                break;
            }
            ++part;
            fs::path next = system_file_part_path(target, part);
            if (!out.create(next)) {
                error = "The file " + next.string() + " could not be created: " + system_error() + ".";
                break;
            }
            // The new part joins the list right after it is created, so a later failure removes it
            // too.
            result.files.push_back(next);
            splitter.start_part();
            part_bytes = 0;
        }
        if (!out.write_all(record.data() + 4, chunk)) {
            error = "The file " + system_file_part_path(target, part).string() +
                    " could not be written: " + system_error() + ".";
            break;
        }
        splitter.add(chunk);
        part_bytes += chunk;
        left -= chunk;
        result.bytes += chunk;
        if (hooks.progress) {
            hooks.progress(result.bytes, row.size);
        }
    }
    // The module file is closed on every path, including stop and error. For a download its status
    // is not checked.
    api.close_data_file(handle);
    // When an error has already ended the loop, finish is skipped. fail then removes the files,
    // and the destructor closes the descriptor.
    if (error.empty() && !out.finish()) {
        error = "The file " + system_file_part_path(target, part).string() +
                " could not be written: " + system_error() + ".";
    }
    if (!error.empty()) {
        return fail(error);
    }
    // A stopped download also deletes its parts, but it sets no error. stopped stays true and done
    // stays false.
    if (result.stopped) {
        remove_files(result.files);
        result.files.clear();
        return result;
    }
    // The last part is logged here because the loop logs a part only when the next one begins.
    log_line(hooks, row.name + ": " + std::to_string(part_bytes) + " bytes to " +
                        system_file_part_path(target, part).string());
    log_line(hooks, std::string(kSystemFileDownloadFinishedMessage));
    result.done = true;
    return result;
}

TransferResult upload_system_file(DataFileApi& api, const fs::path& source, const std::string& module_name,
                                  const TransferHooks& hooks, const TransferLimits& limits) {
    TransferResult result;
    auto fail = [&](std::string sentence) {
        result.error = std::move(sentence);
        return result;
    };
    // A name longer than the 15 characters the file system keeps is refused, not cut.
    if (module_name.empty() || module_name.size() > kSystemFileNameLength) {
        return fail("The name '" + module_name + "' cannot be used on the module: it needs 1 to " +
                    std::to_string(kSystemFileNameLength) + " characters.");
    }
    // The upload writes to the temporary name and then renames it, so that name cannot be a
    // target.
    if (module_name == kUploadTemporaryName) {
        return fail("The name " + module_name + " is reserved for uploads in progress.");
    }
    PcFile in;
    struct stat info {};
    if (!in.open_for_reading(source) || ::fstat(in.fd(), &info) != 0) {
        return fail("The file " + source.string() + " cannot be opened: " + system_error() + ".");
    }
    // Directories, devices and other non-regular files are refused, since only a regular file's
    // st_size gives its length.
    if (!S_ISREG(info.st_mode)) {
        return fail("The file " + source.string() + " is not a regular file.");
    }
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > 0xFFFFFFFFull) {
        return fail("The file " + source.string() +
                    " is larger than a system file can be (4294967295 bytes).");
    }
    uint32_t free_bytes = 0;
    // The status of this query is not checked. If free_bytes stays 0, any file of one byte or more
    // is refused.
    api.get_data_partition_free_space(&free_bytes);
    if (size > free_bytes) {
        return fail("The module's data partition has room for " + std::to_string(free_bytes) +
                    " bytes, but " + source.string() + " holds " + std::to_string(size) + ".");
    }

    const std::string temporary(kUploadTemporaryName);
    uint32_t handle = 0;
    if (api.create_data_file(temporary, &handle) != 0 || handle == 0) {
        return fail("A new system file could not be created on the module.");
    }
    // Unlike the download, the upload chunk has no 0xFFFF cap, because the record states its
    // length in the 32-bit header.
    const uint32_t chunk_limit = std::max<uint32_t>(1, limits.chunk);
    std::vector<uint8_t> record(4 + chunk_limit);
    uint64_t left = size;
    std::string error;
    while (left > 0) {
        if (stop_requested(hooks)) {
            result.stopped = true;
            break;
        }
        uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, chunk_limit));
        // The PC file is read exactly. A file that got shorter after fstat ends the upload with an
        // error.
        if (!in.read_all(record.data() + 4, chunk)) {
            error = "The file " + source.string() + " could not be read after " +
                    std::to_string(size - left) + " bytes.";
            break;
        }
        store_u32_le(record.data(), 0, chunk);
        if (api.write_data_file(handle, record.data()) != 0) {
            error = "Writing " + module_name + " to the module failed after " + std::to_string(size - left) +
                    " bytes.";
            break;
        }
        left -= chunk;
        result.bytes += chunk;
        if (hooks.progress) {
            hooks.progress(result.bytes, size);
        }
    }
    // The close status counts only when nothing else went wrong. On a stop or an error, the
    // temporary file is deleted in any case.
    bool closed = api.close_data_file(handle) == 0;
    if (error.empty() && !result.stopped && !closed) {
        error = "The new " + module_name + " could not be closed on the module.";
    }
    // A stopped upload returns with an empty error, and the module's existing file stays as it
    // was.
    if (!error.empty() || result.stopped) {
        api.delete_data_file(temporary);
        result.error = error;
        return result;
    }

    // The complete copy replaces the old file only now. It must also be as long as the PC file.
    std::vector<SystemFileRow> rows = read_system_file_list(api);
    // The length is checked in a fresh list, which is the module's own view of the new file.
    std::optional<SystemFileRow> written = find_system_file(rows, temporary);
    if (!written || written->size != size) {
        api.delete_data_file(temporary);
        return fail("The module did not keep all " + std::to_string(size) + " bytes of " + source.string() +
                    ".");
    }
    // The old file is deleted only if it exists. If that delete fails, the temporary copy is
    // dropped and the old file stays.
    if (find_system_file(rows, module_name) && api.delete_data_file(module_name) != 0) {
        api.delete_data_file(temporary);
        return fail("The old " + module_name +
                    " could not be removed from the module; it was left as it was.");
    }
    // A failed rename leaves the complete copy under the temporary name, and the message says so.
    // Any old file is already gone by this point.
    if (api.rename_data_file(temporary, module_name) != 0) {
        return fail("The new copy could not be renamed to " + module_name + "; it stays on the module as " +
                    temporary + ".");
    }
    log_line(hooks, source.string() + ": " + std::to_string(size) + " bytes to " + module_name);
    log_line(hooks, std::string(kSystemFileUploadFinishedMessage));
    result.done = true;
    return result;
}

TransferResult save_system_files(DataFileApi& api, const std::vector<SystemFileRow>& rows,
                                 const fs::path& directory, const TransferHooks& hooks,
                                 const TransferLimits& limits) {
    TransferResult result;
    std::error_code ec;
    // The error_code overload means a missing or unreachable folder does not throw; it simply does
    // not count as a directory.
    if (!fs::is_directory(directory, ec)) {
        result.error = "The folder " + directory.string() + " does not exist.";
        return result;
    }
    for (const SystemFileRow& row : rows) {
        // Every name is checked before anything is downloaded, so one unusable name means nothing
        // is saved.
        if (!usable_as_pc_file_name(row.name)) {
            result.error = "The system file '" + row.name + "' has a name that cannot be a PC file name.";
            return result;
        }
        const fs::path first = directory / row.name;
        // The plan uses the same chunk and part limit the download is given, so it lists the part
        // paths the copy is expected to create.
        const size_t parts = plan_system_file_parts(row.size, limits.chunk, limits.part_limit).size();
        for (uint32_t part = 0; part < parts; ++part) {
            // Any existing part path stops the batch before a single file is written.
            if (fs::exists(system_file_part_path(first, part), ec)) {
                result.error = "The folder " + directory.string() + " already holds " +
                               system_file_part_path(first, part).filename().string() +
                               "; nothing was saved.";
                return result;
            }
        }
    }
    for (const SystemFileRow& row : rows) {
        // Files are saved in row order. The first one that is not done ends the batch. Files saved
        // before it stay on disk and are listed in result.files.
        TransferResult one = download_system_file(api, row, directory / row.name, hooks, limits);
        result.bytes += one.bytes;
        result.files.insert(result.files.end(), one.files.begin(), one.files.end());
        if (!one.done) {
            result.stopped = one.stopped;
            // Unlike a single download, a stop here is reported as an error sentence that names
            // the file.
            result.error = one.stopped
                               ? "The copy of " + row.name + " was stopped; its incomplete file was removed."
                               : one.error;
            return result;
        }
    }
    result.done = true;
    return result;
}

// Any nonzero status from the module is a failure carrying that status; zero means success.
Result<void> delete_system_file(DataFileApi& api, const std::string& name) {
    const int32_t status = api.delete_data_file(name);
    if (status != 0) {
        return Failure{status, "The system file " + name + " could not be deleted."};
    }
    return {};
}

}  // namespace tapelift::engine
