// The input queue (alternating buffers, discards, overrun) and its consumer driving the call handler.

#include <gtest/gtest.h>

#include <thread>

#include "recfs/frame/log.h"
#include "recfs/recfs.h"
#include "recfs/remote/input_queue.h"
#include "recfs/remote/queue_consumer.h"
#include "recfs/remote/remote_api.h"
#include "remote_test_support.h"

namespace tapelift::recfs::remote::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

Bytes packet_of(uint8_t first, size_t length) {
    Bytes packet(length, first);
    return packet;
}

TEST(InputQueue, WithoutCapacityEveryPacketIsDiscarded) {
    InputQueue queue;
    const Bytes packet = {17, 34};
    EXPECT_FALSE(queue.push(0, packet.data(), 2));
    EXPECT_EQ(queue.pending_bytes(), 0u);
    EXPECT_FALSE(queue.wait_record(milliseconds(0)));
    EXPECT_FALSE(queue.take().has_value());
}

TEST(InputQueue, RecordsComeOutInOrderAcrossBufferSwitches) {
    InputQueue queue;
    queue.set_capacity(40);  // three 10-byte records (14 with their header) do not fit one buffer
    for (uint8_t i = 0; i < 12; ++i) {
        ASSERT_TRUE(queue.push(i % 3, packet_of(i, 10).data(), 10)) << int{i};
        const auto record = queue.take();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->channel, i % 3u);
        EXPECT_EQ(record->bytes, packet_of(i, 10));
    }
    // Two records in one buffer, the third switches to the other buffer; all three come out in order.
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.push(0, packet_of(i, 10).data(), 10));
    }
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.take()->bytes, packet_of(i, 10)) << int{i};
    }
    EXPECT_FALSE(queue.take().has_value());
}

TEST(InputQueue, PacketsTheBufferCannotHoldAreDiscarded) {
    InputQueue queue;
    queue.set_capacity(40);
    EXPECT_FALSE(queue.push(0, packet_of(1, 36).data(), 36));  // 36 + 4 is not below the capacity
    EXPECT_TRUE(queue.push(0, packet_of(1, 35).data(), 35));
    InputQueue large;
    large.set_capacity(200000);
    EXPECT_FALSE(large.push(0, packet_of(1, 70000).data(), 70000));  // the record's u16 length cannot say it
    EXPECT_FALSE(large.push(0, nullptr, 5));
}

TEST(InputQueue, AProducerNeverOverwritesRecordsNotYetTaken) {
    std::string log;
    set_log_sink([&](std::string_view line) { log.append(line); });
    InputQueue queue;
    queue.set_capacity(40);
    // Buffer A: records 0 and 1; buffer B: records 2 and 3. Record 4 would have to reuse A, still unread.
    for (uint8_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.push(0, packet_of(i, 10).data(), 10));
    }
    EXPECT_FALSE(queue.wait_for_room(10, milliseconds(0)));
    EXPECT_FALSE(queue.push(0, packet_of(4, 10).data(), 10));
    EXPECT_NE(log.find("ds(56),io(0),ii(28)\n\r"), std::string::npos) << log;
    // Once A is taken it can be reused, and nothing was lost or reordered.
    EXPECT_EQ(queue.take()->bytes, packet_of(0, 10));
    EXPECT_EQ(queue.take()->bytes, packet_of(1, 10));
    EXPECT_TRUE(queue.wait_for_room(10, milliseconds(0)));
    ASSERT_TRUE(queue.push(0, packet_of(5, 10).data(), 10));
    for (const uint8_t expected : {2, 3, 5}) {
        EXPECT_EQ(queue.take()->bytes, packet_of(expected, 10));
    }
    set_log_sink({});
}

class QueueWithConsumer : public MountedRemoteTest {};

TEST_F(QueueWithConsumer, LibraryAloneDiscardsEveryPacket) {
    const Bytes packet = {17, 34};
    EXPECT_EQ(RPC_ProcessApiPacket(0, packet.data(), 2), 0);
    EXPECT_EQ(remote_api().queue().pending_bytes(), 0u);
    EXPECT_NE(Capture::instance().log().find("]\n\r"), std::string::npos);
}

TEST_F(QueueWithConsumer, ConsumerRunsQueuedCallsInOrderAndAnswersOnTheirChannel) {
    RPC_RegisterOutputCallbackFn(1, Capture::on_channel1);
    QueueConsumer consumer(remote_api(), 4096);
    consumer.start();
    const Bytes count_request = {17, 34};
    const Bytes slot_request = {17, 22};
    const Bytes no_handler = {99, 1, 2};
    const Bytes empty;
    for (int i = 0; i < 50; ++i) {
        const bool even = i % 2 == 0;
        ASSERT_TRUE(remote_api().queue().wait_for_room(2, milliseconds(5000)));
        RPC_ProcessApiPacket(even ? 0 : 1, (even ? count_request : slot_request).data(), 2);
    }
    RPC_ProcessApiPacket(0, no_handler.data(), 3);
    RPC_ProcessApiPacket(0, empty.data(), 0);
    ASSERT_TRUE(consumer.wait_idle(milliseconds(10000)));
    consumer.stop();
    const std::vector<SentFrame> frames = Capture::instance().frames();
    ASSERT_EQ(frames.size(), 50u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].channel, i % 2);
        EXPECT_EQ(frames[i].payload[0], i % 2 == 0 ? 34 : 22);
    }
    EXPECT_EQ(consumer.handled(), 50u);
    EXPECT_EQ(consumer.dropped(), 2u);
}

TEST_F(QueueWithConsumer, ProducersOnSeveralThreadsLoseNothingWhenTheyWaitForRoom) {
    QueueConsumer consumer(remote_api(), 256);
    consumer.start();
    const Bytes request = {17, 41};
    std::vector<std::thread> producers;
    std::mutex produce;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                // Room and push under one lock: another producer could take the room in between.
                std::lock_guard guard(produce);
                ASSERT_TRUE(remote_api().queue().wait_for_room(2, milliseconds(5000)));
                RPC_ProcessApiPacket(0, request.data(), 2);
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(consumer.wait_idle(milliseconds(20000)));
    EXPECT_EQ(Capture::instance().frames().size(), 300u);
}

}  // namespace
}  // namespace tapelift::recfs::remote::testing
