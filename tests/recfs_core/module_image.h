#pragma once
// Small module images for the file-system tests: an in-memory module behind the sector backend, a builder
// for partition tables and empty partitions, and an editor that reads and rewrites one metadata copy so that
// a test can lay out chains and damage by hand.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "recfs/filesys/on_disk.h"
#include "recfs/frame/sector_io.h"

namespace tapelift::recfs::test {

// A module of a fixed number of sectors whose writes are counted and can be torn. Sectors are kept
// sparsely, so a module may reach far (across window boundaries) at little cost.
class ModuleImage : public SectorBackend {
  public:
    explicit ModuleImage(uint64_t sectors, uint32_t base_lba = 0) : sectors_(sectors), base_lba_(base_lba) {}

    bool get_drive_params(uint8_t drive, DriveParams& params) override;
    bool read(uint8_t drive, uint32_t lba, uint32_t count, void* buffer) override;
    bool write(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer) override;
    void close_drive() override { ++closes; }
    void eject_drive() override { ++ejects; }

    // One sector's bytes (created zeroed on first use); stays valid for the module's life.
    uint8_t* sector(uint64_t lba) { return sectors_map_[lba].data(); }
    std::vector<uint8_t> read_bytes(uint64_t lba, size_t length);
    void write_bytes(uint64_t lba, const std::vector<uint8_t>& bytes);
    uint32_t base_lba() const { return base_lba_; }
    uint64_t sectors() const { return sectors_; }
    std::shared_ptr<ModuleImage> clone() const { return std::make_shared<ModuleImage>(*this); }
    const std::map<uint64_t, std::array<uint8_t, 512>>& stored_sectors() const { return sectors_map_; }

    int closes = 0;
    int ejects = 0;
    // Backend writes are counted; the one with this ordinal is torn: only the first half of its sectors
    // (none of a single sector) reaches the module, and it reports failure.
    uint64_t tear_write_at = 0;
    uint64_t writes_seen = 0;
    std::vector<uint8_t> drives_seen;

  private:
    std::map<uint64_t, std::array<uint8_t, 512>> sectors_map_;
    uint64_t sectors_;
    uint32_t base_lba_;
};

struct PartitionSpec {
    uint32_t id = disk::kDataPartitionId;
    int position = -1;  // descriptor position; -1: next free one
    uint32_t entries = 16;
    uint32_t app_area = 16;
    uint32_t sectors_per_block = 1;
    uint32_t blocks_per_cluster = 4;
    uint32_t clusters = 64;
    uint64_t first_lba = 0;  // where the partition begins; 0: after the previous one
};

struct ModuleLayout {
    uint32_t base_lba = 0;
    uint32_t version = 5;
    std::vector<PartitionSpec> partitions = {PartitionSpec{}};
};

// Lays out the table and empty partitions (FAT all free, file table empty, both copies) on a new module.
std::shared_ptr<ModuleImage> build_module(const ModuleLayout& shape);

// The descriptor at a position of the module's partition table.
disk::PartitionDescriptor descriptor_at(ModuleImage& module, int position);
// Rewrites the partition table's CRC after a test changed it.
void reseal_partition_table(ModuleImage& module);

// One metadata copy (FAT and file table) of a partition, as bytes, for tests to change and write back.
class CopyEditor {
  public:
    CopyEditor(ModuleImage& module, int position, int copy);

    uint16_t fat(uint32_t cluster) const;
    void set_fat(uint32_t cluster, uint16_t value);
    // Writes an entry in use with this chain (FAT links included) and size; returns its index.
    void put_file(uint32_t index, const std::string& name, const std::vector<uint16_t>& chain, uint32_t size,
                  bool not_closed = false);
    uint8_t* entry(uint32_t index);
    bool entry_in_use(uint32_t index) const;
    std::string entry_name(uint32_t index) const;

    // Seals the CRCs (unless told not to) and writes FAT and file table back to the module.
    void save(bool seal_fat = true, bool seal_entries = true);

    const disk::PartitionDescriptor& descriptor() const { return descriptor_; }

  private:
    ModuleImage& module_;
    disk::PartitionDescriptor descriptor_;
    disk::PartitionLayout layout_;
    int copy_;
    std::vector<uint8_t> fat_;    // CRC word + entries
    std::vector<uint8_t> table_;  // the whole table copy
};

}  // namespace tapelift::recfs::test
