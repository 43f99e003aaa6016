#include <functional>

#include "fs_fixture.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {
namespace {

class RecoveryTest : public FsTest {
  protected:
    // Lays out copy 1 with `layout` and breaks copy 0's FAT CRC, so the mount takes copy 1 and recovers.
    void mount_with_copy1(const std::function<void(CopyEditor&)>& layout) {
        auto module = build_module({});
        CopyEditor copy1(*module, 0, 1);
        layout(copy1);
        copy1.save();
        CopyEditor copy0(*module, 0, 0);
        copy0.set_fat(0, 0x1234);
        copy0.save(false);
        ASSERT_EQ(mount(module), 0);
        EXPECT_EQ(partition_status(0), 32);
        EXPECT_TRUE(logged("---------  Recovery File System ------------\n\r"));
    }

    // After recovery both copies are sound and a second mount needs no recovery.
    void expect_clean_second_mount() {
        EXPECT_EQ(check_copy_on_disk(*module_, 0, 0), "");
        EXPECT_EQ(check_copy_on_disk(*module_, 0, 1), "");
        clear_log();
        ASSERT_EQ(remount(), 0);
        EXPECT_EQ(partition_status(0), 0);
        EXPECT_FALSE(logged("recovery"));
        EXPECT_FALSE(logged("disagree"));
    }

    // Length of the named file's chain on disk (copy 0), -1 when the file system does not know it.
    int32_t chain_length(const char* name) {
        if (FS_FindFile(0, 2, name) == kNoFile) {
            return -1;
        }
        CopyEditor disk_copy(*module_, 0, 0);
        for (uint32_t i = 0; i < disk_copy.descriptor().entry_count; ++i) {
            if (!disk_copy.entry_in_use(i) || disk_copy.entry_name(i) != name) {
                continue;
            }
            int32_t length = 0;
            uint32_t cluster = disk::load_u16_le(disk_copy.entry(i), disk::kEntryFirstCluster);
            while (cluster != 0 && cluster != disk::kFatEnd && length < 100) {
                ++length;
                cluster = disk_copy.fat(cluster);
            }
            return length;
        }
        return -1;
    }
};

TEST_F(RecoveryTest, MeetingChainsDropTheLaterFile) {
    mount_with_copy1([](CopyEditor& c) {
        c.put_file(0, "FIRST", {1, 2, 3}, 9);
        c.put_file(1, "SECOND", {4, 2}, 5);
        c.set_fat(2, 3);  // SECOND runs into FIRST's chain at 2
    });
    EXPECT_TRUE(logged("*** Error File SECOND  FatEntry(0) Damage\n\r"));
    EXPECT_TRUE(logged("Recovery In FDT find 1 damage files  \n\r"));
    EXPECT_TRUE(logged("**** Recovery Partition(2) find FAT Diff(1)\n\r"));  // cluster 4 freed
    EXPECT_EQ(FS_FindFile(0, 2, "SECOND"), kNoFile);
    EXPECT_EQ(chain_length("FIRST"), 3);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), (63 - 3) * 4);
    expect_clean_second_mount();
}

TEST_F(RecoveryTest, LoopIsDetectedAtTheSecondVisit) {
    mount_with_copy1([](CopyEditor& c) {
        c.put_file(0, "LOOP", {1, 2}, 5);
        c.set_fat(2, 1);
        c.put_file(1, "FINE", {3}, 1);
    });
    EXPECT_EQ(FS_FindFile(0, 2, "LOOP"), kNoFile);
    EXPECT_TRUE(logged("**** Recovery Partition(2) find FAT Diff(2)\n\r"));
    EXPECT_EQ(chain_length("FINE"), 1);
    expect_clean_second_mount();
}

TEST_F(RecoveryTest, ChainIntoFreeClusterOrOutOfThePartitionIsDamage) {
    mount_with_copy1([](CopyEditor& c) {
        c.put_file(0, "INTOFREE", {1, 2}, 5);
        c.set_fat(2, 0);
        c.put_file(1, "OUTSIDE", {3, 4}, 5);
        c.set_fat(4, 200);  // the partition has 64 clusters
        c.put_file(2, "SELF", {5}, 1);
        c.set_fat(5, 5);
    });
    EXPECT_TRUE(logged("Recovery In FDT find 3 damage files  \n\r"));
    EXPECT_EQ(FS_CountFiles(0, 2), 0);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 63 * 4);
    expect_clean_second_mount();
}

TEST_F(RecoveryTest, UnreferencedChainsBecomeFree) {
    mount_with_copy1([](CopyEditor& c) {
        c.put_file(0, "KEPT", {1}, 2);
        c.set_fat(10, 11);
        c.set_fat(11, 12);
        c.set_fat(12, disk::kFatEnd);
    });
    EXPECT_TRUE(logged("**** Recovery Partition(2) find FAT Diff(3)\n\r"));
    EXPECT_FALSE(logged("damage files"));
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 62 * 4);
    expect_clean_second_mount();
}

// Clean CRCs over a FAT and file table that disagree (a stop between the FAT and the entry write): the
// mount notices and recovers instead of handing the chain's clusters out again.
TEST_F(RecoveryTest, DisagreeingCopyWithGoodCrcsIsRecovered) {
    auto module = build_module({});
    for (int copy = 0; copy < 2; ++copy) {
        CopyEditor c(*module, 0, copy);
        c.put_file(0, "STALE", {1, 2}, 5);
        c.set_fat(2, 0);               // the FAT already freed 2 but the entry still names the chain
        c.set_fat(20, disk::kFatEnd);  // an allocation whose entry never reached the disk
        c.save();
    }
    ASSERT_EQ(mount(module), 0);
    EXPECT_TRUE(logged("FAT and file table disagree: 1 damaged chains, 1 unreachable clusters\n\r"));
    EXPECT_EQ(partition_status(0), 0);
    EXPECT_EQ(FS_FindFile(0, 2, "STALE"), kNoFile);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), 63 * 4);
    expect_clean_second_mount();
}

// A never-closed file whose chain collides with a closed one costs the closed file nothing.
TEST_F(RecoveryTest, ClosedFileWinsOverNeverClosedOne) {
    auto module = build_module({});
    for (int copy = 0; copy < 2; ++copy) {
        CopyEditor c(*module, 0, copy);
        c.put_file(0, "CUT", {3}, 1, true);
        c.put_file(1, "KEEP", {3, 4}, 5);
        c.save();
    }
    ASSERT_EQ(mount(module), 0);
    EXPECT_EQ(FS_FindFile(0, 2, "CUT"), kNoFile);
    EXPECT_EQ(chain_length("KEEP"), 2);
    expect_clean_second_mount();
}

}  // namespace
}  // namespace tapelift::recfs::test
