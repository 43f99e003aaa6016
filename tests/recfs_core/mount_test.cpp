/*
 * Tests that mount accepts, refuses or repairs module images made by build_module and then altered
 * through CopyEditor, reseal_partition_table or raw sector bytes. Each test damages the partition
 * table, a descriptor, or one or both metadata copies (FAT and file table). It then checks mount's
 * result, get_last_error, the mount record's state and status, the log, and which files the file
 * system still finds. Repairs are checked on disk with check_copy_on_disk or by comparing the
 * bytes of the two copies. Some tests mount a second time to see that a repaired module then loads
 * with status 0 and logs no recovery.
 */
#include <cstring>
#include <random>

#include "fs_fixture.h"
#include "recfs/filesys/mount.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {
namespace {

using MountTest = FsTest;

// The record's state shows how far the mount got: 1 after the version refusal (with the version it
// read), 0 after a magic or CRC refusal, 3 after a good mount with one partition loaded.
TEST_F(MountTest, VersionMagicAndCrcOfThePartitionTable) {
    ModuleLayout old_version;
    old_version.version = 4;
    EXPECT_EQ(mount(build_module(old_version)), -1);
    EXPECT_EQ(get_last_error(), fs_error::kBadVersion);
    EXPECT_EQ(mount_record(0).state, 1);
    EXPECT_EQ(mount_record(0).version, 4);

    auto bad_magic = build_module({});
    // Resealing after the magic change keeps the table CRC valid, so this refusal comes from the
    // magic check alone.
    disk::store_u32_le(bad_magic->sector(0), disk::kTableMagic, 0xAA55AA54);
    reseal_partition_table(*bad_magic);
    EXPECT_EQ(mount(bad_magic), -1);
    EXPECT_EQ(get_last_error(), fs_error::kBadPartitionTable);
    EXPECT_EQ(mount_record(0).state, 0);

    auto bad_crc = build_module({});
    // Without a reseal the table CRC no longer matches, while version and magic are left as they
    // were.
    bad_crc->sector(0)[100] ^= 0x40;
    EXPECT_EQ(mount(bad_crc), -1);
    EXPECT_EQ(get_last_error(), fs_error::kBadPartitionTable);

    EXPECT_EQ(mount(build_module({})), 0);
    EXPECT_EQ(mount_record(0).state, 3);
    EXPECT_EQ(mount_record(0).loaded_count, 1);
}

// With 16 entries of 72 bytes the table is 1152 bytes, or 3 blocks. Two table copies after the
// 4096-block gap give a data offset of 4096 + 2 * 3 = 4102. The 64 two-byte FAT entries make 128
// bytes.
TEST_F(MountTest, OnlyDescriptorThreeInUse) {
    ModuleLayout shape;
    shape.partitions[0].position = 3;
    ASSERT_EQ(mount(build_module(shape)), 0);
    EXPECT_TRUE(logged("Load par p(3) parId(2) FDTSize(1152),FATSize(128) offsetB(4102) \n\r"));
    EXPECT_EQ(FS_PartitionIndex(0, 2), 3);
    const MountRecord record = mount_record(0);
    ASSERT_EQ(record.loaded_count, 1);
    // The descriptor head begins with the partition id, 2 here, even though the descriptor sits at
    // position 3.
    EXPECT_EQ(disk::load_u32_le(record.partitions[0].descriptor_head, 0), 2u);
    EXPECT_EQ(record.partitions[0].kind, 3);
    EXPECT_TRUE(logged("LoadPart Exit OK\n\r"));
}

// Copy 0 is the copy that gets broken, and its FAT also marks cluster 40, which copy 1 does not.
// The mount has to take copy 1 and then write it over copy 0.
TEST_F(MountTest, BrokenFirstCopyFallsBackToSecondAndRewritesBoth) {
    auto module = build_module({});
    {
        CopyEditor copy1(*module, 0, 1);
        copy1.put_file(2, "SAVED", {5, 6}, 5);
        copy1.save();
        CopyEditor copy0(*module, 0, 0);
        copy0.put_file(2, "SAVED", {5, 6}, 5);
        copy0.set_fat(40, 7);
        copy0.save();
        // FAT copy 0 starts at base_block, so byte 10 lies inside that FAT copy and its CRC no
        // longer matches.
        module->sector(disk::layout_of(copy0.descriptor()).block_lba(copy0.descriptor().base_block))[10] ^= 1;
    }
    ASSERT_EQ(mount(module), 0);
    EXPECT_EQ(partition_status(0), 32);
    EXPECT_TRUE(logged("Series problem loading File System\n\r"));
    EXPECT_TRUE(logged("++++++++  recovery Partition(2) +++++++++\n\r"));
    EXPECT_EQ(mount_record(0).partitions[0].status, 32);
    EXPECT_NE(FS_FindFile(0, 2, "SAVED"), kNoFile);

    const disk::PartitionDescriptor d = descriptor_at(*module, 0);
    const disk::PartitionLayout layout = disk::layout_of(d);
    auto region = [&](uint64_t block, uint32_t blocks) {
        return module->read_bytes(layout.block_lba(block), blocks * layout.block_bytes);
    };
    // Byte-equal copies show that the mount rewrote the damaged copy from the one it kept.
    EXPECT_EQ(region(layout.fat_copy_block(0), layout.fat_blocks),
              region(layout.fat_copy_block(1), layout.fat_blocks));
    EXPECT_EQ(region(layout.table_copy_block(0), layout.table_blocks),
              region(layout.table_copy_block(1), layout.table_blocks));

    // The log is cleared so that the check below sees only the second mount.
    clear_log();
    ASSERT_EQ(remount(), 0);
    EXPECT_EQ(partition_status(0), 0);
    EXPECT_FALSE(logged("recovery"));
}

// Each case damages both copies in a chosen way and states the status the mount must report and
// which copy's tables must survive.
TEST_F(MountTest, CopyChoiceTable) {
    struct Case {
        int damage0;  // 0 none, 1 FAT CRC, 2 one bad entry, 3 two bad entries
        int damage1;
        int status;
        int kept;  // the copy whose tables stay; -1 none
    };
    const Case cases[] = {
        {1, 2, 31, 1},  // FAT 0 unusable, copy 1 has a bad entry: copy 1
        {2, 1, 31, 0},  // copy 0 has a bad entry, FAT 1 unusable: copy 0 loaded again
        {2, 3, 29, 0},  // copy 0 has fewer bad entries
        {3, 2, 29, 1},  // copy 1 has fewer bad entries
        {1, 1, 30, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.damage0 << "/" << c.damage1);
        auto module = build_module({});
        for (int copy = 0; copy < 2; ++copy) {
            CopyEditor editor(*module, 0, copy);
            editor.put_file(0, "A", {1}, 1);
            editor.put_file(1, "B", {2}, 1);
            if (copy == 1) {
                editor.put_file(2, "ONLY1", {3}, 1);  // tells which copy was kept
            }
            editor.save();
            const int damage = copy == 0 ? c.damage0 : c.damage1;
            if (damage == 1) {
                // FAT copy 1 begins one block after copy 0 here, because a 4-byte CRC word plus 64
                // two-byte entries (132 bytes) fits in one block. Byte 4 is the first FAT entry
                // after the CRC word.
                editor.save(false);
                module->sector(disk::layout_of(editor.descriptor())
                                   .block_lba(editor.descriptor().base_block + copy * 1))[4] ^= 1;
            } else if (damage >= 2) {
                // This flips the byte at offset kEntrySize in entry 0. Saving with entry sealing
                // off keeps the stale entry CRC, so this entry fails while the FAT CRC stays
                // valid.
                editor.entry(0)[disk::kEntrySize] ^= 1;
                if (damage == 3) {
                    editor.entry(1)[disk::kEntrySize] ^= 1;
                }
                editor.save(true, false);
            }
        }
        const int32_t result = mount(module);
        EXPECT_EQ(partition_status(0), c.status);
        if (c.kept < 0) {
            EXPECT_EQ(result, -1);  // no usable FAT: the partition stays out and the disk untouched
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(FS_FindFile(0, 2, "B"), kNoFile);
        // ONLY1 exists only in copy 1, so finding it shows that copy 1 was kept.
        EXPECT_EQ(FS_FindFile(0, 2, "ONLY1") != kNoFile, c.kept == 1);
        // Whichever copy won, both copies must check clean afterwards.
        EXPECT_EQ(check_copy_on_disk(*module, 0, 0), "");
        EXPECT_EQ(check_copy_on_disk(*module, 0, 1), "");
    }
}

// The entry CRC is set to 0 and left unsealed. The mount treats a zero CRC as an error, logs it
// for file 0 and loads no files.
TEST_F(MountTest, EntryWithZeroCrcCountsAsBad) {
    auto module = build_module({});
    for (int copy = 0; copy < 2; ++copy) {
        CopyEditor editor(*module, 0, copy);
        editor.put_file(0, "Z", {1}, 1);
        editor.save();
        disk::store_u32_le(editor.entry(0), disk::kEntryCrc, 0);
        editor.save(true, false);
    }
    ASSERT_EQ(mount(module), 0);
    EXPECT_TRUE(logged("File(0) CRC Error fd(0) crc("));
    EXPECT_EQ(FS_CountFiles(0, 2), 0);
}

TEST_F(MountTest, NeverClosedFilesAreRemovedWithTheirClusters) {
    auto module = build_module({});
    for (int copy = 0; copy < 2; ++copy) {
        CopyEditor editor(*module, 0, copy);
        editor.put_file(0, "CLOSED", {1, 2}, 5);
        editor.put_file(1, "CUT", {3, 4, 5}, 9, true);
        editor.save();
    }
    ASSERT_EQ(mount(module), 0);
    EXPECT_EQ(FS_FindFile(0, 2, "CUT"), kNoFile);
    EXPECT_NE(FS_FindFile(0, 2, "CLOSED"), kNoFile);
    // 64 clusters, minus one cluster that none of the tests' chains use, minus CLOSED's 2
    // clusters, leaves 61 clusters. At 4 blocks per cluster that is 244 free blocks, so CUT's
    // three clusters were freed.
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), (64 - 1 - 2) * 4);
    CopyEditor after(*module, 0, 0);
    EXPECT_FALSE(after.entry_in_use(1));
    // Copy 0 is read back fresh to see the entry and the FAT links cleared. Copy 1 is checked as a
    // whole below.
    EXPECT_EQ(after.fat(3), 0);
    EXPECT_EQ(after.fat(5), 0);
    EXPECT_EQ(check_copy_on_disk(*module, 0, 1), "");
}

