/*
 * Gives the simulated recorder access to one module volume directory. open takes a descriptor on
 * the directory first and derives io_path_ from it, so the window files, the CONFIG record and the
 * WindowSectorBackend are always reached through that descriptor. Each data-file call and
 * formatted() builds a Session, which installs the backend as the file-system library's sector
 * backend, selects a drive and starts the simulation, then undoes all of it when the call returns.
 * format() sets the same backend and drive by hand, because it writes through the file system's
 * sector writer rather than a mounted simulation. Nothing stays mounted between calls.
 */
#include "dvrsim/module_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dvrsim/module_volume.h"
#include "platform/byte_order.h"
#include "recfs/public/module_format.h"
#include "recfs/public/sector_backend.h"
#include "recfs/public/simulation.h"
#include "recfs/recfs.h"

namespace tapelift::dvrsim {
namespace {

// Any nonzero drive index: the backend serves the one module whatever the index.
constexpr uint8_t kRecorderDrive = 1;
// Slot 0 is both the partition table a Session checks after mounting and the slot every data-file
// call names.
constexpr uint8_t kSlot = 0;
// Results and open mode of the data-file exports.
constexpr int32_t kDataOk = 0;
// Open mode passed to MainOpenDataFileEx by read_data_file.
constexpr uint8_t kOpenForReading = 1;

// Names the library would refuse are turned away before any Session mounts the module, so a bad
// name costs no mount.
bool check_name(const std::string& name, std::string& error) {
    if (!recfs::accepts_file_name(name.c_str())) {
        error = "bad data file name " + name;
        return false;
    }
    return true;
}

}  // namespace

class ModuleDirectory::Session {
  public:
    // mounted_ is true only when InitSimulation returns 0 and slot 0's partition table loaded. An
    // unformatted module gives false, but the destructor still stops the simulation and clears the
    // globals.
    explicit Session(const ModuleDirectory& module) {
        recfs::set_sector_backend(module.backend_);
        SimSetDrive(kRecorderDrive);
        mounted_ = InitSimulation(1) == 0 && recfs::partition_table_loaded(kSlot);
    }
    // Undoes the constructor in reverse order, so the backend is cleared only after the simulation
    // has stopped using it.
    ~Session() {
        StopSimulation();
        SimSetDrive(0);
        recfs::set_sector_backend(nullptr);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool mounted() const { return mounted_; }

  private:
    bool mounted_ = false;
};

// If CONFIG cannot be read, the unique_ptr is dropped on return, and the destructor closes the
// descriptor opened here.
std::unique_ptr<ModuleDirectory> ModuleDirectory::open(const std::filesystem::path& dir, std::string& error) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the module directory " + dir.string();
        return nullptr;
    }
    std::unique_ptr<ModuleDirectory> module(new ModuleDirectory(dir, fd));
    DriveParams params{};
    if (!read_config_record(module->io_path(), params)) {
        error = dir.string() + " holds no module (CONFIG is missing or damaged)";
        return nullptr;
    }
    return module;
}

// io_path_ is built from the descriptor number, so descriptor 7 gives /proc/self/fd/7. The backend
// is built on that path.
ModuleDirectory::ModuleDirectory(std::filesystem::path path, int dir_fd)
    : path_(std::move(path)),
      dir_fd_(dir_fd),
      io_path_("/proc/self/fd/" + std::to_string(dir_fd)),
      backend_(std::make_shared<WindowSectorBackend>(io_path_)) {}

// The backend's drive is closed before the directory descriptor that its path points through.
ModuleDirectory::~ModuleDirectory() {
    backend_->close_drive();
    ::close(dir_fd_);
}

// Present needs both a readable CONFIG and at least one whole sector in the window files.
bool ModuleDirectory::present() const {
    DriveParams params{};
    return read_config_record(io_path_, params) && capacity_sectors() > 0;
}

