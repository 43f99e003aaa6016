/*
 * Examines a module's on-disk structures without mounting it and reports, finding by finding, what
 * a mount would do. check_module reads the partition table, and check_partition sets up a
 * PartitionState for each used descriptor. PartitionChecker loads both metadata copies and picks
 * the one a mount would keep. It then walks the cluster chains and, on the stream partition, each
 * event's index. Everything lands in one CheckReport, which report_json turns into JSON; the whole
 * check runs under file_system_lock with a media-driver backend forced on when none was chosen.
 */
#include "recfs/check/module_check.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <mutex>
#include <set>

#include "recfs/filesys/copy_choice.h"
#include "recfs/filesys/fs_internal.h"
#include "recfs/filesys/mount.h"
#include "recfs/index/bitmap_index_format.h"
#include "recfs/index/tree_index_header.h"
#include "recfs/public/stream_attributes.h"

namespace tapelift::recfs::check {

namespace {

// A load failure recorded in fault outranks entry damage; a copy with no such failure is "bad
// entries" when at least one entry failed, else "clean".
std::string copy_state(const fs::CopyLoad& load) {
    switch (load.fault) {
        case fs::CopyLoad::Fault::kFatRead:
            return "FAT unreadable";
        case fs::CopyLoad::Fault::kFatCrc:
            return "FAT CRC mismatch";
        case fs::CopyLoad::Fault::kTableRead:
            return "file table unreadable";
        case fs::CopyLoad::Fault::kNone:
            break;
    }
    return load.bad > 0 ? "bad entries" : "clean";
}

// The std::string stops at the first NUL of the copied name.
std::string name_of(EntryRef entry) {
    char name[disk::kNameBytes];
    entry.copy_name(name);
    return name;
}

// Checks one partition whose descriptor and buffers check_partition has already set up. It writes
// into the caller's PartitionReport and CheckReport and borrows the PartitionState, so all of them
// must outlive run().
class PartitionChecker {
  public:
    PartitionChecker(uint8_t slot, PartitionReport& part, PartitionState& partition, CheckReport& report)
        : slot_(slot), part_(part), partition_(partition), report_(report) {}

    void run() {
        std::vector<uint8_t> copy0_fat;
        std::vector<uint8_t> copy0_table;
        fs::CopyLoad loads[2];
        // Each load replaces the FAT and table in partition_, so copy 0's bytes are saved before
        // copy 1 overwrites them; after the loop partition_ holds copy 1.
        for (int copy = 0; copy < 2; ++copy) {
            loads[copy] = fs::load_partition_copy(slot_, part_.position, partition_, copy);
            report_copy(copy, loads[copy]);
            if (copy == 0) {
                copy0_fat.assign(partition_.fat.data(), partition_.fat.data() + fat_bytes());
                copy0_table.assign(partition_.table.data(), partition_.table.data() + table_bytes());
            }
        }
        // The choice uses both copies' load results and bad-entry counts; kept is negative when
        // neither copy is usable.
        const CopyChoice choice =
            choose_metadata_copy(loads[0].result, loads[1].result, loads[0].bad, loads[1].bad);
        part_.kept_copy = choice.kept;
        part_.status = choice.status;
        // Recovery is judged from copy 0 alone: any copy-0 result other than clean means the mount
        // recovers, whichever copy it keeps.
        bool recovery = loads[0].result != kCopyClean;
        if (choice.kept < 0) {
            add("copy-choice", -1, {},
                "neither copy is usable; the mount would leave the partition out (status " +
                    std::to_string(choice.status) + ")");
            return;
        }
        if (recovery) {
            add("copy-choice", choice.kept, {},
                "the mount would keep copy " + std::to_string(choice.kept) +
                    " and recover the partition (status " + std::to_string(choice.status) + ")");
        } else if (loads[1].result == kCopyClean &&
                   (std::memcmp(copy0_fat.data(), partition_.fat.data(), fat_bytes()) != 0 ||
                    std::memcmp(copy0_table.data(), partition_.table.data(), table_bytes()) != 0)) {
            // Reached only when both copies loaded clean but their FAT or table bytes differ.
            add("copies-differ", 1, {},
                "copies 0 and 1 differ; the mount keeps copy 0 and the next write-back "
                "overwrites copy 1");
        }
        // partition_ still holds copy 1 from the loop, so copy 0 is reloaded when it is the kept
        // one; the remaining checks then see what a mount would keep.
        if (choice.kept == 0) {
            fs::load_partition_copy(slot_, part_.position, partition_, 0);
        }
        check_chains();
        // Event indexes are checked only on the stream partition.
        if (part_.id == disk::kStreamPartitionId) {
            check_events();
        }
    }

