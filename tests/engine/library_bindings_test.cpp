// The engine's library bindings over scripted calls. This program links none of the four libraries: a
// binding that still called an export directly would not link.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tapelift/engine/combine_muxer.h"
#include "tapelift/engine/devctl_recorder_control.h"
#include "tapelift/engine/disk_format.h"
#include "tapelift/engine/read_only.h"
#include "tapelift/engine/recfs_data_file_api.h"
#include "tapelift/engine/recfs_recorder_api.h"

namespace tapelift::engine {
namespace {

// Every scripted entry point appends here, so the tests compare the order and arguments of the
// calls each binding makes.
std::vector<std::string> asked;
// A dummy pointer that the scripted calls only compare by identity, to check that the muxer hands
// the combiner it created back to later calls.
Combine* const kCombiner = reinterpret_cast<Combine*>(0x1000);
// Returned by the scripted feed; the test expects the muxer to pass this same pointer out.
unsigned char produced[8] = {1, 2, 3};

int32_t stream_information(uint32_t ordinal, char* name, uint32_t* handle, uint8_t*, uint32_t* duration,
                           uint8_t* rates, uint8_t*, uint8_t*) {
    asked.push_back("stream info " + std::to_string(ordinal));
    // A faulty library that leaves no terminator within the name's room.
    std::memset(name, 'N', 40);
    // Writes 41 bytes, so the binding's buffer must be at least that large, and only the first 40
    // characters are expected in the record.
    name[40] = '\0';
    *handle = 7;
    *duration = 250;
    rates[2] = 9;
    return 0;
}
int32_t open_data_file(const char* name, uint8_t mode, uint32_t* handle) {
    asked.push_back(std::string("open ") + name + " " + std::to_string(mode));
    *handle = 11;
    return 0;
}
// Logs the drive, the seconds and the two year bytes, and returns 1 so the test can see the status
// passed back.
int32_t set_time(uint8_t drive, uint32_t seconds, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t year_low,
                 uint32_t year_high) {
    asked.push_back("time " + std::to_string(drive) + " " + std::to_string(seconds) + " " +
                    std::to_string(year_low) + " " + std::to_string(year_high));
    return 1;
}
Combine* combine_create(int memory_mode, int video_only) {
    asked.push_back("create " + std::to_string(memory_mode) + " " + std::to_string(video_only));
    return kCombiner;
}
Combine* combine_create_fails(int, int) {
    return nullptr;
}
void combine_destroy(Combine* combiner) {
    // Any pointer other than kCombiner is logged differently, so the log proves the combiner
    // created is the one destroyed.
    asked.push_back(combiner == kCombiner ? "destroy" : "destroy other");
}
int32_t combine_on_the_fly(Combine* combiner, unsigned char*, unsigned long length, unsigned char type,
                           unsigned char** output, int* output_length, unsigned long minimum) {
    asked.push_back("feed " + std::to_string(length) + " " + std::to_string(type) + " " +
                    std::to_string(minimum) + (combiner == kCombiner ? "" : " other"));
    *output = produced;
    *output_length = 3;
    return 0;
}

// Each binding is built over a LibraryCalls holding only the entry points this test uses.
TEST(LibraryBindings, CallTheGivenEntryPoints) {
    asked.clear();
    LibraryCalls calls;
    calls.MainGetStreamFileInformation = &stream_information;
    calls.MainOpenDataFile = &open_data_file;
    calls.SetTime = &set_time;
    calls.CombineCreate = &combine_create;
    calls.CombineDestroy = &combine_destroy;
    calls.CombineOnTheFly = &combine_on_the_fly;

    RecfsRecorderApi recorder(calls);
    StreamFileRecord record;
    EXPECT_EQ(recorder.get_stream_file_information(4, &record), 0);
    EXPECT_EQ(record.name, std::string(40, 'N'));
    EXPECT_EQ(record.handle, 7u);
    EXPECT_EQ(record.duration, 250u);
    EXPECT_EQ(record.rates[2], 9);

    RecfsDataFileApi data_files(calls);
    uint32_t handle = 0;
    EXPECT_EQ(data_files.open_data_file("CONFIG.DAT", 2, &handle), 0);
    EXPECT_EQ(handle, 11u);

    DevctlRecorderControl control(calls);
    // The year bytes 0xD9 and 0x07 reach the library as 217 and 7, low byte first, and the
    // library's status 1 comes back unchanged.
    EXPECT_EQ(control.set_time(3, {59, 0, 0, 1, 1, 0xD9, 0x07}), 1);

    {
        MuxerFactory factory = CombineMuxer::factory(calls);
        std::unique_ptr<ProgramStreamMuxer> muxer = factory();
        ASSERT_TRUE(muxer);
        const uint8_t block[16] = {};
        const uint8_t* output = nullptr;
        int output_length = 0;
        muxer->feed(block, sizeof block, 1, &output, &output_length);
        EXPECT_EQ(output, produced);
        EXPECT_EQ(output_length, 3);
    }
    // The factory creates with memory mode 1 and video_only 0; the feed carries the block length,
    // its type and a minimum of 131072 supplied by the muxer.
    EXPECT_EQ(asked, (std::vector<std::string>{"stream info 4", "open CONFIG.DAT 2", "time 3 59 217 7",
                                               "create 1 0", "feed 16 1 131072", "destroy"}));

    calls.CombineCreate = &combine_create_fails;
    // A null combiner from the library makes create return null instead of a muxer.
    EXPECT_EQ(CombineMuxer::create(calls), nullptr);
}

// These scripted calls return 1 so that a passed-through status stands apart from the 0 that
// read-only mode reports.
int32_t restart_board(uint8_t drive) {
    asked.push_back("restart " + std::to_string(drive));
    return 1;
}
int32_t disk_parameters(uint8_t, uint8_t, uint8_t* present, uint8_t*, uint8_t*, uint32_t* capacity,
                        uint32_t*) {
    asked.push_back("disk");
    *present = 1;
    *capacity = 1000;
    return 1;
}
// Only the second pointer, p1, is set; the test expects it in values[0].
int32_t mpeg_param(uint8_t, uint8_t, uint8_t*, uint8_t* p1, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                   uint8_t*, uint8_t*, uint8_t*) {
    asked.push_back("mpeg get");
    *p1 = 80;
    return 1;
}

// In read-only mode the requests that change the recorder or the module never reach devctl, whichever
// front end asks; the queries still do.
TEST(LibraryBindings, ReadOnlyModeSendsOnlyQueries) {
    asked.clear();
    LibraryCalls calls;
    calls.SetTime = &set_time;
    calls.MainRestartBoard = &restart_board;
    calls.GetDiskParametersEx = &disk_parameters;
    calls.MainGetMpegParam = &mpeg_param;
    DevctlRecorderControl control(calls);
    ::setenv(kReadOnlyVariable, "1", 1);
    ASSERT_TRUE(read_only_mode());
    // Refused requests report 0 without reaching set_time or restart_board.
    EXPECT_EQ(control.set_time(3, {}), 0);
    EXPECT_EQ(control.restart_board(3), 0);
    MpegParameterBytes values{};
    EXPECT_EQ(control.get_mpeg_parameters(3, 0, &values), 1);
    EXPECT_EQ(values[0], 80);
    // Formatting fails with the read-only sentence before any disk query, since disk_parameters
    // never logs.
    const FormatOutcome outcome = format_module(control, 3, 0, "QUORAX", {});
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_EQ(outcome.status.error().sentence, kReadOnlyMessage);
    EXPECT_FALSE(outcome.disk_reported);
    EXPECT_EQ(asked, std::vector<std::string>{"mpeg get"});

    ::unsetenv(kReadOnlyVariable);
    // With the variable gone, the same control reaches the library again.
    EXPECT_EQ(control.restart_board(3), 1);
    EXPECT_EQ(asked.back(), "restart 3");
}

}  // namespace
}  // namespace tapelift::engine
