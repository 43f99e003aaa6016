/*
 * Implements the in-memory module that tests bind as the library's sector backend, plus helpers
 * that lay out a partition table and partition copies on it. ModuleImage keeps sectors in
 * sectors_map_, and sectors not stored there read as zeros. Its backend methods record each drive
 * number, count writes, and can tear one chosen write. build_module computes the descriptors,
 * sizes the image to end after the last partition, seals the table, and then uses CopyEditor to
 * save both copies of each used partition. A CopyEditor holds one copy's FAT and entry table in
 * memory, edits them, and writes them back with save, optionally leaving seals stale.
 */
#include "module_image.h"

#include <algorithm>
#include <cstring>

namespace tapelift::recfs::test {

// A length that is not a whole number of sectors takes a partial last piece. Example: 1030 bytes
// copies 512 bytes from lba, 512 from lba + 1 and 6 from lba + 2.
std::vector<uint8_t> ModuleImage::read_bytes(uint64_t lba, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t done = 0; done < length; done += disk::kSectorBytes) {
        const size_t piece = std::min<size_t>(disk::kSectorBytes, length - done);
        const auto found = sectors_map_.find(lba + done / disk::kSectorBytes);
        if (found != sectors_map_.end()) {
            std::memcpy(bytes.data() + done, found->second.data(), piece);
        }
    }
    return bytes;
}

// A partial last piece overwrites only the start of its sector and leaves the rest as it was.
void ModuleImage::write_bytes(uint64_t lba, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size(); done += disk::kSectorBytes) {
        const size_t piece = std::min<size_t>(disk::kSectorBytes, bytes.size() - done);
        std::memcpy(sector(lba + done / disk::kSectorBytes), bytes.data() + done, piece);
    }
}

// This call always succeeds. Like read and write, it records the drive it was asked about.
bool ModuleImage::get_drive_params(uint8_t drive, DriveParams& params) {
    drives_seen.push_back(drive);
    params = DriveParams{16, static_cast<int32_t>(base_lba_), 0, 0};
    return true;
}

// The bound is checked in 64 bits, so lba + count cannot wrap. Out-of-range reads return false
// without filling the buffer, but the drive is still recorded.
bool ModuleImage::read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) {
    drives_seen.push_back(drive);
    if (static_cast<uint64_t>(lba) + count > sectors_) {
        return false;
    }
    const std::vector<uint8_t> bytes = read_bytes(lba, static_cast<size_t>(count) * disk::kSectorBytes);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

bool ModuleImage::write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) {
    drives_seen.push_back(drive);
    if (static_cast<uint64_t>(lba) + count > sectors_) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Only accepted writes are counted. When the count reaches tear_write_at, only count / 2
    // sectors (rounded down) are stored and false is returned. Example: a torn 5-sector write
    // stores 2.
    const bool torn = ++writes_seen == tear_write_at;
    const uint32_t kept = torn ? count / 2 : count;
    write_bytes(lba, std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(kept) * disk::kSectorBytes));
    return !torn;
}

namespace {

// fat_bytes allows 2 bytes per cluster. table_blocks rounds the entry table up to whole blocks.
// Example: entries totalling 1000 bytes with 512-byte blocks take 2 blocks. data_offset is in
// blocks: the fixed byte count divided by block_bytes, plus table_blocks for each of the two
// copies.
disk::PartitionDescriptor describe(const PartitionSpec& shape, uint32_t base_block) {
    disk::PartitionDescriptor d;
    d.id = shape.id;
    d.entry_count = shape.entries;
    d.app_area_bytes = shape.app_area;
    d.sectors_per_block = shape.sectors_per_block;
    d.blocks_per_cluster = shape.blocks_per_cluster;
    d.cluster_count = shape.clusters;
    d.base_block = base_block;
    d.fat_bytes = 2 * shape.clusters;
    d.table_bytes = shape.entries * (disk::kEntryHeaderBytes + shape.app_area);
    const uint32_t block_bytes = shape.sectors_per_block * disk::kSectorBytes;
    const uint32_t table_blocks = (d.table_bytes + block_bytes - 1) / block_bytes;
    d.data_offset = 2097152 / block_bytes + 2 * table_blocks;
    return d;
}

}  // namespace