  private:
    // The FAT and table byte spans compared between the two copies, sized from the descriptor.
    size_t fat_bytes() const { return disk::kFatEntries + size_t{partition_.descriptor.fat_bytes}; }
    size_t table_bytes() const { return size_t{partition_.descriptor.entry_count} * partition_.entry_size; }

    // copy is -1 for findings about the partition as a whole; the text gets a "partition N, file
    // 'x': " prefix, with the file part only when a file is named.
    void add(const std::string& kind, int copy, const std::string& file, const std::string& text) {
        std::string where = "partition " + std::to_string(part_.id);
        if (!file.empty()) {
            where += ", file '" + file + "'";
        }
        report_.findings.push_back({kind, static_cast<int32_t>(part_.id), copy, file, where + ": " + text});
    }

    // Called right after each load, so partition_ then holds this copy's table and the names in
    // entry-crc findings come from the same copy.
    void report_copy(int copy, const fs::CopyLoad& load) {
        part_.copies.push_back({copy, copy_state(load), load.good, load.bad});
        const std::string label = "copy " + std::to_string(copy);
        if (load.fault != fs::CopyLoad::Fault::kNone) {
            add("fat-copy", copy, {}, label + ": " + copy_state(load));
        }
        for (uint32_t index : load.bad_entries) {
            add("entry-crc", copy, name_of(EntryRef(partition_.entry(index))),
                label + ": entry " + std::to_string(index) + " fails its CRC");
        }
    }

    // Counts in-use entries into part_.files, then reports chain damage, clusters no chain
    // reaches, and files that were never closed.
    void check_chains() {
        for (uint32_t index = 0; index < partition_.descriptor.entry_count; ++index) {
            if (EntryRef(partition_.entry(index)).in_use()) {
                ++part_.files;
            }
        }
        const ChainAnalysis analysis = analyse_chains(partition_);
        // Without a complete analysis the chain, unreachable and unclosed checks are all skipped,
        // and damaged_ and unclosed_ stay empty.
        if (!analysis.complete) {
            add("memory", -1, {}, "no memory to walk the cluster chains");
            return;
        }
        const std::string drop = "; recovery would drop the file";
        for (const ChainProblem& problem : analysis.problems) {
            // Remembered so that check_event does not call such a file downloadable.
            damaged_.insert(problem.entry);
            const std::string file = name_of(EntryRef(partition_.entry(problem.entry)));
            const std::string cluster = std::to_string(problem.cluster);
            switch (problem.kind) {
                case ChainProblem::Kind::kBeyondPartition:
                    add("chain-beyond", -1, file,
                        "chain links to cluster " + cluster + ", beyond the partition" + drop);
                    break;
                case ChainProblem::Kind::kIntoFree:
                    add("chain-free", -1, file, "chain runs into free cluster " + cluster + drop);
                    break;
                case ChainProblem::Kind::kShared:
                    add("shared-cluster", -1, file,
                        "cluster " + cluster + " is also in the chain of file '" +
                            name_of(EntryRef(partition_.entry(problem.holder))) + "'" + drop);
                    break;
                case ChainProblem::Kind::kLoop:
                    add("chain-loop", -1, file, "chain loops back to cluster " + cluster + drop);
                    break;
            }
        }
        if (!analysis.unreachable.empty()) {
            std::string list;
            // At most 8 cluster numbers are listed and ", ..." stands for the rest: 10 unreachable
            // clusters show the first 8 followed by ", ...".
            for (size_t i = 0; i < analysis.unreachable.size() && i < 8; ++i) {
                list += (i == 0 ? "" : ", ") + std::to_string(analysis.unreachable[i]);
            }
            if (analysis.unreachable.size() > 8) {
                list += ", ...";
            }
            add("unreachable", -1, {},
                std::to_string(analysis.unreachable.size()) + " allocated clusters are in no file's chain (" +
                    list + "); recovery would free them");
        }
        for (uint32_t index = 0; index < partition_.descriptor.entry_count; ++index) {
            EntryRef entry(partition_.entry(index));
            // A non-zero not_closed() marks an entry left open; its index goes into unclosed_ for
            // check_event.
            if (entry.in_use() && entry.not_closed() != 0) {
                unclosed_.insert(index);
                add("unclosed", -1, name_of(entry), "never closed; the mount would delete it");
            }
        }
    }

