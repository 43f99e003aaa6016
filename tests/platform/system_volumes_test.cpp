// The system's mount table, the choice of volume mounts and serial numbers from blkid UUIDs.
#include <gtest/gtest.h>

#include "platform/mount_table.h"
#include "platform/system_volumes.h"

namespace tapelift::platform {
namespace {

// The lines include pseudo file systems, a bind mount of `/etc/hosts`, a `\040`-escaped mount
// point with the optional tags `shared:7 master:2`, two mounts over the same point and a line that
// cannot be parsed.
const char* const kMountinfo =
    "22 27 0:21 / /proc rw,relatime - proc proc rw\n"
    "24 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "40 27 8:17 / /media/user/DVR\\040CARD rw,relatime shared:7 master:2 - vfat /dev/sdb1 rw\n"
    "41 27 0:40 / /tmp rw - tmpfs tmpfs rw\n"
    "42 27 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "43 27 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
    "44 27 8:33 / /media/user/DVR\\040CARD rw - exfat /dev/sdc1 rw\n"
    "garbage line\n";

bool fake_block_device(const std::string& source) {
    // `rfind` at position 0 is a prefix test, so any source beginning with "/dev/" counts as a
    // block device.
    return source.rfind("/dev/", 0) == 0;
}
bool any_directory(const std::string&) {
    return true;
}

TEST(MountTable, ParsesFieldsAroundOptionalTagsAndDecodesEscapes) {
    std::vector<MountEntry> entries = parse_mountinfo(kMountinfo);
    // Eight entries come from nine lines: the garbage line is dropped.
    ASSERT_EQ(entries.size(), 8u);
    // The `\040` escape decodes to a space.
    EXPECT_EQ(entries[3].mount_point, "/media/user/DVR CARD");
    // The file-system type and source are read after the " - " separator, past however many
    // optional tags come before it.
    EXPECT_EQ(entries[3].fs_type, "vfat");
    EXPECT_EQ(entries[3].source, "/dev/sdb1");
    // `fs_root` keeps the bind mount's source path, while other mounts have "/".
    EXPECT_EQ(entries[5].fs_root, "/etc/hosts");
}

TEST(MountTable, VolumesAreRootFirstThenBlockDeviceMountsOnce) {
    std::vector<MountEntry> chosen =
        select_volume_mounts(parse_mountinfo(kMountinfo), fake_block_device, any_directory);
    // Only "/", "DVR CARD" (once) and the cdrom remain; proc, devtmpfs, tmpfs and the `/etc/hosts`
    // bind are left out.
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].mount_point, "/");
    EXPECT_EQ(chosen[0].source, "/dev/vda");
    EXPECT_EQ(chosen[1].mount_point, "/media/user/DVR CARD");
    // The later mount over the same point is what the path shows now.
    EXPECT_EQ(chosen[1].source, "/dev/sdc1");
    EXPECT_EQ(chosen[2].source, "/dev/sr0");
}

TEST(MountTable, RootIsFirstEvenWithoutABlockDevice) {
    std::vector<MountEntry> chosen = select_volume_mounts(
        parse_mountinfo("1 0 0:1 / / rw - overlay overlay rw\n2 1 8:1 / /data rw - ext4 /dev/sda1 rw\n"),
        fake_block_device, any_directory);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].mount_point, "/");
    // An overlay root has no `/dev/` source, so its source is empty, yet it still comes first.
    EXPECT_EQ(chosen[0].source, "");
    EXPECT_EQ(chosen[1].mount_point, "/data");
}

TEST(SystemVolumes, ThisMachineListsRootFirstAndNoPseudoFileSystems) {
    std::vector<Volume> volumes = list_system_volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].root, "/");
    for (const Volume& volume : volumes) {
        // Every root ends with a slash, so the pseudo file systems are compared as "/proc/" and
        // the like.
        EXPECT_EQ(volume.root.back(), '/');
        EXPECT_NE(volume.root, "/proc/");
        EXPECT_NE(volume.root, "/sys/");
        EXPECT_NE(volume.root, "/dev/shm/");
        EXPECT_NE(volume.fs_type, "tmpfs");
    }
}

TEST(SystemVolumes, SerialComesFromFatAndNtfsUuidsOnly) {
    // The dash is dropped and the eight hex digits are read in either case: "9999-ABCD" gives
    // 0x9999ABCD.
    EXPECT_EQ(serial_from_uuid("9999-ABCD"), 0x9999ABCDu);
    EXPECT_EQ(serial_from_uuid("1a2b-3c4d"), 0x1A2B3C4Du);
    // Sixteen hex digits keep their last eight, "89ABCDEF".
    EXPECT_EQ(serial_from_uuid("0123456789ABCDEF"), 0x89ABCDEFu);
    EXPECT_EQ(serial_from_uuid("3f1c2a4e-6d5b-4c8a-9e7f-0a1b2c3d4e5f"), 0u);
    // A 36-character UUID, a dash in the wrong place, a non-hex digit and an empty string all give
    // 0.
    EXPECT_EQ(serial_from_uuid("99999-ABC"), 0u);
    EXPECT_EQ(serial_from_uuid("9999-ABCG"), 0u);
    EXPECT_EQ(serial_from_uuid(""), 0u);
}

}  // namespace
}  // namespace tapelift::platform
