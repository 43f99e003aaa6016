#include <cstring>
#include <random>

#include "fs_fixture.h"
#include "recfs/filesys/fs_internal.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {
namespace {

class FileOpsTest : public FsTest {
  protected:
    void SetUp() override {
        FsTest::SetUp();
        ASSERT_EQ(mount(build_module({})), 0);
    }

    // Size and write position are in blocks. `count` is the cluster count the entry claims,
    // `chain` is how many clusters the FAT walk found, and `chain_end` is the last cluster
    // reached.
    struct OnDisk {
        uint32_t size = 0, count = 0, chain = 0, write_pos = 0;
        uint16_t first = 0, last = 0, write_cluster = 0, chain_end = 0;
        std::vector<uint16_t> clusters;
    };
    // The named file's entry and chain as copy 0 on disk holds them.
    OnDisk on_disk(const std::string& name) {
        CopyEditor copy(*module_, 0, 0);
        OnDisk result;
        for (uint32_t i = 0; i < copy.descriptor().entry_count; ++i) {
            if (!copy.entry_in_use(i) || copy.entry_name(i) != name) {
                continue;
            }
            const uint8_t* e = copy.entry(i);
            result.size = disk::load_u32_le(e, disk::kEntrySize);
            result.write_pos = disk::load_u32_le(e, disk::kEntryWritePos);
            result.count = disk::load_u16_le(e, disk::kEntryClusterCount);
            result.first = disk::load_u16_le(e, disk::kEntryFirstCluster);
            result.last = disk::load_u16_le(e, disk::kEntryLastCluster);
            result.write_cluster = disk::load_u16_le(e, disk::kEntryWriteCluster);
            // The walk stops at a free mark, at the end mark or after 100 steps, so a chain that
            // loops cannot hang the test.
            for (uint32_t c = result.first; c != 0 && c != disk::kFatEnd && result.chain < 100;
                 c = copy.fat(c)) {
                ++result.chain;
                result.chain_end = static_cast<uint16_t>(c);
                result.clusters.push_back(static_cast<uint16_t>(c));
            }
        }
        return result;
    }
    void expect_invariant(const std::string& name, uint32_t size) {
        const OnDisk d = on_disk(name);
        EXPECT_EQ(d.size, size);
        // A file owns one cluster past its last full one: with four blocks a cluster, 4 blocks own
        // 2 clusters, 9 own 3, 12 own 4 and 0 own 1.
        EXPECT_EQ(d.count, size / 4 + 1) << "clusters of " << name;
        EXPECT_EQ(d.chain, d.count);
        EXPECT_EQ(d.last, d.chain_end);
        EXPECT_EQ(check_copy_on_disk(*module_, 0, 0), "");
    }
    // The in-memory state behind the files that the tests reach through `(0, 2)`; the
    // looping-chain test edits it directly.
    PartitionState& partition() { return frame_state().slots[0].partitions[0]; }
};

TEST_F(FileOpsTest, ChainInvariantThroughWriteExtendTruncateAndSeek) {
    const FileHandle file = FS_CreateFile(0, 2, "GROW");
    const int32_t free_before = FS_GetFreeBlocks(0, 2);
    const std::vector<uint8_t> four = pattern(4, 10);
    ASSERT_EQ(FS_WriteFile(file, four.data(), 4), 0);
    EXPECT_EQ(FS_GetFileSize(file), 4);
    EXPECT_EQ(FS_GetWritePos(file), 4);
    // Four blocks exactly fill the first cluster, so a second, still empty cluster is taken and
    // four more blocks leave the free count.
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), free_before - 4);  // a file ending on a boundary owns the next cluster
    ASSERT_EQ(FS_CloseFile(file, 2), 0);
    OnDisk d = on_disk("GROW");
    EXPECT_EQ(d.count, 2u);
    ASSERT_EQ(d.clusters.size(), 2u);
    // The write position points into the empty second cluster, where block 4 will go.
    EXPECT_EQ(d.write_cluster, d.clusters[1]);
    expect_invariant("GROW", 4);

    const std::vector<uint8_t> five = pattern(5, 14);
    // The handle stays usable after `FS_CloseFile`, and the write position it kept (4) is where
    // these five blocks start.
    ASSERT_EQ(FS_WriteFile(file, five.data(), 5), 0);  // 4..8 from the write position 4
    ASSERT_EQ(FS_CloseFile(file, 0), 0);
    expect_invariant("GROW", 9);
    EXPECT_EQ(read_all("GROW"), pattern(9, 10));

    ASSERT_EQ(FS_ExtendFile(file, 3), 0);
    EXPECT_EQ(FS_GetWritePos(file), 0);
    ASSERT_EQ(FS_CloseFile(file, 0), 0);
    expect_invariant("GROW", 12);

    const int32_t free_at_12 = FS_GetFreeBlocks(0, 2);
    // Going from 4 clusters down to 2 frees two clusters, which is 8 blocks.
    ASSERT_EQ(FS_SetFileSize(file, 5), 0);  // 12 blocks own 4 clusters, 5 own 2
    expect_invariant("GROW", 5);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), free_at_12 + 8);
    EXPECT_EQ(read_all("GROW"), pattern(5, 10));

    int32_t at = -1;
    // The file was 5 blocks long, so seeking the write side to 10 extends it to 10.
    ASSERT_EQ(FS_SeekFile(file, 10, 0, 'w', &at), 0);  // the write side extends the file
    EXPECT_EQ(at, 10);
    EXPECT_EQ(FS_GetFileSize(file), 10);
    EXPECT_EQ(FS_GetWritePos(file), 10);
    const std::vector<uint8_t> two = pattern(2, 50);
    ASSERT_EQ(FS_WriteFile(file, two.data(), 2), 0);
    ASSERT_EQ(FS_CloseFile(file, 0), 0);
    expect_invariant("GROW", 12);
    const std::vector<uint8_t> all = read_all("GROW");
    EXPECT_TRUE(std::equal(two.begin(), two.end(), all.begin() + 10 * 512));

    // Nine blocks still own 9/4+1 = 3 clusters, so one cluster is freed.
    ASSERT_EQ(FS_SetFileSize(file, 9), 0);  // truncating 9 of 12 keeps three clusters
    expect_invariant("GROW", 9);
    ASSERT_EQ(FS_SetFileSize(file, 0), 0);
    expect_invariant("GROW", 0);
}

