/*
 * Decodes and encodes block 0 of the second-generation index, keeping the header as its raw
 * little-endian bytes behind offset accessors. `parse` checks the block size, the blank case, the
 * length, magic and CRC, then the top table and the counts, before copying the header bytes and
 * the recorder's tail from the block's end. `encode_block0` does the reverse for a flush, setting
 * the written flag and the tail length before the CRC is taken. `make_new` builds a zeroed header
 * for a chosen K, and the stream table functions look up and append entries in a table of at most
 * 16.
 */
#include "recfs/index/tree_index_header.h"

#include <algorithm>
#include <cstring>

#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {

using disk::crc32_iso_hdlc;
using disk::load_u16_le;
using disk::load_u32_le;
using disk::store_u16_le;
using disk::store_u32_le;

uint32_t TreeIndexHeader::u32(size_t offset) const {
    return load_u32_le(bytes_.data(), offset);
}

void TreeIndexHeader::set_u32(size_t offset, uint32_t value) {
    store_u32_le(bytes_.data(), offset, value);
}

TreeIndexHeader::Parsed TreeIndexHeader::parse(std::span<const uint8_t> block0, TreeIndexHeader& header,
                                               std::vector<uint8_t>& tail, std::string& why) {
    if (block0.size() != kIndexBlockBytes) {
        why = "header block has the wrong size";
        return Parsed::kDamaged;
    }
    const uint8_t* raw = block0.data();
    const uint32_t stored_crc = load_u32_le(raw, kCrcOffset);
    const uint32_t length = load_u32_le(raw, kLengthOffset);
    const uint32_t magic = load_u32_le(raw, kMagicOffset);
    // Only all three zero counts as blank; any other mix of zero fields falls through to the
    // checks below and ends as damaged.
    if (stored_crc == 0 && length == 0 && magic == 0) {
        return Parsed::kBlank;
    }
    if (length < kMinLength || length > kMaxLength) {
        why = "header length out of range";
        return Parsed::kDamaged;
    }
    if (magic != kIndexMagic) {
        why = "wrong header magic";
        return Parsed::kDamaged;
    }
    // The CRC covers bytes 4 up to `length`, leaving out its own field; it is checked only after
    // `length` is bounded, so the range stays inside the block.
    if (crc32_iso_hdlc(raw + 4, length - 4) != stored_crc) {
        why = "header CRC mismatch";
        return Parsed::kDamaged;
    }
    // The top table must lie inside the header, and the counts must stay inside what the layout can hold;
    // the CRC only proves that the recorder wrote these values, not that they are usable.
    const uint32_t base = load_u32_le(raw, kBaseBlockOffset);
    // The top table holds `base` entries of 8 bytes: base 1 needs 1132 + 8 = 1140 bytes, exactly
    // kMinLength. The 64-bit product keeps a huge base from wrapping past the check.
    if (base < 1 || kTopTableOffset + uint64_t{base} * kTreeEntryBytes > length) {
        why = "base block does not fit the header";
        return Parsed::kDamaged;
    }
    if (load_u32_le(raw, kStreamCountOffset) > kMaxStreams) {
        why = "stream count above 16";
        return Parsed::kDamaged;
    }
    // The reach comes from a layout built from this same base, so a count beyond what its leaves
    // can address is rejected.
    if (load_u32_le(raw, kBlockCountOffset) > TreeLayout(base).max_data_blocks()) {
        why = "block count beyond the index's reach";
        return Parsed::kDamaged;
    }

    // Only the first `length` bytes become the header; the bytes between it and the tail are not
    // kept.
    header.bytes_.assign(raw, raw + length);
    // An EXUI length beyond one block cannot be honoured; forget the area rather than the whole index.
    if (header.exui_length() > kIndexBlockBytes) {
        header.set_exui_length(0);
    }
    tail.clear();
    const uint32_t tail_length = header.tail_length();
    if (tail_length != 0) {
        // A tail must leave 16 bytes between itself and the header's end; one that does not is
        // dropped by zeroing its length field in the held copy, and the index stays valid.
        if (tail_length > kTailLimit - length) {
            header.set_u32(kTailLengthOffset, 0);
        } else {
            tail.assign(raw + kIndexBlockBytes - tail_length, raw + kIndexBlockBytes);
        }
    }
    return Parsed::kValid;
}

