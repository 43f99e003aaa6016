// Writes a first corpus for every fuzz target into <folder>/<target>/, from what the system itself makes:
// modules laid out by the formatter with files written through the file system, indexes built by the
// index layer in both generations, program streams and PES feeds, remote requests for every function and
// the recorder's command packets. scripts/fuzz runs it before a target's first fuzzing.
//
//     fuzz_seeds fuzz/corpus

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devctl/command_packet.h"
#include "fuzz/fuzz_support.h"
#include "program_stream_builder.h"
#include "recfs/filesys/file_system.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/format/module_formatter.h"
#include "recfs/frame/log.h"
#include "recfs/frame/simulation.h"
#include "recfs/index/bitmap_index_format.h"
#include "recfs/index/index_context.h"
#include "recfs/index/index_layout.h"
#include "recfs/index/index_operations.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/remote/request_codec.h"
#include "tapelift/engine/file_pattern.h"
#include "tapelift/engine/settings_file.h"

namespace {

using namespace tapelift::recfs;
namespace devctl = tapelift::devctl;
using Bytes = std::vector<uint8_t>;
using tapelift::fuzz::SparseModule;

// The output folder, set once in main before any seed is saved; every seed path is built under it.
std::filesystem::path root;

// Writes the bytes to root/target/seed-<name>, creating the target folder first; trunc makes a
// rerun overwrite a seed of the same name instead of appending to it.
void save(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian, low byte first, keeping only the low 16 bits of value: 0x1234 becomes 34 12.
void put_u16(Bytes& to, uint32_t value) {
    to.push_back(static_cast<uint8_t>(value));
    to.push_back(static_cast<uint8_t>(value >> 8));
}
// Low half then high half, so four little-endian bytes: 0x01020304 becomes 04 03 02 01.
void put_u32(Bytes& to, uint32_t value) {
    put_u16(to, value & 0xFFFF);
    put_u16(to, value >> 16);
}
void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A formatted module of 64 MiB, mounted into slot 0. Small file tables keep the metadata seeds small.
std::shared_ptr<SparseModule> mounted_module(bool small_tables = false) {
    // Library state and the index context are reset first so each seed starts from a fresh
    // library, not from files left by an earlier seed. 131072 sectors of 512 bytes give the 64
    // MiB.
    reset_library_state();
    index_context().reset();
    auto module = std::make_shared<SparseModule>();
    FormatOptions options;
    options.capacity_sectors = 131072;
    if (small_tables) {
        options.stream_entries = 24;
        options.data_entries = 12;
    }
    ModuleFormatter formatter(options);
    // A failed format or mount ends the program, since seeds taken from such a module would not be
    // usable.
    if (!formatter.format(*module)) {
        std::fprintf(stderr, "format: %s\n", formatter.error().c_str());
        std::exit(1);
    }
    // The module is made the sector backend before init_simulation so that the mount reads this
    // module.
    set_sector_backend(module);
    sim_set_drive(1);
    if (init_simulation(1) != 0) {
        std::fprintf(stderr, "mount failed\n");
        std::exit(1);
    }
    return module;
}

// The module's metadata in runs of sectors: the partition table, then both FAT and file-table copies of
// every descriptor in use. Sectors of zeros are left out, since unwritten sectors read as zeros.
Bytes sector_runs(const SparseModule& module, uint8_t flags) {
    // The first range is the partition-table span starting at sector 0; each usable descriptor
    // then adds four ranges.
    std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, disk::kPartitionTableReadSectors}};
    Bytes table(disk::kSectorBytes);
    module.read_sectors(0, 1, table.data());
    for (int position = 0; position < disk::kMaxPartitions; ++position) {
        const disk::PartitionDescriptor d =
            disk::decode_descriptor(table.data() + disk::descriptor_offset(position));
        // Same skip test as the mount_metadata target's reseal, so the seeds cover the descriptors
        // that reseal would touch.
        if (d.id == disk::kUnusedPartitionId || !disk::check_descriptor(d).empty()) {
            continue;
        }
        const disk::PartitionLayout layout = disk::layout_of(d);
        for (int copy = 0; copy < 2; ++copy) {
            // Buffer byte sizes are divided by 512 to get sector counts, one FAT range and one
            // table range per copy.
            ranges.emplace_back(static_cast<uint32_t>(layout.block_lba(layout.fat_copy_block(copy))),
                                layout.fat_buffer_bytes() / 512);
            ranges.emplace_back(static_cast<uint32_t>(layout.block_lba(layout.table_copy_block(copy))),
                                layout.table_buffer_bytes() / 512);
        }
    }
    // The layout is the mount_metadata input: a flags byte, then runs of u32 LBA, u8 sector count
    // and the sectors' bytes.
    Bytes out = {flags};
    for (const auto& [first, count] : ranges) {
        Bytes sector(512);
        uint32_t lba = first;
        // Zero sectors are stepped over one at a time. A run gathers consecutive nonzero sectors
        // and stops at a zero sector, at the range end, or at 255 because the count is one byte.
        // Example: range 10..13 with sector 12 zero gives runs (10, 2) and (13, 1).
        while (lba < first + count) {
            module.read_sectors(lba, 1, sector.data());
            if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) {
                ++lba;
                continue;
            }
            Bytes run;
            uint32_t n = 0;
            while (lba + n < first + count && n < 255) {
                module.read_sectors(lba + n, 1, sector.data());
                if (std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) {
                    break;
                }
                append(run, sector);
                ++n;
            }
            put_u32(out, lba);
            out.push_back(static_cast<uint8_t>(n));
            append(out, run);
            lba += n;
        }
    }
    return out;
}

