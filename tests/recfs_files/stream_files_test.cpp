// Stream files through their exports, over a formatted in-memory module.

#include <cstring>

#include "recfs/filesys/file_system.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/recfs.h"
#include "tests/recfs_files/files_fixture.h"

namespace tapelift::recfs::testing {
namespace {

// Mirrors the outputs of the info exports; the name is filled with 0x5A and the channel preset to
// 0xAA, so a test can tell written fields from untouched ones.
struct Info {
    char name[20];
    uint32_t handle = 0;
    uint8_t channel = 0xAA;
    uint32_t duration = 0;
    uint8_t rates[3] = {};
    uint8_t standard = 0;
    uint8_t date[7] = {};
    uint8_t extra[7] = {};
    Info() { std::memset(name, 0x5A, sizeof name); }
};

class StreamFiles : public FormattedModuleTest {
  protected:
    // Every test starts on a freshly formatted and mounted module.
    void SetUp() override {
        FormattedModuleTest::SetUp();
        ASSERT_EQ(format_and_mount(), 0);
    }
    // The new file is left open; tests that need it closed pass the handle to MainCloseStreamFile.
    // On failure the expectation reports the name and handle stays 0.
    uint32_t create(const char* name, uint32_t duration = 0) {
        uint32_t handle = 0;
        EXPECT_EQ(MainCreateStreamFile(name, duration, &handle), 0) << name;
        return handle;
    }
    // The attributes live at offset 0 of the file's info area, kStreamAttributesBytes long.
    void set_attributes(uint32_t handle, const StreamAttributes& attributes) {
        uint8_t area[kStreamAttributesBytes];
        encode_stream_attributes(attributes, area);
        ASSERT_EQ(FS_WriteFileInfoArea(handle, 0, area, sizeof area), 0);
    }
    // The area is zeroed first, so a failed read decodes to all-zero attributes.
    StreamAttributes attributes_of(uint32_t handle) {
        uint8_t area[kStreamAttributesBytes] = {};
        EXPECT_EQ(FS_ReadFileInfoArea(handle, 0, area, sizeof area), 0);
        return decode_stream_attributes(area);
    }
    // Looks a file up by ordinal; 0 means found and 14 means no file at that ordinal.
    int32_t info(uint32_t index, Info& out) {
        return MainGetStreamFileInformation(index, out.name, &out.handle, &out.channel, &out.duration,
                                            out.rates, &out.standard, out.date);
    }
    // Names in enumeration order through First/Next.
    std::vector<std::string> enumerate() {
        // The cursor starts at 77 to show First overwrites it; Next runs until it returns nonzero,
        // which must be 14 with the cursor reset to 0. Every output but the name is null, so the
        // optional outputs may be skipped.
        std::vector<std::string> names;
        Info out;
        uint32_t cursor = 77;
        int32_t result = MainGetStreamFileInfoFirst(0, out.name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    nullptr, &cursor);
        while (result == 0) {
            names.emplace_back(out.name);
            result = MainGetStreamFileInfoNext(0, out.name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &cursor);
        }
        EXPECT_EQ(result, 14);
        EXPECT_EQ(cursor, 0u);
        return names;
    }
};

TEST_F(StreamFiles, AnEmptyPartitionHasNothingToList) {
    // Preset to 9 so the test sees the count actually written.
    uint32_t count = 9;
    EXPECT_EQ(MainGetNumberofStreamFiles(&count), 0);
    EXPECT_EQ(count, 0u);
    Info out;
    uint32_t cursor = 5;
    // With no files First returns 14 and clears the cursor; it returns 14 even with every output
    // null.
    EXPECT_EQ(MainGetStreamFileInfoFirst(0, out.name, &out.handle, &out.channel, &out.duration, out.rates,
                                         &out.standard, out.date, &cursor),
              14);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(info(0, out), 14);
    EXPECT_EQ(
        MainGetStreamFileInfoFirst(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        14);
}

TEST_F(StreamFiles, DecodesStartTimesIntoDateAndTime) {
    struct Case {
        uint32_t start;
        uint8_t date[7];  // seconds, minutes, hours, day, month, year (LE)
    };
    // The year bytes 0xD0 0x07 are 2000 and 0xD1 0x07 are 2001.
    const Case cases[] = {
        {0, {0, 0, 0, 1, 1, 0xD0, 0x07}},
        {86400u * 31, {0, 0, 0, 1, 2, 0xD0, 0x07}},
        {86400u * 59, {0, 0, 0, 29, 2, 0xD0, 0x07}},
        {86400u * 60, {0, 0, 0, 1, 3, 0xD0, 0x07}},
        {86400u * 424, {0, 0, 0, 28, 2, 0xD1, 0x07}},
        {86400u * 31 + 3661, {1, 1, 1, 1, 2, 0xD0, 0x07}},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
        const std::string name = "EV" + std::to_string(index);
        // Each new file takes the next ordinal, so index matches the file just made.
        const uint32_t handle = create(name.c_str());
        // Reading back first keeps create's values for every field but the start time.
        StreamAttributes a = attributes_of(handle);
        a.start_time = c.start;
        set_attributes(handle, a);
        Info out;
        ASSERT_EQ(info(index, out), 0);
        EXPECT_EQ(std::memcmp(out.date, c.date, 7), 0) << "start " << c.start;
        EXPECT_STREQ(out.name, name.c_str());
        ++index;
    }
}

TEST_F(StreamFiles, InformationCopiesEveryDecodedField) {
    const uint32_t handle = create("FIFTEEN_CHARS_X", 1234);
    StreamAttributes a = attributes_of(handle);
    EXPECT_EQ(a.duration, 1234u);
    EXPECT_EQ(a.index_generation(), 1u);  // made here: second-generation index
    a.video_rate = 45;
    a.audio_rate_code = 1;
    // Clearing bits 1-2 unsets the video standard, which the listing reports as 255.
    a.flags = (a.flags & ~6u) | 1u | (1u << 5);  // bit 0, bit 5, video standard unset
    a.duration = 5000;
    set_attributes(handle, a);

    Info out;
    ASSERT_EQ(info(0, out), 0);
    EXPECT_STREQ(out.name, "FIFTEEN_CHARS_X");  // complete and terminated
    // The 15-character name fills the reported name up to its terminator at byte 15.
    EXPECT_EQ(out.name[15], '\0');
    EXPECT_EQ(out.handle, handle);
    // The channel comes back 0, overwriting the 0xAA preset.
    EXPECT_EQ(out.channel, 0);
    EXPECT_EQ(out.duration, 5000u);
    // The video rate 45 comes first and the audio rate code 1 last.
    const uint8_t rates[3] = {45, 1, 1};
    EXPECT_EQ(std::memcmp(out.rates, rates, 3), 0);
    EXPECT_EQ(out.standard, 255);

    Info with_extra;
    ASSERT_EQ(MainGetStreamFileInformation_2(0, with_extra.name, &with_extra.handle, &with_extra.channel,
                                             &with_extra.duration, with_extra.rates, &with_extra.standard,
                                             with_extra.date, with_extra.extra),
              0);
    // The first extra byte is flags bit 5, set above.
    EXPECT_EQ(with_extra.extra[0], 1);  // flags bit 5
    // Without an extra buffer the _2 variant returns 1.
    EXPECT_EQ(MainGetStreamFileInformation_2(0, with_extra.name, &with_extra.handle, &with_extra.channel,
                                             &with_extra.duration, with_extra.rates, &with_extra.standard,
                                             with_extra.date, nullptr),
              1);

    Info by_name;
    // A 17-character name still finds the 15-character file, so characters past the fifteenth
    // don't stop the match; the log shows the full name asked for.
    ASSERT_EQ(
        MainGetStreamFileInformationByName("FIFTEEN_CHARS_XYZ", &by_name.handle, &by_name.channel,
                                           &by_name.duration, by_name.rates, &by_name.standard, by_name.date),
        0);
    EXPECT_EQ(by_name.handle, handle);
    EXPECT_EQ(by_name.duration, 5000u);
    EXPECT_TRUE(logged("Get File Info By Name FIFTEEN_CHARS_XYZ\n\r"));
    // An unknown name returns 14 and logs a failure line naming it.
    EXPECT_EQ(
        MainGetStreamFileInformationByName("ABSENT", &by_name.handle, &by_name.channel, &by_name.duration,
                                           by_name.rates, &by_name.standard, by_name.date),
        14);
    EXPECT_TRUE(logged("Get File Info By Name Fail ABSENT\n\r"));
}

TEST_F(StreamFiles, FirstNextVisitTheOrdinalsAcrossDeletedEntries) {
    // Six files are made and closed; deleting B, E and A leaves entries 0, 1 and 4 free.
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        MainCloseStreamFile(create(name));
    }
    ASSERT_EQ(MainDeleteStreamFile("B"), 0);
    ASSERT_EQ(MainDeleteStreamFile("E"), 0);
    ASSERT_EQ(MainDeleteStreamFile("A"), 0);

    uint32_t count = 0;
    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    ASSERT_EQ(count, 3u);
    std::vector<std::string> by_ordinal;
    // Ordinals count only live entries, so 0 to 2 give C, D and F in entry order, and ordinal 3
    // returns 14.
    for (uint32_t i = 0; i < count; ++i) {
        Info out;
        ASSERT_EQ(info(i, out), 0);
        by_ordinal.emplace_back(out.name);
    }
    Info beyond;
    EXPECT_EQ(info(count, beyond), 14);
    EXPECT_EQ(by_ordinal, (std::vector<std::string>{"C", "D", "F"}));
    EXPECT_EQ(enumerate(), by_ordinal);

    // G reuses entry 0, so enumeration lists it before C.
    MainCloseStreamFile(create("G"));  // takes the first free entry, A's
    EXPECT_EQ(enumerate(), (std::vector<std::string>{"G", "C", "D", "F"}));
}

TEST_F(StreamFiles, NextRefusesAForgedCursor) {
    MainCloseStreamFile(create("ONE"));
    Info out;
    // First never returned this value; Next refuses it with 14 and clears the cursor.
    uint32_t cursor = 0x13572468;
    EXPECT_EQ(
        MainGetStreamFileInfoNext(0, out.name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cursor),
        14);
    EXPECT_EQ(cursor, 0u);
}

TEST_F(StreamFiles, CreateInitialisesANewFileAndKeepsAnExistingOne) {
    // An entry that held a deleted event must not show that event's attributes.
    const uint32_t old = create("OLD", 10);
    StreamAttributes stale = attributes_of(old);
    stale.start_time = 86400u * 1000;
    stale.video_rate = 99;
    // Sets the video standard bits 1-2 to code 3.
    stale.flags |= 3u << 1;
    set_attributes(old, stale);
    ASSERT_EQ(MainCloseStreamFile(old), 0);
    ASSERT_EQ(MainDeleteStreamFile("OLD"), 0);

    const uint32_t handle = create("NEW", 321);
    const StreamAttributes fresh = attributes_of(handle);
    EXPECT_EQ(fresh.duration, 321u);
    // The flags hold only the index generation flag and the start time and video rate are zero,
    // though the entry last held OLD.
    EXPECT_EQ(fresh.flags, kFlagIndexGeneration1);
    EXPECT_EQ(fresh.start_time, 0u);
    EXPECT_EQ(fresh.video_rate, 0);
    // Sizes are in 8192-byte blocks; one block is the zero-filled first block.
    EXPECT_EQ(FS_GetFileSize(handle), 1);  // the first block is zero-filled
    std::vector<uint8_t> block(8192, 0xFF);
    ASSERT_EQ(FS_SeekFile(handle, 0, 0, 'r', nullptr), 0);
    ASSERT_EQ(FS_ReadFile(handle, block.data(), 1), 0);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1000], 0);