TEST_F(FileOpsTest, ReadStopsAtTheSize) {
    make_file("SIX", 6, 1);
    const FileHandle file = FS_OpenFile(0, 2, "SIX", kModeRead);
    std::vector<uint8_t> buffer(10 * 512, 0xEE);
    // Ten blocks are asked for but only six exist. The call still returns 0 and leaves the rest of
    // the buffer untouched (0xEE), and only a read that starts at the end fails.
    EXPECT_EQ(FS_ReadFile(file, buffer.data(), 10), 0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 6 * 512, pattern(6, 1).begin()));
    EXPECT_EQ(buffer[6 * 512], 0xEE);
    EXPECT_EQ(FS_GetReadPos(file), 6);
    EXPECT_EQ(FS_ReadFile(file, buffer.data(), 1), -1);
    EXPECT_EQ(get_last_error(), fs_error::kEndOfFile);
    // A read of zero blocks succeeds even at the end of the file.
    EXPECT_EQ(FS_ReadFile(file, buffer.data(), 0), 0);
}

// A read joins the clusters that follow each other on the medium into one request, up to 256 KiB, and still
// delivers every block before a spot that cannot be read, as cluster-by-cluster steps would.
TEST_F(FileOpsTest, ReadsJoinAdjacentClustersYetStopExactlyAtABadCluster) {
    // Twelve blocks fill three clusters and own a fourth, empty one, so B lands in the next
    // cluster. When A grows to 20 blocks, its fifth and sixth clusters come after B.
    make_file("A", 12, 1);  // clusters c .. c+3, the last one empty
    make_file("B", 1, 90);  // c+4
    const FileHandle grow = FS_OpenFile(0, 2, "A", kModeWrite);
    ASSERT_EQ(FS_SeekFile(grow, 12, 0, 'w', nullptr), 0);
    const std::vector<uint8_t> more = pattern(8, 13);
    ASSERT_EQ(FS_WriteFile(grow, more.data(), 8), 0);
    ASSERT_EQ(FS_CloseFile(grow, kModeWrite), 0);
    const std::vector<uint16_t> chain = on_disk("A").clusters;
    ASSERT_EQ(chain.size(), 6u);
    ASSERT_EQ(chain[3] + 2, chain[4]);  // B's cluster lies between

    const auto lba_of = [&](uint16_t cluster) {
        return static_cast<uint32_t>(partition().layout.block_lba(partition().layout.cluster_block(cluster)));
    };
    // Data reads only: closing a file also reads file-table sectors.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    std::optional<uint32_t> bad_lba;
    set_sector_fault_hook([&](SectorOp op, uint64_t, uint8_t, uint32_t lba, uint32_t count) {
        if (op != SectorOp::kRead || lba < lba_of(chain[0])) {
            return false;
        }
        reads.emplace_back(lba, count);
        return bad_lba && *bad_lba >= lba && *bad_lba < lba + count;
    });
    std::vector<uint8_t> expected = pattern(20, 1);
    std::copy(more.begin(), more.end(), expected.begin() + 12 * 512);
    EXPECT_EQ(read_all("A"), expected);
    // The first request covers `chain[0]`..`chain[3]` (16 blocks) and the second covers `chain[4]`
    // (blocks 16–19). The empty sixth cluster is never read.
    EXPECT_EQ(reads,
              (std::vector<std::pair<uint32_t, uint32_t>>{{lba_of(chain[0]), 16}, {lba_of(chain[4]), 4}}));

    // The bad spot is block 9, inside `chain[2]`. The joined request fails, yet blocks 0–7 from
    // `chain[0]` and `chain[1]` are delivered and the read position stops at 8, the start of the
    // failing cluster.
    bad_lba = lba_of(chain[2]) + 1;
    const FileHandle file = FS_OpenFile(0, 2, "A", kModeRead);
    std::vector<uint8_t> buffer(20 * 512, 0xEE);
    EXPECT_EQ(FS_ReadFile(file, buffer.data(), 20), -1);
    EXPECT_EQ(get_last_error(), fs_error::kReadFailed);
    EXPECT_EQ(FS_GetReadPos(file), 8);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 8 * 512, expected.begin()));
    set_sector_fault_hook(nullptr);
}

