/*
 * Gives typed access, in place, to the fields of one file-table entry through a raw byte pointer.
 * Multi-byte fields go through the disk little-endian load and store helpers at fixed offsets,
 * single-byte fields are indexed directly, and the name moves as a fixed block of kNameBytes.
 * Every change lands in the same buffer that is later written to disk.
 */
#pragma once
// Field access to one FileEntry held in a file-table buffer (memory and disk share the bytes).

#include <cstdint>
#include <cstring>

#include "recfs/filesys/names.h"
#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {

// Holds only a pointer, so it is cheap to pass by value, the buffer must outlive it, and each
// setter changes the shared bytes at once.
class EntryRef {
  public:
    explicit EntryRef(uint8_t* bytes) : p_(bytes) {}

    uint8_t* bytes() const { return p_; }
    bool in_use() const { return disk::entry_in_use(p_); }

    uint32_t magic() const { return u32(disk::kEntryMagic); }
    void set_magic(uint32_t v) { set_u32(disk::kEntryMagic, v); }
    uint32_t size() const { return u32(disk::kEntrySize); }
    void set_size(uint32_t v) { set_u32(disk::kEntrySize, v); }
    uint32_t read_pos() const { return u32(disk::kEntryReadPos); }
    void set_read_pos(uint32_t v) { set_u32(disk::kEntryReadPos, v); }
    uint32_t write_pos() const { return u32(disk::kEntryWritePos); }
    void set_write_pos(uint32_t v) { set_u32(disk::kEntryWritePos, v); }
    uint16_t file_number() const { return u16(disk::kEntryFileNumber); }
    void set_file_number(uint16_t v) { set_u16(disk::kEntryFileNumber, v); }
    uint16_t first_cluster() const { return u16(disk::kEntryFirstCluster); }
    void set_first_cluster(uint16_t v) { set_u16(disk::kEntryFirstCluster, v); }
    uint16_t write_cluster() const { return u16(disk::kEntryWriteCluster); }
    void set_write_cluster(uint16_t v) { set_u16(disk::kEntryWriteCluster, v); }
    uint16_t read_cluster() const { return u16(disk::kEntryReadCluster); }
    void set_read_cluster(uint16_t v) { set_u16(disk::kEntryReadCluster, v); }
    uint16_t last_cluster() const { return u16(disk::kEntryLastCluster); }
    void set_last_cluster(uint16_t v) { set_u16(disk::kEntryLastCluster, v); }
    uint16_t cluster_count() const { return u16(disk::kEntryClusterCount); }
    void set_cluster_count(uint16_t v) { set_u16(disk::kEntryClusterCount, v); }
    uint8_t partition_id() const { return p_[disk::kEntryPartitionId]; }
    void set_partition_id(uint8_t v) { p_[disk::kEntryPartitionId] = v; }
    uint8_t open_mode() const { return p_[disk::kEntryOpenMode]; }
    void set_open_mode(uint8_t v) { p_[disk::kEntryOpenMode] = v; }
    uint8_t partition_pos() const { return p_[disk::kEntryPartitionPos]; }
    void set_partition_pos(uint8_t v) { p_[disk::kEntryPartitionPos] = v; }
    uint8_t not_closed() const { return p_[disk::kEntryNotClosed]; }
    void set_not_closed(uint8_t v) { p_[disk::kEntryNotClosed] = v; }
    uint8_t slot() const { return p_[disk::kEntrySlot]; }
    void set_slot(uint8_t v) { p_[disk::kEntrySlot] = v; }

    StoredName name() const {
        StoredName name;
        std::memcpy(name.data(), p_ + disk::kEntryName, disk::kNameBytes);
        return name;
    }
    void set_name(const StoredName& name) {
        std::memcpy(p_ + disk::kEntryName, name.data(), disk::kNameBytes);
    }
    // Compares all kNameBytes bytes, including any bytes after the text, so names match only when
    // their stored bytes are identical.
    bool has_name(const StoredName& name) const {
        return std::memcmp(p_ + disk::kEntryName, name.data(), disk::kNameBytes) == 0;
    }
    // The name zero-terminated (the stored bytes need not be).
    void copy_name(char* out16) const {
        // The length stops at the first zero byte or at kMaxNameChars, and the rest up to
        // kNameBytes is zeroed, so out16 must hold kNameBytes bytes; for example, a 5-character
        // name copies 5 bytes and zeroes bytes 5 through kNameBytes - 1.
        const size_t length =
            strnlen(reinterpret_cast<const char*>(p_ + disk::kEntryName), disk::kMaxNameChars);
        std::memcpy(out16, p_ + disk::kEntryName, length);
        std::memset(out16 + length, 0, disk::kNameBytes - length);
    }

  private:
    // Offsets come from the disk layout constants, and the helpers fix the byte order to
    // little-endian whatever the host order is.
    uint32_t u32(size_t offset) const { return disk::load_u32_le(p_, offset); }
    uint16_t u16(size_t offset) const { return disk::load_u16_le(p_, offset); }
    void set_u32(size_t offset, uint32_t v) { disk::store_u32_le(p_, offset, v); }
    void set_u16(size_t offset, uint16_t v) { disk::store_u16_le(p_, offset, v); }

    uint8_t* p_;
};

}  // namespace tapelift::recfs
