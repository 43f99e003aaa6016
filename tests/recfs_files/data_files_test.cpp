// Data files through their exports, over a formatted in-memory module.

#include <cstring>
#include <thread>

#include "recfs/datafiles/data_file_layer.h"
#include "recfs/recfs.h"
#include "tests/recfs_files/files_fixture.h"

namespace tapelift::recfs::testing {
namespace {

// Byte i is seed + 7*i + i/251, kept to its low 8 bits. Because of the i/251 term the bytes do not
// repeat every 256 positions: with seed 1, byte 0 is 1 but byte 256 is (1 + 1792 + 1) mod 256 = 2.
// A piece read back from the wrong block offset therefore cannot match by accident.
std::string pattern(size_t length, uint8_t seed) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    }
    return bytes;
}

// Wraps the data file exports in gtest checks, so each test deals in handles and std::string
// instead of counted records and result codes.
class DataFiles : public FormattedModuleTest {
  protected:
    // A failed create is recorded as a test failure tagged with the name. It still returns
    // whatever handle the export stored, which is 0 if the export stored nothing.
    uint32_t create(const char* name) {
        uint32_t handle = 0;
        EXPECT_EQ(MainCreateDataFile(name, &handle), 0) << name;
        return handle;
    }
    // Returns the export's result rather than asserting on it, so callers can loop until a write
    // is refused. On success the export must have set the record's count field to 0.
    int32_t write(uint32_t handle, const std::string& bytes) {
        std::vector<uint8_t> record = counted(bytes);
        const int32_t result = MainWriteDataFile(handle, record.data());
        if (result == 0) {
            EXPECT_EQ(count_of(record), 0u);
        }
        return result;
    }
    // The record gets 16 spare bytes beyond the count field and max_length, all filled with 0xEE,
    // so the check below catches any byte stored past the reported count. For max_length 333 the
    // buffer is 353 bytes.
    std::string read(uint32_t handle, uint16_t max_length) {
        std::vector<uint8_t> record(4 + max_length + 16, 0xEE);
        EXPECT_EQ(MainReadDataFile(handle, max_length, record.data()), 0);
        const uint32_t n = count_of(record);
        EXPECT_LE(n, max_length);
        EXPECT_EQ(record[4 + n], 0xEE);  // nothing past the delivered bytes
        // An empty result means nothing was delivered. The read loops below use that as their
        // end-of-file stop.
        return std::string(record.begin() + 4, record.begin() + 4 + n);
    }
    uint32_t size_of(uint32_t handle) {
        uint32_t size = 0;
        EXPECT_EQ(MainGetDataFileSize(handle, &size), 0);
        return size;
    }
};

// Byte I/O for every block size the data partition may have: pieces that start and end inside blocks.
class DataFileBlockSizes : public DataFiles, public ::testing::WithParamInterface<uint32_t> {};

// GetParam() is the sectors per block of the data partition, so each case runs with a different
// block size.
TEST_P(DataFileBlockSizes, SmallAndUnalignedWritesReadBackWhole) {
    ASSERT_EQ(format_and_mount(64 * 2048, GetParam()), 0);
    const uint32_t handle = create("PARAMS");
    // The 10 bytes and then the 5 bytes both land inside the first block for every block size in
    // the suite.
    ASSERT_EQ(write(handle, "0123456789"), 0);
    ASSERT_EQ(write(handle, "abcde"), 0);
    EXPECT_EQ(size_of(handle), 15u);

    // Pieces across several blocks of the partition.
    const std::string long_piece = pattern(3 * 512 + 100, 1);
    const std::string other_piece = pattern(9000, 77);
    // 15 + 1636 bytes come before the 9000-byte piece, so the file ends at 10651. The pieces cross
    // block boundaries at 512, 4096 and 8192 bytes alike.
    ASSERT_EQ(write(handle, long_piece), 0);
    ASSERT_EQ(write(handle, other_piece), 0);
    const std::string expected = "0123456789abcde" + long_piece + other_piece;
    EXPECT_EQ(size_of(handle), expected.size());

    // Only the read side is rewound; the write side stays at the end.
    ASSERT_EQ(MainSetDataFilePosition(handle, 0, kSideRead), 0);
    std::string back;
    // 333 divides none of the block sizes, so most reads straddle a block boundary. 10651 bytes
    // give 31 full reads of 333 bytes, one of 328, and then an empty one that ends the loop.
    for (std::string piece; !(piece = read(handle, 333)).empty();) {
        back += piece;
    }
    EXPECT_EQ(back, expected);
    EXPECT_EQ(read(handle, 100), "");  // at the end: success with nothing delivered
    EXPECT_EQ(MainCloseDataFile(handle), 0);
}