TreeIndexHeader TreeIndexHeader::make_new(uint32_t k) {
    // A k below 2 becomes 2 and one above kMaximumTreeK becomes that maximum, so the base block (k
    // - 1) is at least 1, as parse requires.
    k = std::clamp(k, uint32_t{2}, kMaximumTreeK);
    TreeIndexHeader header;
    header.bytes_.assign(kTreeHeaderFixedBytes + size_t{k} * kTreeEntryBytes, 0);
    // The length field comes from the vector's size, so parse's length check and CRC range match
    // what is encoded.
    header.set_u32(kLengthOffset, header.length());
    header.set_u32(kMagicOffset, kIndexMagic);
    header.set_u32(kVersionOffset, kVersion);
    header.set_u32(kMarkOffset, kNoMark);
    header.set_u32(kBaseBlockOffset, k - 1);
    return header;
}

void TreeIndexHeader::encode_block0(std::span<uint8_t> block0, const std::vector<uint8_t>& tail) {
    // The written flag is covered by the CRC, so it is set before the CRC is taken.
    set_u32(kWrittenOffset, 1);
    // The tail length field lies inside the CRC range, so it is set before the CRC.
    const uint32_t tail_length = tail_length_field_for(tail);
    set_u32(kTailLengthOffset, tail_length);
    set_u32(kCrcOffset, crc32_iso_hdlc(bytes_.data() + 4, bytes_.size() - 4));

    // Zeroing first means the gap between header and tail, and a dropped tail's place, are written
    // as zeros.
    std::fill(block0.begin(), block0.end(), uint8_t{0});
    std::memcpy(block0.data(), bytes_.data(), bytes_.size());
    if (tail_length != 0) {
        std::memcpy(block0.data() + kIndexBlockBytes - tail_length, tail.data(), tail_length);
    }
}

uint32_t TreeIndexHeader::tail_length_field_for(const std::vector<uint8_t>& tail) const {
    // An empty tail, or one too large for the space after this header, gives 0, so encode writes
    // no tail and parse later reads none.
    if (tail.empty() || tail.size() > kTailLimit - length()) {
        return 0;
    }
    return static_cast<uint32_t>(tail.size());
}

uint16_t TreeIndexHeader::stream_identifier(uint32_t number) const {
    // Each 4-byte entry is attribute, reserved byte, then a 16-bit identifier at +2; numbers 16
    // and above read as 0.
    return number < kMaxStreams ? load_u16_le(bytes_.data(), kStreamTableOffset + size_t{number} * 4 + 2) : 0;
}

uint8_t TreeIndexHeader::stream_attribute(uint32_t number) const {
    return number < kMaxStreams ? bytes_[kStreamTableOffset + size_t{number} * 4] : 0;
}

int TreeIndexHeader::find_stream(uint16_t identifier) const {
    // Capping at kMaxStreams keeps the scan inside the table even if the count field says more.
    const uint32_t count = std::min(stream_count(), kMaxStreams);
    for (uint32_t number = 0; number < count; ++number) {
        if (stream_identifier(number) == identifier) {
            return static_cast<int>(number);
        }
    }
    return -1;
}

// A duplicate identifier returns its existing number and keeps its old attribute; a new one takes
// the slot at the current count, with its reserved byte zeroed.
int TreeIndexHeader::register_stream(uint16_t identifier, uint8_t attribute) {
    const int found = find_stream(identifier);
    if (found >= 0) {
        return found;
    }
    const uint32_t count = stream_count();
    if (count >= kMaxStreams) {
        return -1;
    }
    const size_t entry = kStreamTableOffset + size_t{count} * 4;
    bytes_[entry] = attribute;
    bytes_[entry + 1] = 0;
    store_u16_le(bytes_.data(), entry + 2, identifier);
    set_u32(kStreamCountOffset, count + 1);
    return static_cast<int>(count);
}

}  // namespace tapelift::recfs
