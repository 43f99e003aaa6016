/*
 * Holds a module of stream-file events in memory behind RecorderApi, each event a list of typed
 * 8192-byte blocks optionally followed by blocks of type 255 with no data. Reading goes alloc_idx,
 * then idx_get_lba_info and idx_seek, then repeated idx_read, then idx_free; alloc_idx maps a
 * stream handle to an index by adding 1000, and all indexes share one read cursor that alloc_idx
 * resets. Refresh, open, physical length, delete and the index calls apart from idx_read append a
 * label to calls, while idx_read is counted in read_calls. Events are found by name for opening
 * and deleting and by handle otherwise.
 */
#pragma once
// A module in memory behind RecorderApi: stream files made of typed 8192-byte blocks, read back as the
// second-generation index does (runs of same-stream blocks up to the capacity), with every call recorded.

#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tapelift/engine/recorder_api.h"

namespace tapelift::engine::testing {

struct FakeBlock {
    uint8_t type;
    std::vector<uint8_t> data;
};

struct FakeEvent {
    StreamFileRecord record;
    std::vector<FakeBlock> blocks;
    uint32_t dataless_blocks = 0;  // further blocks of type 255 whose bytes are never filled in
    uint32_t sectors = 0;          // physical length reported
    bool describable = true;       // get_stream_file_information succeeds
    bool deletable = true;
    int fail_read_at = -1;  // block position whose read fails (status 1, length 0)
};

// A block whose bytes tell the event, the block number and the type apart.
inline FakeBlock make_block(uint8_t type, uint32_t event_number, uint32_t block_number) {
    // Byte i is event_number × 31 + block_number × 7 + i, kept modulo 256; event 1 block 2 starts
    // at 45 and block 3 at 52, so a misplaced or reordered block shows in the bytes.
    FakeBlock block{type, std::vector<uint8_t>(8192)};
    for (size_t i = 0; i < block.data.size(); ++i) {
        block.data[i] = static_cast<uint8_t>(event_number * 31 + block_number * 7 + i);
    }
    return block;
}

class FakeEventRecorder final : public RecorderApi {
  public:
    std::vector<FakeEvent> events;
    std::vector<std::string> calls;
    bool single_block_reads = false;  // first-generation behaviour: one block per call whatever the capacity

    FakeEvent& add_event(const std::string& name, const std::vector<uint8_t>& types) {
        FakeEvent event;
        event.record.name = name;
        // The handle is 100 plus the position at the time of adding, and the event number used for
        // the block bytes is that position.
        event.record.handle = static_cast<uint32_t>(events.size() + 100);
        uint32_t number = static_cast<uint32_t>(events.size());
        for (size_t i = 0; i < types.size(); ++i) {
            event.blocks.push_back(make_block(types[i], number, static_cast<uint32_t>(i)));
        }
        // Sixteen sectors per data block; dataless blocks set afterwards are not counted.
        event.sectors = static_cast<uint32_t>(types.size() * 16);
        events.push_back(event);
        // The reference points into events, so it stays valid only until the vector next grows or
        // erases.
        return events.back();
    }

