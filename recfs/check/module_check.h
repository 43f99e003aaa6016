#pragma once
// The read-only check of a module, as `fsck -n` reports a disk: the partition table, each partition's two
// metadata copies and the one a mount would keep, the agreement of FAT and file table, files never closed,
// and each event's index. It reads sectors only: nothing is mounted, repaired or written, so the mount's
// own fixes (recovery, removal of unclosed files) are reported as what a mount would do.
//
// The decoding is the file system's own: the mount's copy loader and copy choice, the consistency walk of
// the mount, and the index header parsers.

#include <cstdint>
#include <string>
#include <vector>

namespace tapelift::recfs::check {

struct CopyReport {
    int copy = 0;
    // "clean", "FAT unreadable", "FAT CRC mismatch", "file table unreadable" or "bad entries".
    std::string state;
    int good_entries = 0;
    int bad_entries = 0;
};

struct PartitionReport {
    int position = 0;  // 0..9 in the partition table
    uint32_t id = 0;
    std::string descriptor_problem;  // empty when the descriptor is usable
    std::vector<CopyReport> copies;
    int kept_copy = -1;  // the copy a mount keeps; -1 none
    int32_t status = 0;  // the partition status code the mount would record
    uint32_t files = 0;  // entries in use in the kept copy
};

struct Finding {
    std::string kind;        // a stable word for scripts: "table", "descriptor", "fat-copy", "entry-crc", ...
    int32_t partition = -1;  // partition id, -1 when none
    int copy = -1;
    std::string file;  // the file's name, empty when none
    std::string text;  // one line for the user
};

struct EventReport {
    std::string name;
    uint32_t generation = 0;  // 1 bitmap, 2 tree
    std::string index;        // "valid", "blank", "damaged", ...
    bool header_crc_ok = false;
    uint32_t block_count = 0;
    uint32_t file_blocks = 0;
    bool times_in_order = false;
    bool downloadable = false;  // the whole event reads back through its index
};

struct CheckReport {
    uint32_t base_lba = 0;
    std::string table_problem;  // empty when the partition table is usable
    std::vector<PartitionReport> partitions;
    std::vector<Finding> findings;
    std::vector<EventReport> events;
    bool clean() const { return findings.empty(); }
};

// Checks the module bound to the slot. False (and nothing checked) when the slot has no drive.
bool check_module(uint8_t slot, CheckReport& report);

// The report as one JSON object with a version field.
std::string report_json(const CheckReport& report);

}  // namespace tapelift::recfs::check