    // One block of a file through its chain; false when the chain does not reach it or the read fails.
    bool read_file_block(EntryRef entry, uint32_t block, std::vector<uint8_t>& buffer) {
        // With 4 blocks per cluster, block 9 steps 2 clusters along the chain and reads block 1 of
        // that cluster.
        const uint32_t per_cluster = partition_.blocks_per_cluster();
        const uint16_t cluster = fs::step_forward(partition_, entry.first_cluster(), block / per_cluster);
        // A step result of 0 means the chain ended early; a file with first cluster 0 has no
        // blocks at all.
        if (cluster == 0 || entry.first_cluster() == 0) {
            return false;
        }
        // Resized to one block on every call, so callers can reuse one buffer.
        buffer.resize(partition_.layout.block_bytes);
        return fs::read_blocks(slot_, partition_,
                               partition_.layout.cluster_block(cluster) + block % per_cluster, 1,
                               buffer.data()) == 0;
    }

    void check_events() {
        for (uint32_t index = 0; index < partition_.descriptor.entry_count; ++index) {
            EntryRef entry(partition_.entry(index));
            if (entry.in_use()) {
                check_event(index, entry);
            }
        }
    }

    void event_problem(const EventReport& event, const std::string& kind, const std::string& text) {
        add(kind, -1, event.name, "event: " + text);
    }

    void check_event(uint32_t index, EntryRef entry) {
        EventReport event;
        event.name = name_of(entry);
        event.file_blocks = entry.size();
        // Damage reported above already says what the mount does with the file.
        const bool whole_file = damaged_.count(index) == 0 && unclosed_.count(index) == 0;
        // Stream attributes need enough application-area bytes in the entry, and both index
        // formats assume the index block size; otherwise the event is reported and nothing is
        // read.
        if (partition_.descriptor.app_area_bytes < kStreamAttributesBytes ||
            partition_.layout.block_bytes != kIndexBlockBytes) {
            event.index = "no stream attributes";
            event_problem(event, "index-header", "the entry holds no stream attributes");
            report_.events.push_back(event);
            return;
        }
        const StreamAttributes attributes = decode_stream_attributes(entry.bytes() + disk::kEntryAppArea);
        // Index generation 0 means the bitmap index (generation 1); any other value means the tree
        // index (generation 2).
        event.generation = attributes.index_generation() == 0 ? 1 : 2;
        std::vector<uint8_t> block;
        if (!read_file_block(entry, 0, block)) {
            event.index = "unreadable";
            event_problem(event, "index-read", "the index header cannot be read; it cannot be downloaded");
            report_.events.push_back(event);
            return;
        }
        bool index_ok =
            event.generation == 1 ? check_bitmap_index(event, block) : check_tree_index(event, entry, block);
        // Downloadable needs a sound index and a file with neither chain damage nor the unclosed
        // flag.
        if (index_ok && whole_file) {
            event.downloadable = true;
        }
        report_.events.push_back(event);
    }

    bool check_bitmap_index(EventReport& event, const std::vector<uint8_t>& block0) {
        const BitmapHeader header = parse_bitmap_header(block0);
        event.times_in_order = true;  // times follow from the bitmap, so they cannot run backwards
        // A damaged header leaves header_crc_ok false; a kTooLarge header has already passed magic
        // and CRC.
        if (header.state == BitmapHeaderState::kDamaged) {
            event.index = "damaged";
            event_problem(event, "index-header",
                          "index header damaged (magic or CRC); it cannot be downloaded whole");
            return false;
        }
        event.header_crc_ok = true;
        if (header.state == BitmapHeaderState::kTooLarge) {
            event.index = "too large";
            event_problem(event, "block-count", "index counts more blocks than its bitmap holds");
            return false;
        }
        event.index = "valid";
        event.block_count = header.block_count;
        // An empty index needs only its header block; otherwise the file must reach the data block
        // of the last recorded block, and the + 1 turns that block number into a count.
        const uint64_t needed =
            header.block_count == 0 ? 1 : uint64_t{bitmap_data_file_block(header.block_count - 1)} + 1;
        return blocks_fit(event, needed);
    }

