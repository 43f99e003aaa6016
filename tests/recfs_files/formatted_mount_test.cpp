// A formatted module mounts cleanly and offers all its clusters but the reserved cluster 0.

#include "recfs/filesys/file_system.h"
#include "recfs/recfs.h"
#include "tests/recfs_files/files_fixture.h"

namespace recfs::testing {
namespace {

struct MountCase {
    uint64_t capacity_sectors;
    uint32_t data_sectors_per_block;
    uint32_t base_lba;
};

class FormattedMount : public FormattedModuleTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(FormattedMount, LoadsBothPartitionsWithAllClustersFree) {
    FormatOptions options;
    options.capacity_sectors = GetParam().capacity_sectors;
    options.data_sectors_per_block = GetParam().data_sectors_per_block;
    options.base_lba = GetParam().base_lba;
    ASSERT_EQ(format_and_mount(options), 0);

    const MountRecord record = mount_record(0);
    EXPECT_EQ(record.state, 3);
    EXPECT_EQ(record.version, 5);
    ASSERT_EQ(record.loaded_count, 2);
    EXPECT_EQ(record.partitions[0].status, 0);
    EXPECT_EQ(record.partitions[1].status, 0);
    EXPECT_EQ(partition_status(0), 0);
    EXPECT_EQ(partition_status(1), 0);
    EXPECT_FALSE(logged("Series problem"));
    EXPECT_FALSE(logged("disagree"));
    EXPECT_FALSE(logged("recovery Partition"));

    const auto& stream = geometry_.stream;
    const auto& data = geometry_.data;
    const int32_t stream_free = static_cast<int32_t>(usable_clusters(stream) * stream.blocks_per_cluster);
    const int32_t data_free = static_cast<int32_t>(usable_clusters(data) * data.blocks_per_cluster);
    EXPECT_EQ(FS_GetFreeBlocks(0, 1), stream_free);
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), data_free);

    uint32_t blocks = 0;
    uint32_t sectors = 0;
    uint32_t bytes = 0;
    EXPECT_EQ(MainGetStreamPartitionFreeSpace(&blocks), 0);
    EXPECT_EQ(blocks, static_cast<uint32_t>(stream_free));
    EXPECT_EQ(MainGetStreamPartitionPhysFreeSpace(&sectors), 0);
    EXPECT_EQ(sectors, static_cast<uint32_t>(stream_free) * 16);
    EXPECT_EQ(MainGetDataPartitionFreeSpace(&bytes), 0);
    EXPECT_EQ(uint64_t{bytes},
              std::min<uint64_t>(uint64_t(data_free) * data.sectors_per_block * 512, 0xFFFFFFFFu));
    EXPECT_EQ(FS_CountFiles(0, 1), 0);
    EXPECT_EQ(FS_CountFiles(0, 2), 0);
}

constexpr uint64_t kGiB = 2048 * 1024;

INSTANTIATE_TEST_SUITE_P(Capacities, FormattedMount,
                         ::testing::Values(MountCase{65536, 16, 0}, MountCase{64 * 2048, 1, 0},
                                           MountCase{4 * kGiB, 8, 0}, MountCase{4 * kGiB, 16, 123456},
                                           MountCase{120 * kGiB, 8, 0},
                                           MountCase{0x100000000ull - 2048, 8, 0}));

// A file of every partition takes one cluster at creation, and the free space shows it.
TEST_F(FormattedModuleTest, NewFilesTakeClustersFromTheFreeSpace) {
    ASSERT_EQ(format_and_mount(4 * kGiB, 8), 0);
    const int32_t stream_before = FS_GetFreeBlocks(0, 1);
    const int32_t data_before = FS_GetFreeBlocks(0, 2);
    ASSERT_NE(FS_CreateFile(0, 1, "EVENT"), kNoFile);
    ASSERT_NE(FS_CreateFile(0, 2, "CONFIG"), kNoFile);
    EXPECT_EQ(FS_GetFreeBlocks(0, 1),
              stream_before - static_cast<int32_t>(geometry_.stream.blocks_per_cluster));
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), data_before - static_cast<int32_t>(geometry_.data.blocks_per_cluster));
}

}  // namespace
}  // namespace recfs::testing
