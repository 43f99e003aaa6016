// The read-only module check driven directly: chain damage of every kind, the copy choice, and a module
// that is never written.

#include <functional>

#include "fs_fixture.h"
#include "recfs/check/module_check.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {
namespace {

using check::CheckReport;
using check::Finding;

// Checks run on a module that is bound but never mounted, and must leave every stored sector as it
// was.
class ModuleCheckTest : public FsTest {
  protected:
    // Lays out both copies of the data partition alike with `layout`, binds the module without mounting it
    // and checks it.
    CheckReport check_with(const std::function<void(CopyEditor&)>& layout,
                           const std::function<void(ModuleImage&)>& damage = {}) {
        // Position 0 is the data partition, reported as partition 2. Both copies get the same
        // layout before any damage is applied.
        module_ = build_module({});
        for (int copy = 0; copy < 2; ++copy) {
            CopyEditor editor(*module_, 0, copy);
            layout(editor);
            editor.save();
        }
        // The damage is applied after both copies match, so it can make one copy differ from the
        // other or leave a CRC stale.
        if (damage) {
            damage(*module_);
        }
        set_sector_backend(module_);
        sim_set_drives(0, 1);
        // The stored sectors and the write count are recorded before the check. Both must be
        // unchanged afterwards.
        const auto before = module_->stored_sectors();
        const uint64_t writes = module_->writes_seen;
        CheckReport report;
        EXPECT_TRUE(check::check_module(0, report));
        EXPECT_EQ(module_->writes_seen, writes);
        EXPECT_TRUE(module_->stored_sectors() == before);
        return report;
    }

    // Collects the finding texts in order, so a test can compare the whole list at once.
    static std::vector<std::string> texts(const CheckReport& report) {
        std::vector<std::string> lines;
        for (const Finding& finding : report.findings) {
            lines.push_back(finding.text);
        }
        return lines;
    }
};

TEST_F(ModuleCheckTest, EveryKindOfChainDamageIsNamedWithItsFile) {
    // One file per kind of fault: LOOP runs 3 to 4 and back to 3, BEYOND runs 5 to 200, TOFREE
    // runs 6 to 7, and SHARER runs 8 to 2, which GOOD also uses. Cluster 9 belongs to no chain,
    // and OPEN is never closed. GOOD must not be reported.
    const CheckReport report = check_with([](CopyEditor& c) {
        c.put_file(0, "GOOD", {1, 2}, 5);
        c.put_file(1, "LOOP", {3, 4}, 5);
        // put_file ended the chain at cluster 4; this replaces that end with a link back to 3.
        c.set_fat(4, 3);
        c.put_file(2, "BEYOND", {5}, 1);
        c.set_fat(5, 200);
        c.put_file(3, "TOFREE", {6}, 1);
        c.set_fat(6, 7);  // 7 stays free
        c.put_file(4, "SHARER", {8, 2}, 5);
        c.set_fat(9, disk::kFatEnd);  // allocated, in no chain
        c.put_file(5, "OPEN", {10}, 1, true);
    });
    EXPECT_EQ(
        texts(report),
        (std::vector<std::string>{
            "partition 2, file 'LOOP': chain loops back to cluster 3; recovery would drop the file",
            "partition 2, file 'BEYOND': chain links to cluster 200, beyond the partition; recovery would "
            "drop the file",
            "partition 2, file 'TOFREE': chain runs into free cluster 7; recovery would drop the file",
            "partition 2, file 'SHARER': cluster 2 is also in the chain of file 'GOOD'; recovery would "
            "drop the file",
            "partition 2: 1 allocated clusters are in no file's chain (9); recovery would free them",
            "partition 2, file 'OPEN': never closed; the mount would delete it",
        }));
    ASSERT_EQ(report.partitions.size(), 1u);
    EXPECT_EQ(report.partitions[0].kept_copy, 0);
    // All six in-use entries are counted as files, damaged ones included.
    EXPECT_EQ(report.partitions[0].files, 6u);
    EXPECT_TRUE(report.events.empty());  // the data partition holds no events
}

TEST_F(ModuleCheckTest, CopyChoiceFollowsTheMount) {
    auto one_file = [](CopyEditor& c) { c.put_file(0, "FILE", {1}, 1); };
    // Copy 1 changed behind copy 0's back: both load clean, copy 0 is kept.
    CheckReport report = check_with(one_file, [](ModuleImage& module) {
        CopyEditor copy1(module, 0, 1);
        copy1.put_file(1, "EXTRA", {2}, 1);
        copy1.save();
    });
    EXPECT_EQ(texts(report),
              (std::vector<std::string>{"partition 2: copies 0 and 1 differ; the mount keeps copy 0 "
                                        "and the next write-back overwrites copy 1"}));

    // A bad entry in copy 0 and an unusable FAT in copy 1: copy 0 is kept, as the mount's table says.
    report = check_with(one_file, [](ModuleImage& module) {
        CopyEditor copy0(module, 0, 0);
        // This flips a byte inside entry 0's size field. save(true, false) seals only the FAT, so
        // the entry's CRC no longer matches.
        copy0.entry(0)[disk::kEntrySize] ^= 1;
        copy0.save(true, false);
        CopyEditor copy1(module, 0, 1);
        // save(false) skips the FAT seal, so copy 1's FAT fails its CRC. With entry 0 of copy 0
        // rejected, cluster 1 is left in no accepted chain and is reported.
        copy1.set_fat(30, 1);
        copy1.save(false);
    });
    EXPECT_EQ(texts(report),
              (std::vector<std::string>{
                  "partition 2, file 'FILE': copy 0: entry 0 fails its CRC",
                  "partition 2: copy 1: FAT CRC mismatch",
                  "partition 2: the mount would keep copy 0 and recover the partition (status 31)",
                  "partition 2: 1 allocated clusters are in no file's chain (1); recovery would "
                  "free them",
              }));
    EXPECT_EQ(report.partitions[0].copies[0].state, "bad entries");

    // Neither FAT usable: the partition is left out, and its chains are not walked.
    report = check_with(one_file, [](ModuleImage& module) {
        // Both FATs are left unsealed. The partition is kept out (kept_copy -1, status 30) and no
        // chain findings follow.
        for (int copy = 0; copy < 2; ++copy) {
            CopyEditor editor(module, 0, copy);
            editor.set_fat(30, 1);
            editor.save(false);
        }
    });
    EXPECT_EQ(report.partitions[0].kept_copy, -1);
    EXPECT_EQ(report.partitions[0].status, 30);
    EXPECT_EQ(report.findings.back().text,
              "partition 2: neither copy is usable; the mount would leave the partition out (status 30)");
}

TEST_F(ModuleCheckTest, UnboundSlotAndBrokenTableAreReported) {
    CheckReport report;
    // No backend is bound yet, so the check returns false.
    EXPECT_FALSE(check::check_module(0, report));

    // Changing byte 12 of the table sector breaks the table CRC. This is the only finding, and it
    // is kept in table_problem.
    report = check_with([](CopyEditor&) {}, [](ModuleImage& module) { module.sector(0)[12] = 4; });
    EXPECT_EQ(report.table_problem, "partition table CRC mismatch");
    EXPECT_EQ(texts(report),
              (std::vector<std::string>{"partition table CRC mismatch; the module cannot be mounted"}));
    // The JSON form of the report states its format version.
    EXPECT_NE(check::report_json(report).find("\"version\":1"), std::string::npos);
}

}  // namespace
}  // namespace tapelift::recfs::test
