// First-generation index: header trust rules, reading by bitmap bit, and time conversions.

#include <cstring>

#include "recfs/filesys/on_disk.h"
#include "recfs/index/bitmap_index_format.h"
#include "recfs/public/stream_attributes.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

// Fixture that lays out first-generation streams on disk through the file system, then reads them
// back through the index service. make_bitmap_stream writes the attributes, header, bitmap and
// data blocks, write pushes whole blocks through the index block I/O, and read_block unpacks one
// length-prefixed record.
class BitmapIndexTest : public IndexTest {
  protected:
    // A first-generation stream with `data_blocks` data blocks, the given audio blocks and header count.
    FileHandle make_bitmap_stream(const char* name, uint32_t header_count, bool good_crc,
                                  uint32_t data_blocks, const std::vector<uint32_t>& audio_blocks,
                                  uint16_t frame_bytes = 0, uint8_t rate_code = 1,
                                  uint32_t sample_rate_code = 0) {
        // make_stream sets generation 0, the first generation, in the flags from bit 24 up. The
        // attributes written below replace that area, and a sample rate code of up to 3, shifted
        // to bit 22, stays below bit 24, so the generation remains 0.
        const FileHandle stream = make_stream(name, 0);
        StreamAttributes attributes;
        attributes.audio_rate_code = rate_code;
        attributes.audio_frame_bytes = frame_bytes;
        attributes.flags = sample_rate_code << 22;
        uint8_t area[kStreamAttributesBytes];
        encode_stream_attributes(attributes, area);
        EXPECT_EQ(FS_WriteFileInfoArea(stream, 0, area, sizeof area), 0);

        std::vector<uint8_t> header(kIndexBlockBytes, 0);
        disk::store_u32_le(header.data(), kBitmapHeaderMagicOffset, kIndexMagic);
        disk::store_u32_le(header.data(), kBitmapHeaderCountOffset, header_count);
        header[40] = 0x5A;  // recorder's own bytes are covered by the CRC too
        // The CRC covers the header after its first four bytes, so the byte set at offset 40
        // changes the stored value.
        const uint32_t crc = disk::crc32_iso_hdlc(header.data() + 4, kBitmapHeaderBytes - 4);
        // Flipping the lowest bit makes a bad header differ from the computed CRC in every case.
        disk::store_u32_le(header.data(), kBitmapHeaderCrcOffset, good_crc ? crc : crc ^ 1);
        write(stream, 0, header);

        std::vector<uint8_t> bitmap(kIndexBlockBytes, 0);
        for (uint32_t block : audio_blocks) {
            // Bits are taken least significant first: block 11 lands in byte 1 as bit 3 (0x08).
            // Blocks at or above 8 times the block size would index past the vector.
            bitmap[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
        }
        write(stream, bitmap_file_block(0), bitmap);
        // The pattern tags start at 0, so data block n holds pattern_blocks tag n and can be
        // compared by position.
        write(stream, bitmap_data_file_block(0), pattern_blocks(0, data_blocks));
        return stream;
    }

    // The byte count must be a whole number of blocks; integer division drops any remainder. A
    // failing ASSERT returns only from this helper, not from the test.
    void write(FileHandle stream, uint32_t block, const std::vector<uint8_t>& bytes) {
        uint32_t done = 0;
        const uint32_t count = static_cast<uint32_t>(bytes.size() / kIndexBlockBytes);
        ASSERT_EQ(index_context().io().IndexWriteBlocks(stream, block, bytes.data(), count, done), 0);
        ASSERT_EQ(done, count);
    }

    // The service fills a record of a 4-byte little-endian length followed by the data. Only that
    // many bytes are kept, and the stream type of the block goes into `stream`.
    int32_t read_block(uint32_t index, std::vector<uint8_t>& data, uint8_t& stream) {
        std::vector<uint8_t> record(4 + kIndexBlockBytes);
        const int32_t status = service().read(index, kIndexBlockBytes, record.data(), &stream);
        // The record starts zero-filled, so a read that writes nothing gives a length of 0 and an
        // empty `data`.
        data.assign(record.begin() + 4, record.begin() + 4 + disk::load_u32_le(record.data(), 0));
        return status;
    }
};

// Bitmap bits 0 and 1 are set, so a type of 0 on the first block shows that the bitmap was ignored
// once the bad CRC forced the count to zero.
TEST_F(BitmapIndexTest, BadHeaderCrcGivesCountZeroButDataStillReadsFromBlock256) {
    const FileHandle stream = make_bitmap_stream("OLD", 5, false, 5, {0, 1});
    // count starts at 99 so that a 0 proves lba_info wrote it.
    uint32_t index = 0, w = 0, r = 0, count = 99;
    ASSERT_EQ(service().alloc(stream, &index), 0);
    ASSERT_EQ(service().lba_info(index, &w, &r, &count), 0);
    EXPECT_EQ(count, 0u);
    std::vector<uint8_t> data;
    uint8_t type = 9;
    ASSERT_EQ(read_block(index, data, type), 0);
    EXPECT_EQ(data, pattern_blocks(0, 1));
    EXPECT_EQ(type, 0);  // beyond the (zero) count every block reads as video
}

TEST_F(BitmapIndexTest, BlocksCarryTheirBitmapBitUntilTheFileEnds) {
    const FileHandle stream = make_bitmap_stream("OLD", 5, true, 5, {1, 3});
    uint32_t index = 0;
    ASSERT_EQ(service().alloc(stream, &index), 0);
    const std::vector<uint8_t> expected = pattern_blocks(0, 5);
    for (uint32_t block = 0; block < 5; ++block) {
        std::vector<uint8_t> data;
        uint8_t type = 9;
        ASSERT_EQ(read_block(index, data, type), 0);
        EXPECT_EQ(type, block % 2 == 1 ? 1 : 0) << block;
        EXPECT_EQ(0, std::memcmp(data.data(), expected.data() + size_t{block} * kIndexBlockBytes,
                                 kIndexBlockBytes));
    }
    std::vector<uint8_t> data;
    // type starts at 0 so that kNoStream proves the failed read set it.
    uint8_t type = 0;
    EXPECT_NE(read_block(index, data, type), 0);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(type, kNoStream);
}

TEST_F(BitmapIndexTest, SmallerReadAheadGivesTheSameBlocksInSmallerRequests) {
    // With read-ahead cut to 2 blocks, the sector reads checked below must not exceed two blocks'
    // worth of 512-byte sectors.
    index_context().table().set_read_ahead_blocks(2);
    const FileHandle stream = make_bitmap_stream("SMALL", 5, true, 5, {1, 3});
    uint32_t index = 0;
    ASSERT_EQ(service().alloc(stream, &index), 0);
    uint32_t largest = 0;
    // The hook is installed after alloc, so it sees only the reads made for block data. It records
    // the largest sector count and returns false on every call.
    set_sector_fault_hook([&](SectorOp op, uint64_t, uint8_t, uint32_t, uint32_t sectors) {
        if (op == SectorOp::kRead) {
            largest = std::max(largest, sectors);
        }
        return false;
    });
    const std::vector<uint8_t> expected = pattern_blocks(0, 5);
    for (uint32_t block = 0; block < 5; ++block) {
        std::vector<uint8_t> data;
        uint8_t type = 9;
        ASSERT_EQ(read_block(index, data, type), 0);
        EXPECT_EQ(type, block % 2 == 1 ? 1 : 0) << block;
        ASSERT_EQ(data.size(), kIndexBlockBytes);
        EXPECT_EQ(0, std::memcmp(data.data(), expected.data() + size_t{block} * kIndexBlockBytes,
                                 kIndexBlockBytes));
    }
    set_sector_fault_hook(nullptr);
    // A nonzero maximum proves that the reads went through the sector layer while the hook was
    // installed.
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 2 * kIndexBlockBytes / 512);
}