// Partitions follow one another from just past the table's read sectors, unless first_lba is
// given. base_block rounds the start up to a whole block. Example: start 2049 with 4 sectors per
// block gives block 513, which is lba 2052.
std::shared_ptr<ModuleImage> build_module(const ModuleLayout& shape) {
    std::vector<disk::PartitionDescriptor> descriptors;
    uint64_t next_lba = shape.base_lba + disk::kPartitionTableReadSectors;
    for (const PartitionSpec& p : shape.partitions) {
        const uint64_t start = p.first_lba != 0 ? p.first_lba : next_lba;
        const uint64_t base_block = (start + p.sectors_per_block - 1) / p.sectors_per_block;
        disk::PartitionDescriptor d = describe(p, static_cast<uint32_t>(base_block));
        const disk::PartitionLayout layout = disk::layout_of(d);
        // Taking the maximum keeps a partition placed low by first_lba from pulling later
        // partitions back.
        next_lba = std::max(next_lba, layout.block_lba(layout.cluster_block(d.cluster_count)));
        descriptors.push_back(d);
    }
    // The image ends right after the last cluster of the furthest partition, so reads and writes
    // past it are refused.
    auto module = std::make_shared<ModuleImage>(next_lba, shape.base_lba);

    uint8_t* table = module->sector(shape.base_lba);
    // Every position is first marked unused, so positions that no spec fills are skipped below.
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        disk::store_u32_le(table, disk::descriptor_offset(position) + disk::kDescId,
                           disk::kUnusedPartitionId);
    }
    disk::store_u32_le(table, disk::kTableMagic, disk::kPartitionTableMagic);
    disk::store_u32_le(table, disk::kTableVersion, shape.version);
    int free_position = 0;
    for (size_t i = 0; i < descriptors.size(); ++i) {
        // Without an explicit position, a partition takes the slot after the previous one.
        // Example: after an explicit position 3, the next goes to 4.
        const int position = shape.partitions[i].position >= 0 ? shape.partitions[i].position : free_position;
        free_position = position + 1;
        disk::encode_descriptor(descriptors[i], table + disk::descriptor_offset(position));
    }
    // The table is sealed only after every descriptor has been encoded, so the seal covers them
    // all.
    disk::seal_partition_table(table);
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        if (descriptor_at(*module, position).id == disk::kUnusedPartitionId) {
            continue;
        }
        for (int copy = 0; copy < 2; ++copy) {
            // Each copy is saved once at build time, so a fresh module has sealed FATs and tables
            // for both copies.
            CopyEditor editor(*module, position, copy);
            editor.save();
        }
    }
    return module;
}

// The descriptor is decoded from the table sector's current bytes, so any damage a test applied is
// included.
disk::PartitionDescriptor descriptor_at(ModuleImage& module, int position) {
    return disk::decode_descriptor(module.sector(module.base_lba()) + disk::descriptor_offset(position));
}

void reseal_partition_table(ModuleImage& module) {
    disk::seal_partition_table(module.sector(module.base_lba()));
}

// The editor works on copies of the FAT and the table. Nothing reaches the module until save. The
// FAT read takes 4 bytes beyond fat_bytes, and seal_fat works on that same buffer.
CopyEditor::CopyEditor(ModuleImage& module, int position, int copy)
    : module_(module), descriptor_(descriptor_at(module, position)), copy_(copy) {
    layout_ = disk::layout_of(descriptor_);
    fat_ = module.read_bytes(layout_.block_lba(layout_.fat_copy_block(copy)), 4 + descriptor_.fat_bytes);
    table_ = module.read_bytes(layout_.block_lba(layout_.table_copy_block(copy)), descriptor_.table_bytes);
}

