// The whole path: `dvrsim create` makes a module volume, librecfs.so mounts it through the raw media driver,
// and what the exports write reads back identically after StopSimulation and a fresh InitSimulation.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

// Unlike the fixture's helper, this one copies the count in host byte order.
std::vector<uint8_t> counted(const std::string& bytes) {
    std::vector<uint8_t> record(4 + bytes.size());
    const auto n = static_cast<uint32_t>(bytes.size());
    std::memcpy(record.data(), &n, 4);
    std::memcpy(record.data() + 4, bytes.data(), bytes.size());
    return record;
}

uint32_t count_of(const std::vector<uint8_t>& record) {
    uint32_t n = 0;
    std::memcpy(&n, record.data(), 4);
    return n;
}

// Byte i is (31*i + i/509) & 0xFF. The i/509 term keeps the sequence from repeating every 256
// bytes.
std::string pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 31 + i / 509) & 0xFF);
    }
    return bytes;
}

// The parameter is the extra argument text passed to dvrsim create.
class EndToEnd : public ::testing::TestWithParam<const char*> {
  protected:
    // Writes a volume table whose first entry is a directory other than the module. Logging is
    // turned off through the environment.
    void SetUp() override {
        fs::create_directories(dir_ / "other");
        table_ = dir_ / "volumes";
        // Drive index 0 cannot be bound by the file system: another volume comes first.
        std::ofstream(table_) << (dir_ / "other").string() << "/\tOTHER\t12345678\tfixed\n";
        ::setenv("TAPELIFT_VOLUMES", table_.c_str(), 1);
        ::setenv("TAPELIFT_RECFS_LOG", "off", 1);
    }
    // Stops the simulation so the next case mounts from scratch, then drops the volume table
    // variable.
    void TearDown() override {
        StopSimulation();
        ::unsetenv("TAPELIFT_VOLUMES");
    }