TEST_P(DataFileBlockSizes, OverwriteInsideTheFileKeepsItsSize) {
    ASSERT_EQ(format_and_mount(64 * 2048, GetParam()), 0);
    const uint32_t handle = create("FLAGS");
    const std::string original = pattern(5000, 3);
    ASSERT_EQ(write(handle, original), 0);
    // Moves the write side into the middle of the 5000-byte file. The 600 bytes replace offsets
    // 1000 to 1599, and since 1600 is below 5000 the size stays the same.
    ASSERT_EQ(MainSetDataFilePosition(handle, 1000, kSideWrite), 0);
    ASSERT_EQ(write(handle, std::string(600, 'X')), 0);
    EXPECT_EQ(size_of(handle), 5000u);
    uint32_t position = 0;
    ASSERT_EQ(MainGetDataFilePosition(handle, kSideWrite, &position), 0);
    EXPECT_EQ(position, 1600u);

    std::string expected = original;
    expected.replace(1000, 600, std::string(600, 'X'));
    ASSERT_EQ(MainSetDataFilePosition(handle, 0, kSideRead), 0);
    // 6000 exceeds the size and fits the 16-bit length, so a single read returns the whole file.
    EXPECT_EQ(read(handle, 6000), expected);
}

// 1, 8 and 16 sectors per block.
INSTANTIATE_TEST_SUITE_P(SectorsPerBlock, DataFileBlockSizes, ::testing::Values(1u, 8u, 16u));

TEST_F(DataFiles, TenThenFiveBytesFillOneBlock) {
    ASSERT_EQ(format_and_mount(), 0);  // 8192-byte data blocks
    const uint32_t handle = create("TEN");
    ASSERT_EQ(write(handle, "0123456789"), 0);
    // Partition 2 of slot 0 is the data partition; the mount test compares this count with the
    // data geometry.
    const int32_t free_after_first = FS_GetFreeBlocks(0, 2);
    ASSERT_EQ(write(handle, "ABCDE"), 0);
    EXPECT_EQ(FS_GetFileSize(handle), 1);  // the second write reread and rewrote block 0
    // An unchanged free count shows the second write took no new block.
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), free_after_first);
    EXPECT_EQ(size_of(handle), 15u);
    ASSERT_EQ(MainSetDataFilePosition(handle, 0, kSideRead), 0);
    EXPECT_EQ(read(handle, 100), "0123456789ABCDE");
}

TEST_F(DataFiles, ReadLengthIsSixteenBitsAndPositionsClampToTheSize) {
    ASSERT_EQ(format_and_mount(), 0);
    const uint32_t handle = create("BIG");
    const std::string bytes = pattern(10000, 9);
    ASSERT_EQ(write(handle, bytes), 0);

    ASSERT_EQ(MainSetDataFilePosition(handle, 0, kSideRead), 0);
    std::vector<uint8_t> record(4 + 70000);
    const uint32_t seventy_thousand = 70000;
    // The length parameter is 16 bits wide, so 70000 arrives as 4464. The file holds 10000 bytes,
    // so its end does not shorten this read.
    ASSERT_EQ(MainReadDataFile(handle, static_cast<uint16_t>(seventy_thousand), record.data()), 0);
    EXPECT_EQ(count_of(record), 4464u);  // 70000 mod 65536
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 4 + 4464), bytes.substr(0, 4464));

    // 123456 lies past the 10000-byte size. Both sides are set at once, and each is clamped to the
    // size.
    ASSERT_EQ(MainSetDataFilePosition(handle, 123456, kSideRead | kSideWrite), 0);
    uint32_t read_pos = 0;
    uint32_t write_pos = 0;
    ASSERT_EQ(MainGetDataFilePosition(handle, kSideRead, &read_pos), 0);
    ASSERT_EQ(MainGetDataFilePosition(handle, kSideWrite, &write_pos), 0);
    EXPECT_EQ(read_pos, 10000u);
    EXPECT_EQ(write_pos, 10000u);
    uint32_t untouched = 77;
    // Asking for side 3, both sides together, succeeds with result 0 but stores no position, so
    // the 77 stays.
    EXPECT_EQ(MainGetDataFilePosition(handle, 3, &untouched), 0);
    EXPECT_EQ(untouched, 77u);
    // The log shows the requested length before clamping and the side mask as given.
    EXPECT_TRUE(logged("Seek FN(BIG),len(123456) rw(3) \n\r"));
}

