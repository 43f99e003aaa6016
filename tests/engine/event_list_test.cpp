// The event list's cells and the deletion order.

#include <gtest/gtest.h>

#include "fake_recorder.h"
#include "tapelift/engine/event_deletion.h"
#include "tapelift/engine/event_list.h"

namespace tapelift::engine {
namespace {

using testing::FakeEvent;
using testing::FakeEventRecorder;

// Builds three events and checks that read_event_list gives one row per ordinal, an event whose
// description fails included, and that each cell formatter turns the raw fields into display text.
TEST(EventList, RowsFollowOrdinalsAndCellsAreFormatted) {
    FakeEventRecorder recorder;
    FakeEvent& first = recorder.add_event("01090305140509", {0, 1, 0});
    // Durations count fiftieths of a second here: 180000 / 50 = 3600 s, shown as 01:00:00.
    first.record.duration = 180000;
    first.record.rates = {45, 0, 2};
    first.record.video_standard = 2;
    // The bytes run seconds, minutes, hours, day, month, then the year's low byte before its high
    // byte, as the expected strings below confirm.
    first.record.date_time = {9, 5, 14, 5, 3, 0xD9, 0x07};  // 2009
    // An event that cannot be described still yields a row, only marked unreadable.
    recorder.add_event("second", {}).describable = false;
    recorder.add_event("third", {}).record.video_standard = 255;

    std::vector<EventRow> rows = read_event_list(recorder);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(recorder.calls.front(), "refresh");
    const EventRow& row = rows[0];
    EXPECT_EQ(row.name, "01090305140509");
    // 48 sectors of 512 bytes make 24576 bytes, shown as 24.
    EXPECT_EQ(format_size_kb(row), "24");  // 3 blocks, 48 sectors
    EXPECT_EQ(format_duration(row.duration), "01:00:00");
    EXPECT_EQ(standard_name(row.standard_code), "NTSC");
    EXPECT_EQ(format_video_rate(row.video_rate), "4 Mbps");
    EXPECT_EQ(format_audio_rate(row.audio_rate), "200 Kbps");
    EXPECT_EQ(format_creation_date(row.start), "14:05:09 PM 05/03/2009");
    EXPECT_EQ(format_iso_start(row.start), "2009-03-05T14:05:09");
    EXPECT_FALSE(rows[1].readable);
    // Ordinals keep the module position, so the unreadable row between does not shift the third
    // event down.
    EXPECT_EQ(rows[2].ordinal, 2u);
    EXPECT_EQ(standard_name(rows[2].standard_code), "");

    // 49 fiftieths round down to zero seconds; 50 × 3661 is 3661 s, one hour, one minute and one
    // second.
    EXPECT_EQ(format_duration(49), "00:00:00");
    EXPECT_EQ(format_duration(50 * 3661), "01:01:01");
    EXPECT_EQ(format_creation_date(RecorderDate{0, 0, 0, 1, 1, 2000}), "00:00:00 AM 01/01/2000");
    EXPECT_EQ(standard_name(0), "PAL");
    EXPECT_EQ(standard_name(1), "SECAM");
}

// Rows 1 and 3 are selected and event 3 refuses deletion; the log and the results show the higher
// ordinal is tried first.
TEST(EventDeletion, DeletesFromTheLastSelectedRowDown) {
    FakeEventRecorder recorder;
    for (const char* name : {"e0", "e1", "e2", "e3", "e4"}) {
        recorder.add_event(name, {});
    }
    recorder.events[3].deletable = false;
    std::string log;
    auto results = delete_events(
        recorder, 5, [](uint32_t row) { return row == 1 || row == 3; },
        [&](std::string_view text) { log += text; });
    EXPECT_EQ(log,
              "\r\nTotal Video Events: 5\r\nDeleting event 'e3'... ERROR "
              "\r\nDeleting event 'e1'... done \r\nFinished");
    ASSERT_EQ(results.size(), 2u);
    // Results follow deletion order, so the refused 'e3' comes before 'e1'.
    EXPECT_FALSE(results[0].deleted);
    EXPECT_TRUE(results[1].deleted);
    EXPECT_EQ(recorder.calls.back(), "refresh");
    ASSERT_EQ(recorder.events.size(), 4u);
    // Erasing 'e1' moved 'e2' into position 1, while the refused 'e3' stayed.
    EXPECT_EQ(recorder.events[1].record.name, "e2");
}

// Selecting every row deletes from the last back to the first and empties the module.
TEST(EventDeletion, AllRowsLeaveAnEmptyModule) {
    FakeEventRecorder recorder;
    for (const char* name : {"a", "b", "c"}) {
        recorder.add_event(name, {});
    }
    std::string log;
    delete_events(
        recorder, 3, [](uint32_t) { return true; }, [&](std::string_view text) { log += text; });
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(log,
              "\r\nTotal Video Events: 3\r\nDeleting event 'c'... done \r\nDeleting event 'b'... done "
              "\r\nDeleting event 'a'... done \r\nFinished");
}

}  // namespace
}  // namespace tapelift::engine
