// The call handler over a mounted module: request decoding, the call, the reply and its frame, and the
// failures with their log lines and last result.

#include <gtest/gtest.h>

#include <set>

#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"
#include "recfs/remote/remote_api.h"
#include "remote_test_support.h"

namespace tapelift::recfs::remote::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for calls made straight through the handler on channel 0 of a freshly formatted and
// mounted module; last_result lets a test read the outcome of calls that send no reply of their
// own.
class RemoteCall : public MountedRemoteTest {
  protected:
    // Asks with request 11, whose three-byte reply carries the last result in its third byte. 0xEE
    // is returned when the reply has any other size, and reply() has then already flagged the
    // missing frame, so a lost answer does not pass as a real result.
    uint8_t last_result() {
        const Bytes answer = reply(Request(11));
        return answer.size() == 3 ? answer[2] : 0xEE;
    }
};

// Runs without a mounted module and checks the table that dispatch relies on. Every id must index
// inside the lookup and appear once, every descriptor needs a function, and its parameters must
// fit the argument words. A fixed-size byte input needs a size above zero, and the direction stays
// within the three values 0 to 2.
TEST(RemoteFunctionTable, HasFiftySevenDistinctDescriptorsThatFitTheArgumentWords) {
    const auto table = remote_function_table();
    ASSERT_EQ(table.size(), kFunctionCount);
    std::set<uint32_t> ids;
    for (const ApiDescriptor& descriptor : table) {
        EXPECT_LT(descriptor.id, kLookupEntries);
        EXPECT_TRUE(ids.insert(descriptor.id).second) << descriptor.id;
        EXPECT_NE(descriptor.function, nullptr) << descriptor.id;
        EXPECT_LE(descriptor.parameter_count, kMaxParameters) << descriptor.id;
        for (uint32_t p = 0; p < descriptor.parameter_count; ++p) {
            const ParamDescriptor& param = descriptor.parameters[p];
            EXPECT_TRUE(param.type != ParamType::kBytes || param.size > 0) << descriptor.id;
            EXPECT_LE(static_cast<uint32_t>(param.direction), 2u) << descriptor.id;
        }
    }
}

TEST_F(RemoteCall, StreamLengthRepliesIdentifierResultAndDurationInAFramedPacket) {
    // The stream is created with duration 0x01020304 so that each of its four bytes is distinct
    // and the byte order of the reply shows.
    const uint32_t stream = create_stream_file("EVENT1", 0x01020304);
    const std::vector<SentFrame> frames = call(Request(46).u32(stream));
    ASSERT_EQ(frames.size(), 1u);
    // The payload is the echoed id 46, result 0, then the duration in little-endian order: 04 03
    // 02 01.
    EXPECT_EQ(frames[0].payload, (Bytes{46, 0, 0x04, 0x03, 0x02, 0x01}));
    // A5, checksum over bytes 2..4 and the payload, length 6 + 1, type 17.
    const uint8_t sum = static_cast<uint8_t>(0x07 + 0x00 + 0x11 + 46 + 0 + 4 + 3 + 2 + 1);
    // The worked sum is 7 + 0 + 17 + 46 + 0 + 4 + 3 + 2 + 1 = 80 (0x50). The length field 0x0007
    // is the six payload bytes plus one.
    EXPECT_EQ(frames[0].header, (Bytes{0xA5, sum, 0x07, 0x00, 0x11}));
}

TEST_F(RemoteCall, FunctionWithoutOutputsSendsNoReplyButSetsTheLastResult) {
    const uint32_t stream = create_stream_file("EVENT1", 0);
    // Request 104 replies with a result in byte 1 and a handle in bytes 2..5, and that handle is
    // the argument of request 105.
    const Bytes allocated = reply(Request(104).u32(stream));
    ASSERT_EQ(allocated[1], 0);
    EXPECT_TRUE(call(Request(105).u32(le32(allocated, 2))).empty());
    EXPECT_EQ(last_result(), 0);
    EXPECT_TRUE(call(Request(29).u32(0x7FFF1234)).empty());  // close of a forged handle fails with 14
    EXPECT_EQ(last_result(), 14);
}

// Id 255 is refused before the table is consulted. The three log lines are checked separately
// because the decoder error, the unpack failure and the dispatch failure are each written on their
// own, and the last result becomes kDispatchFailed.
TEST_F(RemoteCall, IdentifierOutsideTheLookupFailsBeforeTheLookup) {
    EXPECT_TRUE(call(Request(255).u32(1)).empty());
    const std::string log = Capture::instance().log();
    EXPECT_NE(log.find("Error Unpack: >max msg length 255"), std::string::npos) << log;
    EXPECT_NE(log.find("Error in unPack\n\r"), std::string::npos);
    EXPECT_NE(log.find("Error: RM_Dispatch\n\r"), std::string::npos);
    EXPECT_EQ(last_result(), kDispatchFailed);
}

