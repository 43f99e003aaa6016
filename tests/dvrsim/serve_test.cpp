// `dvrsim serve` over FUSE: the mailbox through the mount (raw and through libdevctl.so and libmediadrv.so),
// pass-through of the window files, the format path and a clean stop.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "devctl/command_packet.h"
#include "devctl/devctl.h"
#include "mediadrv/mediadrv.h"
#include "recfs/datafiles/data_file_layer.h"
#include "recfs/filesys/file_system.h"
#include "recfs/frame/simulation.h"
#include "tests/support/serve_process.h"

using namespace tapelift::testing;

namespace {

// The module is 64 MiB. GetDiskParametersEx must report it as 67108864 / 512 = 131072 sectors.
constexpr uint64_t kModuleBytes = 64ull << 20;

// The PC's file system, mounted from the served module through the driver as the desktop program does.
// (recfs_core directly: the library's C exports add nothing here.)
class PcFileSystem {
  public:
    // The drive index is set before init_simulation binds to it, and mounted_ records whether init
    // returned 0. The destructor stops the simulation and puts the drive back to 0; the format
    // test scopes its first instance so that two never overlap.
    explicit PcFileSystem(uint8_t drive) {
        tapelift::recfs::sim_set_drive(drive);
        mounted_ = tapelift::recfs::init_simulation(1) == 0;
    }
    ~PcFileSystem() {
        tapelift::recfs::stop_simulation();
        tapelift::recfs::sim_set_drive(0);
    }
    bool mounted() const { return mounted_; }

    // Converts a C string into the fixed name buffer the data file layer takes.
    static tapelift::recfs::NameBuffer name(const char* text) {
        tapelift::recfs::NameBuffer buffer;
        tapelift::recfs::copy_name(text, buffer);
        return buffer;
    }
    // A file counts as present when it opens for reading on volume 0. The handle is closed at
    // once.
    bool has_data_file(const char* text) {
        uint32_t handle = 0;
        if (tapelift::recfs::data_file_layer().open(0, name(text), tapelift::recfs::kModeRead, &handle) !=
            tapelift::recfs::kDataOk) {
            return false;
        }
        tapelift::recfs::data_file_layer().close(handle);
        return true;
    }
    uint32_t data_files() {
        uint32_t count = 0;
        tapelift::recfs::data_file_layer().count(0, &count);
        return count;
    }

  private:
    bool mounted_ = false;
};

// The server's counters come from a hidden JSON file at the mount root. It is reread on every
// call, so it reflects every command handled so far.
nlohmann::json recorder_status(const std::string& mount) {
    return nlohmann::json::parse(read_file(mount + "/.recorder-status.json"));
}

// Writes one packet to the mailbox and reads the reply back, as the driver does: open, transfer, close.
std::vector<uint8_t> mailbox_exchange(const std::string& mount, const tapelift::devctl::Packet& packet) {
    // Each transfer is one whole 512-byte packet at offset 0. A short transfer is recorded by
    // EXPECT without ending the test, so the caller still gets a 512-byte vector.
    const std::string api = mount + "/API";
    int fd = ::open(api.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, packet.data(), packet.size(), 0), 512);
    ::close(fd);
    std::vector<uint8_t> reply(512);
    fd = ::open(api.c_str(), O_RDONLY);
    EXPECT_EQ(::pread(fd, reply.data(), reply.size(), 0), 512);
    ::close(fd);
    return reply;
}

class ServeTest : public ::testing::Test {
  protected:
    // The test is skipped before anything is created when FUSE is missing. Otherwise each test
    // gets a fresh module labelled QUORAX with serial 9999ABCD, listed in a volume table inside
    // the scratch directory.
    void SetUp() override {
        std::string why;
        if (!fuse_available(why)) {
            GTEST_SKIP() << "FUSE tests need FUSE: " << why;
        }
        module_ = scratch_.sub("module");
        mount_ = scratch_.sub("mnt");
        table_ = scratch_.string() + "/volumes";
        std::string output;
        ASSERT_EQ(run_dvrsim({"create", module_, "--size", std::to_string(kModuleBytes), "--label", "QUORAX",
                              "--serial", "9999ABCD", "--volumes", table_},
                             output),
                  0)
            << output;
    }

    // use_client_table sets TAPELIFT_VOLUMES in this process, so it is cleared here before the
    // next test runs.
    void TearDown() override { ::unsetenv("TAPELIFT_VOLUMES"); }