    const std::vector<uint8_t> data(8192 * 2, 0x42);
    // After reading the first block, writing two more brings the size to 3.
    ASSERT_EQ(FS_WriteFile(handle, data.data(), 2), 0);
    StreamAttributes changed = attributes_of(handle);
    changed.duration = 999;
    set_attributes(handle, changed);
    uint32_t again = 0;
    // Creating an existing name returns 0 with the same handle but sets last error 14; the file's
    // blocks and attributes stay as they were.
    EXPECT_EQ(MainCreateStreamFile("NEW", 5, &again), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(get_last_error(), 14);
    EXPECT_EQ(FS_GetFileSize(handle), 3);
    EXPECT_EQ(attributes_of(handle).duration, 999u);

    uint32_t sectors = 0;
    EXPECT_EQ(MainGetStreamPhysFileLength(handle, &sectors), 0);
    // Three blocks of 16 sectors give 48 sectors.
    EXPECT_EQ(sectors, 48u);
    uint32_t duration = 0;
    EXPECT_EQ(MainGetStreamFileLength(handle, &duration), 0);
    // The length is the duration from the attributes, 999, not a block count.
    EXPECT_EQ(duration, 999u);
}

TEST_F(StreamFiles, DeleteOverwritesTheFirstBlockAndFreesTheClusters) {
    const uint32_t handle = create("GONE");
    const std::vector<uint8_t> data(8192 * 3, 0x11);
    ASSERT_EQ(FS_WriteFile(handle, data.data(), 3), 0);
    ASSERT_EQ(MainCloseStreamFile(handle), 0);
    EXPECT_TRUE(logged("MainCloseStreamFile:succeeded - closing stream file\n\r"));
    const auto& stream = geometry_.stream;
    // The partition's base block plus data_offset plus one cluster, times 16 sectors: the first
    // block of cluster 1, since entry 0 is reserved.
    const uint64_t first_lba =
        (uint64_t{stream.base_block} + stream.data_offset + stream.blocks_per_cluster) * 16;
    uint32_t free_before = 0;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&free_before), 0);
    // The zeroed first block and three more; a size on a cluster boundary owns one more cluster.
    const int32_t size = FS_GetFileSize(handle);
    ASSERT_EQ(size, 4);
    // For b blocks per cluster the file owns 4 / b + 1 clusters: b = 1 gives 5, b = 4 gives 2,
    // because a size on a cluster boundary owns one more.
    const uint32_t clusters = static_cast<uint32_t>(size) / stream.blocks_per_cluster + 1;

    ASSERT_EQ(MainDeleteStreamFile("GONE"), 0);
    std::vector<uint8_t> block(8192);
    module_->read_sectors(static_cast<uint32_t>(first_lba), 16, block.data());  // cluster 1: the file's first
    // Deletion fills the first block with 0xE3 bytes except where the file's name is stamped at
    // offset 1544.
    EXPECT_EQ(block[0], 0xE3);
    EXPECT_EQ(block[1523], 0xE3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 1544), "GONE");  // the name stamp
    EXPECT_EQ(block[8191], 0xE3);
    module_->read_sectors(static_cast<uint32_t>(first_lba + 16), 1, block.data());
    // The next block still holds the 0x11 data.
    EXPECT_EQ(block[0], 0x11);  // only the first block is overwritten

    uint32_t free_after = 0;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&free_after), 0);
    // Free space grows by every cluster the file owned.
    EXPECT_EQ(free_after, free_before + clusters * stream.blocks_per_cluster);

    uint32_t count = 9;
    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    // A second delete returns 3, logs not found and leaves the count unchanged.
    EXPECT_EQ(MainDeleteStreamFile("GONE"), 3);
    EXPECT_TRUE(logged("Error deleteStream: File(GONE) not found \n\r"));
    uint32_t count_after = 9;
    ASSERT_EQ(MainGetNumberofStreamFiles(&count_after), 0);
    EXPECT_EQ(count_after, count);
}

