#pragma once
// PartitionState: one loaded partition of a drive slot in memory: its descriptor, FAT and file-table buffers
// (the same bytes as on disk) and the free-cluster and back-link lists derived from the FAT.

#include <cstdint>

#include "recfs/filesys/on_disk.h"
#include "recfs/pool/pool_buffer.h"

namespace tapelift::recfs {

struct PartitionState {
    bool loaded = false;
    uint8_t raw_descriptor[disk::kDescriptorBytes] = {};
    disk::PartitionDescriptor descriptor;
    disk::PartitionLayout layout;
    uint32_t entry_size = 0;
    PoolBuffer fat;         // F x B bytes: CRC word, then the entries
    PoolBuffer table;       // T x B bytes
    PoolBuffer free_list;   // (clusters + 1) u16: [0] head, [c] free cluster after c, 0xFFFF ends
    PoolBuffer back_links;  // (clusters + 1) u16: cluster before c in its chain, 0 for a free cluster

    void release() {
        loaded = false;
        fat.reset();
        table.reset();
        free_list.reset();
        back_links.reset();
    }
    void abandon() {
        loaded = false;
        fat.abandon();
        table.abandon();
        free_list.abandon();
        back_links.abandon();
    }

    uint32_t clusters() const { return descriptor.cluster_count; }
    uint32_t blocks_per_cluster() const { return descriptor.blocks_per_cluster; }
    // A cluster that may belong to a file: 1 .. clusters - 1.
    bool valid_cluster(uint32_t cluster) const { return cluster >= 1 && cluster < clusters(); }

    uint16_t fat_get(uint32_t cluster) const { return disk::fat_entry(fat.data(), cluster); }
    void fat_set(uint32_t cluster, uint16_t value) { disk::set_fat_entry(fat.data(), cluster, value); }

    uint16_t* free_cells() { return reinterpret_cast<uint16_t*>(free_list.data()); }
    uint16_t* back_cells() { return reinterpret_cast<uint16_t*>(back_links.data()); }

    uint8_t* entry(uint32_t index) { return table.data() + static_cast<size_t>(index) * entry_size; }
};

}  // namespace tapelift::recfs
