// The remote API's function table: 57 descriptors, each with a typed adapter that calls its export.
//
// Adapters never hand an arena place to an export that could write past it: names travel as 16-byte arrays
// without a terminator and are copied into terminated buffers; outputs are taken into locals and stored
// little-endian; capacities of counted outputs are bounded by the room the arena gives them.

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/byte_order.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"
#include "recfs/remote/api_descriptor.h"

namespace tapelift::recfs::remote {

namespace {

using tapelift::platform::store_u32_le;

// The width of every name field in a request and in the arena; NameArgument and the name outputs
// copy exactly this many bytes.
constexpr size_t kNameBytes = 16;

// ---- parameter descriptors ----
constexpr ParamDescriptor u8_in{ParamType::kU8, Direction::kIn, 1};
// The third field equals the value's width in bytes (1, 2 or 4), and adapters write outputs with
// helpers of that same width.
constexpr ParamDescriptor u8_out{ParamType::kU8, Direction::kOut, 1};
constexpr ParamDescriptor u16_in{ParamType::kU16, Direction::kIn, 2};
constexpr ParamDescriptor u32_in{ParamType::kU32, Direction::kIn, 4};
constexpr ParamDescriptor u32_out{ParamType::kU32, Direction::kOut, 4};
// Counted parameters carry a width of 0 because their size comes from the request; adapters reach
// their room through args.room.
constexpr ParamDescriptor counted_in{ParamType::kCounted, Direction::kIn, 0};
constexpr ParamDescriptor counted_out{ParamType::kCounted, Direction::kOut, 0};
constexpr ParamDescriptor counted_inout{ParamType::kCounted, Direction::kInOut, 0};
constexpr ParamDescriptor name_in{ParamType::kBytes, Direction::kIn, kNameBytes};
constexpr ParamDescriptor name_out{ParamType::kBytes, Direction::kOut, kNameBytes};
// These widths match the buffers in StreamInfoReply: rates[3], and date[7] and extra[7], which
// both use date_out.
constexpr ParamDescriptor rates_out{ParamType::kBytes, Direction::kOut, 3};
constexpr ParamDescriptor date_out{ParamType::kBytes, Direction::kOut, 7};

// ---- argument helpers ----

// A 16-byte name array as a terminated string.
class NameArgument {
  public:
    // Exactly 16 bytes are copied, and the 17th char stays zero from the initializer. c_str is
    // therefore terminated even when all 16 name bytes are non-zero, while a shorter name ends at
    // its first zero byte.
    NameArgument(const CallArguments& args, size_t p) { std::memcpy(text_, args.place(p), kNameBytes); }
    const char* c_str() const { return text_; }

  private:
    char text_[kNameBytes + 1] = {};
};

void put_u8(const CallArguments& args, size_t p, uint8_t value) {
    // Writes only the first byte of the parameter's place.
    args.place(p)[0] = value;
}

void put_u32(const CallArguments& args, size_t p, uint32_t value) {
    // Little-endian at offset 0, so 0x01020304 is stored as 04 03 02 01.
    store_u32_le(args.place(p), 0, value);
}

void put_bytes(const CallArguments& args, size_t p, const void* bytes, size_t count) {
    // Callers pass counts equal to the descriptor widths (16, 3 or 7), so each copy matches the
    // width declared for that parameter.
    std::memcpy(args.place(p), bytes, count);
}

// A counted output's capacity: what the caller asked for, bounded by the room behind the count.
uint32_t bounded(const CallArguments& args, size_t p, uint32_t requested) {
    // For example, a request for 512 bytes with 200 bytes of room gives 200. The export is then
    // never told a capacity larger than the place behind the count.
    return std::min(requested, args.room(p));
}

// The values a stream information call hands back, kept for the reply.
struct StreamInfoReply {
    // 17 bytes so that the export may write a terminated 16-char name; store_from_name copies only
    // the first 16.
    char name[kNameBytes + 1] = {};
    uint32_t handle = 0;
    uint8_t channel = 0;
    uint32_t duration = 0;
    uint8_t rates[3] = {};
    uint8_t standard = 0;
    uint8_t date[7] = {};
    uint8_t extra[7] = {};

