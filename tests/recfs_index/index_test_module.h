#pragma once
// A formatted in-memory module mounted into slot 0, with helpers that make stream files and fill their
// indexes through the index's own write operations.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "recfs/filesys/file_system.h"
#include "recfs/index/index_context.h"
#include "recfs/index/index_service.h"
#include "tests/support/memory_module.h"

namespace tapelift::recfs::testing {

using tapelift::testing::MemoryModule;

// Counts the sector reads that reach the module (each one an ExtendedRead on a real drive).
class CountingModule : public MemoryModule {
  public:
    bool read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) override {
        ++reads;
        return MemoryModule::read(drive, lba, count, buffer);
    }
    std::atomic<uint64_t> reads{0};
};

constexpr uint16_t kVideoId = 0xE0;
constexpr uint16_t kAudioId = 0xC0;

// A recognisable block: every byte derived from the block's number.
std::vector<uint8_t> pattern_blocks(uint32_t first_tag, uint32_t count);

class IndexTest : public ::testing::Test {
  protected:
    // 64 MiB: one-block clusters in the stream partition.
    virtual uint64_t module_sectors() const { return 131072; }

    void SetUp() override;
    void TearDown() override;

    // A stream file as the stream layer creates it: generation bits as given, first block zero-filled.
    FileHandle make_stream(const std::string& name, uint32_t generation = 1);
    // Opens the stream's index, registers video (0) and audio (1), appends blocks of the given streams
    // (0 video, 1 audio) with the given durations, flushes, and returns the handle (still open).
    IndexHandle build_index(FileHandle stream, const std::vector<uint8_t>& streams,
                            const std::vector<uint32_t>& durations);
    // Reads one data block's bytes straight from the stream file.
    std::vector<uint8_t> file_block(FileHandle stream, uint32_t block);

    IndexService service() { return IndexService(index_context()); }

    std::shared_ptr<CountingModule> module_;
    std::vector<std::string> log_;  // the library's diagnostic lines
};

}  // namespace tapelift::recfs::testing
