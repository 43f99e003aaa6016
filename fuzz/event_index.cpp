// An event's index over fuzzed index blocks, in both generations: the stream file's attributes (which pick
// the generation and the timing), then whole index blocks anywhere in the file. The header CRC can be put
// right after the mutation, so the layout behind it is reached. Opening, the time and block lookups and
// reading the event must stay inside the index whatever it holds.
//
// Input: 16 bytes of stream attributes, u8 flags (bit 0: reseal the header), then until the end:
// u16 file block, u16 length (at most one block), that many bytes from the block's start.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "recfs/filesys/file_system.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/index/bitmap_index_format.h"
#include "recfs/index/index_context.h"
#include "recfs/index/index_operations.h"
#include "recfs/index/index_service.h"
#include "recfs/index/tree_index_header.h"
#include "recfs/public/stream_attributes.h"

namespace {

using namespace tapelift::recfs;
using tapelift::fuzz::Input;
using tapelift::fuzz::SparseModule;

// Enough for a first-generation header, its bitmaps and some data, or a second-generation header, its
// level-1 blocks and a whole first group.
constexpr uint32_t kStreamBlocks = 1400;
// The read-ahead of every index opened here: more than the reads' 4 blocks, so that they still go through
// it, and under 128 KiB, which AddressSanitizer serves from its caches instead of mapping it afresh at
// every open.
constexpr uint32_t kReadAheadBlocks = 8;

struct Event {
    std::shared_ptr<SparseModule> module;
    FileHandle stream = kNoFile;
};

// One module for the whole run: formatting and filling the stream file per input would dwarf the parsing.
// Each input's writes are rolled back, so runs stay independent of each other.
const Event& event() {
    static const Event made = [] {
        Event e;
        set_log_sink([](std::string_view) {});
        reset_library_state();
        index_context().reset();
        index_context().table().set_read_ahead_blocks(kReadAheadBlocks);
        e.module = std::make_shared<SparseModule>();
        FormatOptions options;
        options.capacity_sectors = 131072;
        ModuleFormatter formatter(options);
        FUZZ_CHECK(formatter.format(*e.module));
        set_sector_backend(e.module);
        sim_set_drive(1);
        FUZZ_CHECK(init_simulation(1) == 0);
        e.stream = FS_CreateFile(0, disk::kStreamPartitionId, "EVENT");
        FUZZ_CHECK(e.stream != kNoFile);
        FUZZ_CHECK(FS_FillFile(e.stream, 0, 1) == 0);
        FUZZ_CHECK(FS_SetFileSize(e.stream, kStreamBlocks) == 0);
        e.module->start_journal();
        return e;
    }();
    return made;
}

void reseal_header(std::vector<uint8_t>& block, uint32_t generation) {
    if (generation == 0) {
        disk::store_u32_le(block.data(), kBitmapHeaderCrcOffset,
                           disk::crc32_iso_hdlc(block.data() + 4, kBitmapHeaderBytes - 4));
        return;
    }
    const uint32_t length = disk::load_u32_le(block.data(), TreeIndexHeader::kLengthOffset);
    if (length >= 4 && length <= kIndexBlockBytes) {
        disk::store_u32_le(block.data(), TreeIndexHeader::kCrcOffset,
                           disk::crc32_iso_hdlc(block.data() + 4, length - 4));
    }
}

void query(uint32_t stream, uint32_t generation) {
    IndexService service(index_context());
    uint32_t handle = 0;
    if (service.alloc(stream, &handle) != 0) {
        return;
    }
    uint32_t write_block = 0, read_block = 0, block_count = 0;
    service.lba_info(handle, &write_block, &read_block, &block_count);
    uint32_t write_time = 0, read_time = 0, total_time = 0;
    service.time_info(handle, &write_time, &read_time, &total_time);
    for (uint32_t time : {0u, 1u, 49u, 3000u, total_time / 2, total_time, total_time + 1, 0xFFFFFFFFu}) {
        uint32_t asked = time;
        uint32_t found = 0;
        if (service.time_to_lba(handle, &asked, &found) == 0) {
            FUZZ_CHECK(found <= block_count);
        }
    }
    for (uint32_t block : {0u, 1u, block_count / 2, block_count - 1, block_count, block_count + 1}) {
        uint32_t time = 0;
        service.lba_to_time(handle, block, &time);
    }
    service.seek(handle, 'r', 0);
    // A few blocks per read: every read past the written blocks is a read of zeros from the module.
    constexpr uint32_t kCapacity = 4 * kIndexBlockBytes;
    // Made once, of exactly the size passed, so that a write past it is still caught.
    static std::vector<uint8_t> record(4 + kCapacity);
    uint64_t delivered = 0;
    for (int reads = 0; reads < 8; ++reads) {
        uint8_t type = 0;
        if (service.read(handle, kCapacity, record.data(), &type) != 0) {
            break;
        }
        const uint32_t length = disk::load_u32_le(record.data(), 0);
        FUZZ_CHECK(length <= kCapacity);
        if (length == 0) {
            break;
        }
        delivered += length / kIndexBlockBytes;
    }
    // The first generation reads on past its count while the file holds blocks; the second stops there.
    FUZZ_CHECK(generation == 0 || delivered <= block_count);
    service.seek_by_lba(handle, 'r', block_count / 2, 0);
    FUZZ_CHECK(service.free(handle) == 0);

    uint32_t exui = 0;
    if (service.exui_get_size(stream, &exui) == 0 && exui > 0) {
        // The call's area is a u32 count, then that many bytes: exactly that long, so a write past it is
        // caught.
        std::vector<uint8_t> area(4 + size_t{exui});
        disk::store_u32_le(area.data(), 0, exui);
        service.exui_read_info(stream, area.data(), 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Event& e = event();
    Input input(data, size);
    uint8_t area[kStreamAttributesBytes] = {};
    const auto attributes = input.bytes(sizeof area);
    std::copy(attributes.begin(), attributes.end(), area);
    const uint32_t generation = decode_stream_attributes(area).index_generation();
    const uint8_t flags = input.u8();
    FUZZ_CHECK(FS_WriteFileInfoArea(e.stream, 0, area, sizeof area) == 0);

    IndexBlockIo& io = index_context().io();
    std::vector<uint8_t> header;
    while (!input.empty()) {
        const uint32_t block = input.u16() % kStreamBlocks;
        const auto bytes = input.bytes(std::min<size_t>(input.u16(), kIndexBlockBytes));
        static std::vector<uint8_t> content(kIndexBlockBytes);
        // memcpy and memset, not a loop: a loop here is instrumented per byte and outweighs the parsing.
        std::memcpy(content.data(), bytes.data(), bytes.size());
        std::memset(content.data() + bytes.size(), 0, content.size() - bytes.size());
        if (block == 0) {
            header = content;
        }
        uint32_t done = 0;
        FUZZ_CHECK(io.IndexWriteBlocks(e.stream, block, content.data(), 1, done) == 0);
    }
    if ((flags & 1) && !header.empty()) {
        reseal_header(header, generation);
        uint32_t done = 0;
        FUZZ_CHECK(io.IndexWriteBlocks(e.stream, 0, header.data(), 1, done) == 0);
    }
    if (!header.empty()) {
        (void)parse_bitmap_header(header);
        TreeIndexHeader parsed;
        std::vector<uint8_t> tail;
        std::string why;
        if (TreeIndexHeader::parse(header, parsed, tail, why) == TreeIndexHeader::Parsed::kValid) {
            FUZZ_CHECK(uint64_t{parsed.block_count()} <= parsed.layout().max_data_blocks());
        }
    }

    IndexHandle index = kNoIndex;
    if (IndexOpen(e.stream, index) == 0) {
        uint32_t blocks = 0, duration = 0, used = 0;
        IndexGetBlockCount(index, &blocks);
        IndexGetTotalDuration(index, &duration);
        IndexGetUsedFileBlocks(index, &used);
        query(e.stream, generation);
        FUZZ_CHECK(IndexRelease(index) == 0);
    }

    index_context().reset();
    if (FS_GetFileSize(e.stream) != static_cast<int32_t>(kStreamBlocks)) {
        FUZZ_CHECK(FS_SetFileSize(e.stream, kStreamBlocks) == 0);
    }
    e.module->roll_back();
    return 0;
}