uint16_t CopyEditor::fat(uint32_t cluster) const {
    return disk::fat_entry(fat_.data(), cluster);
}

void CopyEditor::set_fat(uint32_t cluster, uint16_t value) {
    disk::set_fat_entry(fat_.data(), cluster, value);
}

uint8_t* CopyEditor::entry(uint32_t index) {
    return table_.data() + static_cast<size_t>(index) * disk::entry_bytes(descriptor_);
}

bool CopyEditor::entry_in_use(uint32_t index) const {
    return disk::entry_in_use(table_.data() + static_cast<size_t>(index) * disk::entry_bytes(descriptor_));
}

// The name field holds at most 15 bytes. strnlen stops at the first NUL, or at 15 if there is
// none.
std::string CopyEditor::entry_name(uint32_t index) const {
    const uint8_t* e = table_.data() + static_cast<size_t>(index) * disk::entry_bytes(descriptor_);
    return std::string(reinterpret_cast<const char*>(e + disk::kEntryName),
                       strnlen(reinterpret_cast<const char*>(e + disk::kEntryName), 15));
}

// The whole entry is cleared first, so unset fields and the rest of the name are zero. The write
// and read clusters start at the first cluster. Example: chain {3, 4} sets fat(3) = 4 and fat(4) =
// kFatEnd. An empty chain leaves the FAT untouched and stores zero clusters.
void CopyEditor::put_file(uint32_t index, const std::string& name, const std::vector<uint16_t>& chain,
                          uint32_t size, bool not_closed) {
    uint8_t* e = entry(index);
    std::memset(e, 0, disk::entry_bytes(descriptor_));
    disk::store_u32_le(e, disk::kEntryMagic, disk::kEntryMagicInUse);
    disk::store_u32_le(e, disk::kEntrySize, size);
    disk::store_u16_le(e, disk::kEntryFileNumber, static_cast<uint16_t>(index));
    const uint16_t first = chain.empty() ? 0 : chain.front();
    disk::store_u16_le(e, disk::kEntryFirstCluster, first);
    disk::store_u16_le(e, disk::kEntryWriteCluster, first);
    disk::store_u16_le(e, disk::kEntryReadCluster, first);
    disk::store_u16_le(e, disk::kEntryLastCluster, chain.empty() ? 0 : chain.back());
    disk::store_u16_le(e, disk::kEntryClusterCount, static_cast<uint16_t>(chain.size()));
    e[disk::kEntryPartitionId] = static_cast<uint8_t>(descriptor_.id);
    e[disk::kEntryNotClosed] = not_closed ? 1 : 0;
    std::memcpy(e + disk::kEntryName, name.data(), std::min<size_t>(name.size(), 15));
    for (size_t i = 0; i < chain.size(); ++i) {
        set_fat(chain[i], i + 1 < chain.size() ? chain[i + 1] : disk::kFatEnd);
    }
}

// Seals are applied before writing, and only to in-use entries. Passing false keeps the old seal
// bytes, so the stored CRC no longer matches the edited data.
void CopyEditor::save(bool seal_fat, bool seal_entries) {
    const uint32_t entry_size = disk::entry_bytes(descriptor_);
    if (seal_fat) {
        disk::seal_fat(fat_.data(), descriptor_.fat_bytes);
    }
    if (seal_entries) {
        for (uint32_t i = 0; i < descriptor_.entry_count; ++i) {
            if (entry_in_use(i)) {
                disk::seal_entry(entry(i), entry_size);
            }
        }
    }
    module_.write_bytes(layout_.block_lba(layout_.fat_copy_block(copy_)), fat_);
    module_.write_bytes(layout_.block_lba(layout_.table_copy_block(copy_)), table_);
}

}  // namespace tapelift::recfs::test
