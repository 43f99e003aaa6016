/*
 * Checks that geometry planning puts a data partition (id 2, configurable sectors per block) below
 * a stream partition (id 1, always 16 sectors per block), keeps each FAT within 16-bit cluster
 * counts, and refuses layouts that cannot fit. It then formats an in-memory module at two base
 * LBAs and reads back the partition table, both FAT copies and both file-table copies of each
 * partition. A failing writer interrupts the format at every possible write, and each run must
 * leave sector 0 without the table magic. The helpers options_for and expect_sound_partition are
 * shared by the geometry tests.
 */
#include "recfs/format/module_formatter.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/memory_module.h"

namespace tapelift::recfs {
namespace {

using disk::PartitionDescriptor;

// Sizes are counted in 512-byte sectors, so 2048 sectors make one MiB and 64 * kMiB is 131072
// sectors.
constexpr uint64_t kMiB = 2048;  // sectors
// One GiB is 2097152 sectors, so even 120 * kGiB (251658240) fits easily in 32 bits.
constexpr uint64_t kGiB = 2048 * 1024;

// Only capacity, data block size and base LBA are set; every other option keeps its default, so a
// test that needs more, like the crowded case, changes fields on the returned value.
FormatOptions options_for(uint64_t capacity, uint32_t data_spb = 8, uint32_t base_lba = 0) {
    FormatOptions options;
    options.capacity_sectors = capacity;
    options.data_sectors_per_block = data_spb;
    options.base_lba = base_lba;
    return options;
}

// Checks one descriptor: check_descriptor returns no message, the cluster count fits a 16-bit FAT
// of 2 bytes per entry, the partition starts at or above first_free_lba, its regions are in order,
// and it ends by end_lba.
void expect_sound_partition(const PartitionDescriptor& p, uint64_t first_free_lba, uint64_t end_lba) {
    SCOPED_TRACE("partition " + std::to_string(p.id));
    EXPECT_EQ(disk::check_descriptor(p), "");
    EXPECT_LE(p.cluster_count, 65535u);
    EXPECT_EQ(p.fat_bytes, p.cluster_count * 2);
    const disk::PartitionLayout layout = disk::layout_of(p);
    // block_lba turns a block number into an absolute LBA, so this compares the partition's first
    // sector against the lowest sector it may use.
    EXPECT_GE(layout.block_lba(p.base_block), first_free_lba);
    // Both FAT copies lie before the file tables, both file tables before cluster 0.
    EXPECT_LE(layout.fat_copy_block(1) + layout.fat_blocks, layout.table_copy_block(0));
    EXPECT_LE(layout.table_copy_block(1) + layout.table_blocks, layout.cluster_block(0));
    // The end bound is exclusive, so a partition may end exactly where the next one begins.
    EXPECT_LE(partition_end_lba(p), end_lba);
}

TEST(ModuleGeometry, FitsEveryCapacityWithinTheFat) {
    // The sizes run from the smallest accepted module up to 4096 sectors short of 2^32, the
    // largest tested with base LBA 0.
    const uint64_t capacities[] = {kMinimumModuleSectors, 64 * kMiB, 4 * kGiB, 120 * kGiB,
                                   0x100000000ull - 4096};
    for (const uint64_t capacity : capacities) {
        for (const uint32_t data_spb : {1u, 8u, 16u}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + " data spb " + std::to_string(data_spb));
            std::string error;
            const auto g = plan_module_geometry(options_for(capacity, data_spb), error);
            ASSERT_TRUE(g) << error;
            EXPECT_EQ(g->stream.id, 1u);
            // The stream partition keeps 16-sector (8 KiB) blocks whatever data block size is
            // asked for.
            EXPECT_EQ(g->stream.sectors_per_block, 16u);
            EXPECT_EQ(g->data.id, 2u);
            EXPECT_EQ(g->data.sectors_per_block, data_spb);
            // The data partition must lie above the sectors read for the partition table and end
            // before the stream partition, whose first LBA is its base block times 16.
            expect_sound_partition(g->data, disk::kPartitionTableReadSectors, g->stream.base_block * 16ull);
            // The stream partition follows the data partition and must end within the module's
            // capacity.
            expect_sound_partition(g->stream, partition_end_lba(g->data), capacity);
            // The stream partition wastes less than one cluster at the end of the module.
            const uint64_t cluster_sectors = uint64_t{g->stream.blocks_per_cluster} * 16;
            // The end plus one cluster passing the capacity means the unused tail is shorter than
            // one cluster.
            EXPECT_GT(partition_end_lba(g->stream) + cluster_sectors, capacity);
        }
    }
}

TEST(ModuleGeometry, LargeModulesUseLargerClusters) {
    std::string error;
    const auto small = plan_module_geometry(options_for(64 * kMiB), error);
    const auto large = plan_module_geometry(options_for(120 * kGiB), error);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->stream.blocks_per_cluster, 1u);
    // 120 GiB holds about 15.7 million 8 KiB blocks; at 256 blocks per cluster that is about 61440
    // clusters, while 128 would give about 122880, over the 65535 limit.
    EXPECT_EQ(large->stream.blocks_per_cluster, 256u);  // 120 GiB / 8 KiB needs 256 blocks per cluster
    // Over 32768 clusters shows 256 is not larger than needed: twice as many blocks per cluster
    // would give fewer than 32768.
    EXPECT_GT(large->stream.cluster_count, 32768u);
}