    // For example, needed 120 with file_blocks 100 gives a block-count finding and false, while
    // 100 of 100 fits.
    bool blocks_fit(const EventReport& event, uint64_t needed) {
        if (needed <= event.file_blocks) {
            return true;
        }
        event_problem(event, "block-count",
                      "index counts " + std::to_string(event.block_count) + " blocks, which need " +
                          std::to_string(needed) + " file blocks, but the file holds " +
                          std::to_string(event.file_blocks) + "; it cannot be downloaded whole");
        return false;
    }

    bool check_tree_index(EventReport& event, EntryRef entry, const std::vector<uint8_t>& block0) {
        TreeIndexHeader header;
        std::vector<uint8_t> tail;
        std::string why;
        switch (TreeIndexHeader::parse(block0, header, tail, why)) {
            case TreeIndexHeader::Parsed::kBlank:
                // Never recorded into: nothing to download, and the first reader makes the index.
                event.index = "blank";
                event.header_crc_ok = true;
                event.times_in_order = true;
                return true;
            case TreeIndexHeader::Parsed::kDamaged:
                // The parser's reason becomes the index state; only the three reasons tested here
                // mean the header failed its own check, so any other reason leaves header_crc_ok
                // true.
                event.index = why;
                event.header_crc_ok = why != "header CRC mismatch" && why != "header length out of range" &&
                                      why != "wrong header magic";
                event_problem(event, "index-header", why + "; it cannot be downloaded");
                return false;
            case TreeIndexHeader::Parsed::kValid:
                break;
        }
        event.index = "valid";
        event.header_crc_ok = true;
        event.block_count = header.block_count();
        const TreeLayout layout = header.layout();
        // The file must hold every block the tree layout uses for this block count before the
        // times are walked.
        if (!blocks_fit(event, layout.used_file_blocks(event.block_count))) {
            return false;
        }
        return check_tree_times(event, entry, header);
    }

    // The sums of every level agree with the leaves' durations (so times grow block by block as the
    // conversions assume), and every block's stream number is in the stream table (a reader stops at one
    // that is not).
    bool check_tree_times(EventReport& event, EntryRef entry, const TreeIndexHeader& header) {
        const TreeLayout layout = header.layout();
        const uint32_t count = header.block_count();
        // Rounded up: kLeafEntries + 1 blocks need 2 leaves, and level1s counts level-1 blocks the
        // same way from kBlocksPerLevel1.
        const uint32_t leaves = (count + kLeafEntries - 1) / kLeafEntries;
        const uint32_t level1s = (count + kBlocksPerLevel1 - 1) / kBlocksPerLevel1;
        std::vector<uint8_t> level1;
        std::vector<uint8_t> leaf;
        bool sums_agree = true;
        bool streams_known = true;
        uint32_t total = 0;
        for (uint32_t i = 0; i < level1s; ++i) {
            if (!read_file_block(entry, layout.level1_file_block(i), level1)) {
                event_problem(event, "index-read",
                              "a level-1 index block cannot be read; it cannot be downloaded whole");
                return false;
            }
            uint32_t level1_sum = 0;
            // Leaves are numbered across level-1 blocks as i * kLevel1Entries + j, and the last
            // level-1 block stops at the last leaf.
            for (uint32_t j = 0; j < kLevel1Entries && i * kLevel1Entries + j < leaves; ++j) {
                const uint32_t leaf_number = i * kLevel1Entries + j;
                if (!read_file_block(entry, layout.leaf_file_block(leaf_number), leaf)) {
                    event_problem(event, "index-read",
                                  "a leaf index block cannot be read; it cannot be downloaded whole");
                    return false;
                }
                // Every leaf is full except possibly the last, which holds the remaining count -
                // leaf_number * kLeafEntries entries.
                const uint32_t entries = std::min<uint32_t>(kLeafEntries, count - leaf_number * kLeafEntries);
                uint32_t leaf_sum = 0;
                for (uint32_t k = 0; k < entries; ++k) {
                    const uint32_t value = disk::load_u32_le(leaf.data(), size_t{k} * kTreeEntryBytes);
                    leaf_sum += leaf_entry_duration(value);
                    // Each stream number must be below the header's stream count.
                    streams_known = streams_known && leaf_entry_stream(value) < header.stream_count();
                }
                const uint32_t stored = disk::load_u32_le(level1.data(), size_t{j} * kTreeEntryBytes);
                // Walking continues after a mismatch, so the stream numbers in every leaf are
                // still checked.
                sums_agree = sums_agree && stored == leaf_sum;
                level1_sum += stored;
            }
            sums_agree = sums_agree && header.top_entry(i) == level1_sum;
            total += header.top_entry(i);
        }
        // Three levels must agree: each leaf against its level-1 entry, each level-1 block against
        // its top entry, and the top entries against the total duration.
        sums_agree = sums_agree && total == header.total_duration();
        event.times_in_order = sums_agree;
        if (!sums_agree) {
            event_problem(event, "index-times", "time sums of the index disagree with its block durations");
        }
        if (!streams_known) {
            event_problem(event, "index-streams",
                          "blocks name streams that the index does not list; it cannot be downloaded whole");
        }
        // Only unknown streams block the download; disagreeing sums are reported and recorded in
        // times_in_order, yet the function still returns true.
        return streams_known;
    }

