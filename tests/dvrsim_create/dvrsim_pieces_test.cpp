/*
 * Checks the helpers the create command builds on: parsing byte sizes with binary suffixes,
 * splitting a capacity into STREAM window files, the check byte of the version record, and
 * volume-table lines that the platform's reader must parse back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "dvrsim/byte_size.h"
#include "dvrsim/module_volume.h"
#include "dvrsim/volume_table.h"
#include "platform/volume_table.h"
#include "tests/support/temp_dir.h"

namespace tapelift::dvrsim {
namespace {

// Accepted forms are a plain number, or a K, M, G or T suffix in either case with an optional B or
// iB. All suffixes are powers of 1024.
TEST(ByteSize, ReadsNumbersAndBinarySuffixes) {
    EXPECT_EQ(parse_byte_size("512"), 512u);
    EXPECT_EQ(parse_byte_size("64M"), 64ull << 20);
    EXPECT_EQ(parse_byte_size("2G"), 2ull << 30);
    EXPECT_EQ(parse_byte_size("120g"), 120ull << 30);
    EXPECT_EQ(parse_byte_size("1T"), 1ull << 40);
    EXPECT_EQ(parse_byte_size("4GiB"), 4ull << 30);
    EXPECT_EQ(parse_byte_size("8KB"), 8192u);
    for (const char* bad :
         {"", "G", "12X", "1.5G", "-1G", "2GG", " 2G", "99999999999999999999", "20000000T"}) {
        // These are refused: an empty string, a lone suffix, an unknown suffix, a fraction, a
        // sign, a doubled suffix or a leading space. Sizes past 64 bits are refused too; for
        // example 20,000,000 × 2^40 is about 2.2 × 10^19, above 2^64 ≈ 1.8 × 10^19.
        EXPECT_FALSE(parse_byte_size(bad)) << bad;
    }
}

// window_count rounds up, so one sector beyond a full window adds a window. Names are padded to
// three digits and grow when the number needs more.
TEST(ModuleVolume, WindowsCoverTheCapacity) {
    EXPECT_EQ(window_count(1), 1u);
    EXPECT_EQ(window_count(kWindowSectors), 1u);
    EXPECT_EQ(window_count(kWindowSectors + 1), 2u);
    EXPECT_EQ(window_file_name(7), "STREAM.007");
    EXPECT_EQ(window_file_name(1000), "STREAM.1000");
}

// The check byte is 0xFF minus the sum of bytes 0..L-2; byte L-1 is not part of the sum.
TEST(ModuleVolume, VersionRecordCarriesAValidCheckByte) {
    // For "DVRSIM" the length byte is 7. The loop sums record[0] to record[5], and the check byte
    // is read from record[7].
    const std::string record = version_file_content("DVRSIM");
    ASSERT_EQ(record.size(), 512u);
    const auto length = static_cast<uint8_t>(record[0]);
    EXPECT_EQ(length, 7);
    uint8_t sum = 0;
    for (int i = 0; i <= length - 2; ++i) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(record[i]));
    }
    EXPECT_EQ(static_cast<uint8_t>(record[length]), static_cast<uint8_t>(0xFF - sum));
    EXPECT_EQ(record.substr(1, 6), "DVRSIM");
    // An over-long description is cut so that the length byte stays below 128.
    EXPECT_LT(static_cast<uint8_t>(version_file_content(std::string(300, 'x'))[0]), 128);
}

// The table's last line has no final newline, yet the appended volume must still parse as its own
// second line.
TEST(VolumeTable, AppendedLinesParseAsVolumes) {
    const tapelift::testing::TempDir dir("dvrsim_table");
    const auto table = dir / "volumes";
    {
        std::ofstream out(table);
        out << "/tmp/first/\tOTHER\t12345678\tfixed";  // no final newline
    }
    std::string error;
    ASSERT_TRUE(append_volume_line(table, {dir / "mod", "QUORAX", 0x9999ABCD, "removable"}, error)) << error;
    EXPECT_TRUE(volume_table_lists(table, dir / "mod"));
    // A root written with or without a trailing slash matches the same volume.
    EXPECT_TRUE(volume_table_lists(table, (dir / "mod").string() + "/"));
    EXPECT_FALSE(volume_table_lists(table, dir / "other"));

    std::vector<tapelift::platform::Volume> volumes;
    ASSERT_TRUE(tapelift::platform::read_volume_table(table.string(), volumes, error)) << error;
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1].root, (dir / "mod").string() + "/");
    EXPECT_EQ(volumes[1].label, "QUORAX");
    EXPECT_EQ(volumes[1].serial, 0x9999ABCDu);
    EXPECT_EQ(volumes[1].kind, tapelift::platform::VolumeKind::removable);
    EXPECT_EQ(format_volume_line({dir / "mod", "QUORAX", 0x9999ABCD, "removable"}),
              (dir / "mod").string() + "/\tQUORAX\t9999ABCD\tremovable");
}

}  // namespace
}  // namespace tapelift::dvrsim