TEST_F(RemoteCall, UnknownIdentifierIsNotFound) {
    // Id 12 lies inside the lookup but has no entry, so the request ends in "Func not found"
    // rather than the length message.
    EXPECT_TRUE(call(Request(12)).empty());
    EXPECT_NE(Capture::instance().log().find("Error Unpack: Func not found 12"), std::string::npos);
    EXPECT_EQ(last_result(), kDispatchFailed);
}

TEST_F(RemoteCall, EmptyCountedInputIsRefusedWithLine491) {
    const uint32_t file = create_data_file("CFG.BIN");
    // Request 30 carries a handle and a counted input, and a count of 0 is refused while decoding,
    // so the file is never called.
    EXPECT_TRUE(call(Request(30).u32(file).u16(0)).empty());
    EXPECT_NE(Capture::instance().log().find("Error Unpack:Line( 491)\n"), std::string::npos);
    EXPECT_EQ(last_result(), kDispatchFailed);
}

TEST_F(RemoteCall, TruncatedInputsAreRefusedWithoutReadingPastThePacket) {
    // A handle of two bytes, a missing handle, a counted input announcing more bytes than sent, half a name.
    const std::vector<Request> truncated = {Request(46).u16(7), Request(46),
                                            Request(30).u32(1).u16(9).u8('a'), Request(30).u32(1).u8(4),
                                            Request(25).u32(0x41414141)};
    // The capture is cleared before each request, so each dispatch failure is matched to its own
    // request and not to one before it.
    for (const Request& request : truncated) {
        Capture::instance().clear();
        EXPECT_TRUE(call(request).empty());
        EXPECT_NE(Capture::instance().log().find("Error: RM_Dispatch\n\r"), std::string::npos);
    }
    Capture::instance().clear();
    // Two of the truncated requests are repeated alone to pin their specific decoder lines: a
    // two-byte handle where four are needed, and a count of 9 followed by a single byte.
    call(Request(46).u16(7));
    EXPECT_NE(Capture::instance().log().find("Error Unpack: msg(46) 1 > 3\n"), std::string::npos);
    Capture::instance().clear();
    call(Request(30).u32(1).u16(9).u8('a'));
    EXPECT_NE(Capture::instance().log().find("Offset("), std::string::npos);
}

TEST_F(RemoteCall, ForgedHandlesAreRefusedByTheExports) {
    const uint32_t file = create_data_file("CFG.BIN");
    // The forged values are zero, an arbitrary word, the real handle with bit 16 flipped, the
    // neighbour of the real handle, and all ones. Each function must refuse them all.
    for (const uint32_t forged : {0u, 0xDEADBEEFu, file ^ 0x00010000u, file + 1, 0xFFFFFFFFu}) {
        // Request 32 fails with 14 and a zeroed size, 104 fails with 1 and a zeroed handle, and
        // read 31 fails with 14 in byte 1.
        EXPECT_EQ(reply(Request(32).u32(forged)), (Bytes{32, 14, 0, 0, 0, 0})) << std::hex << forged;
        EXPECT_EQ(reply(Request(104).u32(forged)), (Bytes{104, 1, 0, 0, 0, 0})) << std::hex << forged;
        const Bytes read = reply(Request(31).u32(forged).u16(100));
        ASSERT_GE(read.size(), 2u);
        EXPECT_EQ(read[1], 14);
    }
}

TEST_F(RemoteCall, DataFileRoundTripThroughPackets) {
    const uint32_t file = create_data_file("CFG.BIN");
    ASSERT_NE(file, 0u);
    const std::string text = "recorder settings v1";
    // Write (30) and close (29) send no reply, so their outcome is read through last_result after
    // each of them.
    EXPECT_TRUE(call(Request(30).u32(file).counted(text)).empty());
    EXPECT_EQ(last_result(), 0);
    EXPECT_TRUE(call(Request(29).u32(file)).empty());
    EXPECT_EQ(last_result(), 0);

    // The file is opened by its 16-byte name with a trailing byte 1, and the new handle arrives in
    // bytes 2..5 of the six-byte reply.
    const Bytes opened = reply(Request(28).name("CFG.BIN").u8(1));
    ASSERT_EQ(opened.size(), 6u);
    ASSERT_EQ(opened[1], 0);
    const uint32_t reopened = le32(opened, 2);
    // The size 20 of the text appears as a little-endian 32-bit value after id and result.
    EXPECT_EQ(reply(Request(32).u32(reopened)), (Bytes{32, 0, static_cast<uint8_t>(text.size()), 0, 0, 0}));

    // The read reply is id, result, a 16-bit count (20), then the data; asking for 100 bytes
    // returns only what the file holds.
    const Bytes read = reply(Request(31).u32(reopened).u16(100));
    Bytes expected = {31, 0, static_cast<uint8_t>(text.size()), 0};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(read, expected);
    // At the end: a count of 0.
    EXPECT_EQ(reply(Request(31).u32(reopened).u16(100)), (Bytes{31, 0, 0, 0}));

    // Request 37 with ordinal 0 gives 34 bytes. The name fills 16 bytes from offset 2 and ends
    // with a zero byte, the handle sits at 18, and the size at 23, one byte past the handle.
    const Bytes info = reply(Request(37).u32(0));
    ASSERT_EQ(info.size(), 2u + 16 + 4 + 1 + 4 + 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 2)), "CFG.BIN");
    EXPECT_EQ(le32(info, 18), reopened);
    EXPECT_EQ(le32(info, 23), text.size());
}

