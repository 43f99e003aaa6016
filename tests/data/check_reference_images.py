#!/usr/bin/env python3
"""Decodes the reference module images kept next to this script straight from the recorder's on-disk
format, with every offset and constant written out here rather than taken from the product, and checks
each image field by field against what it is known to hold. The stored listings of each image are
checked against the same decoding, so neither can drift from the format unnoticed.

Usage: check_reference_images.py [DIR]                 the images in DIR (default: this script's folder)
       check_reference_images.py --mounted NAME MODULE  image NAME as left in MODULE by one mount
"""

import datetime
import json
import math
import os
import struct
import sys
import tarfile
import zlib

SECTOR = 512
WINDOW_SECTORS = 8_380_416
TABLE_BYTES = 416
TABLE_MAGIC = 0xAA55AA55
ENTRY_MAGIC = 0x12345678
FREE_FILE_NUMBER = 0xFFFF
END_OF_CHAIN = 0xFFFF
UNUSED_DESCRIPTOR = 0xFFFF
STREAM_PARTITION = 1
DATA_PARTITION = 2
STREAM_BLOCK = 8192
EPOCH = datetime.datetime(2000, 1, 1)

# The layout dvrsim gives a 32 MiB module: (id, entries, app area, sectors/block, blocks/cluster,
# clusters, base block, FAT bytes, file-table bytes, data offset).
DESCRIPTORS_32M = {
    0: (1, 1024, 72, 16, 1, 2656, 1152, 5312, 131072, 288),
    1: (2, 256, 72, 8, 1, 1520, 256, 3040, 32768, 528),
}
EVENTS = {
    "01091231235958": datetime.datetime(2009, 12, 31, 23, 59, 58),
    "01100101000010": datetime.datetime(2010, 1, 1, 0, 0, 10),
}
SYSTEM_FILE = ("PARAM.DAT", b"reference image parameters\n")


def u8(data, offset):
    return data[offset]


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, what):
        if not condition:
            self.messages.append(what)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, f"{what}: {actual!r}, expected {expected!r}")


class Entry:
    """One file-table entry, field by field."""

    def __init__(self, raw, index):
        self.raw = raw
        self.index = index
        self.crc = u32(raw, 0)
        self.magic = u32(raw, 4)
        self.size_blocks = u32(raw, 8)
        self.read_position = u32(raw, 12)
        self.write_position = u32(raw, 16)
        self.file_number = u16(raw, 20)
        self.first_cluster = u16(raw, 22)
        self.write_cluster = u16(raw, 24)
        self.read_cluster = u16(raw, 26)
        self.last_cluster = u16(raw, 28)
        self.cluster_count = u16(raw, 30)
        self.partition_id = u8(raw, 32)
        self.open_mode = u8(raw, 33)
        self.partition_index = u8(raw, 34)
        self.not_closed = u8(raw, 35)
        self.name = raw[36:52].split(b"\0", 1)[0].decode("latin-1")
        self.slot = u8(raw, 52)
        self.app = raw[56:]

    def in_use(self):
        return self.file_number != FREE_FILE_NUMBER and self.magic == ENTRY_MAGIC

    def crc_ok(self):
        computed = zlib.crc32(self.raw[4:])
        return computed != 0 and computed == self.crc