TEST_F(FileOpsTest, JoinedReadsStayWithinTheirLimit) {
    ModuleLayout shape;
    shape.partitions[0].clusters = 300;
    ASSERT_EQ(mount(build_module(shape)), 0);
    make_file("BIG", 600, 3);  // 150 adjacent clusters of 2 KiB
    const uint64_t data_lba =
        partition().layout.block_lba(partition().layout.cluster_block(on_disk("BIG").first));
    std::vector<uint32_t> counts;
    set_sector_fault_hook([&](SectorOp op, uint64_t, uint8_t, uint32_t lba, uint32_t count) {
        if (op == SectorOp::kRead && lba >= data_lba) {
            counts.push_back(count);
        }
        return false;
    });
    EXPECT_EQ(read_all("BIG"), pattern(600, 3));
    set_sector_fault_hook(nullptr);
    // 600 blocks go out in two requests, 512 + 88. With 512-byte blocks, 512 blocks are the 256
    // KiB limit, which is 128 clusters.
    EXPECT_EQ(counts, (std::vector<uint32_t>{512, 88}));
}

// Seeks walk from the nearest of the current, first and last cluster; every path must land on the block.
TEST_F(FileOpsTest, SeeksLandOnTheRightBlockFromEveryStartingPoint) {
    make_file("LONG", 41, 0);
    const FileHandle file = FS_OpenFile(0, 2, "LONG", kModeRead);
    // A fixed seed keeps the 300 seek targets the same on every run.
    std::mt19937 random(7);
    uint8_t block[512];
    for (int i = 0; i < 300; ++i) {
        const int32_t target = static_cast<int32_t>(random() % 41);
        int32_t at = -1;
        const int32_t before = FS_GetReadPos(file);
        ASSERT_EQ(FS_SeekFile(file, target, 0, 'r', &at), 0);
        EXPECT_EQ(at, target == before ? -1 : target);  // no move: the out position is not written
        ASSERT_EQ(FS_ReadFile(file, block, 1), 0);
        // With seed 0, `pattern` starts each block with its own index, so the first byte shows
        // which block the seek reached.
        ASSERT_EQ(block[0], static_cast<uint8_t>(target)) << "seek to " << target << " from " << before;
    }
    clear_log();
    EXPECT_EQ(FS_SeekFile(file, 42, 0, 'R', nullptr), -1);
    EXPECT_TRUE(logged("Error: Seek out of size to(42)  > Size(41)\n\r"));
    // Builds one module and checks the file-system calls against what copy 0 on disk holds:
    // cluster chains through write, extend, truncate and seek, reads that stop at the size or join
    // neighbouring clusters, seeks, names and renames, a full partition and a full table, handle
    // checks, enumeration, the info area, a looping chain and fill stamps. Expected results come
    // from the library's own calls and from `on_disk`, which reads the entry and walks the FAT of
    // copy 0 through `CopyEditor`. A sector hook counts or fails single reads. `SetUp` mounts the
    // default shape, and tests that need another shape mount again over it.
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
    // A negative target is refused like one past the size.
    EXPECT_EQ(FS_SeekFile(file, -1, 0, 'r', nullptr), -1);
}

