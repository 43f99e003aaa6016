// Read-only mode: the mount's repairs stay in memory, every sector write is refused, reads go on.

#include <cstdlib>
#include <set>
#include <string>

#include "fs_fixture.h"
#include "recfs/filesys/mount.h"
#include "recfs/frame/read_only.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"

namespace tapelift::recfs::test {
namespace {

using ReadOnlyTest = FsTest;

// Copy 0 of the data partition damaged (FAT CRC), a closed file and one that was never closed.
std::shared_ptr<ModuleImage> damaged_module() {
    auto module = build_module({});
    for (int copy = 0; copy < 2; ++copy) {
        CopyEditor editor(*module, 0, copy);
        editor.put_file(0, "SAVED", {1, 2}, 5);
        editor.put_file(1, "CUT", {3, 4, 5}, 9, true);
        editor.save();
    }
    const disk::PartitionDescriptor d = descriptor_at(*module, 0);
    // FAT copy 0 starts at base_block, so this flip breaks that copy's CRC, and the mount has to
    // take copy 1.
    module->sector(disk::layout_of(d).block_lba(d.base_block))[10] ^= 1;
    return module;
}

// Compared with the defaulted ==, so two mounts match only if the file names, free block count and
// partition status all agree.
struct MountView {
    std::set<std::string> names;
    int32_t free_blocks = 0;
    int32_t status = 0;
    bool operator==(const MountView&) const = default;
};

MountView view_of_mount() {
    MountView view;
    for (FileHandle f = FS_FirstFile(0, 2); f != kNoFile; f = FS_NextFile(0, 2, f)) {
        // 16 bytes fit a stored name of 15 characters plus its terminator.
        char name[16] = {};
        FS_GetFileName(f, name);
        view.names.insert(name);
    }
    view.free_blocks = FS_GetFreeBlocks(0, 2);
    view.status = mount_record(0).partitions[0].status;
    return view;
}

TEST_F(ReadOnlyTest, MountRepairsInMemoryAndTheModuleStaysAsItWas) {
    auto module = damaged_module();
    // The normal mount writes its repairs into the clone, so the original stays
    // undamaged-by-repair for the read-only mount.
    auto copy = module->clone();
    ASSERT_EQ(mount(copy), 0);
    const MountView normal = view_of_mount();
    ASSERT_EQ(normal.names, (std::set<std::string>{"SAVED"}));
    ASSERT_EQ(normal.status, 32);
    // This proves a normal mount does write, so the zero writes seen later mean something.
    ASSERT_GT(copy->writes_seen, 0u);

    reset_library();
    set_read_only(true);
    // The whole sector map is kept, so the later comparison also catches sectors that were added.
    const auto before = module->stored_sectors();
    ASSERT_EQ(mount(module), 0);
    EXPECT_EQ(view_of_mount(), normal);
    EXPECT_EQ(module->writes_seen, 0u);
    EXPECT_EQ(module->stored_sectors(), before);
    // The refused repair writes show up as kWriteFailed, yet the mount still succeeds with its
    // repair in memory.
    EXPECT_EQ(get_last_error(), fs_error::kWriteFailed);
    EXPECT_TRUE(logged("Write refused, read-only"));
    // SAVED's size of 5 counts blocks.
    EXPECT_EQ(read_all("SAVED").size(), 5u * block_bytes_);

    // Changes fail and leave the module alone; the fault hook never even sees the writes.
    uint64_t hooked_writes = 0;
    // The hook only counts write operations; a count that stays at zero shows writes are refused
    // before they reach it.
    set_sector_fault_hook([&](SectorOp op, uint64_t, uint8_t, uint32_t, uint32_t) {
        hooked_writes += op == SectorOp::kWrite ? 1 : 0;
        return false;
    });
    const FileHandle made = FS_CreateFile(0, 2, "NEW");
    EXPECT_NE(FS_CloseFile(made, 3), 0);
    EXPECT_NE(FS_DeleteFile(0, 2, "SAVED"), 0);
    EXPECT_NE(FS_RenameFile(0, 2, "NEW", "OTHER"), 0);
    uint8_t sector[512] = {};
    // A return of 1 means the raw sector write failed.
    EXPECT_EQ(FS_WriteSectors(1, 0, sector, 100), 1);
    EXPECT_EQ(hooked_writes, 0u);
    EXPECT_EQ(module->writes_seen, 0u);
    EXPECT_EQ(module->stored_sectors(), before);

    // The library's reset allows writes again.
    reset_library_state();
    EXPECT_FALSE(read_only());
}

TEST_F(ReadOnlyTest, InitSimulationTakesTheModeFromTheEnvironmentAtEveryMount) {
    auto module = build_module({});
    set_sector_backend(module);
    sim_set_drives(0, 1);
    // At each InitSimulation "1" and "yes" turn read-only on, while "0" and "" leave it off.
    for (const auto& [value, expected] : {std::pair{"1", true}, {"0", false}, {"", false}, {"yes", true}}) {
        ::setenv("TAPELIFT_RECFS_READ_ONLY", value, 1);
        ASSERT_EQ(InitSimulation(1), 0);
        EXPECT_EQ(read_only(), expected) << "'" << value << "'";
    }
    ::unsetenv("TAPELIFT_RECFS_READ_ONLY");
    ASSERT_EQ(InitSimulation(1), 0);
    EXPECT_FALSE(read_only());
    ::setenv("TAPELIFT_RECFS_READ_ONLY", "1", 1);
    // The mode is read only at InitSimulation, so it stays on after the variable is removed, and
    // creating a file writes nothing.
    ASSERT_EQ(InitSimulation(1), 0);
    ::unsetenv("TAPELIFT_RECFS_READ_ONLY");
    EXPECT_NE(FS_CloseFile(FS_CreateFile(0, 2, "NEW"), 3), 0);
    EXPECT_EQ(module->writes_seen, 0u);
}

}  // namespace
}  // namespace tapelift::recfs::test
