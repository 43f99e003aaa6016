// The volume table: parsing, label erase and the eject marker.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/volume_list.h"
#include "platform/volume_operations.h"
#include "platform/volume_table.h"
#include "tests/support/temp_dir.h"

namespace tapelift::platform {
namespace {

// `path` is declared after `dir`, so it is initialised from the already built temporary directory.
class TableDir {
  public:
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
        return path + "/" + name;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    tapelift::testing::TempDir dir{"tapelift-table"};
    std::string path = dir.string();
};

TEST(VolumeTable, LinesBecomeVolumesInFileOrder) {
    TableDir dir;
    std::filesystem::create_directory(dir.path + "/a");
    // The text holds a comment, a blank line, a root with a doubled slash and a CRLF ending, an
    // empty label, an all-zero serial, a root that does not exist and a last line without a
    // newline.
    std::string text = "# comment\n\n" + dir.path + "/a//\tQUORAX\t9999abcd\tremovable\r\n" +
                       "/\t\t00000000\tfixed\n" + "/nowhere\tDISC\t1\tcdrom";
    std::vector<Volume> volumes;
    std::string error;
    ASSERT_TRUE(parse_volume_table(text, "t", volumes, error)) << error;
    ASSERT_EQ(volumes.size(), 3u);
    // The doubled slash collapses into a single trailing slash.
    EXPECT_EQ(volumes[0].root, dir.path + "/a/");
    EXPECT_EQ(volumes[0].label, "QUORAX");
    // Lower-case hex "9999abcd" is accepted.
    EXPECT_EQ(volumes[0].serial, 0x9999ABCDu);
    EXPECT_EQ(volumes[0].kind, VolumeKind::removable);
    EXPECT_TRUE(volumes[0].info_readable);
    EXPECT_EQ(volumes[1].root, "/");
    EXPECT_EQ(volumes[1].label, "");
    EXPECT_EQ(volumes[1].kind, VolumeKind::fixed);
    // A one-digit serial "1" is accepted as 1.
    EXPECT_EQ(volumes[2].serial, 1u);
    EXPECT_EQ(volumes[2].kind, VolumeKind::cdrom);
    EXPECT_FALSE(volumes[2].info_readable);
    // `table_path` records the name given as the second argument.
    EXPECT_EQ(volumes[2].table_path, "t");
}

TEST(VolumeTable, MalformedLinesAreRefusedWithTheirLineNumber) {
    std::vector<Volume> volumes;
    std::string error;
    // In order: nine hex digits, non-hex, empty serial, unknown kind, three fields, five fields
    // and an empty root.
    for (const std::string bad :
         {"/x\tL\t123456789\tfixed", "/x\tL\tXYZ\tfixed", "/x\tL\t\tfixed", "/x\tL\t1\tfloppy", "/x\tL\t1",
          "/x\tL\t1\tfixed\textra", "\tL\t1\tfixed"}) {
        error.clear();
        EXPECT_FALSE(parse_volume_table("# first\n" + bad + "\n", "tbl", volumes, error)) << bad;
        EXPECT_NE(error.find("tbl line 2"), std::string::npos) << error;
    }
}

TEST(VolumeTable, EnvironmentSelectsTheTable) {
    TableDir dir;
    // `TAPELIFT_VOLUMES` names the table that `list_volumes` reads.
    std::string table = dir.write("volumes", "/m\tQUORAX\t9999ABCD\tremovable\n");
    ::setenv("TAPELIFT_VOLUMES", table.c_str(), 1);
    std::vector<Volume> volumes;
    std::string error;
    EXPECT_TRUE(list_volumes(volumes, error));
    ASSERT_EQ(volumes.size(), 1u);
    // The root "/m" gains a trailing slash.
    EXPECT_EQ(volumes[0].root, "/m/");

    ::setenv("TAPELIFT_VOLUMES", (dir.path + "/missing").c_str(), 1);
    // A table file that is missing makes `list_volumes` fail, with the path in the message.
    EXPECT_FALSE(list_volumes(volumes, error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    ::unsetenv("TAPELIFT_VOLUMES");
}

TEST(VolumeTable, EraseLabelChangesOnlyTheMatchingLines) {
    TableDir dir;
    std::string text = "# keep me\n/m1\tQUORAX\t12345678\tremovable\n\n/m2/\tQUORAX\t9999ABCD\tfixed\r\n";
    std::string table = dir.write("volumes", text);
    std::string error;
    // Only the label field of the "/m2/" line is blanked. The comment, the blank line, the "/m1"
    // line and the CRLF stay byte for byte.
    ASSERT_TRUE(erase_table_label(table, "/m2/", error)) << error;
    EXPECT_EQ(dir.read("volumes"),
              "# keep me\n/m1\tQUORAX\t12345678\tremovable\n\n/m2/\t\t9999ABCD\tfixed\r\n");
    // A root with no line in the table fails, and the error names that root.
    EXPECT_FALSE(erase_table_label(table, "/m3/", error));
    EXPECT_NE(error.find("/m3/"), std::string::npos);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// Each eject appends one "ejected" line to `.ejected` in the root, so two calls leave two lines.
TEST(VolumeTable, EjectAppendsAMarkerToTheRoot) {
    TableDir dir;
    Volume volume;
    volume.root = dir.path + "/";
    volume.table_path = dir.path + "/volumes";
    EXPECT_TRUE(eject_volume(volume));
    EXPECT_TRUE(eject_volume(volume));
    EXPECT_EQ(dir.read(".ejected"), "ejected\nejected\n");
    volume.root = dir.path + "/gone/";
    // A root that does not exist cannot take the marker, so the eject fails.
    EXPECT_FALSE(eject_volume(volume));
}

// Here `table_path` is empty, so the calls go to the named device, which does not exist. Each one
// fails, and the erase gives a message.
TEST(RealVolumeOperations, FailCleanlyWithoutTheDevice) {
    Volume volume;
    volume.root = "/media/none/";
    volume.device = "/dev/tapelift-no-such-device";
    volume.fs_type = "vfat";
    EjectPolicy quick{1, std::chrono::milliseconds(0)};
    EXPECT_FALSE(eject_volume(volume, quick));
    std::string error;
    EXPECT_FALSE(erase_volume_label(volume, error));
    EXPECT_FALSE(error.empty());
    // With no device at all, both calls still fail.
    volume.device.clear();
    EXPECT_FALSE(eject_volume(volume, quick));
    EXPECT_FALSE(erase_volume_label(volume, error));
}

}  // namespace
}  // namespace tapelift::platform
