/*
 * In-memory doubles for the recorder's target, index and clock, used to check what the recorder
 * decides without a module. `FakeTarget` maps stream handles to `FakeStream` records. `open_index`
 * wraps one of them in a `FakeIndex`, which grows its stream table and block list, while the
 * target's own methods change its attributes. Counters and markers on `FakeStream` (flushes, write
 * closes, trim size, live indexes) let tests check which calls were made. `ManualClock` returns
 * whatever time the test sets, and `channel_config` builds the counted configuration bytes.
 */
#pragma once
// A recording target kept in memory: stream files with their attributes and an index that records every
// appended block, so the recorder's decisions can be checked without a module.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/byte_order.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/recording/recorder.h"

namespace recfs_test {

// `stream_number` is the position of the block's identifier in the stream table, or 0xFF if that
// identifier was never registered.
struct StoredBlock {
    uint8_t stream_number;
    uint32_t duration;
    std::vector<uint8_t> data;
};

struct FakeStream {
    // Setting `has_attributes` to false makes `set_start` and `set_duration` return false. Setting
    // `fail_appends` to true makes every append fail.
    bool has_attributes = true;
    tapelift::recfs::StreamAttributes attributes;
    std::vector<std::pair<uint16_t, uint8_t>> stream_table;  // identifier, attribute
    int current_stream = -1;
    uint32_t mark = 0;
    std::vector<StoredBlock> blocks;
    uint32_t flushed_block_count = 0;  // block count at the last flush
    int flushes = 0;
    int write_closes = 0;
    // A value of -1 means `trim` was never called.
    int64_t trimmed_to = -1;
    // The `FakeIndex` constructor and destructor keep this count, so 0 after a recording shows
    // that every index was released.
    int open_indexes = 0;
    bool fail_appends = false;

    uint32_t total_duration() const {
        uint32_t total = 0;
        for (const auto& block : blocks) {
            total += block.duration;
        }
        return total;
    }
    // Concatenated data of the blocks of one stream number.
    std::vector<uint8_t> stream_data(uint8_t number) const {
        std::vector<uint8_t> out;
        for (const auto& block : blocks) {
            if (block.stream_number == number) {
                out.insert(out.end(), block.data.begin(), block.data.end());
            }
        }
        return out;
    }
};

class FakeIndex final : public tapelift::recfs::RecordingIndex {
  public:
    explicit FakeIndex(FakeStream& stream) : stream_(stream) { ++stream_.open_indexes; }
    ~FakeIndex() override { --stream_.open_indexes; }

    // A known identifier returns its existing position, and the new attribute is ignored. For
    // example, registering 0xE0 and then 0xC0 yields 0 and 1, and registering 0xE0 again yields 0.
    int register_stream(uint16_t identifier, uint8_t attribute) override {
        for (size_t i = 0; i < stream_.stream_table.size(); ++i) {
            if (stream_.stream_table[i].first == identifier) {
                return static_cast<int>(i);
            }
        }
        stream_.stream_table.emplace_back(identifier, attribute);
        return static_cast<int>(stream_.stream_table.size() - 1);
    }
    int select_stream(uint16_t identifier) override {
        for (size_t i = 0; i < stream_.stream_table.size(); ++i) {
            if (stream_.stream_table[i].first == identifier) {
                stream_.current_stream = static_cast<int>(i);
                return 0;
            }
        }
        return -1;
    }
    void set_mark(uint32_t block) override { stream_.mark = block; }
    uint32_t total_duration() override { return stream_.total_duration(); }
    uint32_t block_count() override { return static_cast<uint32_t>(stream_.blocks.size()); }
    // Blocks must arrive contiguously: `first` has to equal the current block count. `data` holds
    // one 8192-byte block for each duration. On refusal, `written` stays 0.
    int append_blocks(uint16_t identifier, const uint8_t* data, uint32_t first,
                      std::span<const uint32_t> durations, uint32_t& written) override {
        written = 0;
        if (stream_.fail_appends || first != stream_.blocks.size()) {
            return -1;
        }
        uint8_t number = 0xFF;
        // `register_stream` keeps identifiers unique, so at most one entry matches.
        for (size_t i = 0; i < stream_.stream_table.size(); ++i) {
            if (stream_.stream_table[i].first == identifier) {
                number = static_cast<uint8_t>(i);
            }
        }
        for (size_t k = 0; k < durations.size(); ++k) {
            stream_.blocks.push_back(
                {number, durations[k], std::vector<uint8_t>(data + k * 8192, data + (k + 1) * 8192)});
        }
        written = static_cast<uint32_t>(durations.size());
        return 0;
    }
    int flush() override {
        ++stream_.flushes;
        stream_.flushed_block_count = static_cast<uint32_t>(stream_.blocks.size());
        return 0;
    }
    // The fixed 34 mirrors the real module's mode-1 file length that the exports test checks.
    uint32_t used_file_blocks() override { return 34 + static_cast<uint32_t>(stream_.blocks.size()); }