TEST(ModuleGeometry, RefusesWhatCannotBeLaidOut) {
    std::string error;
    EXPECT_FALSE(plan_module_geometry(options_for(kMinimumModuleSectors - 1), error));
    // Only this first failure's message is checked; the later calls reuse error without clearing
    // it.
    EXPECT_NE(error, "");
    EXPECT_FALSE(plan_module_geometry(options_for(4 * kGiB, 32), error));  // 16384-byte data blocks
    // Three sectors per data block is refused too.
    EXPECT_FALSE(plan_module_geometry(options_for(4 * kGiB, 3), error));
    // Base 8192 plus a capacity 4096 sectors short of 2^32 ends past what a 32-bit LBA can reach.
    EXPECT_FALSE(plan_module_geometry(options_for(0x100000000ull - 4096, 8, 8192), error));  // past LBA 2^32
    FormatOptions crowded = options_for(64 * kMiB);
    // A 63 MiB data partition in a 64 MiB module leaves too little room for the stream partition.
    crowded.data_partition_sectors = 63 * kMiB;
    EXPECT_FALSE(plan_module_geometry(crowded, error));
}

// The parameter is the module's base LBA, passed both to the memory module and to the format
// options.
class FormattedModule : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FormattedModule, WritesTableFatsAndEmptyFileTables) {
    const uint32_t base = GetParam();
    tapelift::testing::MemoryModule module(base);
    FormatOptions options = options_for(4 * kGiB, 8, base);
    options.label = "QUORAX";
    ModuleFormatter formatter(options);
    ASSERT_TRUE(formatter.format(module)) << formatter.error();
    // Every sector written must lie in [base, base + capacity).
    EXPECT_GE(module.lowest_written(), base);
    EXPECT_LT(module.highest_written(), base + options.capacity_sectors);

    std::vector<uint8_t> table(512);
    // The partition table is the single sector at the base LBA.
    module.read_sectors(base, 1, table.data());
    // The CRC stored in the table must equal the one recomputed over the sector.
    EXPECT_EQ(disk::load_u32_le(table.data(), disk::kTableCrc), disk::partition_table_crc(table.data()));
    EXPECT_EQ(disk::load_u32_le(table.data(), disk::kTableMagic), 0xAA55AA55u);
    EXPECT_EQ(disk::load_u32_le(table.data(), disk::kTableVersion), 5u);
    // The label is read as a terminated C string starting at kLabelOffset.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data()) + kLabelOffset), "QUORAX");

    // Slot 0 holds the stream partition and slot 1 the data partition, although the data partition
    // lies lower on disk.
    const PartitionDescriptor stream = disk::decode_descriptor(table.data() + disk::descriptor_offset(0));
    const PartitionDescriptor data = disk::decode_descriptor(table.data() + disk::descriptor_offset(1));
    EXPECT_EQ(stream.id, 1u);
    EXPECT_EQ(stream.cluster_count, formatter.geometry().stream.cluster_count);
    EXPECT_EQ(data.id, 2u);
    EXPECT_EQ(data.base_block, formatter.geometry().data.base_block);
    // Every slot after the two partitions up to kMaxPartitions must carry the unused id 0xFFFF.
    for (int position = 2; position < disk::kMaxPartitions; ++position) {
        EXPECT_EQ(disk::decode_descriptor(table.data() + disk::descriptor_offset(position)).id, 0xFFFFu);
    }