TEST_F(FileOpsTest, CreateRenameAndNames) {
    make_file("EXISTING", 3, 1);
    // Creating a name that exists returns the existing file with its size and open mode, and sets
    // `kFileExists` instead of failing.
    const FileHandle again = FS_CreateFile(0, 2, "EXISTING");
    EXPECT_EQ(get_last_error(), fs_error::kFileExists);
    ASSERT_NE(again, kNoFile);
    EXPECT_EQ(FS_GetFileSize(again), 3);
    EXPECT_EQ(FS_GetOpenMode(again), 3);

    make_file("ABCDEFGHIJKLMNO", 1, 1);
    // An 18-character name finds the 15-character file, so only the first 15 characters count;
    // `name` has room for 15 plus the terminator.
    EXPECT_NE(FS_OpenFile(0, 2, "ABCDEFGHIJKLMNOXYZ", kModeRead), kNoFile);
    char name[16];
    ASSERT_EQ(FS_GetFileName(FS_FindFile(0, 2, "ABCDEFGHIJKLMNO"), name), 0);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNO");

    // Renaming onto a taken name, from a missing name or to an empty name each fail.
    EXPECT_EQ(FS_RenameFile(0, 2, "EXISTING", "ABCDEFGHIJKLMNO"), -1);
    EXPECT_EQ(get_last_error(), fs_error::kFileExists);
    EXPECT_EQ(FS_RenameFile(0, 2, "MISSING", "NEW"), -1);
    EXPECT_EQ(get_last_error(), fs_error::kNoSuchFile);
    EXPECT_EQ(FS_RenameFile(0, 2, "EXISTING", ""), -1);
    ASSERT_EQ(FS_RenameFile(0, 2, "EXISTING", "RENAMED"), 0);
    // The remount shows that the rename reached the disk.
    ASSERT_EQ(remount(), 0);
    EXPECT_EQ(FS_FindFile(0, 2, "EXISTING"), kNoFile);
    EXPECT_EQ(read_all("RENAMED"), pattern(3, 1));
    EXPECT_EQ(FS_CreateFile(0, 2, ""), kNoFile);
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
}

