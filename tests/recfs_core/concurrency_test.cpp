// Several threads on one partition: every step takes the file-system lock, so chains never cross and
// every file reads back what its thread wrote.

#include <atomic>
#include <thread>

#include "fs_fixture.h"

namespace tapelift::recfs::test {
namespace {

using ConcurrencyTest = FsTest;

// A larger partition than the default: 64 entries and 2000 clusters of two blocks each.
TEST_F(ConcurrencyTest, WritersAndReadersShareAPartition) {
    ModuleLayout shape;
    shape.partitions[0].entries = 64;
    shape.partitions[0].clusters = 2000;
    shape.partitions[0].blocks_per_cluster = 2;
    ASSERT_EQ(mount(build_module(shape)), 0);
    std::atomic<bool> failed{false};
    auto writer = [&](int id) {
        for (int round = 0; round < 40; ++round) {
            // Names cycle through `round % 10`, so each thread reuses ten names. A name that was
            // not deleted is created again over its old file.
            const std::string name = "T" + std::to_string(id) + "_" + std::to_string(round % 10);
            // Sizes run from 1 to 13 blocks: for example, thread 1 in round 0 writes 1 + 1 % 13 =
            // 2 blocks.
            const int blocks = 1 + (round * 7 + id) % 13;
            std::vector<uint8_t> data(static_cast<size_t>(blocks) * 512,
                                      static_cast<uint8_t>(id * 50 + round));
            const FileHandle file = FS_CreateFile(0, 2, name.c_str());
            // Setting the size to 0 clears whatever an earlier round left under a name that was
            // reused.
            if (file == kNoFile || FS_SetFileSize(file, 0) != 0 ||
                FS_WriteFile(file, data.data(), blocks) != 0 || FS_CloseFile(file, 3) != 0) {
                // Threads record the failure and stop, and the main thread checks the flag after
                // joining.
                failed = true;
                return;
            }
            const FileHandle reader = FS_OpenFile(0, 2, name.c_str(), kModeRead);
            std::vector<uint8_t> back(data.size());
            if (reader == kNoFile || FS_ReadFile(reader, back.data(), blocks) != 0 || back != data) {
                failed = true;
                return;
            }
            // Rounds 0, 3, 6 and so on delete their file, so creation and deletion interleave with
            // the other threads.
            if (round % 3 == 0 && FS_DeleteFile(0, 2, name.c_str()) != 0) {
                failed = true;
                return;
            }
        }
    };
    std::atomic<bool> done{false};
    // The lister walks entries and free space over and over while files are created and deleted
    // under it.
    std::thread lister([&] {
        while (!done) {
            for (FileHandle f = FS_FirstFile(0, 2); f != kNoFile; f = FS_NextFile(0, 2, f)) {
                FS_GetFileSize(f);
            }
            FS_GetFreeBlocks(0, 2);
        }
    });
    std::thread a(writer, 1), b(writer, 2), c(writer, 3);
    a.join();
    b.join();
    c.join();
    done = true;
    lister.join();
    EXPECT_FALSE(failed);
    // The remount reloads the state from the disk; an empty report from `check_copy_on_disk` means
    // copy 0 is consistent.
    ASSERT_EQ(remount(), 0);
    EXPECT_EQ(check_copy_on_disk(*module_, 0, 0), "");
    EXPECT_FALSE(logged("disagree"));
}

}  // namespace
}  // namespace tapelift::recfs::test