// Adds the sizes of window files 0, 1, 2, … and stops at the first one that is missing or not a
// regular file, or after the first one shorter than kWindowBytes. So two full windows and a half
// window count as 2.5 windows. Any tail under 512 bytes is dropped by the division.
uint64_t ModuleDirectory::capacity_sectors() const {
    uint64_t bytes = 0;
    for (uint32_t window = 0;; ++window) {
        struct stat st {};
        if (::fstatat(dir_fd_, window_file_name(window).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
            break;
        }
        bytes += static_cast<uint64_t>(st.st_size);
        if (static_cast<uint64_t>(st.st_size) < kWindowBytes) {
            break;  // only the last window may be short
        }
    }
    return bytes / 512;
}

// Formatted means the module mounts and slot 0's partition table loads. Each call mounts afresh.
bool ModuleDirectory::formatted() const {
    Session session(*this);
    return session.mounted();
}

bool ModuleDirectory::write_data_file(const std::string& name, const std::vector<uint8_t>& content,
                                      std::string& error) {
    if (!check_name(name, error)) {
        return false;
    }
    Session session(*this);
    if (!session.mounted()) {
        error = "the module's file system does not mount";
        return false;
    }
    // The result is ignored, so writing a new name and overwriting an old one take the same path.
    MainDeleteDataFileEx(kSlot, name.c_str());  // a missing file is fine: it is replaced as a whole
    uint32_t handle = 0;
    if (MainCreateDataFileEx(kSlot, name.c_str(), &handle) != kDataOk) {
        error = "cannot create the data file " + name;
        return false;
    }
    // The record is a u32 byte count followed by the bytes.
    std::vector<uint8_t> record(4 + content.size());
    // The count is stored little-endian as 32 bits. read_data_file reads this prefix back from
    // each chunk.
    tapelift::platform::store_u32_le(record.data(), 0, static_cast<uint32_t>(content.size()));
    std::copy(content.begin(), content.end(), record.begin() + 4);
    // Both calls run before either result is checked, so the handle is closed even when the write
    // failed.
    const bool written = MainWriteDataFile(handle, record.data()) == kDataOk;
    const bool closed = MainCloseDataFile(handle) == kDataOk;
    if (!written || !closed) {
        error = "cannot write the data file " + name;
        return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> ModuleDirectory::read_data_file(const std::string& name,
                                                                    std::string& error) {
    if (!check_name(name, error)) {
        return std::nullopt;
    }
    Session session(*this);
    if (!session.mounted()) {
        error = "the module's file system does not mount";
        return std::nullopt;
    }
    uint32_t handle = 0;
    if (MainOpenDataFileEx(kSlot, name.c_str(), kOpenForReading, &handle) != kDataOk) {
        error = "no data file " + name;
        return std::nullopt;
    }
    uint32_t size = 0;
    std::vector<uint8_t> content;
    // Chunks of up to 8192 bytes are read until size bytes have arrived. Each chunk arrives as a
    // 4-byte count followed by the bytes.
    bool ok = MainGetDataFileSize(handle, &size) == kDataOk;
    constexpr uint16_t kChunk = 8192;
    std::vector<uint8_t> record(4 + kChunk);
    while (ok && content.size() < size) {
        ok = MainReadDataFile(handle, kChunk, record.data()) == kDataOk;
        const uint32_t got = tapelift::platform::load_u32_le(record.data(), 0);
        // A zero count ends with failure instead of looping forever. A count above kChunk would
        // reach past the end of record.
        if (!ok || got == 0 || got > kChunk) {
            ok = false;
            break;
        }
        content.insert(content.end(), record.begin() + 4, record.begin() + 4 + got);
    }
    MainCloseDataFile(handle);
    // Extra bytes also fail the read. With size 10000, a second chunk of 8192 bytes makes 16384 ≠
    // 10000.
    if (!ok || content.size() != size) {
        error = "cannot read the data file " + name;
        return std::nullopt;
    }
    return content;
}

bool ModuleDirectory::format(const ModuleLayoutRequest& request, std::string& error) {
    DriveParams params{};
    if (!read_config_record(io_path_, params)) {
        error = "CONFIG is missing or damaged";
        return false;
    }
    recfs::FormatOptions options;
    // The request is capped by what the window files hold. Asking for 10,000,000 sectors on a
    // 2,000,000-sector module formats 2,000,000.
    options.capacity_sectors = std::min(request.partition_sectors, capacity_sectors());
    options.label = request.label;
    // The base LBA comes from the CONFIG record, not from the request.
    options.base_lba = static_cast<uint32_t>(params.baseLba);
    // Bytes become sectors: 32768 bytes gives 64, and a remainder under 512 is dropped.
    options.data_sectors_per_block = request.data_block_bytes / 512;
    options.data_partition_sectors = request.data_partition_sectors;
    // A stream_entries of 0 leaves the formatter's own default in place.
    if (request.stream_entries != 0) {
        options.stream_entries = request.stream_entries;
    }
    // Through the file system's own sector path, like every other write of the recorder's.
    backend_->close_drive();
    recfs::set_sector_backend(backend_);
    SimSetDrive(kRecorderDrive);
    recfs::FileSystemSectorWriter writer(kSlot, options.base_lba);
    const bool formatted = recfs::format_module(options, writer, error);
    // Restores the same globals a Session clears. StopSimulation is not called because no
    // simulation was started here.
    SimSetDrive(0);
    recfs::set_sector_backend(nullptr);
    backend_->close_drive();
    return formatted;
}

}  // namespace tapelift::dvrsim