// The inner scope lets the first module go before the second mounted_module call formats a new
// one.
void mount_seeds() {
    {
        auto module = mounted_module(true);
        save("mount_metadata", "formatted", sector_runs(*module, 0));
    }
    auto module = mounted_module(true);
    const Bytes block(8192, 0x11);
    for (const char* name : {"CFG.BIN", "PARAM.DAT", "OLD"}) {
        const FileHandle file = FS_CreateFile(0, disk::kDataPartitionId, name);
        // Writes 8192 bytes in whole blocks: one block if a block holds 8192 bytes or more,
        // otherwise 8192 divided by the block size, so 2048-byte blocks give 4.
        FS_WriteFile(file, block.data(), FS_GetBlockBytes(file) >= 8192 ? 1 : 8192 / FS_GetBlockBytes(file));
        FS_CloseFile(file, 3);
    }
    // Deleting OLD leaves a freed entry among the in-use ones in the table.
    FS_DeleteFile(0, disk::kDataPartitionId, "OLD");
    const FileHandle event = FS_CreateFile(0, disk::kStreamPartitionId, "EVENT1");
    FS_FillFile(event, 0x22, 3 * 8192);
    FS_CloseFile(event, 3);
    const FileHandle open = FS_CreateFile(0, disk::kStreamPartitionId, "EVENT2");
    FS_FillFile(open, 0x33, 8192);
    // EVENT2 stays open: its entry is still marked as never closed.
    for (int position = 0; position < 2; ++position) {
        // Both partitions are flushed so their metadata is on the module before sector_runs reads
        // it back.
        FS_FlushPartition(position, 0, 0);
    }
    save("mount_metadata", "files", sector_runs(*module, 0));
    // Flags 7 set bits 0, 1 and 2, so the target reseals the partition table, both FAT copies and
    // the in-use entries.
    save("mount_metadata", "files-resealed", sector_runs(*module, 7));
    reset_library_state();
}