class Copy:
    """One metadata copy (FAT and file table) of a partition."""

    def __init__(self, image, descriptor, k):
        (self.id, entries, app, spb, bpc, clusters, base, fat_size, table_size, data_offset) = descriptor
        block = spb * SECTOR
        fat_blocks = math.ceil((fat_size + 4) / block)
        table_blocks = math.ceil(table_size / block)
        self.fat_lba = (base + k * fat_blocks) * spb
        fat = image.read(self.fat_lba, fat_blocks * spb)
        self.fat_crc = u32(fat, 0)
        self.fat_bytes = fat[4 : 4 + fat_size]
        self.fat = [u16(self.fat_bytes, 2 * c) for c in range(clusters)]
        self.table_lba = (base + 2_097_152 // block + k * table_blocks) * spb
        table = image.read(self.table_lba, table_blocks * spb)[:table_size]
        size = 56 + app
        self.entries = [Entry(table[i * size : (i + 1) * size], i) for i in range(entries)]

    def fat_crc_ok(self):
        return zlib.crc32(self.fat_bytes) == self.fat_crc

    def files(self):
        return [e for e in self.entries if e.in_use()]

    def chain(self, entry):
        chain, cluster = [], entry.first_cluster
        while cluster not in (0, END_OF_CHAIN) and len(chain) <= len(self.fat):
            chain.append(cluster)
            cluster = self.fat[cluster]
        return chain


class Image:
    """A module volume's files, from an archive or from a module directory."""

    def __init__(self, path):
        if os.path.isdir(path):
            self.files = {}
            for name in ("CONFIG", "VERSION", "API", "STREAM.000"):
                with open(os.path.join(path, name), "rb") as member:
                    self.files[name] = member.read()
        else:
            with tarfile.open(path, "r:gz") as tar:
                self.files = {m.name.split("/", 1)[-1]: tar.extractfile(m).read() for m in tar if m.isfile()}
        self.config = self.files["CONFIG"]
        self.base_lba = struct.unpack_from("<i", self.config, 4)[0]
        self.window = self.files["STREAM.000"]

    def read(self, lba, count):
        rel = lba - self.base_lba
        assert 0 <= rel and rel + count <= WINDOW_SECTORS, "beyond the first window"
        data = self.window[rel * SECTOR : (rel + count) * SECTOR]
        return data + bytes(count * SECTOR - len(data))

    def table(self):
        return self.read(self.base_lba, 1)[:TABLE_BYTES]

    def descriptors(self):
        table = self.table()
        found = {}
        for p in range(10):
            fields = struct.unpack_from("<10I", table, 16 + 40 * p)
            if fields[0] != UNUSED_DESCRIPTOR:
                found[p] = fields
        return found

    def copy(self, position, k):
        return Copy(self, self.descriptors()[position], k)

    def cluster_block(self, descriptor, cluster, block):
        spb, bpc, base, data_offset = descriptor[3], descriptor[4], descriptor[6], descriptor[9]
        return self.read((base + data_offset + cluster * bpc + block) * spb, spb)

    def file_block(self, position, copy, entry, n):
        descriptor = self.descriptors()[position]
        chain = copy.chain(entry)
        return self.cluster_block(descriptor, chain[n // descriptor[4]], n % descriptor[4])


def iso(seconds):
    return (EPOCH + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%S")


def check_volume(image, f):
    """CONFIG, VERSION, API and the partition table, the same on every image."""
    length, base_lba, _, _ = struct.unpack_from("<4i", image.config)
    f.equal((length, base_lba), (16, 0), "CONFIG length and base LBA")
    f.equal(len(image.window), 65536 * SECTOR, "STREAM.000 length")
    version = image.files["VERSION"]
    n = version[0]
    f.check(1 <= n <= 127 and version[n] == (0xFF - sum(version[: n - 1])) & 0xFF, "VERSION check byte")
    f.equal(image.files["API"], bytes(512), "API mailbox")
    table = image.table()
    f.equal(u32(table, 0), zlib.crc32(table[4:416]), "partition table CRC")
    f.equal(u32(table, 8), TABLE_MAGIC, "partition table magic")
    f.equal(u32(table, 12), 5, "partition table version")
    descriptors = image.descriptors()
    f.equal(descriptors, DESCRIPTORS_32M, "partition descriptors")
    for p, d in descriptors.items():
        (_, entries, app, spb, _, clusters, _, fat_size, table_size, data_offset) = d
        block = spb * SECTOR
        f.equal(fat_size, 2 * clusters, f"descriptor {p} FAT size")
        f.equal(table_size, entries * (56 + app), f"descriptor {p} file-table size")
        f.equal(data_offset, 2_097_152 // block + 2 * math.ceil(table_size / block), f"descriptor {p} data offset")
        f.check(2 * math.ceil((fat_size + 4) / block) <= 2_097_152 // block, f"descriptor {p} FAT copies fit")


def check_partition(image, position, f, fat_copy0_broken=False, recovered=False):
    """Both copies sound, alike, and the FAT holding exactly the files' chains; the sound copy."""
    copies = [image.copy(position, 0), image.copy(position, 1)]
    f.equal(copies[0].fat_crc_ok(), not fat_copy0_broken, f"partition {position} FAT copy 0 CRC sound")
    f.check(copies[1].fat_crc_ok(), f"partition {position} FAT copy 1 CRC sound")
    f.equal(copies[0].fat, copies[1].fat, f"partition {position} FAT copies alike")
    differing = [e.index for e, other in zip(*(c.entries for c in copies)) if e.raw != other.raw]
    f.equal(differing, [], f"partition {position} file-table entries that differ between the copies")
    good = copies[1]
    descriptor = image.descriptors()[position]
    used = set()
    for e in good.files():
        what = f"partition {position} entry {e.index} ({e.name})"
        f.check(e.crc_ok(), f"{what} CRC")
        f.equal((e.file_number, e.partition_id, e.partition_index), (e.index, descriptor[0], position), f"{what} number, partition, index")
        f.equal(e.open_mode & ~3, 0, f"{what} open mode bits")
        chain = good.chain(e)
        f.equal(len(chain), e.cluster_count, f"{what} cluster count")
        f.check(chain and chain[-1] == e.last_cluster and chain[0] == e.first_cluster, f"{what} first and last cluster")
        f.check(e.size_blocks <= len(chain) * descriptor[4], f"{what} size within its chain")
        f.check(not used.intersection(chain), f"{what} shares no cluster")
        used.update(chain)
    for e in good.entries:
        if not e.in_use():
            f.check(e.file_number == FREE_FILE_NUMBER or e.magic == 0, f"partition {position} entry {e.index} free")
    # The format marks cluster 0 taken; recovery rebuilds the FAT from the files' chains, which never
    # reach cluster 0, so it is left free (the free list only uses it as its head).
    f.equal(good.fat[0], 0 if recovered else END_OF_CHAIN, f"partition {position} FAT entry of cluster 0")
    allocated = {c for c, v in enumerate(good.fat) if v != 0 and c != 0}
    f.equal(allocated, used, f"partition {position} allocated clusters")
    return good


def decode_event(image, copy, e, f):
    """An event's attributes and its index header; the listing line the CLI should print."""
    start, video_rate, audio_code, _, flags, duration = struct.unpack_from("<IBBHII", e.app, 0)
    header = image.file_block(0, copy, e, 0)
    header_length = u32(header, 4)
    base = u32(header, 1128)
    what = f"event {e.name}"
    f.check(1140 <= header_length <= STREAM_BLOCK, f"{what} index header length")
    f.equal(header_length, 1124 + 8 * (base + 1), f"{what} index header length for its base block")
    f.equal((u32(header, 8), u32(header, 12)), (ENTRY_MAGIC, 3), f"{what} index magic and version")
    f.equal((flags >> 24) & 3, 1, f"{what} index generation")
    f.equal(u32(header, 20), duration, f"{what} index total duration")
    blocks = u32(header, 16)
    f.check(blocks > 0 and e.size_blocks >= base + blocks + blocks // 1024 + 2, f"{what} file holds its data blocks")
    standard = ["", "PAL", "SECAM", "NTSC"][(flags >> 1) & 3]
    listing = {
        "name": e.name,
        "size_kb": e.size_blocks * 16 * SECTOR // 1024,
        "duration": duration,
        "standard": standard,
        "video_rate": video_rate,
        "audio_rate": audio_code,
        "start": iso(start),
    }
    return listing, zlib.crc32(header[4:header_length]) == u32(header, 0)


def check_listing(events, stored, f, what):
    f.equal(len(stored), len(events), f"{what}: number of events")
    for mine, theirs in zip(events, stored):
        f.equal({k: theirs.get(k) for k in mine}, mine, f"{what}: {mine['name']}")


def check_image(directory, name, f, mounted=None):
    """The stored image, or with `mounted` a module directory holding it after one mount: the repairs
    that mount makes are then expected to be on disk (FAT copy 0 rewritten, the unclosed file gone)."""
    image = Image(mounted or os.path.join(directory, name + ".tar.gz"))
    with open(os.path.join(directory, name + ".events.json"), encoding="utf-8") as events_file:
        stored_events = json.load(events_file)
    with open(os.path.join(directory, name + ".files.json"), encoding="utf-8") as files_file:
        stored_files = json.load(files_file)["files"]
    check_volume(image, f)
    damaged = name == "fat_copy_damaged"
    stream = check_partition(image, 0, f, fat_copy0_broken=damaged and not mounted, recovered=damaged and mounted)
    data = check_partition(image, 1, f)

    events, sound_index = [], {}
    for e in stream.files():
        listing, sound_index[e.name] = decode_event(image, stream, e, f)
        if e.not_closed == 0:
            events.append(listing)
    names = [e.name for e in stream.files()]
    not_closed = [e.name for e in stream.files() if e.not_closed]
    broken = [n for n, sound in sound_index.items() if not sound]
    if name == "fresh":
        f.equal(names, [], "fresh: stream files")
        f.equal(data.files(), [], "fresh: system files")
    else:
        kept = list(EVENTS)[:1] if name == "unclosed_file" and mounted else list(EVENTS)
        f.equal(names, kept, f"{name}: stream files in table order")
        for e in stream.files():
            f.equal(iso(u32(e.app, 0)), EVENTS[e.name].strftime("%Y-%m-%dT%H:%M:%S"), f"{name}: {e.name} start")
        f.equal(not_closed, ["01100101000010"] if name == "unclosed_file" and not mounted else [], f"{name}: files never closed")
        f.equal(broken, ["01091231235958"] if name == "broken_index" else [], f"{name}: index headers with a wrong CRC")
        system = data.files()
        f.equal([e.name for e in system], [SYSTEM_FILE[0]], f"{name}: system files")
        for e in system:
            size, _, _, created = struct.unpack_from("<4I", e.app, 0)
            f.equal(size, len(SYSTEM_FILE[1]), f"{name}: {e.name} byte size")
            f.equal(image.file_block(1, data, e, 0)[:size], SYSTEM_FILE[1], f"{name}: {e.name} bytes")
            f.equal(stored_files, [{"name": e.name, "size": size, "created": iso(created)}], f"{name}: stored files listing")
    # The listing after the first mount: an unclosed file is gone by then.
    check_listing(events, stored_events, f, f"{name}: stored events listing")
    if name == "fresh":
        f.equal(stored_files, [], "fresh: stored files listing")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    mounted = None
    if len(sys.argv) == 4 and sys.argv[1] == "--mounted":
        names, mounted = [sys.argv[2]], sys.argv[3]
    else:
        names = ["fresh", "two_events", "fat_copy_damaged", "unclosed_file", "broken_index"]
    directory = sys.argv[1] if len(sys.argv) == 2 else here
    status = 0
    for name in names:
        f = Failures()
        try:
            check_image(directory, name, f, mounted)
        except Exception as error:  # a truncated or malformed image is a failure, not a crash
            f.messages.append(f"cannot decode: {error!r}")
        print(f"{name}: {'ok' if not f.messages else 'FAILED'}")
        for message in f.messages:
            print(f"  {message}")
        status |= bool(f.messages)
    return status


if __name__ == "__main__":
    sys.exit(main())