TEST_F(DataFiles, OpeningForReadingRewindsAndAWriterContinues) {
    ASSERT_EQ(format_and_mount(), 0);
    uint32_t handle = create("LOG");
    ASSERT_EQ(write(handle, "first,"), 0);
    ASSERT_EQ(MainCloseDataFile(handle), 0);

    // Opening for writing keeps the existing bytes and puts the write side at the end, byte 6.
    ASSERT_EQ(MainOpenDataFile("LOG", kModeWrite, &handle), 0);
    ASSERT_EQ(write(handle, "second"), 0);  // continues at byte 6
    ASSERT_EQ(MainCloseDataFile(handle), 0);
    EXPECT_TRUE(logged("OpenDataFile(LOG,"));

    // Opening for reading puts the write side at 0 as well, and reads start at byte 0.
    ASSERT_EQ(MainOpenDataFile("LOG", kModeRead, &handle), 0);
    uint32_t position = 99;
    ASSERT_EQ(MainGetDataFilePosition(handle, kSideWrite, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(read(handle, 100), "first,second");

    // The handle starts nonzero so the test can see the failed open clear it to 0.
    uint32_t missing = 5;
    EXPECT_EQ(MainOpenDataFile("NOPE", kModeRead, &missing), 14);
    EXPECT_EQ(missing, 0u);
    // The exact log text is matched, including the mode value 1 that kModeRead passes.
    EXPECT_TRUE(logged("Error: OpenDataFile(NOPE,1) OK \n\r"));
}

TEST_F(DataFiles, InformationGivesNameSizeModeAndTheEpochDate) {
    ASSERT_EQ(format_and_mount(), 0);
    // 15 characters plus the terminator fill the 16-byte name buffer exactly.
    const uint32_t first = create("A_FIFTEEN_CHARS");
    ASSERT_EQ(write(first, pattern(300, 1)), 0);
    ASSERT_EQ(MainCloseDataFile(first), 0);
    MainCloseDataFile(create("SECOND"));

    uint32_t count = 0;
    ASSERT_EQ(MainGetNumberOfDataFile(&count), 0);
    EXPECT_EQ(count, 2u);

    // Filling the buffer with 0x55 makes EXPECT_STREQ pass only if the export writes the
    // terminator itself.
    char name[16];
    std::memset(name, 0x55, sizeof name);
    uint32_t handle = 0;
    uint8_t mode = 0xFF;
    uint32_t size = 0;
    uint8_t date[7] = {};
    // Index 0 is the first file created, and the handle reported is the one the create returned.
    ASSERT_EQ(MainGetDataFileInformation(0, name, &handle, &mode, &size, date), 0);
    EXPECT_STREQ(name, "A_FIFTEEN_CHARS");
    EXPECT_EQ(handle, first);
    EXPECT_EQ(mode, 3);  // closing clears no mode bits; the next mount does
    EXPECT_EQ(size, 300u);
    const uint8_t epoch[7] = {0, 0, 0, 1, 1, 0xD0, 0x07};  // 2000-01-01 00:00:00
    EXPECT_EQ(std::memcmp(date, epoch, 7), 0);

    ASSERT_EQ(MainGetDataFileInformation(1, name, &handle, &mode, &size, date), 0);
    EXPECT_STREQ(name, "SECOND");
    // After the remount the same file reports mode 0 and still has its 300 bytes.
    ASSERT_EQ(stop_and_remount(), 0);
    ASSERT_EQ(MainGetDataFileInformation(0, name, &handle, &mode, &size, date), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(size, 300u);
    // Index 2 equals the file count, so it is refused. A null name buffer is refused the same way.
    EXPECT_EQ(MainGetDataFileInformation(2, name, &handle, &mode, &size, date), 14);
    EXPECT_EQ(MainGetDataFileInformation(0, nullptr, &handle, &mode, &size, date), 14);
}

TEST_F(DataFiles, CreatingAnExistingNameResetsItsBytes) {
    ASSERT_EQ(format_and_mount(), 0);
    const uint32_t handle = create("DUP");
    ASSERT_EQ(write(handle, "content"), 0);
    // The helper expects result 0, so creating a name that already exists succeeds. It returns the
    // same handle, sets last error 14 and empties the file.
    const uint32_t again = create("DUP");
    EXPECT_EQ(again, handle);
    EXPECT_EQ(get_last_error(), 14);
    EXPECT_EQ(size_of(again), 0u);
}

TEST_F(DataFiles, ReadFileDeliversWholeBlocks) {
    ASSERT_EQ(format_and_mount(64 * 2048, 1), 0);  // 512-byte blocks
    const uint32_t handle = create("IMAGE");
    // Five whole 512-byte blocks.
    const std::string bytes = pattern(512 * 5, 4);
    ASSERT_EQ(write(handle, bytes), 0);

    std::vector<uint8_t> record(4 + 4096);
    // Block 1 starts at byte 512, and only 2 whole blocks of 512 fit in 1100, so 1024 bytes
    // arrive.
    ASSERT_EQ(MainReadFile(handle, 1, 1100, record.data()), 0);  // two whole blocks fit in 1100 bytes
    EXPECT_EQ(count_of(record), 1024u);
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 4 + 1024), bytes.substr(512, 1024));

    ASSERT_EQ(MainReadFile(handle, 0, 65536 + 512, record.data()), 0);  // only the low 16 bits count
    EXPECT_EQ(count_of(record), 512u);
    // Asking for more blocks than the file holds reports only those delivered.
    ASSERT_EQ(MainReadFile(handle, 3, 4096, record.data()), 0);
    EXPECT_EQ(count_of(record), 1024u);
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 4 + 1024), bytes.substr(1536, 1024));
    // Block 9 lies past the five blocks the file holds. This export reports -1 rather than 14.
    EXPECT_EQ(MainReadFile(handle, 9, 512, record.data()), -1);  // beyond the size
}