TEST_F(StreamFiles, OpenFindsTheFileForReading) {
    const uint32_t handle = create("SHOW");
    ASSERT_EQ(MainCloseStreamFile(handle), 0);
    uint32_t opened = 0;
    ASSERT_EQ(MainOpenStreamFile("SHOW", &opened), 0);
    EXPECT_EQ(opened, handle);
    EXPECT_EQ(FS_GetOpenMode(opened) & kModeRead, kModeRead);
    // The mode in the log, 114, is the character 'r'.
    EXPECT_TRUE(logged("Open Stream Fn(SHOW), rw(114) \n\r"));
    std::vector<uint8_t> record = counted("SHOW");
    opened = 0;
    ASSERT_EQ(MainOpenStreamFileEx_1(0, record.data(), &opened), 0);
    EXPECT_EQ(opened, handle);
    opened = 5;
    // A missing file returns 1 and sets the handle to 0.
    EXPECT_EQ(MainOpenStreamFile("NOPE", &opened), 1);
    EXPECT_EQ(opened, 0u);
}

TEST_F(StreamFiles, RefusesOverlongNamesAndForgedHandles) {
    // A 64-character name is refused with 1 by create, open, delete and lookup by name; create
    // also sets the handle to 0.
    const std::string too_long(64, 'S');
    uint32_t handle = 3;
    EXPECT_EQ(MainCreateStreamFile(too_long.c_str(), 0, &handle), 1);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(MainOpenStreamFile(too_long.c_str(), &handle), 1);
    EXPECT_EQ(MainDeleteStreamFile(too_long.c_str()), 1);
    Info out;
    EXPECT_EQ(MainGetStreamFileInformationByName(too_long.c_str(), &out.handle, &out.channel, &out.duration,
                                                 out.rates, &out.standard, out.date),
              1);
    for (const uint32_t bad : {64u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> record = counted(std::string(80, 'C'));
        // The record's first four bytes become 64 or 0xFFFFFFFF, and Ex_1 refuses both.
        std::memcpy(record.data(), &bad, 4);
        EXPECT_EQ(MainOpenStreamFileEx_1(0, record.data(), &handle), 1);
    }
    // No refused call created a file.
    EXPECT_EQ(FS_CountFiles(0, 1), 0);

    const uint32_t live = create("LIVE", 10);
    uint32_t value = 1234;
    // Forged handles: zero, the next number, bit 30 flipped and all ones; each close returns 1
    // with last error 21, and the length queries leave their output untouched.
    for (const uint32_t forged : {0u, live + 1, live ^ 0x40000000u, 0xFFFFFFFFu}) {
        set_last_error(0);
        EXPECT_EQ(MainCloseStreamFile(forged), 1) << forged;
        EXPECT_EQ(get_last_error(), 21) << forged;
        EXPECT_EQ(MainGetStreamFileLength(forged, &value), 1);
        EXPECT_EQ(MainGetStreamPhysFileLength(forged, &value), 1);
        EXPECT_EQ(value, 1234u);  // outputs stay untouched
    }
}

TEST_F(StreamFiles, FreeSpaceFollowsAllocation) {
    uint32_t blocks = 0;
    uint32_t sectors = 0;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&blocks), 0);
    ASSERT_EQ(MainGetStreamPartitionPhysFreeSpace(&sectors), 0);
    // Physical free space is in sectors, 16 per block.
    EXPECT_EQ(sectors, blocks * 16);
    create("ONE");
    uint32_t after = 0;
    ASSERT_EQ(MainGetStreamPartitionFreeSpace(&after), 0);
    // A new event holds its zeroed first block, and with one block per cluster the next, empty cluster.
    const uint32_t per_cluster = geometry_.stream.blocks_per_cluster;
    // One block per cluster gives (1 + 1) * 1 = 2 blocks used; four per cluster gives (0 + 1) * 4
    // = 4.
    EXPECT_EQ(blocks - after, (1 / per_cluster + 1) * per_cluster);
    // Slot 1 holds nothing: -1 blocks, -16 sectors.
    ASSERT_EQ(MainGetStreamPartitionFreeSpaceEx(1, &blocks), 0);
    EXPECT_EQ(static_cast<int32_t>(blocks), -1);
    ASSERT_EQ(MainGetStreamPartitionPhysFreeSpaceEx(1, &sectors), 0);
    EXPECT_EQ(static_cast<int32_t>(sectors), -16);
}