// The file is written with 20000 bytes, more than one reply can carry, so that the oversized read
// fails while packing the reply.
TEST_F(RemoteCall, ReplyLargerThanTheReplyBufferFailsWithLine865) {
    const uint32_t file = create_data_file("BIG.BIN");
    const std::vector<uint8_t> data(20000, 0x5A);
    EXPECT_TRUE(call(Request(30).u32(file).counted(data)).empty());
    ASSERT_EQ(last_result(), 0);
    EXPECT_TRUE(call(Request(31).u32(file).u16(20000)).empty());
    EXPECT_NE(Capture::instance().log().find("Error Ppack:Line( 865)\n"), std::string::npos);
    EXPECT_EQ(last_result(), kDispatchFailed);
    // Within the reply buffer the same file reads back.
    ASSERT_TRUE(call(Request(36).u32(file).u32(0).u8(1)).empty());
    const Bytes read = reply(Request(31).u32(file).u16(16000));
    // The reply is four header bytes plus 16000 data bytes, and bytes 2..3 hold the count 16000
    // (0x3E80) in little-endian order.
    ASSERT_EQ(read.size(), 4u + 16000);
    EXPECT_EQ(read[2] | (read[3] << 8), 16000);
    EXPECT_EQ(read[4000], 0x5A);
}