TEST_F(MountTest, BadDescriptorLeavesThatPartitionOut) {
    ModuleLayout shape;
    shape.partitions = {PartitionSpec{}, PartitionSpec{}};
    shape.partitions[1].id = 1;
    auto module = build_module(shape);
    // 0x7FFFFFFF clusters fails the descriptor check. Resealing means the table itself still
    // passes its CRC, so only partition id 1 is dropped.
    disk::store_u32_le(module->sector(0), disk::descriptor_offset(1) + disk::kDescClusterCount, 0x7FFFFFFF);
    reseal_partition_table(*module);
    ASSERT_EQ(mount(module), 0);
    EXPECT_EQ(mount_record(0).loaded_count, 1);
    EXPECT_GE(FS_PartitionIndex(0, 2), 0);
    EXPECT_LT(FS_PartitionIndex(0, 1), 0);
    EXPECT_TRUE(logged("Bad partition descriptor p(1)"));
}

// Random damage to the metadata of a module with files: the mount may refuse or repair, never crash, and
// what it accepts is sound on disk.
TEST_F(MountTest, RandomMetadataDamageNeverCrashes) {
    // A fixed seed makes every round reproducible.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        auto module = build_module({});
        for (int copy = 0; copy < 2; ++copy) {
            CopyEditor editor(*module, 0, copy);
            editor.put_file(0, "A", {1, 2, 3}, 9);
            editor.put_file(3, "B", {4, 9}, 6);
            // C is never closed, so even an undamaged mount removes it.
            editor.put_file(5, "C", {10}, 2, true);
            editor.save();
        }
        const disk::PartitionDescriptor d = descriptor_at(*module, 0);
        const disk::PartitionLayout layout = disk::layout_of(d);
        const uint64_t fat_lba = layout.block_lba(layout.fat_copy_block(0));
        const uint64_t table_lba = layout.block_lba(layout.table_copy_block(0));
        // Table flips are held back until after the optional copy-0 reseal, so the CopyEditor used
        // there still reads an intact descriptor.
        std::vector<std::pair<uint32_t, uint8_t>> table_flips;
        for (int flip = 0; flip < 6; ++flip) {
            const int where = static_cast<int>(random() % 3);
            const uint32_t at = static_cast<uint32_t>(random());
            const auto value = static_cast<uint8_t>(random());
            if (where == 0) {
                table_flips.emplace_back(at % disk::kPartitionTableBytes, value);
            } else if (where == 1) {
                // The flips stay within the CRC word plus the FAT (132 bytes), all in the first
                // sector of FAT copy 0.
                module->sector(fat_lba)[at % (4 + d.fat_bytes)] = value;
            } else {
                // (at % table_bytes) / 512 picks a sector of table copy 0; for example, 1152 bytes
                // give sectors 0 to 2.
                module->sector(table_lba + at % d.table_bytes / 512)[at % 512] = value;
            }
        }
        if (random() % 2 == 0) {
            CopyEditor reseal(*module, 0, 0);
            reseal.save();  // damage with valid CRCs: only the consistency check can catch it
        }
        for (const auto& [at, value] : table_flips) {
            module->sector(0)[at] = value;
        }
        if (random() % 2 == 0) {
            // Resealing half the time lets damaged descriptors get past the table CRC and reach
            // the descriptor checks.
            reseal_partition_table(*module);
        }
        // Soundness is only checked when the data partition loaded, and at whatever position it
        // has.
        if (mount(module) == 0 && FS_PartitionIndex(0, 2) >= 0) {
            EXPECT_EQ(check_copy_on_disk(*module, FS_PartitionIndex(0, 2), 0), "") << "round " << round;
            for (FileHandle f = FS_FirstFile(0, 2); f != kNoFile; f = FS_NextFile(0, 2, f)) {
                // File sizes count blocks; here a block is 512 bytes. A spare sector is added, and
                // reading every file walks each chain the mount kept.
                std::vector<uint8_t> buffer(static_cast<size_t>(FS_GetFileSize(f)) * 512 + 512);
                FS_ReadFile(f, buffer.data(), FS_GetFileSize(f));
            }
        }
    }
}

}  // namespace
}  // namespace tapelift::recfs::test