TEST_F(DataFiles, RenameDeleteAndFreeSpace) {
    ASSERT_EQ(format_and_mount(), 0);
    uint32_t before = 0;
    ASSERT_EQ(MainGetDataPartitionFreeSpace(&before), 0);
    EXPECT_TRUE(logged("GetDataPartitionFreeSpace("));
    const uint32_t handle = create("OLDNAME");
    ASSERT_EQ(write(handle, pattern(20000, 2)), 0);  // three 8192-byte blocks
    ASSERT_EQ(MainCloseDataFile(handle), 0);
    uint32_t after = 0;
    ASSERT_EQ(MainGetDataPartitionFreeSpace(&after), 0);
    // A file ending on a cluster boundary already owns the next cluster.
    const uint32_t clusters = 3 / geometry_.data.blocks_per_cluster + 1;
    EXPECT_EQ(before - after, clusters * geometry_.data.blocks_per_cluster * 8192u);

    // Only the first 15 characters of the new name are kept, which is why the open below finds
    // "A_NEW_NAME_LONG".
    EXPECT_EQ(MainRenameDataFile("OLDNAME", "A_NEW_NAME_LONGER_THAN_16"), 0);
    uint32_t found = 0;
    EXPECT_EQ(MainOpenDataFile("A_NEW_NAME_LONG", kModeRead, &found), 0);
    EXPECT_EQ(found, handle);
    EXPECT_EQ(MainRenameDataFile("MISSING", "OTHER"), 14);

    EXPECT_EQ(MainDeleteDataFile("A_NEW_NAME_LONG"), 0);
    // A second delete of the same name is refused. Once the file is gone, the free space returns
    // to its value before the create.
    EXPECT_EQ(MainDeleteDataFile("A_NEW_NAME_LONG"), 14);
    ASSERT_EQ(MainGetDataPartitionFreeSpace(&after), 0);
    EXPECT_EQ(after, before);
}

