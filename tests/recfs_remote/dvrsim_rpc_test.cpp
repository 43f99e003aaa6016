// `dvrsim rpc` over pipes: framed requests in, framed replies out, against a module volume made by
// `dvrsim create`, with the data surviving into a second run.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/byte_order.h"
#include "recfs/public/packet_frame.h"
#include "remote_test_support.h"
#include "tests/support/temp_dir.h"

// Passed to `posix_spawn`, so the child inherits this process's environment, including the
// `TAPELIFT_VOLUMES` set just before the spawn.
extern char** environ;

namespace tapelift::recfs::remote::testing {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;
using Bytes = std::vector<uint8_t>;

const std::string kDvrsim = std::string(TAPELIFT_BIN_DIR) + "/dvrsim";

// The header is computed over the payload by `make_frame_header`, then the payload follows it. The
// default type is the call packet type that the replies are also checked for.
Bytes frame(const Bytes& payload, uint8_t type = kCallPacketType) {
    const FrameHeader header = make_frame_header(type, payload.data(), payload.size());
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// One `dvrsim rpc DIR` process with its standard input and output on pipes.
class RpcProcess {
  public:
    // Both pipes are close-on-exec, so only the ends duplicated onto fds 0 and 1 reach the child.
    // The parent closes those child ends so that closing `to_child_` gives the child end-of-file,
    // and so that the child's exit gives this side end-of-file.
    RpcProcess(const fs::path& dir, const fs::path& table) {
        int in[2];
        int out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::setenv("TAPELIFT_VOLUMES", table.c_str(), 1);
        std::vector<std::string> args = {kDvrsim, "rpc", dir.string()};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, kDvrsim.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~RpcProcess() { finish(); }

    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(to_child_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The next reply frame's payload; empty after 20 s without one.
    Bytes receive() {
        // The length field at bytes 2–3 is one more than the payload that follows the header. For
        // example, the reply {11, 0, 0} comes with a length of 4. A short header means a timeout
        // or end-of-file, and yields an empty payload.
        Bytes header = read_exact(kFrameHeaderBytes);
        if (header.size() != kFrameHeaderBytes) {
            return {};
        }
        EXPECT_EQ(header[0], kFrameMagic);
        EXPECT_EQ(header[4], kCallPacketType);
        const size_t length = tapelift::platform::load_u16_le(header.data(), 2);
        Bytes payload = read_exact(length - 1);
        // Byte 1 of the header is the checksum over the header and the payload together.
        EXPECT_EQ(header[1], frame_checksum(header.data(), payload.data(), payload.size()));
        return payload;
    }

    Bytes call(const Request& request) {
        send(frame(request.bytes()));
        return receive();
    }

    // Closes standard input and returns the exit status.
    int finish() {
        if (to_child_ >= 0) {
            ::close(to_child_);
            to_child_ = -1;
        }
        // The child is waited for only after its input has been closed, so it sees end-of-file and
        // can exit. Resetting `pid_` and `to_child_` makes repeated calls, including the one from
        // the destructor, just return the stored status. The single byte read after exit catches
        // any trailing output.
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Nothing but whole frames may follow.
            leftover_ = read_exact(1);
            ::close(from_child_);
        }
        return exit_status_;
    }
    bool leftover_output() const { return !leftover_.empty(); }

  private:
    // Each read is capped at the bytes still missing, so no bytes of the next frame are consumed.
    // A 20 s poll timeout, end-of-file or an error ends the loop early, so callers must check the
    // returned size.
    Bytes read_exact(size_t count) {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd ready{from_child_, POLLIN, 0};
            if (::poll(&ready, 1, 20000) <= 0) {
                break;
            }
            uint8_t buffer[4096];
            const ssize_t got = ::read(from_child_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    pid_t pid_ = 0;
    int to_child_ = -1;
    int from_child_ = -1;
    int exit_status_ = -1;
    Bytes leftover_;
};

class DvrsimRpc : public ::testing::Test {
  protected:
    // The other directory is listed first in the volume table, so the module created below is not
    // at index 0.
    void SetUp() override {
        fs::create_directories(dir_ / "other");
        table_ = dir_ / "volumes";
        // Drive index 0 means no drive to the file system: another volume comes first.
        std::ofstream(table_) << (dir_ / "other").string() << "/\tOTHER\t12345678\tfixed\n";
        const std::string command = kDvrsim + " create " + (dir_ / "mod").string() +
                                    " --size 64M --volumes " + table_.string() + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { ::unsetenv("TAPELIFT_VOLUMES"); }

    TempDir dir_{"dvrsim_rpc"};
    fs::path table_;
};

// The first process creates CFG.BIN, writes the text and closes it; the second process opens it
// again and reads it back. Each reply starts with the request's code, followed by 0 where the call
// succeeded. The read reply carries a 2-byte little-endian length before the text.
TEST_F(DvrsimRpc, DataFileRoundTripOverPipesPersistsOnTheModule) {
    const std::string text = "written over a pipe";
    {
        RpcProcess rpc(dir_ / "mod", table_);
        const Bytes created = rpc.call(Request(27).name("CFG.BIN"));
        ASSERT_EQ(created.size(), 6u);
        ASSERT_EQ(created[1], 0);
        const uint32_t file = le32(created, 2);
        rpc.send(frame(Request(30).u32(file).counted(text).bytes()));  // no outputs, no reply
        rpc.send(frame(Request(29).u32(file).bytes()));
        EXPECT_EQ(rpc.call(Request(11)), (Bytes{11, 0, 0}));  // the close succeeded
        EXPECT_EQ(rpc.call(Request(34)), (Bytes{34, 0, 1, 0, 0, 0}));
        EXPECT_EQ(rpc.finish(), 0);
        EXPECT_FALSE(rpc.leftover_output());
    }
    RpcProcess rpc(dir_ / "mod", table_);
    const Bytes opened = rpc.call(Request(28).name("CFG.BIN").u8(1));
    ASSERT_EQ(opened.size(), 6u);
    ASSERT_EQ(opened[1], 0);
    Bytes expected = {31, 0, static_cast<uint8_t>(text.size()), 0};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(rpc.call(Request(31).u32(le32(opened, 2)).u16(200)), expected);
    EXPECT_EQ(rpc.finish(), 0);
}

TEST_F(DvrsimRpc, MalformedFramesAreSkippedAndTheStreamResynchronises) {
    RpcProcess rpc(dir_ / "mod", table_);
    Bytes bad = frame(Request(34).bytes());
    // The frame with the flipped checksum and the three noise bytes produce no reply. The only
    // reply is the one to the valid frame that follows them. Exit status 1 is expected here,
    // against 0 in the clean round trip.
    bad[1] ^= 0xFF;  // wrong checksum
    rpc.send(bad);
    rpc.send(Bytes{0x00, 0x13, 0x5A});  // noise before the next frame
    EXPECT_EQ(rpc.call(Request(34)), (Bytes{34, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rpc.finish(), 1);
}

// The shell gives the child an empty input. A directory without a module must make it exit with
// status 2, just as `dvrsim record` does for inputs it refuses.
TEST_F(DvrsimRpc, VolumeThatIsNoRecorderModuleCannotStart) {
    const std::string command = "TAPELIFT_VOLUMES=" + table_.string() + " " + kDvrsim + " rpc " +
                                (dir_ / "other").string() + " </dev/null >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace tapelift::recfs::remote::testing
