// The file system over a module's real window files through the raw media driver: CONFIG, sparse
// STREAM.000 and STREAM.001, and a volume table named by TAPELIFT_VOLUMES.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mediadrv/mediadrv.h"
#include "mediadrv/window_map.h"
#include "module_image.h"
#include "recfs/filesys/file_system.h"
#include "recfs/recfs.h"
#include "tests/support/temp_dir.h"

namespace tapelift::recfs::test {
namespace {

namespace fsys = std::filesystem;
using tapelift::mediadrv::kWindowSectors;
constexpr uint32_t kBaseLba = 0x800;

class ModuleFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = dir_.string() + "/module/";
        fsys::create_directories(root_);
        table_ = dir_.string() + "/volumes";
        std::ofstream(table_) << "/\tSYSTEM\t00000000\tfixed\n" << root_ << "\tQUORAX\t12345678\tremovable\n";
        setenv("TAPELIFT_VOLUMES", table_.c_str(), 1);
        setenv("TAPELIFT_RECFS_LOG", "off", 1);
    }
    // The directory goes with the fixture, but TAPELIFT_VOLUMES stays set (to a table that no longer
    // exists): the library's unload stops the simulation and ejects the current drive, which must never
    // reach a real volume.

    // Writes the module's sectors into CONFIG and full-size sparse window files.
    void write_module(ModuleImage& module) {
        std::vector<uint8_t> config(512, 0);
        disk::store_u32_le(config.data(), 0, 16);
        disk::store_u32_le(config.data(), 4, kBaseLba);
        std::ofstream(root_ + "CONFIG", std::ios::binary)
            .write(reinterpret_cast<const char*>(config.data()), 512);
        for (int window = 0; window < 2; ++window) {
            char name[32];
            std::snprintf(name, sizeof name, "STREAM.%03d", window);
            const int fd = open((root_ + name).c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kWindowSectors * 512)), 0);
            for (const auto& [lba, bytes] : module.stored_sectors()) {
                const uint64_t rel = lba - kBaseLba;
                if (rel / kWindowSectors == static_cast<uint64_t>(window)) {
                    ASSERT_EQ(pwrite(fd, bytes.data(), 512, static_cast<off_t>(rel % kWindowSectors * 512)),
                              512);
                }
            }
            close(fd);
        }
    }

    tapelift::testing::TempDir dir_{"recfs-module"};
    std::string root_, table_;
};

// A partition whose clusters straddle the boundary between STREAM.000 and STREAM.001: writes must not run
// past the end of a window file, and what was written reads back after a fresh mount.
TEST_F(ModuleFilesTest, FilesAcrossTheWindowBoundarySurviveRemount) {
    ModuleLayout shape;
    shape.base_lba = kBaseLba;
    shape.partitions[0].first_lba = kBaseLba + kWindowSectors - 4200;
    auto module = build_module(shape);
    write_module(*module);

    int32_t drive = -1;
    ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
    ASSERT_EQ(drive, 1);
    reset_library_state();
    sim_set_drive(static_cast<uint8_t>(drive));
    ASSERT_EQ(init_simulation(1), 0);

    std::vector<uint8_t> data(120 * 512);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i / 512 * 7 + i % 251);
    }
    const FileHandle file = FS_CreateFile(0, 2, "ACROSS");
    ASSERT_NE(file, kNoFile);
    ASSERT_EQ(FS_WriteFile(file, data.data(), 120), 0);
    ASSERT_EQ(FS_CloseFile(file, 3), 0);
    EXPECT_GT(FS_GetDriveSectors(0), kWindowSectors);

    ASSERT_EQ(refresh_file_system(), 0);
    ASSERT_EQ(init_simulation(1), 0);
    const FileHandle again = FS_OpenFile(0, 2, "ACROSS", kModeRead);
    ASSERT_NE(again, kNoFile);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(FS_ReadFile(again, back.data(), 120), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(fsys::file_size(root_ + "STREAM.000"), kWindowSectors * 512);  // nothing written past its end
    reset_library_state();
}

TEST_F(ModuleFilesTest, ExportsMountAndStopEjects) {
    ModuleLayout shape;
    shape.base_lba = kBaseLba;
    auto module = build_module(shape);
    write_module(*module);
    int32_t drive = -1;
    ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
    EXPECT_EQ(SimSetDrive(static_cast<uint8_t>(drive)), drive);
    EXPECT_EQ(InitSimulation(1), 0);
    EXPECT_EQ(RefreshFileSystem(), 0);
    StopSimulation();
    EXPECT_TRUE(fsys::exists(root_ + ".ejected"));
    EXPECT_EQ(InitSimulation(1), 0);  // a stopped library mounts afresh
    StopSimulation();
}

}  // namespace
}  // namespace tapelift::recfs::test