    // Runs dvrsim create on dir/mod with the same volume table. A nonzero or abnormal exit fails
    // the test.
    void create_module(const std::string& extra) {
        const std::string command = std::string(TAPELIFT_BIN_DIR) + "/dvrsim create " +
                                    (dir_ / "mod").string() + " --volumes " + table_.string() + " " + extra +
                                    " >/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    }

    // Expects exactly one matching drive, at index 1, because the table's first entry holds index
    // 0. It then selects that drive and mounts it.
    int32_t mount() {
        int32_t drive = -1;
        EXPECT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        EXPECT_EQ(drive, 1);
        SimSetDrive(static_cast<uint8_t>(drive));
        return InitSimulation(1);
    }

    // Reads 65535-byte pieces until a read fails or delivers nothing, and closes the file
    // afterwards.
    std::string read_data_file(const char* name) {
        uint32_t handle = 0;
        EXPECT_EQ(MainOpenDataFile(name, 1, &handle), 0) << name;
        std::string bytes;
        std::vector<uint8_t> record(4 + 65535);
        while (MainReadDataFile(handle, 65535, record.data()) == 0 && count_of(record) > 0) {
            bytes.append(reinterpret_cast<const char*>(record.data()) + 4, count_of(record));
        }
        EXPECT_EQ(MainCloseDataFile(handle), 0);
        return bytes;
    }

    TempDir dir_{"recfs_e2e"};
    fs::path table_;
};

TEST_P(EndToEnd, FilesWrittenThroughTheExportsSurviveARemount) {
    create_module(GetParam());
    ASSERT_EQ(mount(), 0);

    // Both partitions are there and empty.
    uint32_t stream_blocks = 0;
    uint32_t data_bytes = 0;
    uint32_t count = 99;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&stream_blocks), 0);
    // The count is compared as signed, so a value with the top bit set would fail.
    EXPECT_GT(static_cast<int32_t>(stream_blocks), 0);
    ASSERT_EQ(MainGetDataPartitionFreeSpace(&data_bytes), 0);
    EXPECT_GT(data_bytes, 0u);
    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    EXPECT_EQ(count, 0u);

    // Data files: one written in uneven pieces, one empty.
    const std::string settings = pattern(70001);
    uint32_t handle = 0;
    ASSERT_EQ(MainCreateDataFile("SETTINGS.CFG", &handle), 0);
    // 70001 bytes in pieces of 9999 give seven full writes and a final one of 8 bytes.
    for (size_t at = 0; at < settings.size(); at += 9999) {
        std::vector<uint8_t> record = counted(settings.substr(at, 9999));
        ASSERT_EQ(MainWriteDataFile(handle, record.data()), 0);
    }
    ASSERT_EQ(MainCloseDataFile(handle), 0);
    ASSERT_EQ(MainCreateDataFile("FORMATFLAG", &handle), 0);
    ASSERT_EQ(MainCloseDataFile(handle), 0);

    // Stream files: two events.
    uint32_t event = 0;
    ASSERT_EQ(MainCreateStreamFile("EVENT_ONE", 1500, &event), 0);
    ASSERT_EQ(MainCloseStreamFile(event), 0);
    ASSERT_EQ(MainCreateStreamFile("EVENT_TWO", 3000, &event), 0);
    ASSERT_EQ(MainCloseStreamFile(event), 0);

    // Stops the simulation and mounts the same module again.
    StopSimulation();
    ASSERT_EQ(mount(), 0);

    ASSERT_EQ(MainGetNumberOfDataFile(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read_data_file("SETTINGS.CFG"), settings);
    EXPECT_EQ(read_data_file("FORMATFLAG"), "");
    char name[16];
    uint8_t mode = 0;
    uint32_t size = 0;
    uint8_t date[7] = {};
    // Index 0 is SETTINGS.CFG, the first data file created.
    ASSERT_EQ(MainGetDataFileInformation(0, name, &handle, &mode, &size, date), 0);
    EXPECT_STREQ(name, "SETTINGS.CFG");
    EXPECT_EQ(size, settings.size());

    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    ASSERT_EQ(count, 2u);
    const char* names[] = {"EVENT_ONE", "EVENT_TWO"};
    const uint32_t durations[] = {1500, 3000};
    for (uint32_t i = 0; i < 2; ++i) {
        char event_name[17];
        uint8_t channel = 0;
        uint32_t duration = 0;
        uint8_t rates[3] = {};
        uint8_t standard = 0;
        uint8_t date_time[7] = {};
        ASSERT_EQ(MainGetStreamFileInformation(i, event_name, &event, &channel, &duration, rates, &standard,
                                               date_time),
                  0);
        EXPECT_STREQ(event_name, names[i]);
        EXPECT_EQ(duration, durations[i]);
        // Both stream files report standard 255.
        EXPECT_EQ(standard, 255);
        uint32_t sectors = 0;
        ASSERT_EQ(MainGetStreamPhysFileLength(event, &sectors), 0);
        EXPECT_EQ(sectors, 16u);  // the zeroed first block
    }

    // Deleting gives every cluster back.
    ASSERT_EQ(MainDeleteStreamFile("EVENT_ONE"), 0);
    ASSERT_EQ(MainDeleteStreamFile("EVENT_TWO"), 0);
    ASSERT_EQ(MainDeleteDataFile("SETTINGS.CFG"), 0);
    ASSERT_EQ(MainDeleteDataFile("FORMATFLAG"), 0);
    uint32_t blocks_after = 0;
    uint32_t bytes_after = 0;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&blocks_after), 0);
    ASSERT_EQ(MainGetDataPartitionFreeSpace(&bytes_after), 0);
    // Free space after all four deletes must equal the values read straight after the first mount.
    EXPECT_EQ(blocks_after, stream_blocks);
    EXPECT_EQ(bytes_after, data_bytes);
}

// The second module uses a base LBA of 2048, so mounting and I/O must add that offset.
INSTANTIATE_TEST_SUITE_P(Modules, EndToEnd, ::testing::Values("--size 6G", "--size 64M --base-lba 2048"));

}  // namespace