    int32_t refresh_file_system() override {
        calls.push_back("refresh");
        return 0;
    }
    int32_t get_number_of_stream_files(uint32_t* count) override {
        *count = static_cast<uint32_t>(events.size());
        return 0;
    }
    int32_t get_stream_file_information(uint32_t ordinal, StreamFileRecord* record) override {
        if (ordinal >= events.size()) {
            return 14;
        }
        if (!events[ordinal].describable) {
            // Status 1 marks an event that exists but cannot be described, 14 an ordinal past the
            // end.
            return 1;
        }
        *record = events[ordinal].record;
        return 0;
    }
    int32_t open_stream_file(const std::string& name, uint32_t* handle) override {
        calls.push_back("open " + name);
        for (const FakeEvent& event : events) {
            if (event.record.name == name) {
                *handle = event.record.handle;
                return 0;
            }
        }
        *handle = 0;
        return 1;
    }
    int32_t get_stream_phys_file_length(uint32_t handle, uint32_t* sectors) override {
        calls.push_back("phys");
        FakeEvent* event = by_handle(handle);
        *sectors = event ? event->sectors : 0xFFFFFFF0u;
        return 0;
    }
    int32_t delete_stream_file(const std::string& name) override {
        calls.push_back("delete " + name);
        for (size_t i = 0; i < events.size(); ++i) {
            // A refused event does not end the search: a later deletable event of the same name
            // would be erased, and with none the status is 3.
            if (events[i].record.name == name && events[i].deletable) {
                events.erase(events.begin() + static_cast<long>(i));
                return 0;
            }
        }
        return 3;
    }
    int32_t alloc_idx(uint32_t stream_handle, uint32_t* index) override {
        calls.push_back("alloc");
        if (!by_handle(stream_handle)) {
            *index = 0;
            return 1;
        }
        *index = stream_handle + 1000;
        read_position_ = 0;
        return 0;
    }
    int32_t idx_get_lba_info(uint32_t index, uint32_t* write_block, uint32_t* read_block,
                             uint32_t* block_count) override {
        calls.push_back("lbainfo");
        FakeEvent* event = by_index(index);
        *write_block = 0;
        *read_block = read_position_;
        *block_count = event ? total_blocks(*event) : 0;
        return event ? 0 : 1;
    }
    int32_t idx_seek(uint32_t index, uint8_t mode, uint32_t value) override {
        calls.push_back(std::string("seek ") + static_cast<char>(mode) + " " + std::to_string(value));
        // Only the read cursor moves, and only for a known index; any other mode is logged and
        // ignored, and the call always returns 0.
        if (mode == 'r' && by_index(index)) {
            read_position_ = value;
        }
        return 0;
    }
    int32_t idx_read(uint32_t index, uint32_t capacity, uint8_t* record, uint8_t* stream) override {
        ++read_calls;
        // The header and stream byte are set first, so a failing call leaves length 0 and stream
        // 255.
        platform::store_u32_le(record, 0, 0);
        *stream = 255;
        FakeEvent* event = by_index(index);
        if (!event) {
            return 1;
        }
        // A read that starts on the failing block fails outright; a run that reaches it stops just
        // before it instead, so the failure comes on the next call.
        if (static_cast<int>(read_position_) == event->fail_read_at) {
            return 1;
        }
        // A capacity under 8192 gives a limit of 0: nothing is read, the length is 0 and the
        // status 0. The record needs room for 4 + limit × 8192 bytes.
        uint32_t limit = single_block_reads ? 1 : capacity / 8192;
        uint32_t taken = 0;
        while (read_position_ < total_blocks(*event) && taken < limit) {
            bool has_data = read_position_ < event->blocks.size();
            uint8_t type = has_data ? event->blocks[read_position_].type : 255;
            // A run ends where the type changes: with types {0, 1, 1, 1} and room for three
            // blocks, the first call returns block 0 alone and the second blocks 1 to 3, 24576
            // bytes.
            if (taken > 0 && type != *stream) {
                break;
            }
            if (static_cast<int>(read_position_) == event->fail_read_at) {
                break;
            }
            *stream = type;
            // Dataless blocks count toward the length but leave their part of the record
            // untouched.
            if (has_data) {
                std::memcpy(record + 4 + taken * 8192, event->blocks[read_position_].data.data(), 8192);
            }
            ++taken;
            ++read_position_;
        }
        // Past the last block nothing is taken, so the end of the stream reads as length 0 with
        // stream 255.
        platform::store_u32_le(record, 0, taken * 8192);
        return 0;
    }
    int32_t idx_free(uint32_t index) override {
        calls.push_back("free");
        // The cursor is left where it is; only the next alloc_idx resets it.
        return by_index(index) ? 0 : 1;
    }

    int read_calls = 0;

  private:
    static uint32_t total_blocks(const FakeEvent& event) {
        return static_cast<uint32_t>(event.blocks.size()) + event.dataless_blocks;
    }
    FakeEvent* by_handle(uint32_t handle) {
        for (FakeEvent& event : events) {
            if (event.record.handle == handle) {
                return &event;
            }
        }
        return nullptr;
    }
    FakeEvent* by_index(uint32_t index) { return index >= 1000 ? by_handle(index - 1000) : nullptr; }

    uint32_t read_position_ = 0;
};

}  // namespace tapelift::engine::testing