    // Starts serving the module at the mount point; skips the test when the machine refuses the mount.
    void serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {module_, "--mount", mount_, "--volumes", table_};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string why;
        if (!server_.start(args, mount_, why)) {
            // Only a refused mount becomes a skip; any other start failure fails the test with
            // serve's output.
            if (why.find("cannot mount") != std::string::npos) {
                GTEST_SKIP() << "FUSE mount refused here: " << why;
            }
            FAIL() << why;
        }
    }

    // GTEST_SKIP and FAIL inside serve return only from serve, so each test checks this before it
    // touches the mount.
    bool serving() const { return !IsSkipped() && !HasFatalFailure(); }

    // A client table with an unrelated volume first, so that the module is drive index 1 (the file system
    // cannot bind drive index 0), and the served mount second with the line serve wrote for it.
    void use_client_table() {
        const std::string other = scratch_.sub("other");
        const std::string client = scratch_.string() + "/client-volumes";
        std::ofstream out(client);
        // Each entry holds a path with a trailing slash, a label, a serial and a kind, separated
        // by tabs. This OTHER entry takes drive index 0.
        out << other << "/\tOTHER\t12345678\tfixed\n";
        std::ifstream in(table_);
        std::string line;
        while (std::getline(in, line)) {
            // Only serve's line for the mount is copied; the line create wrote for the module
            // directory is left out.
            if (line.rfind(mount_ + "/\t", 0) == 0) {
                out << line << '\n';
            }
        }
        out.close();
        ::setenv("TAPELIFT_VOLUMES", client.c_str(), 1);
        int32_t drive = -1;
        ASSERT_EQ(FindFirstDrive("QUORAX", &drive), 1);
        ASSERT_EQ(drive, 1);
        drive_ = static_cast<uint8_t>(drive);
    }

    TempDir scratch_;
    std::string module_, mount_, table_;
    ServeProcess server_;
    uint8_t drive_ = 0;
};

TEST_F(ServeTest, MailboxAnswersEachCommandBeforeItsReplyIsRead) {
    serve();
    if (!serving()) {
        return;
    }
    tapelift::devctl::Packet packet;
    // The order is seconds, minutes, hours, day and month, then the year in two low-first bytes:
    // 0xD9 + 0x07 * 256 = 2009, which gives the expected "2009-06-15 13:45:30".
    const std::vector<uint8_t> date = {30, 45, 13, 15, 6, 0xD9, 0x07};
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 118, date));
    std::vector<uint8_t> reply = mailbox_exchange(mount_, packet);
    // A reply starts with 0xA5, echoes the command code at byte 5 and carries the outcome at byte
    // 6.
    EXPECT_EQ(reply[0], 0xA5);
    EXPECT_EQ(reply[5], 118);
    EXPECT_EQ(reply[6], 0);  // done
    EXPECT_EQ(recorder_status(mount_)["clock"]["set_to"], "2009-06-15 13:45:30");

    // Byte 1 is changed after build_command_packet computed it, so only the check can reject the
    // packet. The refusal counter must then reach 1.
    packet[1] ^= 0x55;
    reply = mailbox_exchange(mount_, packet);
    EXPECT_EQ(reply[6], 0x03);  // check byte refused
    EXPECT_EQ(recorder_status(mount_)["refused"], 1);

    struct stat st {};
    ASSERT_EQ(::stat((mount_ + "/API").c_str(), &st), 0);
    // The mailbox file reports the size of exactly one packet.
    EXPECT_EQ(st.st_size, 512);
}

TEST_F(ServeTest, FilesPassThroughIncludingSparseOffsetsPast4GiB) {
    serve();
    if (!serving()) {
        return;
    }
    // The last sector of the module's window, through the mount, lands in the module directory.
    const std::vector<uint8_t> sector(512, 0x5A);
    // 67108864 - 512 = 67108352, the start of the window's last sector.
    const off_t last = static_cast<off_t>(kModuleBytes - 512);
    int fd = ::open((mount_ + "/STREAM.000").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), last), 512);
    ::close(fd);
    std::vector<uint8_t> back(512);
    fd = ::open((module_ + "/STREAM.000").c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, back.data(), back.size(), last), 512);
    ::close(fd);
    EXPECT_EQ(back, sector);

    // A new sparse file written at 64-bit offsets.
    const off_t far = (5ll << 30) + 1234;
    fd = ::open((mount_ + "/STREAM.009").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), far), 512);
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(::pread(fd, back.data(), back.size(), far), 512);
    EXPECT_EQ(back, sector);
    // Extending the file to 6 GiB through the mount must set the backing file's size while it
    // keeps less than 1 MiB of allocated blocks.
    ASSERT_EQ(::ftruncate(fd, 6ll << 30), 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat((module_ + "/STREAM.009").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 6ll << 30);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);  // still sparse underneath
    EXPECT_EQ(::unlink((mount_ + "/STREAM.009").c_str()), 0);
    // Unlinking through the mount removes the backing file in the module directory as well.
    EXPECT_NE(::access((module_ + "/STREAM.009").c_str(), F_OK), 0);

    // The mailbox cannot be removed or renamed away.
    EXPECT_NE(::unlink((mount_ + "/API").c_str()), 0);
}