TEST_F(FileOpsTest, FreeSpaceAndFullPartition) {
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 63 * 4);
    EXPECT_EQ(FS_GetFreeBlocks(0, 1), -1);
    // 236 blocks own 236/4+1 = 60 clusters, which leaves 3 clusters, or 12 blocks.
    make_file("BIG", 59 * 4, 1);  // 60 clusters, three left
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 12);
    const FileHandle big = FS_OpenFile(0, 2, "BIG", kModeWrite);
    ASSERT_EQ(FS_SeekFile(big, 59 * 4, 0, 'w', nullptr), 0);
    const std::vector<uint8_t> more = pattern(16, 0);
    clear_log();
    // Steps of four blocks: the first fills cluster 60 and takes a free one, and the next two take
    // the other two free clusters. The fourth step writes 248–251, then finds no cluster for block
    // 252, so the size stays at 248.
    EXPECT_EQ(FS_WriteFile(big, more.data(), 16), -1);  // the fourth step finds no cluster
    EXPECT_EQ(get_last_error(), fs_error::kNoFreeCluster);
    EXPECT_TRUE(logged("Error: Read File end of disk \n\r"));
    EXPECT_EQ(partition_status(0), 34);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 0);
    EXPECT_EQ(FS_GetFileSize(big), 59 * 4 + 12);  // the failed step wrote its data and advanced nothing
    // Without a free cluster even an empty new file cannot be made.
    EXPECT_EQ(FS_CreateFile(0, 2, "NOROOM"), kNoFile);
    EXPECT_TRUE(logged("Error: Alloc Fail \n\r"));
    ASSERT_EQ(FS_DeleteFile(0, 2, "BIG"), 0);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 63 * 4);
}

TEST_F(FileOpsTest, FullTable) {
    // Sixteen empty files fill the table, as the log line below confirms.
    for (int i = 0; i < 16; ++i) {
        make_file("F" + std::to_string(i), 0, 0);
    }
    clear_log();
    EXPECT_EQ(FS_CreateFile(0, 2, "ONEMORE"), kNoFile);
    EXPECT_EQ(get_last_error(), fs_error::kTableFull);
    EXPECT_TRUE(logged("FDT Full (16)\n\r"));
}

TEST_F(FileOpsTest, StaleAndForgedHandlesAreRefused) {
    const FileHandle file = make_file("GONE", 1, 1);
    const FileHandle kept = make_file("KEPT", 1, 1);
    uint8_t block[512];
    ASSERT_EQ(FS_DeleteFile(0, 2, "GONE"), 0);
    // The handle of a deleted file is refused rather than reaching its freed entry.
    EXPECT_EQ(FS_ReadFile(file, block, 1), -1);
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);

    std::mt19937 random(99);
    for (int i = 0; i < 2000; ++i) {
        // Two thousand random handles, all except the one valid handle, must be refused by both a
        // query and a write.
        const FileHandle forged = static_cast<FileHandle>(random());
        if (forged == kept) {
            continue;
        }
        EXPECT_EQ(FS_GetFileSize(forged), -1);
        EXPECT_EQ(FS_WriteFile(forged, block, 1), -1);
        EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
    }
    // Zero, all ones, the next value and single-bit changes of the valid handle are each refused.
    for (FileHandle forged : {0u, 0xFFFFFFFFu, kept + 1, kept ^ (1u << 20), kept ^ (1u << 16)}) {
        EXPECT_EQ(FS_GetFileSize(forged), -1) << forged;
        EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
    }
    EXPECT_EQ(FS_GetFileSize(kept), 1);
    ASSERT_EQ(remount(), 0);
    // Handles from before a remount are refused; looking the name up again gives a working one.
    EXPECT_EQ(FS_GetFileSize(kept), -1);  // from before the remount
    EXPECT_EQ(FS_GetFileSize(FS_FindFile(0, 2, "KEPT")), 1);
}