TEST_F(BitmapIndexTest, TimesFollowTheAudioBlockCountAndBitRate) {
    // 128 kbit/s: 16612.5 bytes per second, so one audio block is 24.65 ticks.
    const FileHandle stream = make_bitmap_stream("OLD", 5, true, 5, {1, 3});
    uint32_t index = 0;
    ASSERT_EQ(service().alloc(stream, &index), 0);
    uint32_t write_time = 1, read_time = 1, total = 0;
    ASSERT_EQ(service().time_info(index, &write_time, &read_time, &total), 0);
    EXPECT_EQ(write_time, 0u);
    // The total is counted in whole ticks: two audio blocks make 2 × 24.65 = 49.3, which is cut to
    // 49. The default rate code is 1 and the frame length is 0, so the bit rate decides.
    EXPECT_EQ(total, 49u);  // blocks 1 and 3 lie before the last block

    uint32_t w = 0, r = 0, count = 0;
    // 30 ticks cover one whole audio block (24.65) but not two (49.3), so reading resumes at block
    // 1, the first set bit.
    ASSERT_EQ(service().seek(index, 'r', 30), 0);
    service().lba_info(index, &w, &r, &count);
    EXPECT_EQ(r, 1u);
    ASSERT_EQ(service().seek(index, 'r', 60), 0);  // two audio blocks: the second set bit
    service().lba_info(index, &w, &r, &count);
    EXPECT_EQ(r, 3u);
    // A time past the total puts the read position at the file end, block 5.
    ASSERT_EQ(service().seek(index, 'r', 1000000), 0);
    service().lba_info(index, &w, &r, &count);
    EXPECT_EQ(r, 5u);
    ASSERT_EQ(service().seek(index, 'r', 0), 0);
    service().lba_info(index, &w, &r, &count);
    EXPECT_EQ(r, 0u);

    uint32_t time = 0, block = 0;
    // Conversions by block number, and seeking by block number, all return 1 on a first-generation
    // index.
    EXPECT_EQ(service().lba_to_time(index, 0, &time), 1);
    EXPECT_EQ(service().time_to_lba(index, &time, &block), 1);
    EXPECT_EQ(service().seek_by_lba(index, 'r', 0, 0), 1);
}