TEST_F(StreamFiles, EventsSurviveStopAndRemount) {
    const uint32_t handle = create("KEPT", 777);
    StreamAttributes a = attributes_of(handle);
    a.start_time = 86400u * 3000 + 45296;  // 2008-03-19 12:34:56
    a.video_rate = 80;
    // Video standard code 1, which the listing reports as 0.
    a.flags |= 1u << 1;  // PAL
    set_attributes(handle, a);
    ASSERT_EQ(MainCloseStreamFile(handle), 0);
    // DROPPED is still open at the stop, and after remount only KEPT is counted.
    create("DROPPED");  // never closed

    ASSERT_EQ(stop_and_remount(), 0);
    uint32_t count = 0;
    ASSERT_EQ(MainGetNumberofStreamFiles(&count), 0);
    ASSERT_EQ(count, 1u);
    Info out;
    ASSERT_EQ(info(0, out), 0);
    EXPECT_STREQ(out.name, "KEPT");
    EXPECT_EQ(out.duration, 777u);
    EXPECT_EQ(out.standard, 0);
    // 12:34:56 on 19 March, year 2008 as 0xD8 0x07.
    const uint8_t date[7] = {56, 34, 12, 19, 3, 0xD8, 0x07};
    EXPECT_EQ(std::memcmp(out.date, date, 7), 0);
}

}  // namespace
}  // namespace tapelift::recfs::testing