// A stream file whose index the index layer built: every index block that is not all zeros.
void index_seed(uint32_t generation, uint32_t blocks, const std::string& name) {
    auto module = mounted_module();
    const FileHandle stream = FS_CreateFile(0, disk::kStreamPartitionId, "EVENT");
    StreamAttributes attributes;
    // The generation occupies bits 24 and up, alongside bits 22 and 1; generation 1 gives
    // 0x01400002.
    attributes.flags = (generation << 24) | (1u << 22) | (1u << 1);
    attributes.audio_rate_code = 2;
    attributes.audio_frame_bytes = 768;
    uint8_t area[kStreamAttributesBytes];
    encode_stream_attributes(attributes, area);
    FS_WriteFileInfoArea(stream, 0, area, sizeof area);
    FS_FillFile(stream, 0, 1);
    IndexHandle index = kNoIndex;
    if (IndexOpen(stream, index) != 0) {
        std::fprintf(stderr, "index open failed\n");
        std::exit(1);
    }
    // 0xE0 and 0xC0 are the first MPEG video and audio PES stream ids.
    IndexRegisterStream(index, 0xE0, 1);
    IndexRegisterStream(index, 0xC0, 3);
    const Bytes data(size_t{kIndexBlockBytes} * 4, 0x44);
    std::vector<uint32_t> durations(4, 3);
    // Appends four blocks per call; a group goes to audio when (first / 4) % 3 is 0, otherwise to
    // video. With 64 blocks that is 16 groups, of which 0, 3, 6, 9, 12 and 15 are audio, each
    // block given a duration of 3.
    for (uint32_t first = 0; first < blocks; first += 4) {
        uint32_t written = 0;
        IndexAppendBlocksWithDurations(index, (first / 4) % 3 == 0 ? 0xC0 : 0xE0, data.data(), first,
                                       durations.data(), 4, &written);
    }
    // The mark falls halfway through, block 32 for 64 blocks.
    IndexSetMark(index, blocks / 2);
    IndexFlush(index);
    IndexRelease(index);

    // The seed begins with the attribute area and a zero flags byte, followed by a record for each
    // kept block: u16 block number, u16 used length, the used bytes.
    Bytes out(area, area + sizeof area);
    out.push_back(0);
    const int32_t size = FS_GetFileSize(stream);
    Bytes content(kIndexBlockBytes);
    // The 1400-block cap still covers the 1100-block seed; trailing zeros are trimmed so a record
    // carries only the used bytes.
    for (int32_t b = 0; b < size && b < 1400; ++b) {
        FS_SeekFile(stream, b, 0, 'r', nullptr);
        FS_ReadFile(stream, content.data(), 1);
        size_t used = content.size();
        while (used > 0 && content[used - 1] == 0) {
            --used;
        }
        // Data blocks are left out; their bytes do not steer the index.
        if (used == 0 || content[0] == 0x44) {
            continue;
        }
        put_u16(out, static_cast<uint32_t>(b));
        put_u16(out, static_cast<uint32_t>(used));
        out.insert(out.end(), content.begin(), content.begin() + static_cast<std::ptrdiff_t>(used));
    }
    save("event_index", name, out);
    reset_library_state();
}

// First-generation indexes come only from old recorders, which the index layer reads but never writes:
// laid out by hand, a header counting 64 blocks and a bitmap marking every fourth block as audio.
void bitmap_index_seed() {
    StreamAttributes attributes;
    attributes.flags = 1u << 22;
    attributes.audio_rate_code = 1;
    attributes.audio_frame_bytes = 768;
    uint8_t area[kStreamAttributesBytes];
    encode_stream_attributes(attributes, area);
    Bytes out(area, area + sizeof area);
    out.push_back(1);  // reseal
    // The CRC is computed last, after magic and count are stored, over every header byte but the
    // first four.
    Bytes header(kBitmapHeaderBytes);
    disk::store_u32_le(header.data(), kBitmapHeaderMagicOffset, kIndexMagic);
    disk::store_u32_le(header.data(), kBitmapHeaderCountOffset, 64);
    disk::store_u32_le(header.data(), kBitmapHeaderCrcOffset,
                       disk::crc32_iso_hdlc(header.data() + 4, kBitmapHeaderBytes - 4));
    put_u16(out, 0);
    put_u16(out, static_cast<uint32_t>(header.size()));
    append(out, header);
    // Each 0x11 byte sets two bits, so the 8 bitmap bytes mark 16 of the header's 64 blocks.
    put_u16(out, bitmap_file_block(0));
    put_u16(out, 8);
    append(out, Bytes(8, 0x11));
    save("event_index", "bitmap", out);
}