TEST_F(BitmapIndexTest, FrameLengthRulesWhenUsable) {
    BitmapTiming timing;
    timing.audio_frame_bytes = 576;
    timing.sample_rate_code = 1;  // 48 kHz: 0.024 s per frame
    // Results are whole ticks rounded down; 35 ticks, just past the 34 that two blocks take, gives
    // back 2 blocks.
    EXPECT_EQ(bitmap_time_of_audio_blocks(timing, 2), 34u);
    EXPECT_EQ(bitmap_audio_blocks_at_time(timing, 35), 2u);
    timing.audio_frame_bytes = 100;  // out of range: the bit rate decides
    timing.audio_rate_code = 1;
    // 24.65 ticks per block under the bit rate is rounded down to 24.
    EXPECT_EQ(bitmap_time_of_audio_blocks(timing, 1), 24u);
    // A huge block count gives 0xFFFFFFFF rather than a wrapped small number.
    EXPECT_EQ(bitmap_time_of_audio_blocks(timing, 0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(BitmapIndexTest, CountsBeyondTheBitmapAndShortFilesAreRefused) {
    uint32_t index = 0;
    // The header CRC is valid here, so only the count one past the bitmap's reach makes alloc
    // refuse it.
    EXPECT_EQ(service().alloc(make_bitmap_stream("HUGE", kBitmapMaxDataBlocks + 1, true, 1, {}), &index), 1);
    // make_stream fills just one block and writes no header, which is too short for a
    // first-generation index.
    EXPECT_EQ(service().alloc(make_stream("SHORT", 0), &index), 1);
}

}  // namespace
}  // namespace tapelift::recfs::testing