TEST_F(FileOpsTest, EnumerationSkipsFreedEntries) {
    for (const char* name : {"A", "B", "C", "D"}) {
        make_file(name, 0, 0);
    }
    // B's handle is taken before the delete so that it can serve as a cursor at the end of the
    // test.
    const FileHandle b = FS_FindFile(0, 2, "B");
    ASSERT_EQ(FS_DeleteFile(0, 2, "B"), 0);
    EXPECT_EQ(FS_CountFiles(0, 2), 3);
    std::vector<FileHandle> walked;
    for (FileHandle f = FS_FirstFile(0, 2); f != kNoFile; f = FS_NextFile(0, 2, f)) {
        walked.push_back(f);
    }
    ASSERT_EQ(walked.size(), 3u);
    for (uint32_t n = 0; n < 3; ++n) {
        // Ordinals count only entries in use, in the same order the walk visits them.
        EXPECT_EQ(FS_FileByOrdinal(0, 2, n), walked[n]);
    }
    EXPECT_EQ(FS_FileByOrdinal(0, 2, 3), kNoFile);
    EXPECT_EQ(FS_NextFile(0, 2, b), FS_FindFile(0, 2, "C"));  // a cursor on a deleted file goes on
}

TEST_F(FileOpsTest, InfoAreaAccessIsBounded) {
    const FileHandle file = make_file("AREA", 0, 0);
    // Sixteen bytes: 4 bytes at offset 12 end exactly at the limit, 13 runs one byte past it, and
    // 0xFFFFFFFF is refused even though 0xFFFFFFFF + 4 wraps to 3 in 32 bits.
    EXPECT_EQ(FS_GetFileInfoAreaSize(file), 16);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(FS_WriteFileInfoArea(file, 12, bytes, 4), 0);
    EXPECT_EQ(FS_WriteFileInfoArea(file, 13, bytes, 4), -1);
    EXPECT_EQ(FS_WriteFileInfoArea(file, 0xFFFFFFFF, bytes, 4), -1);
    EXPECT_EQ(get_last_error(), fs_error::kInvalidArgument);
    // Closing writes the area out, and after the remount the bytes read back from offset 12.
    ASSERT_EQ(FS_CloseFile(file, 0), 0);
    ASSERT_EQ(remount(), 0);
    uint8_t back[4] = {};
    ASSERT_EQ(FS_ReadFileInfoArea(FS_FindFile(0, 2, "AREA"), 12, back, 4), 0);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
}

TEST_F(FileOpsTest, DeletingASelfLinkedChainFails) {
    const FileHandle file = make_file("SELF", 5, 0);
    // SELF is the only file, so it holds entry 0.
    const uint16_t first = EntryRef(partition().entry(0)).first_cluster();
    // Pointing the first cluster at itself makes the chain loop in memory.
    partition().fat_set(first, first);
    // The open finds the loop, logs FAT damage and refuses the file.
    EXPECT_EQ(FS_OpenFile(0, 2, "SELF", kModeRead), kNoFile);
    EXPECT_TRUE(logged("**** ERROR FAT Damage Line("));
    EXPECT_EQ(FS_DeleteFile(0, 2, "SELF"), -1);
    EXPECT_EQ(get_last_error(), fs_error::kFatDamaged);
    EXPECT_EQ(FS_GetFileSize(file), -1);  // freed in memory
}

TEST_F(FileOpsTest, FillCarriesTheStamps) {
    ModuleLayout shape;
    // Four sectors a block give 2048-byte blocks, and `block_bytes_` tells the fixture's reads the
    // same size.
    shape.partitions[0].sectors_per_block = 4;
    ASSERT_EQ(mount(build_module(shape)), 0);
    block_bytes_ = 2048;
    const FileHandle file = FS_CreateFile(0, 2, "FILLED");
    ASSERT_EQ(FS_FillFile(file, 0xE3, 1), 0);
    ASSERT_EQ(FS_CloseFile(file, 0), 0);
    const std::vector<uint8_t> block = read_all("FILLED");
    ASSERT_EQ(block.size(), 2048u);
    // Outside the stamp strings the block keeps the fill byte, as at offsets 0 and 1580.
    EXPECT_EQ(block[0], 0xE3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1524])), "****00:00:00****");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1544])), "FILLED");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[1560])), "**000**01**0000**");
    EXPECT_EQ(block[1580], 0xE3);
}

}  // namespace
}  // namespace tapelift::recfs::test