    uint8_t slot_;
    PartitionReport& part_;
    PartitionState& partition_;
    CheckReport& report_;
    // Entry indices with chain damage, and with the unclosed flag, filled by check_chains for
    // check_event.
    std::set<uint32_t> damaged_;
    std::set<uint32_t> unclosed_;
};

// Decodes the descriptor at this table position. It gives up with a finding when the descriptor is
// unusable or its buffers cannot be allocated, and otherwise runs the checker; every path appends
// exactly one PartitionReport.
void check_partition(uint8_t slot, const uint8_t* table, uint32_t base_lba, int position,
                     CheckReport& report) {
    PartitionReport part;
    part.position = position;
    PartitionState partition;
    std::memcpy(partition.raw_descriptor, table + disk::descriptor_offset(position), disk::kDescriptorBytes);
    partition.descriptor = disk::decode_descriptor(partition.raw_descriptor);
    part.id = partition.descriptor.id;
    part.descriptor_problem = disk::check_descriptor(partition.descriptor);
    // Placement is tested only for a descriptor that passed check_descriptor, so at most one
    // descriptor problem is reported.
    if (part.descriptor_problem.empty() && !disk::placed_after_table(partition.descriptor, base_lba)) {
        part.descriptor_problem = "placed over the partition table";
    }
    if (!part.descriptor_problem.empty()) {
        report.findings.push_back({"descriptor",
                                   static_cast<int32_t>(part.id),
                                   -1,
                                   {},
                                   "partition " + std::to_string(part.id) + ": descriptor " +
                                       std::to_string(position) + " unusable (" + part.descriptor_problem +
                                       "); the mount would leave the partition out"});
        report.partitions.push_back(part);
        return;
    }
    partition.layout = disk::layout_of(partition.descriptor);
    partition.entry_size = disk::entry_bytes(partition.descriptor);
    if (!partition.fat.allocate(partition.layout.fat_buffer_bytes(), false) ||
        !partition.table.allocate(partition.layout.table_buffer_bytes())) {
        report.findings.push_back({"memory",
                                   static_cast<int32_t>(part.id),
                                   -1,
                                   {},
                                   "partition " + std::to_string(part.id) + ": no memory for its tables"});
        report.partitions.push_back(part);
        return;
    }
    // The checker holds references to part and partition, so both stay alive until it returns; the
    // buffers are released before the report is stored.
    PartitionChecker(slot, part, partition, report).run();
    partition.release();
    report.partitions.push_back(part);
}

// Before the first InitSimulation no sector backend is chosen and every access fails; the check reads a
// module that was never mounted through the raw media driver, as InitSimulation(1) would, and then leaves
// the choice as it found it.
class DriverBackendForCheck {
  public:
    // A backend already chosen (non-zero flag) is left as it is; the destructor restores the saved
    // value either way.
    DriverBackendForCheck() : flag_(frame_state().backend_flag.load()) {
        if (flag_ == 0) {
            frame_state().backend_flag = 1;
        }
    }
    ~DriverBackendForCheck() { frame_state().backend_flag = flag_; }
    DriverBackendForCheck(const DriverBackendForCheck&) = delete;
    DriverBackendForCheck& operator=(const DriverBackendForCheck&) = delete;

