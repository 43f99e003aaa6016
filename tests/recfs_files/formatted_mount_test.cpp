// A formatted module mounts cleanly and offers all its clusters but the reserved cluster 0.

#include <string>
#include <utility>
#include <vector>

#include "mediadrv/window_map.h"
#include "recfs/filesys/file_system.h"
#include "recfs/frame/sector_io.h"
#include "recfs/public/module_format.h"
#include "recfs/public/simulation.h"
#include "recfs/recfs.h"
#include "tests/recfs_files/files_fixture.h"

namespace tapelift::recfs::testing {
namespace {

// One format to mount: capacity in sectors, sectors per data block and the LBA where the module
// starts.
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

    // Slot 0's mount record must show state 3, version 5 and two loaded partitions, each with
    // status 0.
    const MountRecord record = mount_record(0);
    EXPECT_EQ(record.state, 3);
    EXPECT_EQ(record.version, 5);
    ASSERT_EQ(record.loaded_count, 2);
    EXPECT_EQ(record.partitions[0].status, 0);
    EXPECT_EQ(record.partitions[1].status, 0);
    EXPECT_EQ(partition_status(0), 0);
    EXPECT_EQ(partition_status(1), 0);
    // None of these texts appears in the captured log of a clean mount.
    EXPECT_FALSE(logged("Series problem"));
    EXPECT_FALSE(logged("disagree"));
    EXPECT_FALSE(logged("recovery Partition"));

    const auto& stream = geometry_.stream;
    const auto& data = geometry_.data;
    // Expected free blocks are the usable clusters times blocks per cluster, counted separately
    // for each partition.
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
    // The physical free space is 16 sectors for each free stream block.
    EXPECT_EQ(sectors, static_cast<uint32_t>(stream_free) * 16);
    EXPECT_EQ(MainGetDataPartitionFreeSpace(&bytes), 0);
    // The byte count is 32 bits, so the expected value is capped at 0xFFFFFFFF once free blocks
    // times sectors times 512 reach 2^32.
    EXPECT_EQ(uint64_t{bytes},
              std::min<uint64_t>(uint64_t(data_free) * data.sectors_per_block * 512, 0xFFFFFFFFu));
    EXPECT_EQ(FS_CountFiles(0, 1), 0);
    EXPECT_EQ(FS_CountFiles(0, 2), 0);
}

// 2048 * 1024 sectors of 512 bytes make one GiB.
constexpr uint64_t kGiB = 2048 * 1024;

// The largest case is 2048 sectors short of 2^32 sectors.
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
    // Creating one file in each partition takes exactly one cluster's worth of blocks from that
    // partition.
    EXPECT_EQ(FS_GetFreeBlocks(0, 1),
              stream_before - static_cast<int32_t>(geometry_.stream.blocks_per_cluster));
    EXPECT_EQ(FS_GetFreeBlocks(0, 2), data_before - static_cast<int32_t>(geometry_.data.blocks_per_cluster));
}

// Formatting writes through the file system's own sector path: what that path refuses (here the fault
// hook, or a slot without a drive) fails the format, and a write is split where a window file ends.
TEST_F(FormattedModuleTest, FormatsThroughTheFileSystemSectorPath) {
    FormatOptions options;
    options.capacity_sectors = 4 * kGiB;
    options.base_lba = 123456;
    module_ = std::make_shared<MemoryModule>(options.base_lba);
    set_sector_backend(module_);
    // The writer goes through slot 0's sector path, offset by the module's base LBA.
    FileSystemSectorWriter writer(0, options.base_lba);
    std::string error;
    EXPECT_FALSE(format_module(options, writer, error));  // slot 0 has no drive yet
    EXPECT_NE(error, "");

    sim_set_drives(0, 1);
    // The hook returning true fails the operation it is given; here that is only the write with
    // ordinal 4.
    set_sector_fault_hook([](SectorOp op, uint64_t ordinal, uint8_t, uint32_t, uint32_t) {
        return op == SectorOp::kWrite && ordinal == 4;
    });
    error.clear();
    EXPECT_FALSE(format_module(options, writer, error));
    EXPECT_NE(error.find("sector write failed"), std::string::npos) << error;
    // The interrupted format left no table.
    EXPECT_FALSE(init_simulation(1) == 0 && partition_table_loaded(0));
    stop_simulation();

    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // This hook records every write as an (lba, count) pair and returns false, so nothing fails.
    set_sector_fault_hook([&writes](SectorOp op, uint64_t, uint8_t, uint32_t lba, uint32_t count) {
        if (op == SectorOp::kWrite) {
            writes.emplace_back(lba, count);
        }
        return false;
    });
    error.clear();
    ASSERT_TRUE(format_module(options, writer, error)) << error;
    EXPECT_GE(writes.size(), 10u);
    EXPECT_EQ(init_simulation(1), 0);
    EXPECT_TRUE(partition_table_loaded(0));
    stop_simulation();

    // window_end is the LBA at which the first window file ends, shifted by the base LBA.
    const auto window_sectors = static_cast<uint32_t>(tapelift::mediadrv::sectors_to_window_end(0));
    const uint32_t window_end = options.base_lba + window_sectors;
    const std::vector<uint8_t> sectors(4 * 512, 0x5A);
    writes.clear();
    ASSERT_TRUE(writer.write_sectors(window_end - 1, 4, sectors.data()));
    // A 4-sector write starting one sector before window_end is split into 1 sector and then 3.
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{window_end - 1, 1}, {window_end, 3}}));
    // Clears the hook once the test is done with it.
    set_sector_fault_hook(nullptr);
}

}  // namespace
}  // namespace tapelift::recfs::testing
