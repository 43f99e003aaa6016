// Mount over fuzzed metadata: the partition table, both FAT copies and both file-table copies of every
// partition. The CRCs can be put right after the mutation (flags below), so the parsers behind them are
// reached too. A mount that succeeds must leave files that can be listed and read, and mount again.
//
// Input: u8 flags, then runs of sectors until the end: u32 LBA, u8 sector count, the sectors' bytes.
//   flags bit 0: reseal the partition table; bit 1: reseal both FAT copies of every usable descriptor;
//   bit 2: reseal every in-use file entry of both table copies.

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recfs/filesys/file_system.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"

namespace {

using namespace tapelift::recfs;
using tapelift::fuzz::Input;
using tapelift::fuzz::SparseModule;

// Resealing reads whole tables; a fuzzed descriptor may claim 64 MiB, which only slows the search.
constexpr uint32_t kResealLimitBytes = 1u << 18;

// Writes back only the sectors that sealing changed: the rest are mostly zeros, not stored.
void write_changed(SparseModule& module, uint32_t lba, const std::vector<uint8_t>& before,
                   const std::vector<uint8_t>& after) {
    for (size_t at = 0; at < after.size(); at += 512) {
        if (std::memcmp(before.data() + at, after.data() + at, 512) != 0) {
            module.write_sectors(lba + static_cast<uint32_t>(at / 512), 1, after.data() + at);
        }
    }
}

void reseal(SparseModule& module, uint8_t flags) {
    std::vector<uint8_t> table(disk::kSectorBytes);
    module.read_sectors(0, 1, table.data());
    if (flags & 1) {
        disk::seal_partition_table(table.data());
        module.write_sectors(0, 1, table.data());
    }
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        const disk::PartitionDescriptor d =
            disk::decode_descriptor(table.data() + disk::descriptor_offset(position));
        if (d.id == disk::kUnusedPartitionId || !disk::check_descriptor(d).empty()) {
            continue;
        }
        const disk::PartitionLayout layout = disk::layout_of(d);
        for (int copy = 0; copy < 2; ++copy) {
            if ((flags & 2) && layout.fat_buffer_bytes() <= kResealLimitBytes) {
                std::vector<uint8_t> fat(layout.fat_buffer_bytes());
                const auto lba = static_cast<uint32_t>(layout.block_lba(layout.fat_copy_block(copy)));
                module.read_sectors(lba, static_cast<uint32_t>(fat.size() / 512), fat.data());
                const std::vector<uint8_t> before = fat;
                disk::seal_fat(fat.data(), d.fat_bytes);
                write_changed(module, lba, before, fat);
            }
            if ((flags & 4) && layout.table_buffer_bytes() <= kResealLimitBytes) {
                std::vector<uint8_t> entries(layout.table_buffer_bytes());
                const auto lba = static_cast<uint32_t>(layout.block_lba(layout.table_copy_block(copy)));
                module.read_sectors(lba, static_cast<uint32_t>(entries.size() / 512), entries.data());
                const std::vector<uint8_t> before = entries;
                const uint32_t size = disk::entry_bytes(d);
                for (uint32_t i = 0; i < d.entry_count && size_t{i + 1} * size <= entries.size(); ++i) {
                    uint8_t* entry = entries.data() + size_t{i} * size;
                    if (disk::load_u32_le(entry, disk::kEntryMagic) == disk::kEntryMagicInUse) {
                        disk::seal_entry(entry, size);
                    }
                }
                write_changed(module, lba, before, entries);
            }
        }
    }
}

struct Listing {
    int32_t files[2] = {0, 0};
    bool operator==(const Listing&) const = default;
};

// Lists and reads every file of both partitions; the reads may fail, but never outside their buffers.
Listing walk_files() {
    Listing listing;
    for (uint32_t id = disk::kStreamPartitionId; id <= disk::kDataPartitionId; ++id) {
        const int32_t block_bytes = FS_GetPartitionBlockBytes(0, id);
        int32_t count = 0;
        for (FileHandle f = FS_FirstFile(0, id); f != kNoFile; f = FS_NextFile(0, id, f)) {
            FUZZ_CHECK(++count <= FS_CountFiles(0, id));
            char name[16];
            FUZZ_CHECK(FS_GetFileName(f, name) == 0);
            FUZZ_CHECK(std::memchr(name, 0, sizeof name) != nullptr);
            const int32_t size = FS_GetFileSize(f);
            FUZZ_CHECK(size >= 0);
            // A few blocks from the front are enough to walk the chain's start.
            const int32_t blocks = std::min(size, std::max(1, (1 << 15) / std::max(block_bytes, 1)));
            if (block_bytes > 0 && blocks > 0) {
                // Exactly the size asked for, so that a read past it is caught.
                std::vector<uint8_t> buffer(size_t(blocks) * size_t(block_bytes));
                const FileHandle open = FS_OpenFile(0, id, name, kModeRead);
                if (open != kNoFile) {
                    FS_ReadFile(open, buffer.data(), blocks);
                    FS_CloseFile(open, kModeRead);
                }
            }
        }
        FUZZ_CHECK(count == FS_CountFiles(0, id));
        listing.files[id - 1] = count;
    }
    return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One library and one module for the whole run: resetting the library builds its recorder afresh,
    // which costs more than a mount. Each input starts from an empty module, and init_simulation mounts
    // the slot afresh (tables released, handles stale), as it does for the second mount below.
    static const std::shared_ptr<SparseModule> module = [] {
        reset_library_state();
        set_log_sink([](std::string_view) {});
        auto made = std::make_shared<SparseModule>();
        set_sector_backend(made);
        sim_set_drives(0, 1);
        return made;
    }();
    Input input(data, size);
    const uint8_t flags = input.u8();
    module->clear();
    while (!input.empty()) {
        const uint32_t lba = input.u32();
        const uint32_t count = input.u8();
        // Past the input's end a run is zeros, which need not be stored.
        const auto bytes = input.bytes(size_t{count} * 512);
        auto whole = static_cast<uint32_t>(bytes.size() / 512);
        module->write_sectors(lba, whole, bytes.data());
        if (bytes.size() % 512 != 0) {
            uint8_t last[512] = {};
            std::copy(bytes.begin() + whole * 512, bytes.end(), last);
            module->write_sectors(lba + whole++, 1, last);
        }
        module->zero_sectors(lba + whole, count - whole);
    }
    reseal(*module, flags);

    if (init_simulation(1) == 0) {
        const Listing first = walk_files();
        // A file can be made and removed on whatever the mount accepted.
        const FileHandle made = FS_CreateFile(0, disk::kDataPartitionId, "FUZZ");
        if (made != kNoFile) {
            std::vector<uint8_t> block(size_t(std::max(FS_GetBlockBytes(made), 0)), 0x5A);
            FS_WriteFile(made, block.data(), 1);
            FS_CloseFile(made, 3);
            FUZZ_CHECK(FS_DeleteFile(0, disk::kDataPartitionId, "FUZZ") == 0);
        }
        // Whatever the first mount repaired, the module now mounts again with the same files.
        FUZZ_CHECK(init_simulation(1) == 0);
        FUZZ_CHECK(walk_files() == first);
    }
    return 0;
}
