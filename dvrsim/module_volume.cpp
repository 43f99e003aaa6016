/*
 * Creates a simulated module volume's files and writes sectors into them. create_module_files lays
 * down the CONFIG, VERSION and API records and one sparse file per window. WindowFileWriter maps
 * each LBA, relative to the base LBA, to a window file and an offset, and keeps one window file
 * open until a write moves to another window.
 */
#include "dvrsim/module_volume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/byte_order.h"
#include "platform/checksum.h"

namespace tapelift::dvrsim {
namespace {

bool write_whole_file(const std::filesystem::path& path, const std::string& content, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace

std::string version_file_content(const std::string& description) {
    std::string record(512, '\0');
    // Capping the text at 126 bytes keeps the length byte at most 127 and the check byte inside
    // the 512-byte record.
    const size_t text = std::min<size_t>(description.size(), 126);
    const auto length = static_cast<uint8_t>(text + 1);  // byte 0 plus the description
    record[0] = static_cast<char>(length);
    std::memcpy(record.data() + 1, description.data(), text);
    // The check byte follows the record; the record's last byte is left out of the sum.
    const uint8_t sum =
        tapelift::platform::sum8(reinterpret_cast<const uint8_t*>(record.data()), size_t{length} - 1);
    // For a two-byte description the length is 3, bytes 0 and 1 are summed, and the check byte
    // lands at index 3.
    record[length] = static_cast<char>(0xFF - sum);
    return record;
}

// Stops at the first failure, and files written before it stay in the directory.
bool create_module_files(const std::filesystem::path& dir, const ModuleVolumeSpec& volume,
                         std::string& error) {
    // CONFIG holds 16 at byte 0 and the base LBA at byte 4, both little-endian 32-bit values, with
    // zeros after.
    std::string config(512, '\0');
    auto* record = reinterpret_cast<uint8_t*>(config.data());
    tapelift::platform::store_i32_le(record, 0, 16);  // record length
    tapelift::platform::store_i32_le(record, 4, static_cast<int32_t>(volume.base_lba));
    if (!write_whole_file(dir / "CONFIG", config, error) ||
        !write_whole_file(dir / "VERSION", version_file_content(volume.description), error) ||
        !write_whole_file(dir / "API", std::string(512, '\0'), error)) {
        return false;
    }

    const uint32_t windows = window_count(volume.capacity_sectors);
    for (uint32_t w = 0; w < windows; ++w) {
        const uint64_t first = uint64_t{w} * kWindowSectors;
        // A window that the capacity only partly covers is sized to the sectors that remain.
        const uint64_t sectors = std::min<uint64_t>(kWindowSectors, volume.capacity_sectors - first);
        const auto path = dir / window_file_name(w);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = "cannot create " + path.string() + ": " + std::strerror(errno);
            return false;
        }
        // Sparse: only the sectors the formatter writes take space.
        const bool sized = ::ftruncate(fd, static_cast<off_t>(sectors * 512)) == 0;
        // errno is kept before close, which may overwrite it.
        const int saved = errno;
        ::close(fd);
        if (!sized) {
            error = "cannot size " + path.string() + ": " + std::strerror(saved);
            return false;
        }
    }
    return true;
}

WindowFileWriter::~WindowFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool WindowFileWriter::open_window(uint32_t window) {
    // open_window_ is set even when open fails, but fd_ stays negative, so the next call retries
    // the open.
    if (fd_ >= 0 && open_window_ == window) {
        return true;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Existing windows only: a write beyond the module's last window is a layout error, not a new file.
    fd_ = ::open((dir_ / window_file_name(window)).c_str(), O_WRONLY | O_CLOEXEC);
    open_window_ = window;
    return fd_ >= 0;
}

bool WindowFileWriter::write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) {
    // Sectors below the base LBA have no window file.
    if (lba < base_lba_) {
        return false;
    }
    while (count > 0) {
        const auto where = tapelift::mediadrv::locate_sector(lba - base_lba_);
        // Runs are cut at window ends, so 10 sectors starting 4 before a boundary become a write
        // of 4 and then a write of 6.
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(count, where.sectors_left_in_window()));
        if (!open_window(where.window)) {
            return false;
        }
        const size_t bytes = size_t{step} * 512;
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n =
                ::pwrite(fd_, data + done, bytes - done, static_cast<off_t>(where.byte_offset() + done));
            // Short writes continue from where they stopped, and a zero return fails rather than
            // looping forever; sectors already written stay written.
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        lba += step;
        count -= step;
        data += bytes;
    }
    return true;
}

}  // namespace tapelift::dvrsim