// Stamps use the 90 kHz PES clock: the first is 90000, one second, and each packet adds 3600, 40
// ms. Every fourth video packet carries a 700-byte sequence start and the others 600 bytes of
// filler.
std::pair<Bytes, Bytes> elementary_streams(int packets) {
    recfs_test::ProgramStreamBuilder video;
    recfs_test::ProgramStreamBuilder audio;
    for (int i = 0; i < packets; ++i) {
        const uint64_t stamp = 90000 + static_cast<uint64_t>(i) * 3600;
        video.pes(
            0xE0,
            i % 4 == 0 ? recfs_test::sequence_start(700, static_cast<uint8_t>(i)) : recfs_test::filler(600),
            stamp + 3600, stamp);
        audio.pes(0xC0, recfs_test::filler(200, 5), stamp);
    }
    return {video.bytes, audio.bytes};
}

void combine_seeds() {
    const auto [video, audio] = elementary_streams(12);
    for (uint8_t flags : {0, 4}) {
        Bytes feed = {flags};
        size_t v = 0, a = 0;
        while (v < video.size() || a < audio.size()) {
            // Video leads, cut into blocks that ignore packet borders, as the recorder hands them over.
            const bool take_video =
                v < video.size() && (a >= audio.size() || v * audio.size() <= a * video.size());
            const Bytes& from = take_video ? video : audio;
            size_t& at = take_video ? v : a;
            const size_t n = std::min<size_t>(take_video ? 1500 : 500, from.size() - at);
            // Each record is a type byte (0 video, 1 audio), a u16 length and up to 1500 video or
            // 500 audio bytes; type 255 with length 0 closes the feed.
            feed.push_back(take_video ? 0 : 1);
            put_u16(feed, static_cast<uint32_t>(n));
            feed.insert(feed.end(), from.begin() + static_cast<std::ptrdiff_t>(at),
                        from.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        }
        feed.push_back(255);
        put_u16(feed, 0);
        save("combine_feed", flags == 0 ? "interleaved" : "interleaved-large-output", feed);
    }
    // Flags byte 1, then a single video record; the length is capped at 0xFFFF because it is
    // stored as a u16, and no closing record follows.
    Bytes video_only = {1, 0};
    put_u16(video_only, static_cast<uint32_t>(std::min<size_t>(video.size(), 0xFFFF)));
    video_only.insert(video_only.end(), video.begin(),
                      video.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(video.size(), 0xFFFF)));
    save("combine_feed", "video-only", video_only);

    Bytes files = {0};
    // The u32 video length marks where the video ends and the audio begins in what follows.
    put_u32(files, static_cast<uint32_t>(video.size()));
    append(files, video);
    append(files, audio);
    save("combine_files", "both", files);
    Bytes only = {1};
    put_u32(only, static_cast<uint32_t>(video.size()));
    append(only, video);
    save("combine_files", "video-only", only);
}

void remote_seeds() {
    using namespace tapelift::recfs::remote;
    // One seed per function in the table: the id byte, then a value for each parameter that is not
    // output-only.
    for (const ApiDescriptor& descriptor : remote_function_table()) {
        Bytes packet = {static_cast<uint8_t>(descriptor.id)};
        for (uint32_t p = 0; p < descriptor.parameter_count; ++p) {
            const ParamDescriptor& param = descriptor.parameters[p];
            if (param.direction == Direction::kOut) {
                continue;
            }
            switch (param.type) {
                case ParamType::kU8:
                case ParamType::kI8:
                    packet.push_back(1);
                    break;
                case ParamType::kU16:
                    put_u16(packet, 2);
                    break;
                case ParamType::kU32:
                    put_u32(packet, 3);
                    break;
                case ParamType::kU64:
                    // A u64 is written as two little-endian u32 halves, low first, giving 4.
                    put_u32(packet, 4);
                    put_u32(packet, 0);
                    break;
                case ParamType::kBytes: {
                    const std::string name = "EVENT1";
                    // EVENT1 is padded with zeros to the parameter's fixed size, or cut short if
                    // that size is smaller.
                    for (uint32_t i = 0; i < param.size; ++i) {
                        packet.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
                    }
                    break;
                }
                // A u16 count of 8, then those 8 bytes.
                case ParamType::kCounted:
                    put_u16(packet, 8);
                    append(packet, {1, 2, 3, 4, 5, 6, 7, 8});
                    break;
            }
        }
        save("remote_packet", std::string(descriptor.name), packet);
    }
}

