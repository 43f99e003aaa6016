// Block transfers of a partition and the write-back of metadata to both on-disk copies.

#include <algorithm>
#include <cstring>

#include "mediadrv/window_map.h"
#include "recfs/filesys/fs_internal.h"
#include "recfs/frame/read_only.h"

namespace tapelift::recfs::fs {

namespace {

constexpr uint64_t kMaxSectorsPerRequest = 2048;  // keeps requests far below the driver's 24-bit count

// Sectors from `lba` that one request may carry: not across a window boundary of the slot's module.
uint64_t request_sectors(uint8_t slot, uint64_t lba, uint64_t remaining) {
    // Each request is capped at 2048 sectors, then shortened to end at the next window boundary of
    // the slot's module; an LBA below the slot's base LBA gets only the 2048 cap.
    uint64_t piece = std::min(remaining, kMaxSectorsPerRequest);
    const uint64_t base = frame_state().slots[slot].base_lba;
    if (lba >= base) {
        const uint64_t rel = lba - base;
        piece = std::min(piece, tapelift::mediadrv::sectors_to_window_end(rel));
    }
    return piece;
}

}  // namespace

int32_t read_blocks(uint8_t slot, const PartitionState& partition, uint64_t block, uint64_t count,
                    void* buffer) {
    // Blocks become sectors through sectors_per_block; each pass sends one request of at most
    // request_sectors sectors and advances the buffer by 512 bytes per sector.
    uint64_t lba = partition.layout.block_lba(block);
    uint64_t remaining = count * partition.layout.sectors_per_block;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (remaining > 0) {
        const uint64_t piece = request_sectors(slot, lba, remaining);
        // The driver takes a 32-bit LBA, so a piece reaching past 2^32 is refused; on any failure
        // the earlier pieces stay transferred and -1 is returned.
        if (lba + piece > 0x100000000ull ||
            FS_ReadSectors(static_cast<uint32_t>(piece), slot, bytes, static_cast<uint32_t>(lba)) != 0) {
            return -1;
        }
        lba += piece;
        remaining -= piece;
        bytes += piece * disk::kSectorBytes;
    }
    return 0;
}

int32_t write_blocks(uint8_t slot, const PartitionState& partition, uint64_t block, uint64_t count,
                     const void* buffer) {
    // Mirrors read_blocks piece by piece, with the same 32-bit LBA bound and the same partial
    // transfer on failure.
    uint64_t lba = partition.layout.block_lba(block);
    uint64_t remaining = count * partition.layout.sectors_per_block;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (remaining > 0) {
        const uint64_t piece = request_sectors(slot, lba, remaining);
        if (lba + piece > 0x100000000ull ||
            FS_WriteSectors(static_cast<uint32_t>(piece), slot, bytes, static_cast<uint32_t>(lba)) != 0) {
            return -1;
        }
        lba += piece;
        remaining -= piece;
        bytes += piece * disk::kSectorBytes;
    }
    return 0;
}

namespace {

// A write refused in read-only mode is no fault of the partition: its status keeps what the load found,
// so a read-only mount reports what a normal one does.
void note_write_back_failure(int position, int32_t status) {
    if (!read_only()) {
        set_partition_status(position, status);
    }
}

// FS_WriteBytes: overlays bytes onto file-table copy k through a read-modify-write of each sector touched,
// so that the other entries in those sectors keep what the disk holds.
int32_t write_table_bytes(uint8_t slot, int position, PartitionState& partition, int copy, uint64_t offset,
                          const uint8_t* data, uint32_t length) {
    PoolBuffer scratch;
    if (!scratch.allocate(2 * disk::kSectorBytes, false)) {
        RECFS_FS_ERROR(fs_error::kNoMemory);
        return -1;
    }
    const uint64_t table_lba = partition.layout.block_lba(partition.layout.table_copy_block(copy));
    uint64_t done = 0;
    while (done < length) {
        // The offset is relative to the start of table copy `copy`; offset 500 with length 64
        // writes 12 bytes at byte 500 of one sector, then 52 bytes at byte 0 of the next.
        const uint64_t at = offset + done;
        const uint64_t sector_lba = table_lba + at / disk::kSectorBytes;
        const uint32_t in_sector = static_cast<uint32_t>(at % disk::kSectorBytes);
        const uint32_t piece =
            static_cast<uint32_t>(std::min<uint64_t>(disk::kSectorBytes - in_sector, length - done));
        // The sector is read first so the bytes around the piece keep their on-disk contents; a
        // failed read sets partition status 6 even in read-only mode.
        if (FS_ReadSectors(1, slot, scratch.data(), static_cast<uint32_t>(sector_lba)) != 0) {
            set_partition_status(position, 6);
            RECFS_FS_ERROR(fs_error::kReadFailed);
            return -1;
        }
        std::memcpy(scratch.data() + in_sector, data + done, piece);
        // A failed write records status 6 only outside read-only mode, through
        // note_write_back_failure.
        if (FS_WriteSectors(1, slot, scratch.data(), static_cast<uint32_t>(sector_lba)) != 0) {
            note_write_back_failure(position, 6);
            RECFS_FS_ERROR(fs_error::kInvalidArgument);
            return -1;
        }
        done += piece;
    }
    return 0;
}

int32_t write_fat_copy(uint8_t slot, int position, PartitionState& partition, int copy) {
    // Writes the whole F-block FAT buffer, CRC word and padding included, so the caller must seal
    // it first.
    if (write_blocks(slot, partition, partition.layout.fat_copy_block(copy), partition.layout.fat_blocks,
                     partition.fat.data()) != 0) {
        note_write_back_failure(position, 1);
        RECFS_FS_ERROR(fs_error::kWriteFailed);
        return -1;
    }
    return 0;
}

}  // namespace

int32_t flush_file_entry(uint8_t slot, int position, uint32_t index) {
    PartitionState* partition = partition_at(slot, position);
    if (partition == nullptr) {
        RECFS_FS_ERROR(fs_error::kNoPartition);
        return -1;
    }
    // Both seals happen before any write, so the two copies receive identical bytes.
    disk::seal_fat(partition->fat.data(), partition->descriptor.fat_bytes);
    uint8_t* entry = partition->entry(index);
    disk::seal_entry(entry, partition->entry_size);
    // Byte offset of the entry inside a table copy, where entries lie back to back at entry_size
    // each.
    const uint64_t offset = static_cast<uint64_t>(index) * partition->entry_size;
    // Copy 0's FAT and entry are both written before copy 1 is touched, and the first failure
    // returns at once, so a failure leaves either copy 1 untouched or copy 0 complete.
    for (int copy = 0; copy < 2; ++copy) {
        if (write_fat_copy(slot, position, *partition, copy) != 0) {
            return -1;
        }
        if (write_table_bytes(slot, position, *partition, copy, offset, entry, partition->entry_size) != 0) {
            return -1;
        }
    }
    return 0;
}

// Flag value 2 writes both FAT copies and value 1 writes both whole file-table copies; recovery
// passes 3 for both, and the FAT is then written first.
int32_t flush_partition(uint8_t slot, int position, uint32_t flags) {
    PartitionState* partition = partition_at(slot, position);
    if (partition == nullptr) {
        RECFS_FS_ERROR(fs_error::kNoPartition);
        return -1;
    }
    if (flags & 2) {
        disk::seal_fat(partition->fat.data(), partition->descriptor.fat_bytes);
        for (int copy = 0; copy < 2; ++copy) {
            if (write_fat_copy(slot, position, *partition, copy) != 0) {
                return -1;
            }
        }
    }
    // Runs whatever the flags, so the in-memory CRCs of in-use entries are refreshed even when no
    // table copy is written; free entries keep their old CRC.
    for (uint32_t index = 0; index < partition->descriptor.entry_count; ++index) {
        uint8_t* entry = partition->entry(index);
        if (disk::entry_in_use(entry)) {
            disk::seal_entry(entry, partition->entry_size);
        }
    }
    if (flags & 1) {
        for (int copy = 0; copy < 2; ++copy) {
            // The whole T-block table buffer goes to each copy, copy 0 first; a failure on copy 0
            // leaves copy 1 unwritten.
            if (write_blocks(slot, *partition, partition->layout.table_copy_block(copy),
                             partition->layout.table_blocks, partition->table.data()) != 0) {
                RECFS_FS_ERROR(fs_error::kWriteFailed);
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace tapelift::recfs::fs

namespace tapelift::recfs {

// Takes the file-system lock; the exported order is position then slot, the reverse of
// fs::flush_partition.
int32_t FS_FlushPartition(int32_t position, uint8_t slot, uint32_t flags) {
    std::lock_guard guard(file_system_lock());
    return fs::flush_partition(slot, position, flags);
}

}  // namespace tapelift::recfs