  private:
    FakeStream& stream_;
};

class FakeTarget final : public tapelift::recfs::RecordingTarget {
  public:
    std::map<uint32_t, FakeStream> streams;

    std::unique_ptr<tapelift::recfs::RecordingIndex> open_index(uint32_t stream) override {
        auto found = streams.find(stream);
        if (found == streams.end()) {
            return nullptr;
        }
        return std::make_unique<FakeIndex>(found->second);
    }
    bool set_start(uint32_t stream, uint32_t start_seconds, uint32_t mode_bits) override {
        FakeStream& s = streams.at(stream);
        if (!s.has_attributes) {
            return false;
        }
        s.attributes.start_time = start_seconds;
        // Bits 18–21 are cleared first, then `mode_bits` is placed from bit 20, so bits 18–19 end
        // up 0.
        s.attributes.flags = (s.attributes.flags & ~(0xFu << 18)) | (mode_bits << 20);
        return true;
    }
    bool set_duration(uint32_t stream, uint32_t duration) override {
        FakeStream& s = streams.at(stream);
        if (!s.has_attributes) {
            return false;
        }
        s.attributes.duration = duration;
        return true;
    }
    int close_write_access(uint32_t stream) override {
        ++streams.at(stream).write_closes;
        return 0;
    }
    // Only the requested size is stored; the blocks are left in place.
    int trim(uint32_t stream, uint32_t blocks) override {
        streams.at(stream).trimmed_to = blocks;
        return 0;
    }
};

// A clock the test sets by hand.
class ManualClock final : public tapelift::recfs::RecordingClock {
  public:
    uint32_t seconds = 0;
    uint64_t ms = 0;
    uint32_t seconds_since_2000() override { return seconds; }
    uint64_t milliseconds() override { return ms; }
};

// Counted ChannelConfig bytes for (identifier, type) entries.
inline std::vector<uint8_t> channel_config(std::initializer_list<std::pair<uint16_t, uint16_t>> entries,
                                           uint32_t declared_count = UINT32_MAX) {
    // `declared_count` can override the real entry count so that tests can build inconsistent
    // configs. The outer u32 is the body length; for two entries the body is 12 bytes and the
    // result 16, the same bytes as `config_video_audio` in the exports test.
    std::vector<uint8_t> body(4);
    tapelift::platform::store_u32_le(
        body.data(), 0,
        declared_count == UINT32_MAX ? static_cast<uint32_t>(entries.size()) : declared_count);
    for (const auto& [id, type] : entries) {
        body.push_back(static_cast<uint8_t>(id));
        body.push_back(static_cast<uint8_t>(id >> 8));
        body.push_back(static_cast<uint8_t>(type));
        body.push_back(static_cast<uint8_t>(type >> 8));
    }
    std::vector<uint8_t> counted(4);
    tapelift::platform::store_u32_le(counted.data(), 0, static_cast<uint32_t>(body.size()));
    counted.insert(counted.end(), body.begin(), body.end());
    return counted;
}

}  // namespace recfs_test
