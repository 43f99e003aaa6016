// How fast the download's read loop runs through an event's index, and how many sector requests it makes.
//
//     bench_index_read [MiB of event, default 1024] [module file, default in $TMPDIR]
//
// The module is a sparse file reached with pread/pwrite (what the raw media driver does with its window
// files); each backend read counts as one ExtendedRead.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/sector_io.h"
#include "recfs/frame/simulation.h"
#include "recfs/index/index_context.h"
#include "recfs/index/index_operations.h"
#include "recfs/index/index_service.h"
#include "recfs/public/stream_attributes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the module in a plain file. It serves both as the formatter's sector writer and as the
// simulation's backend, and it counts every backend read in reads.
class FileModule final : public tapelift::recfs::SectorWriter, public tapelift::recfs::SectorBackend {
  public:
    // O_TRUNC empties a file that already exists at the path. A failed open leaves fd_ at -1,
    // which ok() reports.
    explicit FileModule(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
    ~FileModule() override { ::close(fd_); }
    bool ok() const { return fd_ >= 0; }

    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override {
        // Sectors are 512 bytes. The count is widened to size_t first, so count * 512 is computed
        // without 32-bit wraparound.
        const size_t bytes = size_t{count} * 512;
        return ::pwrite(fd_, data, bytes, off_t{lba} * 512) == static_cast<ssize_t>(bytes);
    }
    bool get_drive_params(uint8_t, DriveParams& params) override {
        params = {16, 0, 0, 0};
        return true;
    }
    bool read(uint8_t, uint32_t lba, uint32_t count, void* buffer) override {
        // The counter goes up on every call, including calls that fail.
        ++reads;
        const size_t bytes = size_t{count} * 512;
        const ssize_t got = ::pread(fd_, buffer, bytes, off_t{lba} * 512);
        // Reads past the end of the file come back short; the missing tail is zero-filled, so
        // unwritten sectors read as zeros. For example, 8 sectors requested with 1024 bytes
        // returned leaves 3072 zeroed bytes.
        if (got >= 0 && static_cast<size_t>(got) < bytes) {
            std::memset(static_cast<uint8_t*>(buffer) + got, 0, bytes - static_cast<size_t>(got));
        }
        // Only a pread error fails the read; a short read succeeds.
        return got >= 0;
    }
    bool write(uint8_t, uint32_t lba, uint32_t count, const void* buffer) override {
        return write_sectors(lba, count, static_cast<const uint8_t*>(buffer));
    }
    void close_drive() override {}
    void eject_drive() override {}

    uint64_t reads = 0;

  private:
    int fd_;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tapelift::recfs;
    // std::atoi gives 0 for a non-number. The block count below uses 128 blocks per MiB, so the
    // default 1024 MiB gives 131072 blocks.
    const uint32_t mib = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1024;
    const std::string path = argc > 2 ? argv[2]
                                      : (std::filesystem::temp_directory_path() /
                                         ("bench-index-" + std::to_string(::getpid()) + ".module"))
                                            .string();
    const uint32_t blocks = mib * 128;
    // File-system log lines are discarded so they do not mix with the benchmark's output.
    set_log_sink([](std::string_view) {});

    auto module = std::make_shared<FileModule>(path);
    FormatOptions options;
    options.capacity_sectors = 32ull << 21;  // 32 GiB, as a mid-sized module: 256 KiB stream clusters
    ModuleFormatter formatter(options);
    // ok() is tested first, so the formatter never runs on a file that did not open.
    if (!module->ok() || !formatter.format(*module)) {
        std::fprintf(stderr, "cannot make the module at %s: %s\n", path.c_str(), formatter.error().c_str());
        return 2;
    }
    // The backend is installed before init_simulation, which reads the module through it.
    set_sector_backend(module);
    sim_set_drive(1);
    if (init_simulation(1) != 0) {
        std::fprintf(stderr, "mount failed\n");
        return 2;
    }

    // The event: runs of 16 blocks as the recorder appends them, one audio run after every seven video runs.
    const FileHandle stream = FS_CreateFile(0, 1, "BENCH");
    // The stream's attribute area carries the index-generation-1 flag before the index is opened.
    StreamAttributes attributes;
    attributes.flags = kFlagIndexGeneration1;
    uint8_t area[kStreamAttributesBytes];
    encode_stream_attributes(attributes, area);
    FS_WriteFileInfoArea(stream, 0, area, sizeof area);
    FS_FillFile(stream, 0, 1);
    IndexHandle index = kNoIndex;
    IndexOpen(stream, index);
    // 0xE0 and 0xC0 are the MPEG elementary-stream ids for video and audio; the appends below use
    // the same ids.
    IndexRegisterStream(index, 0xE0, 1);
    IndexRegisterStream(index, 0xC0, 3);
    // One 16-block buffer and one set of durations (2 per block) are reused for every run, so only
    // the index's own work is timed.
    std::vector<uint8_t> run(16 * kIndexBlockBytes, 0x47);
    std::vector<uint32_t> durations(16, 2);
    auto start = Clock::now();
    // first steps by 16 and n counts runs. The last run can be shorter: 100 blocks gives runs
    // starting at 0, 16, …, 96, and the last holds 4 blocks.
    for (uint32_t first = 0, n = 0; first < blocks; first += 16, ++n) {
        const uint32_t count = std::min(16u, blocks - first);
        // n % 8 == 7 makes runs 7, 15, 23 and so on audio, which is one audio run after each seven
        // video runs.
        if (IndexAppendBlocksWithDurations(index, n % 8 == 7 ? 0xC0 : 0xE0, run.data(), first,
                                           durations.data(), count, nullptr) != 0) {
            std::fprintf(stderr, "append failed at block %u\n", first);
            return 1;
        }
    }
    // The index is flushed and released before the read pass, so the reads go through what was
    // written to the module.
    IndexFlush(index);
    IndexRelease(index);
    std::printf("built a %u MiB event (%u blocks) in %.2f s\n", mib, blocks, seconds_since(start));

    IndexService service(index_context());
    // Each record is a 4-byte length followed by at most 16 blocks, enough for the larger capacity
    // tried.
    std::vector<uint8_t> record(4 + 16 * kIndexBlockBytes);
    // One block per call is compared with sixteen; each pass gets a fresh read handle positioned
    // at the start.
    for (uint32_t capacity : {kIndexBlockBytes, 16 * kIndexBlockBytes}) {
        uint32_t handle = 0;
        service.alloc(stream, &handle);
        service.seek(handle, 'r', 0);
        // Sector requests are measured as the change in the backend's read counter over this pass.
        const uint64_t reads_before = module->reads;
        uint64_t bytes = 0;
        uint64_t calls = 0;
        start = Clock::now();
        for (;;) {
            uint8_t type = 0;
            if (service.read(handle, capacity, record.data(), &type) != 0) {
                std::fprintf(stderr, "read failed after %llu bytes\n",
                             static_cast<unsigned long long>(bytes));
                return 1;
            }
            // The length prefix is little-endian. The top byte is widened to uint32_t before the
            // 24-bit shift, so it does not shift into an int's sign bit. A length of 0 ends the
            // event.
            const uint32_t length = record[0] | record[1] << 8 | record[2] << 16 | uint32_t{record[3]} << 24;
            if (length == 0) {
                break;
            }
            bytes += length;
            ++calls;
        }
        const double elapsed = seconds_since(start);
        service.free(handle);
        std::printf("MainIdxRead capacity %6u: %llu calls, %llu sector requests, %.2f s, %.0f MiB/s\n",
                    capacity, static_cast<unsigned long long>(calls),
                    static_cast<unsigned long long>(module->reads - reads_before), elapsed,
                    static_cast<double>(bytes) / (1 << 20) / elapsed);
    }

    // For comparison: one block read per call straight through the block I/O, as without read-ahead.
    {
        const TreeLayout layout(32);
        const uint64_t reads_before = module->reads;
        start = Clock::now();
        for (uint32_t block = 0; block < blocks; ++block) {
            uint32_t done = 0;
            // Each block is read on its own into the record after its 4-byte prefix; the done
            // count is not checked.
            index_context().io().IndexReadBlocks(stream, layout.data_file_block(block), record.data() + 4, 1,
                                                 done);
        }
        const double elapsed = seconds_since(start);
        std::printf("per-block reads (no read-ahead): %llu sector requests, %.2f s, %.0f MiB/s\n",
                    static_cast<unsigned long long>(module->reads - reads_before), elapsed, mib / elapsed);
    }
    // The simulation is stopped before the module file is removed.
    stop_simulation();
    std::filesystem::remove(path);
    return 0;
}