// The setup mounts drive 1 at slot 0, so the plain count (34) reports 1 until request 21 moves the
// current slot to 1.
TEST_F(RemoteCall, CurrentSlotIsSetAndReadAndSteersThePlainFunctions) {
    const uint32_t file = create_data_file("CFG.BIN");
    (void)file;
    EXPECT_EQ(reply(Request(34)), (Bytes{34, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(call(Request(21).u8(1)).empty());
    EXPECT_EQ(reply(Request(22)), (Bytes{22, 0, 1}));
    EXPECT_EQ(current_slot(), 1);
    // Slot 1 has no drive: the plain count sees nothing there, the Ex form still sees slot 0.
    EXPECT_EQ(reply(Request(34)), (Bytes{34, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reply(Request(234).u8(0)), (Bytes{234, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(call(Request(21).u8(0)).empty());
    EXPECT_EQ(reply(Request(22)), (Bytes{22, 0, 0}));
}

TEST_F(RemoteCall, TimeToBlockTakesTheTimeByValue) {
    // The index comes from request 104 on an empty stream and is released with 105 at the end, so
    // no index stays open for the next test.
    const uint32_t stream = create_stream_file("EVENT1", 0);
    const Bytes allocated = reply(Request(104).u32(stream));
    ASSERT_EQ(allocated[1], 0);
    const uint32_t index = le32(allocated, 2);
    // An empty second-generation index: any time is at or beyond the total duration, block count 0.
    EXPECT_EQ(reply(Request(251).u32(index).u32(0x7FFFFFF0)), (Bytes{251, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reply(Request(250).u32(index).u32(0)), (Bytes{250, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(call(Request(105).u32(index)).empty());
}

TEST_F(RemoteCall, IndexReadAsksNoMoreThanItsArenaRoomHolds) {
    const uint32_t stream = create_stream_file("EVENT1", 0);
    const uint32_t index = le32(reply(Request(104).u32(stream)), 2);
    // A capacity of 4 GiB on an empty index: nothing read, no arena overrun, stream 255.
    EXPECT_EQ(reply(Request(106).u32(index).u32(0xFFFFFFFF)), (Bytes{106, 0, 0, 0, 255}));
    EXPECT_TRUE(call(Request(105).u32(index)).empty());
}

TEST_F(RemoteCall, ExtendedUserInfoTravelsInAndOut) {
    // Request 181 takes the stream, a counted buffer whose length sets how many bytes to read, and
    // an offset. The 0xAA content of that buffer is not echoed back.
    const uint32_t stream = create_stream_file("EVENT1", 0);
    // Read of 10 bytes at offset 100 of a stream without EXUI: ten zero bytes come back.
    const Bytes read = reply(Request(181).u32(stream).counted(Bytes(10, 0xAA)).u32(100));
    Bytes expected = {181, 0, 10, 0};
    expected.resize(expected.size() + 10, 0);
    EXPECT_EQ(read, expected);
    // Request 182 writes the counted bytes "hello" at offset 3 and sends no reply, so its outcome
    // is read through last_result.
    EXPECT_TRUE(call(Request(182).u32(stream).counted("hello").u32(3)).empty());
    EXPECT_EQ(last_result(), 0);
    EXPECT_EQ(reply(Request(181).u32(stream).counted(Bytes(5, 0)).u32(3)),
              (Bytes{181, 0, 5, 0, 'h', 'e', 'l', 'l', 'o'}));
    // Each call opens and releases the index: the write's flush made the length 3 + 5.
    EXPECT_EQ(reply(Request(180).u32(stream)), (Bytes{180, 0, 8, 0, 0, 0}));
}

TEST_F(RemoteCall, StreamInformationByOrdinalAndByName) {
    // The duration 1500 is checked back at offset 23 of the information reply.
    const uint32_t stream = create_stream_file("EVENT1", 1500);
    const Bytes info = reply(Request(42).u32(0));
    // 2 + 16 + 4 + 1 + 4 + 3 + 1 + 7 = 38 bytes: the name at 2, the handle at 18, the duration at
    // 23.
    ASSERT_EQ(info.size(), 2u + 16 + 4 + 1 + 4 + 3 + 1 + 7);
    EXPECT_EQ(info[1], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + 2)), "EVENT1");
    EXPECT_EQ(le32(info, 18), stream);
    EXPECT_EQ(le32(info, 23), 1500u);
    // The by-name form 163 omits the 16-byte name, so its reply is 22 bytes with the handle at
    // offset 2.
    const Bytes by_name = reply(Request(163).name("EVENT1"));
    ASSERT_EQ(by_name.size(), 2u + 4 + 1 + 4 + 3 + 1 + 7);
    EXPECT_EQ(le32(by_name, 2), stream);
    // Ordinal 1 does not exist with only one stream, so byte 1 carries 14.
    EXPECT_EQ(reply(Request(42).u32(1))[1], 14);
    // Request 220 takes a byte of 0 and an ordinal of 0, and its reply is seven bytes longer than
    // that of 42.
    const Bytes extra = reply(Request(220).u8(0).u32(0));
    EXPECT_EQ(extra.size(), info.size() + 7);
}

TEST_F(RemoteCall, RequestsBeforeTheStartAreNotFound) {
    // reset() empties the lookup and the callbacks, so channel 0 has to be registered again before
    // anything can be captured.
    remote_api().reset();
    RPC_RegisterOutputCallbackFn(0, Capture::on_channel0);
    EXPECT_TRUE(call(Request(34)).empty());
    EXPECT_NE(Capture::instance().log().find("Func not found 34"), std::string::npos);
    // Until InitSimulation runs, id 34 counts as unknown; once it has run, the six-byte count
    // reply returns.
    ASSERT_EQ(InitSimulation(1), 0);  // starting again fills the lookup
    EXPECT_EQ(reply(Request(34)).size(), 6u);
}

TEST_F(RemoteCall, RepliesGoToTheRequestChannelOnly) {
    // Only channels 0 and 1 accept a callback. Registering one for 7 returns 7 and leaves the
    // table unchanged.
    RPC_RegisterOutputCallbackFn(1, Capture::on_channel1);
    EXPECT_EQ(RPC_RegisterOutputCallbackFn(7, Capture::on_channel1), 7);  // ignored
    // A one-byte request 34 goes out on 1, 7 and 2, and only channel 1, both valid and registered,
    // produces a frame.
    remote_api().handle_call(1, Bytes{34}.data(), 1);
    remote_api().handle_call(7, Bytes{34}.data(), 1);  // no such channel: nothing sent
    remote_api().handle_call(2, Bytes{34}.data(), 1);  // no callback: nothing sent
    const std::vector<SentFrame> frames = Capture::instance().frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].channel, 1u);
    // send() returns 0 when the channel has a callback and 1 when it has none.
    EXPECT_EQ(remote_api().send(1, 17, Bytes{1}.data(), 1), 0);
    EXPECT_EQ(remote_api().send(2, 17, Bytes{1}.data(), 1), 1);
}

}  // namespace
}  // namespace tapelift::recfs::remote::testing