// A foreign module whose data partition has 16384-byte blocks (32 sectors): files can be made, but every
// byte read or write is refused, since the block buffer holds 8192 bytes.
TEST_F(DataFiles, BlocksOf16384BytesAreRefused) {
    FormatOptions options;
    options.capacity_sectors = 64 * 2048;
    options.data_sectors_per_block = 16;
    std::string error;
    // Plans a normal geometry with 16 sectors per block, then rewrites the data descriptor for
    // 32-sector blocks.
    auto geometry = plan_module_geometry(options, error);
    ASSERT_TRUE(geometry) << error;
    disk::PartitionDescriptor& data = geometry->data;
    data.sectors_per_block = 32;
    // The base is counted in blocks, so doubling the block size halves it.
    data.base_block /= 2;
    // 2097152 bytes make 128 blocks of 16384 bytes. To that is added twice the table size, rounded
    // up to whole 16384-byte blocks.
    data.data_offset = 2097152 / 16384 + 2 * ((data.table_bytes + 16383) / 16384);
    data.cluster_count = 100;
    data.fat_bytes = 200;
    // The patched descriptor must pass check_descriptor, which reports an empty message when it
    // does.
    ASSERT_EQ(disk::check_descriptor(data), "");
    module_ = std::make_shared<MemoryModule>();
    ModuleFormatter formatter(options);
    // The formatter writes the patched geometry instead of planning its own.
    formatter.use_geometry(*geometry);
    ASSERT_TRUE(formatter.format(*module_)) << formatter.error();
    // The module was formatted here, so only the mount step of the fixture is used.
    ASSERT_EQ(mount_module(), 0);

    const uint32_t handle = create("WIDE");
    ASSERT_NE(handle, 0u);
    std::vector<uint8_t> record = counted("bytes");
    // Creating the file succeeded, but the first byte write is refused with 14 and logs the block
    // size.
    EXPECT_EQ(MainWriteDataFile(handle, record.data()), 14);
    EXPECT_TRUE(logged("Illegal Blocksize(16384)\n\r"));
    EXPECT_TRUE(logged("Error [datafile,"));
    EXPECT_EQ(MainReadDataFile(handle, 100, record.data()), 14);
    EXPECT_EQ(size_of(handle), 0u);
}

// Fills the data partition until it has no cluster left: free space 0 and result 14.
TEST_F(DataFiles, AFullPartitionReportsNoFreeSpace) {
    // 65536 sectors with 16 sectors per block.
    ASSERT_EQ(format_and_mount(65536, 16), 0);  // smallest module: few data clusters
    const uint32_t handle = create("FILLER");
    const std::string chunk = pattern(8192 * 16, 5);
    // Each accepted write adds 16 blocks of 8192 bytes. The loop stops at the first refused write.
    while (write(handle, chunk) == 0) {
    }
    EXPECT_EQ(get_last_error(), 13);
    uint32_t bytes = 1;
    // The output starts at 1 so the test can see the refused call store 0.
    EXPECT_EQ(MainGetDataPartitionFreeSpace(&bytes), 14);
    EXPECT_EQ(bytes, 0u);
}

TEST_F(DataFiles, FilesSurviveStopAndRemount) {
    ASSERT_EQ(format_and_mount(4ull * 2048 * 1024, 8), 0);
    const std::string bytes = pattern(50000, 11);
    uint32_t handle = create("FIRMWARE");
    ASSERT_EQ(write(handle, bytes), 0);
    ASSERT_EQ(MainCloseDataFile(handle), 0);
    // The handle is dropped without a close, so the count after the remount is 1.
    create("UNCLOSED");  // never closed: gone after the next mount

    ASSERT_EQ(stop_and_remount(), 0);
    uint32_t count = 0;
    ASSERT_EQ(MainGetNumberOfDataFile(&count), 0);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(MainOpenDataFile("FIRMWARE", kModeRead, &handle), 0);
    EXPECT_EQ(size_of(handle), bytes.size());
    std::string back;
    // 65535 is the largest length the 16-bit parameter can carry.
    for (std::string piece; !(piece = read(handle, 65535)).empty();) {
        back += piece;
    }
    EXPECT_EQ(back, bytes);
}