void mailbox_seeds() {
    struct Command {
        uint8_t command_class, code;
        size_t payload_size;
    };
    // Every command the recorder knows, with its payload size.
    const Command commands[] = {
        {17, 118, 7}, {17, 117, 1}, {17, 116, 4}, {17, 205, 20}, {17, 204, 10}, {17, 197, 0},
        {17, 196, 0}, {17, 203, 0}, {19, 42, 1},  {17, 223, 1},  {17, 224, 13}, {17, 206, 29},
    };
    Bytes all = {0};
    for (const Command& c : commands) {
        Bytes payload(c.payload_size, 1);
        devctl::Packet packet;
        devctl::build_command_packet(packet, c.command_class, c.code, payload);
        // Flags 0 keeps the check byte as built; shape 0 makes the target read a kPacketSize
        // packet.
        Bytes one = {0, 0};
        one.insert(one.end(), packet.begin(), packet.end());
        save("mailbox_packet", std::to_string(c.command_class) + "-" + std::to_string(c.code), one);
        // The combined seed has one flags byte 0, then each packet preceded by its own shape byte
        // 0.
        all.push_back(0);
        all.insert(all.end(), packet.begin(), packet.end());
    }
    save("mailbox_packet", "every-command", all);
}

void inject_seeds() {
    recfs_test::ProgramStreamBuilder builder;
    for (int i = 0; i < 12; ++i) {
        const uint64_t stamp = static_cast<uint64_t>(i) * 3600;
        // A pack with SCR i * 3600 opens each group; the system header follows only the first
        // pack.
        builder.pack(stamp, static_cast<uint8_t>(i % 3));
        if (i == 0) {
            builder.system_header();
        }
        builder.pes(
            0xE0,
            i % 6 == 0 ? recfs_test::sequence_start(500, static_cast<uint8_t>(i)) : recfs_test::filler(400),
            stamp + 7200, stamp);
        builder.pes(0xC0, recfs_test::filler(150, 5), stamp);
        // Private-stream 0xBD packets at i = 0, 5 and 10 lie outside the 0xC0 to 0xEF range the
        // inject target accepts, so the source must step over them.
        if (i % 5 == 0) {
            builder.pes(0xBD, recfs_test::filler(60));
        }
    }
    // The end code closes the stream so the source can come to its end.
    builder.end_code();
    save("inject_source", "program-stream", builder.bytes);
}

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void engine_seeds() {
    const tapelift::fuzz::ScratchFile file("seed.ini");
    // One settings seed comes from the engine's own writer, the other is written by hand with a
    // comment line and FileSyntax given twice.
    tapelift::engine::write_settings_file(
        file.path(), {std::string(tapelift::engine::kDefaultPattern), "/home/user/Videos"});
    save("settings_file", "written", file_bytes(file.path()));
    const std::string by_hand = "; edited\nStoringDir /media/usb\nFileSyntax event_*c\nFileSyntax *y*m*d\n";
    save("settings_file", "edited", Bytes(by_hand.begin(), by_hand.end()));

    // A pattern seed is the pattern text, a zero byte, then the event text.
    auto pattern_seed = [](const std::string& pattern, const std::string& event) {
        Bytes out(pattern.begin(), pattern.end());
        out.push_back(0);
        out.insert(out.end(), event.begin(), event.end());
        return out;
    };
    save("file_pattern", "default",
         pattern_seed(std::string(tapelift::engine::kDefaultPattern), "01261209143005"));
    save("file_pattern", "literal", pattern_seed("Event *C on *D.*M.*Y.mpg", "07261231235959"));
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the output folder, is expected; anything else exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    root = argv[1];
    // Library log lines are discarded so that only failures reach stderr.
    set_log_sink([](std::string_view) {});
    // The index seeds follow mount_seeds; each seed that mounts a module first resets the library
    // in mounted_module, so the order is not relied on.
    mount_seeds();
    bitmap_index_seed();
    index_seed(1, 64, "tree");
    index_seed(1, 1100, "tree-two-groups");
    combine_seeds();
    remote_seeds();
    mailbox_seeds();
    inject_seeds();
    engine_seeds();
    return 0;
}
