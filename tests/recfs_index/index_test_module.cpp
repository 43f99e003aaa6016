/*
 * Shared test fixture and helpers for the index tests. Each test formats a fresh counting module,
 * installs it as the sector backend, and starts the simulation on drive 1. TearDown resets the
 * library state again. The helpers create stream files of a chosen generation, build tree indexes
 * by appending runs of one stream type, and read file blocks straight through the file system,
 * bypassing the index I/O. pattern_blocks gives deterministic contents per block tag for
 * comparisons.
 */
#include "tests/recfs_index/index_test_module.h"

#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/index/index_operations.h"
#include "recfs/public/stream_attributes.h"

namespace tapelift::recfs::testing {

// Each byte depends on the tag and on its offset in the block. For example, tag 0 gives 0, 7, 14…
// and tag 1 starts at 31. The offset / 251 term adds 1 every 251 bytes.
std::vector<uint8_t> pattern_blocks(uint32_t first_tag, uint32_t count) {
    std::vector<uint8_t> bytes(size_t{count} * kIndexBlockBytes);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t tag = first_tag + static_cast<uint32_t>(i / kIndexBlockBytes);
        bytes[i] = static_cast<uint8_t>(tag * 31 + (i % kIndexBlockBytes) * 7 + (i % kIndexBlockBytes) / 251);
    }
    return bytes;
}

void IndexTest::SetUp() {
    // Library state is reset before the log sink and the backend are installed, so nothing carries
    // over from an earlier test.
    reset_library_state();
    set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
    module_ = std::make_shared<CountingModule>();
    FormatOptions options;
    options.capacity_sectors = module_sectors();
    ModuleFormatter formatter(options);
    // The module is formatted before it becomes the backend, and the simulation is started on it
    // last.
    ASSERT_TRUE(formatter.format(*module_)) << formatter.error();
    set_sector_backend(module_);
    sim_set_drive(1);
    ASSERT_EQ(init_simulation(1), 0);
}

void IndexTest::TearDown() {
    reset_library_state();
}

FileHandle IndexTest::make_stream(const std::string& name, uint32_t generation) {
    const FileHandle file = FS_CreateFile(0, disk::kStreamPartitionId, name.c_str());
    EXPECT_NE(file, kNoFile);
    StreamAttributes attributes;
    // The generation is stored in the flags from bit 24 up.
    attributes.flags = generation << 24;
    uint8_t area[kStreamAttributesBytes];
    encode_stream_attributes(attributes, area);
    EXPECT_EQ(FS_WriteFileInfoArea(file, 0, area, sizeof area), 0);
    // The file gets a single block; a first-generation index refuses a stream this short.
    EXPECT_EQ(FS_FillFile(file, 0, 1), 0);
    return file;
}

IndexHandle IndexTest::build_index(FileHandle stream, const std::vector<uint8_t>& streams,
                                   const std::vector<uint32_t>& durations) {
    IndexHandle index = kNoIndex;
    EXPECT_EQ(IndexOpen(stream, index), 0);
    EXPECT_EQ(IndexRegisterStream(index, kVideoId, 1), 0);
    // Video and audio are registered first; the second registration is expected to return 1.
    EXPECT_EQ(IndexRegisterStream(index, kAudioId, 3), 1);
    const std::vector<uint8_t> data = pattern_blocks(0, static_cast<uint32_t>(streams.size()));
    // Consecutive blocks of one stream go in one append, as the recording path hands them over.
    uint32_t first = 0;
    while (first < streams.size()) {
        uint32_t end = first;
        // A type of 0 goes to video and any other to audio. For example, {0, 0, 1, 0} becomes
        // three appends: blocks 0–1, block 2, and block 3.
        while (end < streams.size() && streams[end] == streams[first]) {
            ++end;
        }
        uint32_t written = 0;
        EXPECT_EQ(IndexAppendBlocksWithDurations(index, streams[first] == 0 ? kVideoId : kAudioId,
                                                 data.data() + size_t{first} * kIndexBlockBytes, first,
                                                 durations.data() + first, end - first, &written),
                  0);
        EXPECT_EQ(written, end - first);
        first = end;
    }
    // The flush writes the index before it is returned; the caller owns the handle.
    EXPECT_EQ(IndexFlush(index), 0);
    return index;
}

std::vector<uint8_t> IndexTest::file_block(FileHandle stream, uint32_t block) {
    std::vector<uint8_t> bytes(kIndexBlockBytes);
    // The block is read by seeking in blocks from the start ('r') and reading one block,
    // independent of the index cache.
    EXPECT_EQ(FS_SeekFile(stream, static_cast<int32_t>(block), 0, 'r', nullptr), 0);
    EXPECT_EQ(FS_ReadFile(stream, bytes.data(), 1), 0);
    return bytes;
}

}  // namespace tapelift::recfs::testing