// Writers of different files share the block buffer; each file must still hold exactly its own bytes.
// Small unaligned pieces make every write a read-modify-write of a shared block buffer.
TEST_F(DataFiles, ConcurrentWritersKeepTheirBytesApart) {
    ASSERT_EQ(format_and_mount(64 * 2048, 1), 0);
    // 60013 is a multiple of neither 97 nor 512. Each file takes 618 writes of 97 bytes and a last
    // one of 67, so almost every write is a partial block.
    const std::string contents[2] = {pattern(60013, 1), pattern(60013, 2)};
    // Every round creates two new names, so each round starts with empty files.
    for (int round = 0; round < 4; ++round) {
        uint32_t handles[2];
        for (int t = 0; t < 2; ++t) {
            handles[t] = create(("WRITER_" + std::to_string(round) + "_" + std::to_string(t)).c_str());
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            // The thread captures t by value so each thread keeps its own index. contents and
            // handles are read by reference.
            threads.emplace_back([&, t] {
                for (size_t at = 0; at < contents[t].size(); at += 97) {
                    std::vector<uint8_t> record = counted(contents[t].substr(at, 97));
                    EXPECT_EQ(MainWriteDataFile(handles[t], record.data()), 0);
                }
            });
        }
        // All writers are joined before any file is read back.
        for (auto& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < 2; ++t) {
            ASSERT_EQ(MainSetDataFilePosition(handles[t], 0, kSideRead), 0);
            std::string back;
            for (std::string piece; !(piece = read(handles[t], 4000)).empty();) {
                back += piece;
            }
            ASSERT_EQ(back, contents[t]) << "round " << round << " writer " << t;
        }
    }
}

// Handles are tokens: made-up values, handles of deleted files and handles from before a remount are
// refused with 14 and last error 21.
TEST_F(DataFiles, RefusesHandlesThatNameNoLiveFile) {
    ASSERT_EQ(format_and_mount(), 0);
    const uint32_t handle = create("LIVE");
    ASSERT_EQ(write(handle, "x"), 0);
    std::vector<uint8_t> record = counted("data");
    uint32_t value = 0;
    // The forged values are 0, 1, the next handle value, the live handle with its top bit flipped,
    // and all ones.
    for (const uint32_t forged : {0u, 1u, handle + 1, handle ^ 0x80000000u, 0xFFFFFFFFu}) {
        // Clearing last error first ensures the 21 must come from this call.
        set_last_error(0);
        EXPECT_EQ(MainWriteDataFile(forged, record.data()), 14) << forged;
        EXPECT_EQ(get_last_error(), 21) << forged;
        EXPECT_EQ(MainReadDataFile(forged, 10, record.data()), 14);
        EXPECT_EQ(MainGetDataFileSize(forged, &value), 14);
        EXPECT_EQ(MainSetDataFilePosition(forged, 0, 3), 14);
        EXPECT_EQ(MainGetDataFilePosition(forged, 1, &value), 14);
        EXPECT_EQ(MainCloseDataFile(forged), 14);
        // MainReadFile reports -1 rather than 14 for these handles.
        EXPECT_EQ(MainReadFile(forged, 0, 512, record.data()), -1);
    }
    // Refused handles never reach the block size check.
    EXPECT_FALSE(logged("Illegal Blocksize"));
    ASSERT_EQ(MainCloseDataFile(handle), 0);
    ASSERT_EQ(stop_and_remount(), 0);
    EXPECT_EQ(MainGetDataFileSize(handle, &value), 14);  // stale after the remount
    uint32_t reopened = 0;
    ASSERT_EQ(MainOpenDataFile("LIVE", kModeRead, &reopened), 0);
    ASSERT_EQ(MainDeleteDataFile("LIVE"), 0);
    // A handle opened after the remount stops working once its file is deleted.
    EXPECT_EQ(MainGetDataFileSize(reopened, &value), 14);
}