TEST_F(ServeTest, DevctlThroughTheDriverSetsClockAndParameters) {
    serve();
    if (!serving()) {
        return;
    }
    use_client_table();

    // The year again comes as two bytes: 217 + 7 * 256 = 2009.
    EXPECT_EQ(SetTime(drive_, 59, 59, 23, 31, 12, 217, 7), 1);
    EXPECT_EQ(recorder_status(mount_)["clock"]["set_to"], "2009-12-31 23:59:59");

    uint8_t work[10] = {};
    // These nine values come back in order from MainGetMpegParam. After SetVideoQuality and the
    // restart, the first two read 60 and 1, and the rest are unchanged.
    EXPECT_EQ(MainSetMpegParam(drive_, 0, work, 100, 0, 9, 1, 1, 2, 1, 12, 42), 1);
    uint8_t record[20] = {};
    uint8_t p[9] = {};
    EXPECT_EQ(
        MainGetMpegParam(drive_, 0, record, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]),
        1);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), (std::vector<uint8_t>{100, 0, 9, 1, 1, 2, 1, 12, 42}));

    EXPECT_EQ(SetVideoQuality(drive_, 60, 1, 0), 1);
    uint8_t q1 = 0, q2 = 0;
    EXPECT_EQ(GetVideoQuality(drive_, &q1, &q2, 0), 1);
    EXPECT_EQ(q1, 60);
    EXPECT_EQ(recorder_status(mount_)["mpeg"][0]["audio_bit_rate"], 9);  // kept by SetVideoQuality

    // Parameter file and firmware image are data files on the module: a backup burns, and a recorder
    // started afresh runs with the parameters saved.
    EXPECT_EQ(MainCreateParamFile(drive_), 1);
    EXPECT_EQ(CreateImg(drive_), 1);
    EXPECT_EQ(BurnImg(drive_), 1);
    nlohmann::json status = recorder_status(mount_);
    EXPECT_EQ(status["param_files_written"], 1) << status.dump();
    EXPECT_EQ(status["firmware"]["images_burned"], 1) << status.dump();
    EXPECT_EQ(status["refused"], 0) << status.dump();

    // Stopping and serving again starts a fresh recorder. The values read after this must
    // therefore come from the parameter file written above.
    ASSERT_EQ(server_.stop(SIGTERM), 0) << server_.output();
    serve();
    ASSERT_TRUE(serving());
    EXPECT_EQ(
        MainGetMpegParam(drive_, 0, record, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7], &p[8]),
        1);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 9), (std::vector<uint8_t>{60, 1, 9, 1, 1, 2, 1, 12, 42}));

    // The PC sees the recorder's data files when it mounts the module.
    PcFileSystem pc(drive_);
    ASSERT_TRUE(pc.mounted());
    EXPECT_TRUE(pc.has_data_file("PARAM.DAT"));
    EXPECT_TRUE(pc.has_data_file("FIRMWARE.IMG"));
}

TEST_F(ServeTest, FormatThroughTheMailboxLeavesAnEmptyLayoutThatMounts) {
    serve();
    if (!serving()) {
        return;
    }
    use_client_table();

    // Something to lose: a data file written by the PC.
    {
        PcFileSystem pc(drive_);
        ASSERT_TRUE(pc.mounted());
        uint32_t handle = 0;
        ASSERT_EQ(tapelift::recfs::data_file_layer().create(0, PcFileSystem::name("BEFORE.DAT"), &handle),
                  tapelift::recfs::kDataOk);
        uint8_t record[8] = {4, 0, 0, 0, 'd', 'a', 't', 'a'};
        ASSERT_EQ(tapelift::recfs::data_file_layer().write(handle, record), tapelift::recfs::kDataOk);
        ASSERT_EQ(tapelift::recfs::data_file_layer().close(handle), tapelift::recfs::kDataOk);
        ASSERT_EQ(pc.data_files(), 1u);
    }

    // What the desktop program sends.
    uint8_t present = 0, info1 = 0, info2 = 0;
    uint32_t capacity = 0, info3 = 0;
    EXPECT_EQ(GetDiskParametersEx(drive_, 0, &present, &info1, &info2, &capacity, &info3), 1);
    ASSERT_EQ(present, 1);
    // 64 MiB in 512-byte sectors is 131072.
    EXPECT_EQ(capacity, kModuleBytes / 512);
    char label[20] = "QUORAX";
    EXPECT_EQ(FormatDiskPC(drive_, 0, capacity, label), 1);
    // With 131072 sectors the second and third arguments are 65536 and min(1024, 8192) = 1024.
    EXPECT_EQ(SetupDiskEx(drive_, 0, capacity / 2, std::min<uint32_t>(capacity / 128, 8192), 4096), 1);
    nlohmann::json status = recorder_status(mount_);
    EXPECT_EQ(status["disk"]["formats"], 2) << status.dump();
    EXPECT_EQ(status["disk"]["setups"], 1) << status.dump();
    EXPECT_EQ(status["refused"], 0) << status.dump();

    PcFileSystem pc(drive_);
    ASSERT_TRUE(pc.mounted());
    // After the format, the mount must show neither data files nor plain files, yet report free
    // space above 0.
    EXPECT_EQ(pc.data_files(), 0u);
    EXPECT_FALSE(pc.has_data_file("BEFORE.DAT"));
    EXPECT_EQ(tapelift::recfs::FS_CountFiles(0, 1), 0);
    uint32_t free_bytes = 0;
    EXPECT_EQ(tapelift::recfs::data_file_layer().free_space(0, &free_bytes), tapelift::recfs::kDataOk);
    EXPECT_GT(free_bytes, 0u);
}