    // Stores handle, channel, duration, rates, standard and date at parameters p .. p + 5.
    void store_from_handle(const CallArguments& args, size_t p) const {
        // This order matches the stream descriptors (42 and 163): handle u32, channel u8, duration
        // u32, rates 3 bytes, standard u8, date 7 bytes.
        put_u32(args, p, handle);
        put_u8(args, p + 1, channel);
        put_u32(args, p + 2, duration);
        put_bytes(args, p + 3, rates, sizeof rates);
        put_u8(args, p + 4, standard);
        put_bytes(args, p + 5, date, sizeof date);
    }
    // Stores the name and then the rest from parameter p on.
    void store_from_name(const CallArguments& args, size_t p) const {
        // Used by the index-based calls, where the name is an output; the by-name calls take the
        // name as input and store from the handle on.
        put_bytes(args, p, name, kNameBytes);
        store_from_handle(args, p + 1);
    }
};

// ---- functions without an export ----

int32_t get_last_result(const CallArguments& args) {
    // Truncated to 8 bits: a previous result of 34 replies 34, and one of 300 would reply 44.
    put_u8(args, 0, static_cast<uint8_t>(args.previous_result()));
    // Always returns 0, so asking for the last result never fails.
    return 0;
}

int32_t set_current_drive_slot(const CallArguments& args) {
    // Only the slot is changed; no export is called and the result is always 0.
    set_current_slot(args.u8(0));
    return 0;
}

int32_t get_current_drive_slot(const CallArguments& args) {
    // Reads the slot that set_current_drive_slot stored and always returns 0.
    put_u8(args, 0, current_slot());
    return 0;
}

// ---- data files ----

int32_t delete_data_file(const CallArguments& args) {
    // The temporary NameArgument lives until the end of the full expression, so c_str stays valid
    // for the whole export call.
    return MainDeleteDataFile(NameArgument(args, 0).c_str());
}

int32_t delete_data_file_ex(const CallArguments& args) {
    // In each Ex variant the slot is the u8 at parameter 0, which moves every other parameter up
    // by one compared with the plain call.
    return MainDeleteDataFileEx(args.u8(0), NameArgument(args, 1).c_str());
}

int32_t create_data_file(const CallArguments& args) {
    uint32_t handle = 0;
    // The handle is written back whatever the result, so a failed call replies 0 unless the export
    // changed the local.
    const int32_t result = MainCreateDataFile(NameArgument(args, 0).c_str(), &handle);
    put_u32(args, 1, handle);
    return result;
}

int32_t create_data_file_ex(const CallArguments& args) {
    uint32_t handle = 0;
    const int32_t result = MainCreateDataFileEx(args.u8(0), NameArgument(args, 1).c_str(), &handle);
    put_u32(args, 2, handle);
    return result;
}

int32_t open_data_file(const CallArguments& args) {
    uint32_t handle = 0;
    // Parameter 1 is a u8 passed through unchanged as the open mode argument.
    const int32_t result = MainOpenDataFile(NameArgument(args, 0).c_str(), args.u8(1), &handle);
    put_u32(args, 2, handle);
    return result;
}

int32_t open_data_file_ex(const CallArguments& args) {
    uint32_t handle = 0;
    const int32_t result = MainOpenDataFileEx(args.u8(0), NameArgument(args, 1).c_str(), args.u8(2), &handle);
    put_u32(args, 3, handle);
    return result;
}

int32_t close_data_file(const CallArguments& args) {
    return MainCloseDataFile(args.u32(0));
}

int32_t write_data_file(const CallArguments& args) {
    return MainWriteDataFile(args.u32(0), args.place(1));
}

int32_t read_data_file(const CallArguments& args) {
    // The u16 request is bounded by the room at parameter 2, and the cast back cannot lose bits
    // because the minimum never exceeds the u16 request. For example, a request of 4096 with 1000
    // bytes of room passes 1000.
    const auto capacity = static_cast<uint16_t>(bounded(args, 2, args.u16(1)));
    return MainReadDataFile(args.u32(0), capacity, args.place(2));
}

int32_t get_data_file_size(const CallArguments& args) {
    uint32_t size = 0;
    const int32_t result = MainGetDataFileSize(args.u32(0), &size);
    // The size goes into parameter 1 as a little-endian u32, as declared by u32_out in descriptor
    // 32.
    put_u32(args, 1, size);
    return result;
}

int32_t get_data_partition_free_space(const CallArguments& args) {
    uint32_t bytes = 0;
    const int32_t result = MainGetDataPartitionFreeSpace(&bytes);
    put_u32(args, 0, bytes);
    return result;
}

int32_t get_data_partition_free_space_ex(const CallArguments& args) {
    uint32_t bytes = 0;
    const int32_t result = MainGetDataPartitionFreeSpaceEx(args.u8(0), &bytes);
    put_u32(args, 1, bytes);
    return result;
}

int32_t get_number_of_data_files(const CallArguments& args) {
    uint32_t count = 0;
    const int32_t result = MainGetNumberOfDataFile(&count);
    put_u32(args, 0, count);
    return result;
}

int32_t get_number_of_data_files_ex(const CallArguments& args) {
    uint32_t count = 0;
    const int32_t result = MainGetNumberOfDataFileEx(args.u8(0), &count);
    put_u32(args, 1, count);
    return result;
}

int32_t get_data_file_position(const CallArguments& args) {
    uint32_t position = 0;
    // Parameter 1 is a u8 passed through, and the found position is replied in parameter 2.
    const int32_t result = MainGetDataFilePosition(args.u32(0), args.u8(1), &position);
    put_u32(args, 2, position);
    return result;
}

int32_t set_data_file_position(const CallArguments& args) {
    // Position u32 at parameter 1 and origin u8 at parameter 2, matching descriptor 36.
    return MainSetDataFilePosition(args.u32(0), args.u32(1), args.u8(2));
}

// Parameters from `p` on: ordinal, name, handle, mode, size, date.
int32_t data_file_information(const CallArguments& args, size_t p, bool with_slot) {
    // This helper is shared by the plain and Ex calls. With p = 1 for Ex, the slot is at 0, the
    // ordinal at 1, the name at 2, the handle at 3, the mode at 4, the size at 5 and the date at
    // 6, as in descriptor 237.
    char name[kNameBytes + 1] = {};
    uint32_t handle = 0;
    uint8_t mode = 0;
    uint32_t size = 0;
    uint8_t date[7] = {};
    // The export writes into locals with a spare terminator byte rather than into the arena, and
    // the values are copied out at declared widths afterwards.
    const int32_t result =
        with_slot ? MainGetDataFileInformationEx(args.u8(0), args.u32(p), name, &handle, &mode, &size, date)
                  : MainGetDataFileInformation(args.u32(p), name, &handle, &mode, &size, date);
    // Only 16 of the 17 name bytes are copied, so the reply carries the fixed-width name without a
    // terminator.
    put_bytes(args, p + 1, name, kNameBytes);
    put_u32(args, p + 2, handle);
    put_u8(args, p + 3, mode);
    put_u32(args, p + 4, size);
    put_bytes(args, p + 5, date, sizeof date);
    return result;
}

int32_t get_data_file_information(const CallArguments& args) {
    // With p = 0 the ordinal is parameter 0 and the date is parameter 5, matching descriptor 37.
    return data_file_information(args, 0, false);
}

int32_t get_data_file_information_ex(const CallArguments& args) {
    return data_file_information(args, 1, true);
}

int32_t rename_data_file(const CallArguments& args) {
    // Each name gets its own NameArgument buffer, so the old and new names do not share storage.
    return MainRenameDataFile(NameArgument(args, 0).c_str(), NameArgument(args, 1).c_str());
}

int32_t rename_data_file_ex(const CallArguments& args) {
    // The slot is at 0, the old name at 1 and the new name at 2, matching descriptor 238.
    return MainRenameDataFileEx(args.u8(0), NameArgument(args, 1).c_str(), NameArgument(args, 2).c_str());
}

// ---- stream files ----

int32_t get_number_of_stream_files(const CallArguments& args) {
    uint32_t count = 0;
    // The count goes into parameter 0, the only parameter of descriptor 41.
    const int32_t result = MainGetNumberofStreamFiles(&count);
    put_u32(args, 0, count);
    return result;
}

int32_t get_number_of_stream_files_ex(const CallArguments& args) {
    uint32_t count = 0;
    const int32_t result = MainGetNumberofStreamFilesEx(args.u8(0), &count);
    put_u32(args, 1, count);
    return result;
}

// Parameters from `p` on: index, name, handle, channel, duration, rates, standard, date [, extra].
int32_t stream_file_information(const CallArguments& args, size_t p, bool with_slot, bool with_extra) {
    // with_slot sets p = 1, and with_extra adds one more output at p + 8. For example, 220 (both
    // flags) has the slot at 0, the index at 1, the name at 2, then the handle, channel, duration,
    // rates, standard and date at 3 to 8, and extra at 9.
    StreamInfoReply out;
    const uint32_t index = args.u32(p);
    int32_t result = 0;
    if (with_extra) {
        result = with_slot ? MainGetStreamFileInformation_2Ex(args.u8(0), index, out.name, &out.handle,
                                                              &out.channel, &out.duration, out.rates,
                                                              &out.standard, out.date, out.extra)
                           : MainGetStreamFileInformation_2(index, out.name, &out.handle, &out.channel,
                                                            &out.duration, out.rates, &out.standard, out.date,
                                                            out.extra);
    } else {
        result = with_slot
                     ? MainGetStreamFileInformationEx(args.u8(0), index, out.name, &out.handle, &out.channel,
                                                      &out.duration, out.rates, &out.standard, out.date)
                     : MainGetStreamFileInformation(index, out.name, &out.handle, &out.channel, &out.duration,
                                                    out.rates, &out.standard, out.date);
    }
    // The outputs are stored even when the export failed, so a failed call replies zeros for
    // anything it did not write.
    out.store_from_name(args, p + 1);
    if (with_extra) {
        // extra is 7 bytes, matching the second date_out that descriptors 201 and 220 declare.
        put_bytes(args, p + 8, out.extra, sizeof out.extra);
    }
    return result;
}

int32_t get_stream_file_information(const CallArguments& args) {
    // Neither flag is set, so the index is at 0 and the date at 7, matching descriptor 42.
    return stream_file_information(args, 0, false, false);
}

int32_t get_stream_file_information_ex(const CallArguments& args) {
    return stream_file_information(args, 1, true, false);
}

int32_t get_stream_file_information_2(const CallArguments& args) {
    return stream_file_information(args, 0, false, true);
}

int32_t get_stream_file_information_2_ex(const CallArguments& args) {
    // Both flags are set; this is the widest adapter, filling parameters 0 to 9.
    return stream_file_information(args, 1, true, true);
}

int32_t get_stream_partition_free_space(const CallArguments& args) {
    uint32_t blocks = 0;
    const int32_t result = MainGetStreamPartitionFreeSpace(&blocks);
    // Block count into parameter 0, a little-endian u32.
    put_u32(args, 0, blocks);
    return result;
}

int32_t get_stream_partition_free_space_ex(const CallArguments& args) {
    uint32_t blocks = 0;
    const int32_t result = MainGetStreamPartitionFreeSpaceEx(args.u8(0), &blocks);
    put_u32(args, 1, blocks);
    return result;
}

int32_t create_stream_file(const CallArguments& args) {
    uint32_t handle = 0;
    // The name is at 0, the u32 at 1 is passed through, and the handle is replied at 2, matching
    // descriptor 44.
    const int32_t result = MainCreateStreamFile(NameArgument(args, 0).c_str(), args.u32(1), &handle);
    put_u32(args, 2, handle);
    return result;
}

int32_t create_stream_file_ex(const CallArguments& args) {
    uint32_t handle = 0;
    const int32_t result =
        MainCreateStreamFileEx(args.u8(0), NameArgument(args, 1).c_str(), args.u32(2), &handle);
    put_u32(args, 3, handle);
    return result;
}

int32_t open_stream_file(const CallArguments& args) {
    uint32_t handle = 0;
    // The handle goes into parameter 1 even when the open fails.
    const int32_t result = MainOpenStreamFile(NameArgument(args, 0).c_str(), &handle);
    put_u32(args, 1, handle);
    return result;
}

int32_t open_stream_file_ex(const CallArguments& args) {
    uint32_t handle = 0;
    const int32_t result = MainOpenStreamFileEx(args.u8(0), NameArgument(args, 1).c_str(), &handle);
    put_u32(args, 2, handle);
    return result;
}

int32_t get_stream_file_length(const CallArguments& args) {
    uint32_t duration = 0;
    // The stream length from the export is replied as a u32 in parameter 1.
    const int32_t result = MainGetStreamFileLength(args.u32(0), &duration);
    put_u32(args, 1, duration);
    return result;
}

int32_t delete_stream_file(const CallArguments& args) {
    return MainDeleteStreamFile(NameArgument(args, 0).c_str());
}

int32_t get_stream_phys_file_length(const CallArguments& args) {
    uint32_t sectors = 0;
    const int32_t result = MainGetStreamPhysFileLength(args.u32(0), &sectors);
    put_u32(args, 1, sectors);
    return result;
}

int32_t get_stream_partition_phys_free_space(const CallArguments& args) {
    uint32_t sectors = 0;
    const int32_t result = MainGetStreamPartitionPhysFreeSpace(&sectors);
    put_u32(args, 0, sectors);
    return result;
}

int32_t read_file(const CallArguments& args) {
    // The u16 request at parameter 2 is bounded by the room of the counted output at parameter 3,
    // which is also where the export writes.
    return MainReadFile(args.u32(0), args.u32(1), bounded(args, 3, args.u16(2)), args.place(3));
}

int32_t close_stream_file(const CallArguments& args) {
    return MainCloseStreamFile(args.u32(0));
}

// Parameters from `p` on: name, handle, channel, duration, rates, standard, date.
int32_t stream_file_information_by_name(const CallArguments& args, size_t p, bool with_slot) {
    // With p = 1 for Ex, the slot is at 0, the name at 1 and the outputs at 2 to 7, as in
    // descriptor 164.
    StreamInfoReply out;
    // The name is copied before the call so that the export reads a terminated string, not the raw
    // arena bytes.
    const NameArgument name(args, p);
    const int32_t result =
        with_slot ? MainGetStreamFileInformationByNameEx(args.u8(0), name.c_str(), &out.handle, &out.channel,
                                                         &out.duration, out.rates, &out.standard, out.date)
                  : MainGetStreamFileInformationByName(name.c_str(), &out.handle, &out.channel, &out.duration,
                                                       out.rates, &out.standard, out.date);
    // The name is an input here, so the outputs start at the handle in parameter p + 1.
    out.store_from_handle(args, p + 1);
    return result;
}

int32_t get_stream_file_information_by_name(const CallArguments& args) {
    return stream_file_information_by_name(args, 0, false);
}

int32_t get_stream_file_information_by_name_ex(const CallArguments& args) {
    return stream_file_information_by_name(args, 1, true);
}

// ---- index ----

int32_t alloc_idx(const CallArguments& args) {
    uint32_t index = 0;
    // The u32 at parameter 0 is passed in, and the allocated index is replied at parameter 1.
    const int32_t result = MainAllocIdx(args.u32(0), &index);
    put_u32(args, 1, index);
    return result;
}

int32_t idx_free(const CallArguments& args) {
    return MainIdxFree(args.u32(0));
}

int32_t idx_read(const CallArguments& args) {
    uint8_t stream = 0;
    // Unlike the data-file read, the request is a u32 at parameter 1. It is bounded by the room at
    // parameter 2, and the stream byte is replied at parameter 3, after the counted buffer.
    const int32_t result = MainIdxRead(args.u32(0), bounded(args, 2, args.u32(1)), args.place(2), &stream);
    put_u8(args, 3, stream);
    return result;
}

int32_t idx_write(const CallArguments& args) {
    return MainIdxWrite(args.u32(0), args.place(1), args.u8(2));
}

int32_t idx_get_lba_info(const CallArguments& args) {
    uint32_t write_block = 0;
    uint32_t read_block = 0;
    uint32_t block_count = 0;
    // The three outputs are written to parameters 1, 2 and 3 in the order the export fills them.
    const int32_t result = MainIdxGetLBAInfo(args.u32(0), &write_block, &read_block, &block_count);
    put_u32(args, 1, write_block);
    put_u32(args, 2, read_block);
    put_u32(args, 3, block_count);
    return result;
}

int32_t idx_get_time_info(const CallArguments& args) {
    uint32_t write_time = 0;
    uint32_t read_time = 0;
    uint32_t total_time = 0;
    // The same layout as idx_get_lba_info, with times in place of blocks.
    const int32_t result = MainIdxGetTimeInfo(args.u32(0), &write_time, &read_time, &total_time);
    put_u32(args, 1, write_time);
    put_u32(args, 2, read_time);
    put_u32(args, 3, total_time);
    return result;
}

int32_t idx_seek(const CallArguments& args) {
    return MainIdxSeek(args.u32(0), args.u8(1), args.u32(2));
}

int32_t idx_seek_by_lba(const CallArguments& args) {
    // Parameters alternate u32 and u8 (handle, u8, u32, u8), matching descriptor 111.
    return MainIdxSeekByLBA(args.u32(0), args.u8(1), args.u32(2), args.u8(3));
}

int32_t lba_to_time(const CallArguments& args) {
    uint32_t time = 0;
    // Two u32 inputs, and the time is replied at parameter 2.
    const int32_t result = MainLBAToTime(args.u32(0), args.u32(1), &time);
    put_u32(args, 2, time);
    return result;
}

// The packet carries the time by value; the export takes it in and out, and the found time is not replied.
int32_t time_to_lba(const CallArguments& args) {
    // The time is copied into a local, so the export's write to it never reaches the arena.
    uint32_t time = args.u32(1);
    uint32_t block = 0;
    const int32_t result = MainTimeToLBA(args.u32(0), &time, &block);
    put_u32(args, 2, block);
    return result;
}

int32_t exui_get_size(const CallArguments& args) {
    uint32_t length = 0;
    // The size goes into parameter 1 as a u32.
    const int32_t result = MainEXUI_GetSize(args.u32(0), &length);
    put_u32(args, 1, length);
    return result;
}

int32_t exui_read_info(const CallArguments& args) {
    return MainEXUI_ReadInfo(args.u32(0), args.place(1), args.u32(2));
}

int32_t exui_write_info(const CallArguments& args) {
    return MainEXUI_WriteInfo(args.u32(0), args.place(1), args.u32(2));
}

int32_t exui_clear(const CallArguments& args) {
    return MainEXUI_Clear(args.u32(0));
}

// ---- the table ----

ApiDescriptor describe(uint32_t id, const char* name, Adapter function,
                       std::initializer_list<ParamDescriptor> params) {
    // parameter_count records how many of the fixed parameters entries are filled; the widest
    // entry in this table (220) passes 10.
    ApiDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.function = function;
    descriptor.parameter_count = static_cast<uint32_t>(params.size());
    std::copy(params.begin(), params.end(), descriptor.parameters.begin());
    return descriptor;
}

std::vector<ApiDescriptor> build_table() {
    // Ex ids are mostly the plain id plus 200 (25 to 225, 42 to 242); the _2 pair (201, 220), the
    // by-name pair (163, 164) and 250/251 do not follow that rule.
    std::vector<ApiDescriptor> table = {
        describe(11, "get last result", get_last_result, {u8_out}),
        describe(21, "set current drive slot", set_current_drive_slot, {u8_in}),
        describe(22, "get current drive slot", get_current_drive_slot, {u8_out}),
        describe(25, "MainDeleteDataFile", delete_data_file, {name_in}),
        describe(225, "MainDeleteDataFileEx", delete_data_file_ex, {u8_in, name_in}),
        describe(27, "MainCreateDataFile", create_data_file, {name_in, u32_out}),
        describe(227, "MainCreateDataFileEx", create_data_file_ex, {u8_in, name_in, u32_out}),
        describe(28, "MainOpenDataFile", open_data_file, {name_in, u8_in, u32_out}),
        describe(228, "MainOpenDataFileEx", open_data_file_ex, {u8_in, name_in, u8_in, u32_out}),
        describe(29, "MainCloseDataFile", close_data_file, {u32_in}),
        describe(30, "MainWriteDataFile", write_data_file, {u32_in, counted_in}),
        describe(31, "MainReadDataFile", read_data_file, {u32_in, u16_in, counted_out}),
        describe(32, "MainGetDataFileSize", get_data_file_size, {u32_in, u32_out}),
        describe(33, "MainGetDataPartitionFreeSpace", get_data_partition_free_space, {u32_out}),
        describe(233, "MainGetDataPartitionFreeSpaceEx", get_data_partition_free_space_ex, {u8_in, u32_out}),
        describe(34, "MainGetNumberOfDataFile", get_number_of_data_files, {u32_out}),
        describe(234, "MainGetNumberOfDataFileEx", get_number_of_data_files_ex, {u8_in, u32_out}),
        describe(35, "MainGetDataFilePosition", get_data_file_position, {u32_in, u8_in, u32_out}),
        describe(36, "MainSetDataFilePosition", set_data_file_position, {u32_in, u32_in, u8_in}),
        describe(37, "MainGetDataFileInformation", get_data_file_information,
                 {u32_in, name_out, u32_out, u8_out, u32_out, date_out}),
        describe(237, "MainGetDataFileInformationEx", get_data_file_information_ex,
                 {u8_in, u32_in, name_out, u32_out, u8_out, u32_out, date_out}),
        describe(38, "MainRenameDataFile", rename_data_file, {name_in, name_in}),
        describe(238, "MainRenameDataFileEx", rename_data_file_ex, {u8_in, name_in, name_in}),
        describe(41, "MainGetNumberofStreamFiles", get_number_of_stream_files, {u32_out}),
        describe(241, "MainGetNumberofStreamFilesEx", get_number_of_stream_files_ex, {u8_in, u32_out}),
        describe(42, "MainGetStreamFileInformation", get_stream_file_information,
                 {u32_in, name_out, u32_out, u8_out, u32_out, rates_out, u8_out, date_out}),
        describe(242, "MainGetStreamFileInformationEx", get_stream_file_information_ex,
                 {u8_in, u32_in, name_out, u32_out, u8_out, u32_out, rates_out, u8_out, date_out}),
        describe(201, "MainGetStreamFileInformation_2", get_stream_file_information_2,
                 {u32_in, name_out, u32_out, u8_out, u32_out, rates_out, u8_out, date_out, date_out}),
        describe(220, "MainGetStreamFileInformation_2Ex", get_stream_file_information_2_ex,
                 {u8_in, u32_in, name_out, u32_out, u8_out, u32_out, rates_out, u8_out, date_out, date_out}),
        describe(43, "MainGetStreamPartitionFreeSpace", get_stream_partition_free_space, {u32_out}),
        describe(243, "MainGetStreamPartitionFreeSpaceEx", get_stream_partition_free_space_ex,
                 {u8_in, u32_out}),
        describe(44, "MainCreateStreamFile", create_stream_file, {name_in, u32_in, u32_out}),
        describe(244, "MainCreateStreamFileEx", create_stream_file_ex, {u8_in, name_in, u32_in, u32_out}),
        describe(45, "MainOpenStreamFile", open_stream_file, {name_in, u32_out}),
        describe(245, "MainOpenStreamFileEx", open_stream_file_ex, {u8_in, name_in, u32_out}),
        describe(46, "MainGetStreamFileLength", get_stream_file_length, {u32_in, u32_out}),
        describe(48, "MainDeleteStreamFile", delete_stream_file, {name_in}),
        describe(50, "MainGetStreamPhysFileLength", get_stream_phys_file_length, {u32_in, u32_out}),
        describe(51, "MainGetStreamPartitionPhysFreeSpace", get_stream_partition_phys_free_space, {u32_out}),
        describe(56, "MainReadFile", read_file, {u32_in, u32_in, u16_in, counted_out}),
        describe(58, "MainCloseStreamFile", close_stream_file, {u32_in}),
        describe(104, "MainAllocIdx", alloc_idx, {u32_in, u32_out}),
        describe(105, "MainIdxFree", idx_free, {u32_in}),
        describe(106, "MainIdxRead", idx_read, {u32_in, u32_in, counted_out, u8_out}),
        describe(107, "MainIdxWrite", idx_write, {u32_in, counted_out, u8_in}),
        describe(108, "MainIdxGetLBAInfo", idx_get_lba_info, {u32_in, u32_out, u32_out, u32_out}),
        describe(109, "MainIdxGetTimeInfo", idx_get_time_info, {u32_in, u32_out, u32_out, u32_out}),
        describe(110, "MainIdxSeek", idx_seek, {u32_in, u8_in, u32_in}),
        describe(111, "MainIdxSeekByLBA", idx_seek_by_lba, {u32_in, u8_in, u32_in, u8_in}),
        describe(163, "MainGetStreamFileInformationByName", get_stream_file_information_by_name,
                 {name_in, u32_out, u8_out, u32_out, rates_out, u8_out, date_out}),
        describe(164, "MainGetStreamFileInformationByNameEx", get_stream_file_information_by_name_ex,
                 {u8_in, name_in, u32_out, u8_out, u32_out, rates_out, u8_out, date_out}),
        describe(250, "MainLBAToTime", lba_to_time, {u32_in, u32_in, u32_out}),
        describe(251, "MainTimeToLBA", time_to_lba, {u32_in, u32_in, u32_out}),
        describe(180, "MainEXUI_GetSize", exui_get_size, {u32_in, u32_out}),
        describe(181, "MainEXUI_ReadInfo", exui_read_info, {u32_in, counted_inout, u32_in}),
        describe(182, "MainEXUI_WriteInfo", exui_write_info, {u32_in, counted_in, u32_in}),
        describe(183, "MainEXUI_Clear", exui_clear, {u32_in}),
    };
    return table;
}

}  // namespace

// A function-local static is initialized once, even when first called from several threads at the
// same time, so every caller gets a span over the same vector.
std::span<const ApiDescriptor> remote_function_table() {
    // Never destroyed: the library context's lookup points into it until the process ends.
    static const auto* const table = new std::vector<ApiDescriptor>(build_table());
    return *table;
}

}  // namespace tapelift::recfs::remote
