/*
 * Implements the FsTest fixture. Each test starts and ends with the library state reset, and every
 * log line is kept in log_. Helpers mount an in-memory module, write files of patterned blocks and
 * read them back. check_copy_on_disk reads one on-disk copy of a partition through CopyEditor,
 * bypassing the library, and walks its FAT chains for faults.
 */
#include "fs_fixture.h"

#include <cstring>
#include <set>

#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {

void FsTest::SetUp() {
    reset_library();
}

// Only the state is reset at the end. The capturing sink is set up again by the next SetUp.
void FsTest::TearDown() {
    reset_library_state();
}

void FsTest::reset_library() {
    reset_library_state();
    // log_ keeps its own std::string for each line, because a string_view does not own its
    // characters.
    set_log_sink([this](std::string_view line) { log_.emplace_back(line); });
}

// module_ keeps the module, so tests can inspect drives_seen, closes, ejects and writes_seen after
// the mount.
int32_t FsTest::mount(std::shared_ptr<ModuleImage> module) {
    module_ = std::move(module);
    set_sector_backend(module_);
    sim_set_drives(0, 1);
    return init_simulation(1);
}

// Nothing is rebuilt: this mounts whatever backend is still bound, for example after
// stop_simulation.
int32_t FsTest::remount() {
    return init_simulation(1);
}

bool FsTest::logged(const std::string& text) const {
    return count_logged(text) > 0;
}

// Lines are counted, not occurrences, so a line holding the text twice counts once.
int FsTest::count_logged(const std::string& text) const {
    int count = 0;
    for (const auto& line : log_) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Example: pattern(2, 1) gives 1024 bytes, 512 of 0x01 then 512 of 0x02. The byte wraps, so seed
// 255 makes block 1 all zeros.
std::vector<uint8_t> FsTest::pattern(int blocks, uint8_t seed) const {
    std::vector<uint8_t> bytes(static_cast<size_t>(blocks) * block_bytes_);
    for (int i = 0; i < blocks; ++i) {
        std::memset(bytes.data() + static_cast<size_t>(i) * block_bytes_, static_cast<uint8_t>(seed + i),
                    block_bytes_);
    }
    return bytes;
}

// Failures are recorded with EXPECT, so the helper carries on and returns the handle after closing
// it. frame_test still reads the size through such a closed handle.
FileHandle FsTest::make_file(const std::string& name, int blocks, uint8_t seed, uint32_t partition_id) {
    const FileHandle file = FS_CreateFile(0, partition_id, name.c_str());
    EXPECT_NE(file, kNoFile) << name;
    if (blocks > 0) {
        const std::vector<uint8_t> bytes = pattern(blocks, seed);
        EXPECT_EQ(FS_WriteFile(file, bytes.data(), blocks), 0);
    }
    EXPECT_EQ(FS_CloseFile(file, 3), 0);
    return file;
}

std::vector<uint8_t> FsTest::read_all(const std::string& name, uint32_t partition_id) {
    const FileHandle file = FS_OpenFile(0, partition_id, name.c_str(), kModeRead);
    // A missing file and an empty file both yield an empty vector.
    if (file == kNoFile) {
        return {};
    }
    const int32_t size = FS_GetFileSize(file);
    // FS_GetFileSize counts blocks, so the buffer is size * block_bytes_ bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(size) * block_bytes_);
    if (size > 0 && FS_ReadFile(file, bytes.data(), size) != 0) {
        ADD_FAILURE() << "read of " << name << " failed, last error " << get_last_error();
    }
    FS_CloseFile(file, kModeRead);
    return bytes;
}

// Each in-use entry's chain is followed from its first cluster until 0 or kFatEnd. owned collects
// every cluster reached across all chains.
std::string check_copy_on_disk(ModuleImage& module, int position, int copy) {
    CopyEditor editor(module, position, copy);
    const disk::PartitionDescriptor& d = editor.descriptor();
    std::set<uint32_t> owned;
    for (uint32_t i = 0; i < d.entry_count; ++i) {
        if (!editor.entry_in_use(i)) {
            continue;
        }
        uint32_t cluster = disk::load_u16_le(editor.entry(i), disk::kEntryFirstCluster);
        while (cluster != 0 && cluster != disk::kFatEnd) {
            if (cluster >= d.cluster_count) {
                return "link out of the partition in " + editor.entry_name(i);
            }
            // A repeated cluster fails the insert. This catches a cluster shared by two files, and
            // also stops a looping chain from being walked forever.
            if (!owned.insert(cluster).second) {
                return "cluster " + std::to_string(cluster) + " owned twice (" + editor.entry_name(i) + ")";
            }
            if (editor.fat(cluster) == disk::kFatFree) {
                return "cluster " + std::to_string(cluster) + " of " + editor.entry_name(i) + " is free";
            }
            cluster = editor.fat(cluster);
        }
    }
    // The second pass reports any cluster whose FAT entry is not free but that no chain reached.
    for (uint32_t cluster = 0; cluster < d.cluster_count; ++cluster) {
        if (editor.fat(cluster) != disk::kFatFree && owned.count(cluster) == 0) {
            return "cluster " + std::to_string(cluster) + " allocated but unreachable";
        }
    }
    return {};
}

}  // namespace tapelift::recfs::test
