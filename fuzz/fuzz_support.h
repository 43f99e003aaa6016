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
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// A module whose unwritten sectors read as zeros; any LBA may be read or written. Sectors are kept in
// chunks of 16 (one index block), so that a lookup, a copy and a journal entry serve a whole run rather
// than each sector: the map's own code is instrumented like the product's and would otherwise dominate.
class SparseModule : public recfs::SectorWriter, public recfs::SectorBackend {
  public:
    static constexpr uint32_t kChunkSectors = 16;
    static constexpr size_t kChunkBytes = size_t{kChunkSectors} * 512;
    using Chunk = std::array<uint8_t, kChunkBytes>;

    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override {
        uint32_t done = 0;
        while (done < count) {
            const uint32_t at = lba + done;  // LBAs wrap around at 2^32; a chunk never straddles the wrap
            const uint32_t offset = at % kChunkSectors;
            const uint32_t run = std::min(count - done, kChunkSectors - offset);
            const uint8_t* from = data + size_t{done} * 512;
            done += run;
            auto it = chunks_.find(at / kChunkSectors);
            if (it == chunks_.end()) {
                // Zeros need not be stored: unwritten sectors read as zeros.
                if (from[0] == 0 && std::memcmp(from, from + 1, size_t{run} * 512 - 1) == 0) {
                    continue;
                }
                it = chunks_.emplace(at / kChunkSectors, Stored{take_chunk(), 0}).first;
                if (journaling_) {
                    journal_.push_back({it->first, nullptr});
                    it->second.epoch = epoch_;
                }
            } else if (journaling_ && it->second.epoch != epoch_) {
                auto before = take_chunk();
                std::memcpy(before->data(), it->second.bytes->data(), kChunkBytes);
                journal_.push_back({it->first, std::move(before)});
                it->second.epoch = epoch_;
            }
            std::memcpy(it->second.bytes->data() + size_t{offset} * 512, from, size_t{run} * 512);
        }
        return true;
    }
    // Writes zeros (not journaled).
    void zero_sectors(uint32_t lba, uint32_t count) {
        uint32_t done = 0;
        while (done < count) {
            const uint32_t at = lba + done;
            const uint32_t offset = at % kChunkSectors;
            const uint32_t run = std::min(count - done, kChunkSectors - offset);
            done += run;
            const auto it = chunks_.find(at / kChunkSectors);
            if (it == chunks_.end()) {
                continue;
            }
            if (run == kChunkSectors) {
                give_back(std::move(it->second.bytes));
                chunks_.erase(it);
            } else {
                std::memset(it->second.bytes->data() + size_t{offset} * 512, 0, size_t{run} * 512);
            }
        }
    }
    // Forgets every sector: the module reads as zeros again.
    void clear() {
        for (auto& [id, stored] : chunks_) {
            give_back(std::move(stored.bytes));
        }
        chunks_.clear();
        journal_.clear();
    }
    // From here on every write keeps what it overwrote, until roll_back() puts it back.
    void start_journal() {
        journal_.clear();
        ++epoch_;
        journaling_ = true;
    }
    void roll_back() {
        for (auto& [id, before] : journal_) {
            const auto it = chunks_.find(id);
            if (it == chunks_.end()) {
                continue;  // zeroed since, which is not journaled
            }
            if (before == nullptr) {
                give_back(std::move(it->second.bytes));
                chunks_.erase(it);
            } else {
                give_back(std::exchange(it->second.bytes, std::move(before)));
            }
        }
        journal_.clear();
        ++epoch_;
    }
    // One search per read, one fill per run of unwritten chunks: index reads and mounts cover mostly zeros.
    void read_sectors(uint32_t lba, uint32_t count, uint8_t* data) const {
        // LBAs wrap around like the writes' do.
        const uint64_t end = uint64_t{lba} + count;
        if (end > (uint64_t{1} << 32)) {
            const auto first = static_cast<uint32_t>((uint64_t{1} << 32) - lba);
            read_sectors(lba, first, data);
            read_sectors(0, count - first, data + size_t{first} * 512);
            return;
        }
        uint64_t at = lba;
        auto it = chunks_.lower_bound(lba / kChunkSectors);
        while (at < end) {
            uint8_t* to = data + (at - lba) * 512;
            const uint64_t id = at / kChunkSectors;
            if (it != chunks_.end() && it->first == id) {
                const uint64_t offset = at % kChunkSectors;
                const uint64_t run = std::min(end - at, kChunkSectors - offset);
                std::memcpy(to, it->second.bytes->data() + offset * 512, run * 512);
                at += run;
                ++it;
            } else {
                const uint64_t next =
                    it == chunks_.end() ? end : std::min(end, uint64_t{it->first} * kChunkSectors);
                fill_zeros(to, (next - at) * 512);
                at = next;
            }
        }
    }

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
    // Zeros over `bytes` bytes, writing only the pages that are not zero yet: a large table buffer that
    // the heap has just mapped then stays unbacked where the module holds nothing, instead of costing a
    // fresh page for every 4 KiB of it.
    static void fill_zeros(uint8_t* to, size_t bytes) {
        constexpr size_t kPage = 4096;
        while (bytes > 0) {
            const size_t piece = std::min(bytes, kPage - reinterpret_cast<uintptr_t>(to) % kPage);
            if (to[0] != 0 || std::memcmp(to, to + 1, piece - 1) != 0) {
                std::memset(to, 0, piece);
            }
            to += piece;
            bytes -= piece;
        }
    }

    struct Stored {
        std::unique_ptr<Chunk> bytes;
        uint64_t epoch = 0;  // the journal epoch in which the chunk was last saved or made
    };

    // A chunk of zeros, from the spares where there is one: inputs come and go at thousands a second.
    std::unique_ptr<Chunk> take_chunk() {
        if (spares_.empty()) {
            return std::make_unique<Chunk>();
        }
        std::unique_ptr<Chunk> chunk = std::move(spares_.back());
        spares_.pop_back();
        std::memset(chunk->data(), 0, kChunkBytes);
        return chunk;
    }
    void give_back(std::unique_ptr<Chunk> chunk) { spares_.push_back(std::move(chunk)); }

    std::map<uint32_t, Stored> chunks_;                                 // by LBA / kChunkSectors
    std::vector<std::pair<uint32_t, std::unique_ptr<Chunk>>> journal_;  // null: the chunk was made since
    std::vector<std::unique_ptr<Chunk>> spares_;
    uint64_t epoch_ = 0;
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
