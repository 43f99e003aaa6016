#pragma once
// The second-generation index header (`TreeIndexHeader`), kept as its on-disk bytes so that reserved
// fields and the recorder's own values survive a rewrite unchanged.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recfs/index/index_layout.h"

namespace tapelift::recfs {

class TreeIndexHeader {
  public:
    // Field offsets (all little-endian).
    static constexpr size_t kCrcOffset = 0;             // u32 CRC-32 of bytes 4 .. length
    static constexpr size_t kLengthOffset = 4;          // u32 header length, 1124 + 8 x K
    static constexpr size_t kMagicOffset = 8;           // u32 0x12345678
    static constexpr size_t kVersionOffset = 12;        // u32 3
    static constexpr size_t kBlockCountOffset = 16;     // u32 data blocks recorded
    static constexpr size_t kTotalDurationOffset = 20;  // u32 sum of all durations, 1/50 s
    static constexpr size_t kStreamCountOffset = 28;    // u32 0 .. 16
    static constexpr size_t kCurrentStreamOffset = 32;  // i32 set by the recorder
    static constexpr size_t kStreamTableOffset = 36;    // 16 x (u8 attribute, u8 reserved, u16 identifier)
    static constexpr size_t kWrittenOffset = 100;       // u32 1 once a flush wrote the header
    static constexpr size_t kTailLengthOffset = 104;    // u32 bytes of block 0's end kept for the recorder
    static constexpr size_t kExuiLengthOffset = 112;    // u32 0 .. 8192
    static constexpr size_t kMarkOffset = 120;          // u32 data block, 0xFFFFFFFF = none
    static constexpr size_t kBaseBlockOffset = 1128;    // u32 B
    static constexpr size_t kTopTableOffset = 1132;     // (K - 1) x (u32 duration sum, u32 reserved)

    static constexpr uint32_t kMinLength = 1140;
    static constexpr uint32_t kMaxLength = kIndexBlockBytes;
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kMaxStreams = 16;
    static constexpr uint32_t kNoMark = 0xFFFFFFFF;
    // A tail may use block 0 only up to 16 bytes short of the header.
    static constexpr uint32_t kTailLimit = kIndexBlockBytes - 16;

    enum class Parsed { kValid, kBlank, kDamaged };

    // Decodes block 0. A valid header fills `header` and `tail` (the recorder's bytes at the block's end);
    // a blank one (length, magic and CRC all 0) marks a stream whose index was never made. `why` says what
    // was wrong with a damaged one.
    static Parsed parse(std::span<const uint8_t> block0, TreeIndexHeader& header, std::vector<uint8_t>& tail,
                        std::string& why);

    // A fresh header for K = `k` (33 .. 883): base block K - 1, everything else 0 and no mark.
    static TreeIndexHeader make_new(uint32_t k);

    // Block 0 as a flush writes it: written flag set, CRC computed, the tail at the block's end (dropped
    // when it would overlap the header).
    void encode_block0(std::span<uint8_t> block0, const std::vector<uint8_t>& tail);

    uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
    TreeLayout layout() const { return TreeLayout(base_block()); }
    uint32_t base_block() const { return u32(kBaseBlockOffset); }
    uint32_t top_entries() const { return base_block(); }  // K - 1

    uint32_t block_count() const { return u32(kBlockCountOffset); }
    void set_block_count(uint32_t value) { set_u32(kBlockCountOffset, value); }
    uint32_t total_duration() const { return u32(kTotalDurationOffset); }
    void set_total_duration(uint32_t value) { set_u32(kTotalDurationOffset, value); }
    uint32_t stream_count() const { return u32(kStreamCountOffset); }
    int32_t current_stream() const { return static_cast<int32_t>(u32(kCurrentStreamOffset)); }
    void set_current_stream(int32_t value) { set_u32(kCurrentStreamOffset, static_cast<uint32_t>(value)); }
    uint16_t stream_identifier(uint32_t number) const;
    uint8_t stream_attribute(uint32_t number) const;
    uint32_t tail_length() const { return u32(kTailLengthOffset); }
    uint32_t exui_length() const { return u32(kExuiLengthOffset); }
    void set_exui_length(uint32_t value) { set_u32(kExuiLengthOffset, value); }
    uint32_t mark() const { return u32(kMarkOffset); }
    void set_mark(uint32_t value) { set_u32(kMarkOffset, value); }
    uint32_t written() const { return u32(kWrittenOffset); }

    // Stream table: the number of a registered identifier, or -1.
    int find_stream(uint16_t identifier) const;
    // Adds an identifier (or finds it); -1 when 16 are registered.
    int register_stream(uint16_t identifier, uint8_t attribute);

    // Top table entry i (0 .. K - 2): the duration sum of level-1 block i.
    uint32_t top_entry(uint32_t i) const { return u32(kTopTableOffset + size_t{i} * kTreeEntryBytes); }
    void set_top_entry(uint32_t i, uint32_t value) {
        set_u32(kTopTableOffset + size_t{i} * kTreeEntryBytes, value);
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    uint32_t tail_length_field_for(const std::vector<uint8_t>& tail) const;
    uint32_t u32(size_t offset) const;
    void set_u32(size_t offset, uint32_t value);

    std::vector<uint8_t> bytes_;  // exactly `length` bytes
};

}  // namespace tapelift::recfs