// Names must fit the 64-byte name buffer; counted names must have a count below 64.
TEST_F(DataFiles, RefusesNamesThatDoNotFitTheNameBuffer) {
    ASSERT_EQ(format_and_mount(), 0);
    uint32_t handle = 7;
    // 64 characters plus the terminator need 65 bytes.
    const std::string too_long(64, 'N');
    EXPECT_EQ(MainCreateDataFile(too_long.c_str(), &handle), 14);
    // The handle started at 7, so this shows the refusal stored 0.
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(MainOpenDataFile(too_long.c_str(), 1, &handle), 14);
    EXPECT_EQ(MainDeleteDataFile(too_long.c_str()), 14);
    EXPECT_EQ(MainRenameDataFile("X", too_long.c_str()), 14);
    // None of the refused calls created a file.
    EXPECT_EQ(FS_CountFiles(0, 2), 0);

    const std::string longest(63, 'L');  // fits; the file system keeps 15 characters
    ASSERT_EQ(MainCreateDataFile(longest.c_str(), &handle), 0);
    EXPECT_NE(FS_FindFile(0, 2, "LLLLLLLLLLLLLLL"), kNoFile);

    std::vector<uint8_t> record = counted("INDEX");
    // The Ex_1 forms take the slot and a counted name instead of a C string.
    ASSERT_EQ(MainCreateDataFileEx_1(0, record.data(), &handle), 0);
    EXPECT_NE(FS_FindFile(0, 2, "INDEX"), kNoFile);
    ASSERT_EQ(MainOpenDataFileEx_1(0, record.data(), 1, &handle), 0);
    ASSERT_EQ(MainDeleteDataFileEx_1(0, record.data()), 0);

    // Counts of 64, of 2^31 and of 0xFFFFFFFF (-1): refused without reading the bytes they claim.
    for (const uint32_t bad : {64u, 0x80000000u, 0xFFFFFFFFu}) {
        // The record carries 70 real bytes, but its count field is overwritten in the
        // little-endian order that count_of reads.
        std::vector<uint8_t> forged = counted(std::string(70, 'C'));
        forged[0] = static_cast<uint8_t>(bad);
        forged[1] = static_cast<uint8_t>(bad >> 8);
        forged[2] = static_cast<uint8_t>(bad >> 16);
        forged[3] = static_cast<uint8_t>(bad >> 24);
        EXPECT_EQ(MainCreateDataFileEx_1(0, forged.data(), &handle), 14) << bad;
        EXPECT_EQ(MainOpenDataFileEx_1(0, forged.data(), 1, &handle), 14) << bad;
        EXPECT_EQ(MainDeleteDataFileEx_1(0, forged.data()), 14) << bad;
    }
    EXPECT_EQ(MainCreateDataFileEx_1(0, nullptr, &handle), 14);
    EXPECT_EQ(MainCreateDataFile(nullptr, &handle), 14);
    // Only the 63-character file remains, since INDEX was deleted and nothing refused was created.
    EXPECT_EQ(FS_CountFiles(0, 2), 1);
}

TEST_F(DataFiles, ExFormsActOnTheirSlotAndLogTheirSteps) {
    ASSERT_EQ(format_and_mount(), 0);
    uint32_t handle = 0;
    ASSERT_EQ(MainCreateDataFileEx(0, "SLOT0", &handle), 0);
    EXPECT_TRUE(logged("imp_CreateDataFile(SLOT0,"));
    EXPECT_EQ(MainCreateDataFileEx(1, "SLOT1", &handle), 14);  // nothing mounted on slot 1
    EXPECT_TRUE(logged("Error:  imp_CreateDataFile(SLOT1)  \n\r"));
    EXPECT_EQ(MainCreateDataFileEx(7, "NOSLOT", &handle), 14);
    uint32_t count = 9;
    // On the unmounted slot 1, counting files succeeds and reports 0, while the free space query
    // below is refused.
    EXPECT_EQ(MainGetNumberOfDataFileEx(1, &count), 0);
    EXPECT_EQ(count, 0u);
    uint32_t bytes = 0;
    EXPECT_EQ(MainGetDataPartitionFreeSpaceEx(1, &bytes), 14);
}

}  // namespace
}  // namespace tapelift::recfs::testing