    for (const PartitionDescriptor& p : {stream, data}) {
        const disk::PartitionLayout layout = disk::layout_of(p);
        for (int copy = 0; copy < 2; ++copy) {
            SCOPED_TRACE("partition " + std::to_string(p.id) + " copy " + std::to_string(copy));
            // The FAT buffer size is in whole sectors, so size / 512 is the count to read.
            std::vector<uint8_t> fat(layout.fat_buffer_bytes());
            module.read_sectors(static_cast<uint32_t>(layout.block_lba(layout.fat_copy_block(copy))),
                                static_cast<uint32_t>(fat.size() / 512), fat.data());
            // The CRC covers only fat_bytes, two bytes per cluster.
            EXPECT_TRUE(disk::fat_crc_ok(fat.data(), p.fat_bytes));
            // Entry 0 is reserved as kFatEnd; every entry from 1 to cluster_count - 1 must be
            // zero, so no cluster is allocated.
            EXPECT_EQ(disk::fat_entry(fat.data(), 0), disk::kFatEnd);
            uint32_t used = 0;
            for (uint32_t c = 1; c < p.cluster_count; ++c) {
                used += disk::fat_entry(fat.data(), c) != 0;
            }
            EXPECT_EQ(used, 0u);

            std::vector<uint8_t> entries(layout.table_buffer_bytes());
            module.read_sectors(static_cast<uint32_t>(layout.block_lba(layout.table_copy_block(copy))),
                                static_cast<uint32_t>(entries.size() / 512), entries.data());
            const uint32_t entry_size = disk::entry_bytes(p);
            // Each entry must carry file number 0xFFFF and not be in use; ASSERT stops at the
            // first bad entry and prints its index.
            for (uint32_t i = 0; i < p.entry_count; ++i) {
                ASSERT_EQ(disk::load_u16_le(entries.data(), i * entry_size + disk::kEntryFileNumber), 0xFFFF)
                    << i;
                ASSERT_FALSE(disk::entry_in_use(entries.data() + i * entry_size));
            }
        }
    }
}

// A nonzero base catches any structure written at an absolute LBA instead of relative to the
// module start.
INSTANTIATE_TEST_SUITE_P(BaseLba, FormattedModule, ::testing::Values(0u, 100000u));

// A writer that fails from its Nth write on.
class FailingWriter : public SectorWriter {
  public:
    explicit FailingWriter(int fail_at) : fail_at_(fail_at) {}
    // Counts every call; from the fail_at-th call on it returns false without storing, so only the
    // earlier writes reach the module.
    bool write_sectors(uint32_t lba, uint32_t count, const uint8_t* data) override {
        if (++writes_ >= fail_at_) {
            return false;
        }
        return module.write_sectors(lba, count, data);
    }
    // Public so the test can read back what reached the module before the failure.
    tapelift::testing::MemoryModule module;

  private:
    int fail_at_;
    int writes_ = 0;
};

// Whatever write fails, the module is left without a valid partition table.
TEST(ModuleFormatter, InterruptedFormatLeavesNoValidTable) {
    int fail_at = 1;
    // fail_at rises from 1 until a format completes; each failing run must report an error and
    // leave no table magic in sector 0.
    for (;; ++fail_at) {
        FailingWriter writer(fail_at);
        ModuleFormatter formatter(options_for(64 * kMiB));
        if (formatter.format(writer)) {
            break;
        }
        EXPECT_NE(formatter.error(), "");
        std::vector<uint8_t> table(512);
        // The format uses the default base LBA 0, so the table is sector 0.
        writer.module.read_sectors(0, 1, table.data());
        EXPECT_NE(disk::load_u32_le(table.data(), disk::kTableMagic), 0xAA55AA55u) << fail_at;
    }
    // The loop ends at the first fail_at beyond the format's last write, so reaching at least 10
    // shows the format made at least nine writes before it could succeed.
    EXPECT_GE(fail_at, 10);  // table cleared, 2 x (2 FATs + 2 file tables), table written
}

}  // namespace
}  // namespace tapelift::recfs
