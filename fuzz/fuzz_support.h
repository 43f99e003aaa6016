#pragma once
// What the fuzz targets share: a reader that takes fields off the input, a sparse module in memory, a
// scratch file in memory-backed storage and a check that stops the run loudly. Everything here compiles
// with gcc too, so the replay tests build the targets without libFuzzer.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "recfs/frame/sector_io.h"
#include "recfs/public/module_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tapelift::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

// A property every input must keep; a violation is a finding like a crash.
#define FUZZ_CHECK(condition)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            ::tapelift::fuzz::check_failed(#condition, __FILE__, __LINE__); \
        }                                                                   \
    } while (false)

// Fields taken from the front of the input; past its end every field reads as zero.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    size_t remaining() const { return size_ - position_; }

    uint8_t u8() { return empty() ? 0 : data_[position_++]; }
    uint16_t u16() {
        const uint16_t low = u8();
        return static_cast<uint16_t>(low | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (uint32_t{u16()} << 16);
    }
    // Up to `count` bytes (fewer at the end of the input).
    std::span<const uint8_t> bytes(size_t count) {
        const size_t taken = std::min(count, remaining());
        std::span<const uint8_t> out(data_ + position_, taken);
        position_ += taken;
        return out;
    }
    std::span<const uint8_t> rest() { return bytes(remaining()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// A module whose unwritten sectors read as zeros; any LBA may be read or written.
class SparseModule : public recfs::SectorWriter, public recfs::SectorBackend {
  public:
    using Sector = std::array<uint8_t, 512>;

    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override {
        auto hint = sectors_.lower_bound(lba);
        for (uint32_t i = 0; i < count; ++i) {
            if (journaling_ && !journal_.contains(lba + i)) {
                const auto it = sectors_.find(lba + i);
                journal_.emplace(lba + i, it == sectors_.end() ? std::nullopt : std::optional(it->second));
            }
            const uint8_t* sector = data + size_t{i} * 512;
            // A sector of zeros is not stored: unwritten sectors read as zeros.
            if (sector[0] == 0 && std::memcmp(sector, sector + 1, 511) == 0) {
                const auto it =
                    hint != sectors_.end() && hint->first == lba + i ? hint : sectors_.find(lba + i);
                if (it != sectors_.end()) {
                    hint = sectors_.erase(it);
                }
                continue;
            }
            hint = sectors_.try_emplace(hint, lba + i);
            std::memcpy(hint->second.data(), sector, 512);
            ++hint;
        }
        return true;
    }
    // Writes zeros: the sectors are forgotten rather than stored (not journaled).
    void zero_sectors(uint32_t lba, uint32_t count) {
        const uint64_t end = uint64_t{lba} + count;
        if (end > (uint64_t{1} << 32)) {
            const auto first = static_cast<uint32_t>((uint64_t{1} << 32) - lba);
            zero_sectors(lba, first);
            zero_sectors(0, count - first);
            return;
        }
        sectors_.erase(sectors_.lower_bound(lba),
                       end > UINT32_MAX ? sectors_.end() : sectors_.lower_bound(static_cast<uint32_t>(end)));
    }
    // Forgets every sector: the module reads as zeros again.
    void clear() {
        sectors_.clear();
        journal_.clear();
    }
    // From here on every write keeps what it overwrote, until roll_back() puts it back.
    void start_journal() {
        journal_.clear();
        journaling_ = true;
    }
    void roll_back() {
        for (const auto& [lba, old] : journal_) {
            if (old) {
                sectors_[lba] = *old;
            } else {
                sectors_.erase(lba);
            }
        }
        journal_.clear();
    }
    // One search and one fill per run of unwritten sectors: index reads and mounts cover mostly zeros.
    void read_sectors(uint32_t lba, uint32_t count, uint8_t* data) const {
        // LBAs wrap around like the writes' do.
        const uint64_t end = uint64_t{lba} + count;
        if (end > (uint64_t{1} << 32)) {
            const auto first = static_cast<uint32_t>((uint64_t{1} << 32) - lba);
            read_sectors(lba, first, data);
            read_sectors(0, count - first, data + size_t{first} * 512);
            return;
        }
        uint64_t next = lba;
        for (auto it = sectors_.lower_bound(lba); it != sectors_.end() && it->first < end; ++it) {
            std::memset(data + (next - lba) * 512, 0, (it->first - next) * 512);
            std::memcpy(data + (it->first - lba) * 512, it->second.data(), 512);
            next = uint64_t{it->first} + 1;
        }
        std::memset(data + (next - lba) * 512, 0, (end - next) * 512);
    }
    const std::map<uint32_t, Sector>& sectors() const { return sectors_; }

    bool get_drive_params(uint8_t, DriveParams& params) override {
        params = {16, 0, 0, 0};
        return true;
    }
    bool read(uint8_t, uint32_t lba, uint32_t count, void* buffer) override {
        read_sectors(lba, count, static_cast<uint8_t*>(buffer));
        return true;
    }
    bool write(uint8_t, uint32_t lba, uint32_t count, const void* buffer) override {
        return write_sectors(lba, count, static_cast<const uint8_t*>(buffer));
    }
    void close_drive() override {}
    void eject_drive() override {}

  private:
    std::map<uint32_t, Sector> sectors_;
    std::map<uint32_t, std::optional<Sector>> journal_;
    bool journaling_ = false;
};

// A file for the parsers that take a path, in /dev/shm where there is one so that no disk is touched;
// removed with the object.
class ScratchFile {
  public:
    explicit ScratchFile(const std::string& tag) {
        std::error_code error;
        std::filesystem::path folder = "/dev/shm";
        if (!std::filesystem::is_directory(folder, error)) {
            folder = std::filesystem::temp_directory_path();
        }
        path_ = (folder / ("tapelift-fuzz-" + std::to_string(::getpid()) + "-" + tag)).string();
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }
    void write(std::span<const uint8_t> bytes) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
            FUZZ_CHECK(written > 0);
            done += static_cast<size_t>(written);
        }
        FUZZ_CHECK(::close(fd) == 0);
    }

  private:
    std::string path_;
};

}  // namespace tapelift::fuzz
