/*
 * Lays a fresh module onto a SectorWriter. format takes the geometry from plan or use_geometry, or
 * plans it now. It zeroes the partition-table sectors at the base LBA, then writes two FAT copies
 * and two file-table copies for the data partition and then for the stream partition. Only after
 * that does it write the filled partition table over the zeroed sectors. Every write goes through
 * write, which cuts buffers into bounded chunks and records the LBA of the first failure in
 * error_.
 */
#include "recfs/format/module_formatter.h"

#include <algorithm>
#include <cstring>

namespace tapelift::recfs {

namespace {
// Caps each write_sectors call: a 600-sector buffer goes out as 256, 256 and 88 sectors.
constexpr uint32_t kMaxSectorsPerWrite = 256;
}

bool ModuleFormatter::plan() {
    auto planned = plan_module_geometry(options_, error_);
    if (!planned) {
        return false;
    }
    geometry_ = *planned;
    planned_ = true;
    return true;
}

std::vector<uint8_t> ModuleFormatter::partition_table_sectors() const {
    // Zero-filled, so every byte past the table and the label is written as zero.
    std::vector<uint8_t> sectors(size_t{disk::kPartitionTableReadSectors} * disk::kSectorBytes, 0);
    uint8_t* table = sectors.data();
    // The word the file system does not interpret holds the capacity, so a module states its own size.
    disk::store_u32_le(table, disk::kTableReserved, static_cast<uint32_t>(geometry_.capacity_sectors));
    disk::store_u32_le(table, disk::kTableMagic, disk::kPartitionTableMagic);
    disk::store_u32_le(table, disk::kTableVersion, disk::kPartitionTableVersion);
    // Position 0 holds the stream partition and position 1 the data partition; each other position
    // gets a default descriptor.
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        disk::PartitionDescriptor unused;  // id 0xFFFF
        const disk::PartitionDescriptor* descriptor = &unused;
        if (position == 0) {
            descriptor = &geometry_.stream;
        } else if (position == 1) {
            descriptor = &geometry_.data;
        }
        disk::encode_descriptor(*descriptor, table + disk::descriptor_offset(position));
    }
    disk::seal_partition_table(table);
    // The label is copied after sealing. A label longer than kLabelBytes is cut at 16 bytes; a
    // shorter one leaves the rest zero from the fill.
    std::memcpy(table + kLabelOffset, options_.label.data(), std::min(options_.label.size(), kLabelBytes));
    return sectors;
}

bool ModuleFormatter::write(SectorWriter& writer, uint64_t lba, const std::vector<uint8_t>& bytes) {
    // Only whole sectors are written; bytes past the last full sector are not sent.
    const uint64_t sectors = bytes.size() / disk::kSectorBytes;
    for (uint64_t done = 0; done < sectors;) {
        const auto step = static_cast<uint32_t>(std::min<uint64_t>(kMaxSectorsPerWrite, sectors - done));
        // plan_module_geometry keeps planned modules below LBA 2^32, so the 32-bit narrowing holds
        // for them.
        if (!writer.write_sectors(static_cast<uint32_t>(lba + done), step,
                                  bytes.data() + done * disk::kSectorBytes)) {
            error_ = "sector write failed at LBA " + std::to_string(lba + done);
            return false;
        }
        done += step;
    }
    return true;
}

bool ModuleFormatter::write_partition(SectorWriter& writer, const disk::PartitionDescriptor& p) {
    const disk::PartitionLayout layout = disk::layout_of(p);

    std::vector<uint8_t> fat(layout.fat_buffer_bytes(), 0);
    // Cluster 0 is never a file's cluster; marking it used keeps it off the free list.
    disk::set_fat_entry(fat.data(), 0, disk::kFatEnd);
    disk::seal_fat(fat.data(), p.fat_bytes);

    std::vector<uint8_t> table(layout.table_buffer_bytes(), 0);
    const uint32_t entry_size = disk::entry_bytes(p);
    // Only each entry's file-number field is set, to the free marker; the rest of every entry
    // stays zero.
    for (uint32_t i = 0; i < p.entry_count; ++i) {
        disk::store_u16_le(table.data(), size_t{i} * entry_size + disk::kEntryFileNumber,
                           disk::kFreeFileNumber);
    }

    // Copy 0 then copy 1, each as FAT then file table; the first failed write stops the format.
    for (int copy = 0; copy < 2; ++copy) {
        if (!write(writer, layout.block_lba(layout.fat_copy_block(copy)), fat) ||
            !write(writer, layout.block_lba(layout.table_copy_block(copy)), table)) {
            return false;
        }
    }
    return true;
}

bool ModuleFormatter::format(SectorWriter& writer) {
    // planned_ is set by plan or use_geometry, so a supplied geometry is not replanned.
    if (!planned_ && !plan()) {
        return false;
    }
    const std::vector<uint8_t> cleared(size_t{disk::kPartitionTableReadSectors} * disk::kSectorBytes, 0);
    // Short-circuit order: the cleared table, data partition, stream partition, then the table. A
    // failure skips every later write.
    return write(writer, geometry_.base_lba, cleared) && write_partition(writer, geometry_.data) &&
           write_partition(writer, geometry_.stream) &&
           write(writer, geometry_.base_lba, partition_table_sectors());
}

}  // namespace tapelift::recfs