  private:
    int32_t flag_;
};

}  // namespace

bool check_module(uint8_t slot, CheckReport& report) {
    // Reset first, so a false return leaves an empty report.
    report = CheckReport{};
    // An out-of-range slot, or one without a drive, returns false; every other outcome returns
    // true, with its problems in the findings.
    const uint8_t drive = slot < kSlotCount ? drive_for_slot(slot) : 0;
    if (drive == 0) {
        return false;
    }
    // Held so that no mount or write of this process changes the tables between two reads of the check.
    std::lock_guard guard(file_system_lock());
    // Declared after the guard, so the backend flag is restored before the lock is released.
    const DriverBackendForCheck backend;
    DriveParams params{};
    if (!current_backend()->get_drive_params(drive, params)) {
        report.table_problem = "drive parameters unreadable";
    } else {
        report.base_lba = static_cast<uint32_t>(params.baseLba);
        std::vector<uint8_t> sectors(size_t{disk::kPartitionTableReadSectors} * disk::kSectorBytes);
        // The partition table is read as kPartitionTableReadSectors sectors starting at the
        // module's base LBA.
        if (FS_ReadSectors(disk::kPartitionTableReadSectors, slot, sectors.data(), report.base_lba) != 0) {
            report.table_problem = "partition table unreadable";
        } else {
            switch (disk::check_partition_table(sectors.data())) {
                case disk::TableProblem::kCrc:
                    report.table_problem = "partition table CRC mismatch";
                    break;
                case disk::TableProblem::kMagic:
                    report.table_problem = "partition table magic wrong";
                    break;
                case disk::TableProblem::kVersion:
                    report.table_problem =
                        "partition table version " +
                        std::to_string(disk::load_u32_le(sectors.data(), disk::kTableVersion)) + " is not 5";
                    break;
                case disk::TableProblem::kNone:
                    // Positions holding the unused id are skipped; every other position gets its
                    // own PartitionReport.
                    for (int position = 0; position < disk::kMaxPartitions; ++position) {
                        const uint32_t id = disk::load_u32_le(
                            sectors.data(), disk::descriptor_offset(position) + disk::kDescId);
                        if (id != disk::kUnusedPartitionId) {
                            check_partition(slot, sectors.data(), report.base_lba, position, report);
                        }
                    }
                    // A valid table with no used position still produces a finding.
                    if (report.partitions.empty()) {
                        report.findings.push_back(
                            {"table", -1, -1, {}, "the partition table describes no partition"});
                    }
                    break;
            }
        }
    }
    // Any table problem becomes one finding here, which says the module cannot be mounted.
    if (!report.table_problem.empty()) {
        report.findings.push_back(
            {"table", -1, -1, {}, report.table_problem + "; the module cannot be mounted"});
    }
    return true;
}

std::string report_json(const CheckReport& report) {
    using Json = nlohmann::ordered_json;
    // ordered_json keeps keys in insertion order, so the output follows the order written below.
    Json partitions = Json::array();
    for (const PartitionReport& part : report.partitions) {
        Json copies = Json::array();
        for (const CopyReport& copy : part.copies) {
            copies.push_back({{"copy", copy.copy},
                              {"state", copy.state},
                              {"good_entries", copy.good_entries},
                              {"bad_entries", copy.bad_entries}});
        }
        // kept_copy, partition and copy use -1 for none, which is written as JSON null.
        partitions.push_back({{"position", part.position},
                              {"id", part.id},
                              {"descriptor_problem", part.descriptor_problem},
                              {"copies", copies},
                              {"kept_copy", part.kept_copy >= 0 ? Json(part.kept_copy) : Json(nullptr)},
                              {"status", part.status},
                              {"files", part.files}});
    }
    Json findings = Json::array();
    for (const Finding& finding : report.findings) {
        findings.push_back({{"kind", finding.kind},
                            {"partition", finding.partition >= 0 ? Json(finding.partition) : Json(nullptr)},
                            {"copy", finding.copy >= 0 ? Json(finding.copy) : Json(nullptr)},
                            {"file", finding.file},
                            {"text", finding.text}});
    }
    Json events = Json::array();
    for (const EventReport& event : report.events) {
        events.push_back({{"name", event.name},
                          {"generation", event.generation},
                          {"index", event.index},
                          {"header_crc_ok", event.header_crc_ok},
                          {"block_count", event.block_count},
                          {"file_blocks", event.file_blocks},
                          {"times_in_order", event.times_in_order},
                          {"downloadable", event.downloadable}});
    }
    Json document = {{"version", 1},
                     {"clean", report.clean()},
                     {"base_lba", report.base_lba},
                     {"table_problem", report.table_problem},
                     {"partitions", partitions},
                     {"findings", findings},
                     {"events", events}};
    // Names from the module need not be valid UTF-8; such bytes are replaced rather than refused.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tapelift::recfs::check