TEST_F(ServeTest, NoDiskModeReportsNothingPresent) {
    serve({"--no-disk"});
    if (!serving()) {
        return;
    }
    use_client_table();
    // The starting values of 9 show that the call really wrote 0. The other outputs are passed as
    // null, and the return value is not checked.
    uint8_t present = 9;
    uint32_t capacity = 9;
    GetDiskParametersEx(drive_, 0, &present, nullptr, nullptr, &capacity, nullptr);
    EXPECT_EQ(present, 0);
    EXPECT_EQ(capacity, 0u);
}

TEST_F(ServeTest, StopsCleanlyOnEachSignalAndRemovesOnlyItsTableLine) {
    // Each round serves again on the same mount point. A failed serve returns, so the SIGINT round
    // runs only after the SIGTERM round got that far.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        serve();
        if (!serving()) {
            return;
        }
        std::string table = read_file(table_);
        // Serve adds a removable entry for the mount with the module's label and serial. After
        // stop, that entry must be gone while create's line for the module stays.
        ASSERT_NE(table.find(mount_ + "/\tQUORAX\t9999ABCD\tremovable"), std::string::npos) << table;

        ASSERT_EQ(server_.stop(signal), 0) << server_.output();
        EXPECT_FALSE(is_mount_point(mount_));
        table = read_file(table_);
        EXPECT_EQ(table.find(mount_ + "/"), std::string::npos) << table;
        EXPECT_NE(table.find(module_ + "/\tQUORAX"), std::string::npos) << table;
    }
}

TEST_F(ServeTest, ServesOverTheModuleDirectoryItself) {
    std::string why;
    // Serving with only the module path, and with the module directory itself as the mount point,
    // passes no --volumes table.
    if (!server_.start({module_}, module_, why)) {
        if (why.find("cannot mount") != std::string::npos) {
            GTEST_SKIP() << why;
        }
        FAIL() << why;
    }
    tapelift::devctl::Packet packet;
    // Class 17, code 203 with no payload is counted by the recorder under restarts.
    ASSERT_TRUE(tapelift::devctl::build_command_packet(packet, 17, 203, {}));
    EXPECT_EQ(mailbox_exchange(module_, packet)[6], 0);
    EXPECT_EQ(recorder_status(module_)["restarts"], 1);
    ASSERT_EQ(server_.stop(SIGTERM), 0) << server_.output();
    EXPECT_FALSE(is_mount_point(module_));
    // The status file exists only inside the mount. After the stop, the directory shows the
    // module's own files again, such as CONFIG.
    EXPECT_EQ(::access((module_ + "/.recorder-status.json").c_str(), F_OK), -1);
    EXPECT_EQ(::access((module_ + "/CONFIG").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// dvrsim serve must exit with 2 and name the problem both for a directory holding no module and
// for a missing path, and leave nothing mounted.
TEST(ServeCommand, RefusesWhatIsNotAModule) {
    TempDir scratch;
    const std::string empty = scratch.sub("empty");
    std::string output;
    EXPECT_EQ(run_dvrsim({"serve", empty, "--mount", scratch.sub("mnt")}, output), 2);
    EXPECT_NE(output.find("holds no module"), std::string::npos) << output;
    EXPECT_EQ(run_dvrsim({"serve", scratch.string() + "/missing"}, output), 2);
    EXPECT_NE(output.find("is not a directory"), std::string::npos) << output;
    EXPECT_FALSE(is_mount_point(empty));
}

}  // namespace
