// A failed sector write (or read) at every position of an operation, one at a time: the next mount succeeds,
// the other files are intact, the touched file holds what the failing call reported, and no cluster is
// both free and in a chain or in two chains. Positions are enumerated, not sampled.

#include <functional>

#include "fs_fixture.h"
#include "recfs/frame/simulation.h"

namespace tapelift::recfs::test {
namespace {

enum class Model { kOneWriteFails, kWritesStopFromHere, kOneReadFails, kTornWriteThenStop };

struct Outcome {
    bool reported_ok = true;     // every call of the operation succeeded
    int32_t size_in_memory = 0;  // the touched file's size as the library held it before the final call
};

class FaultInjectionTest : public FsTest {
  protected:
    void SetUp() override {
        FsTest::SetUp();
        // A FAT of three sectors, and entries of 240 bytes, so VICTIM's entry straddles two sectors.
        ModuleLayout shape;
        shape.partitions[0].clusters = 600;
        shape.partitions[0].app_area = 184;
        ASSERT_EQ(mount(build_module(shape)), 0);
        make_file("A", 6, 1);
        make_file("B", 9, 40);
        make_file("VICTIM", 5, 80);
        snapshot_ = module_->clone();
        reset_library();
    }

    // Runs the operation against a fresh copy of the module with the fault at `ordinal`; false once the
    // operation finished without reaching that ordinal.
    bool run_with_fault(Model model, uint64_t ordinal, const std::function<Outcome()>& operation,
                        Outcome& outcome) {
        auto module = snapshot_->clone();
        EXPECT_EQ(mount(module), 0);
        bool reached = false;
        if (model == Model::kTornWriteThenStop) {
            // The torn write ends the run: nothing after it reaches the module either.
            module->tear_write_at = ordinal;
            set_sector_fault_hook([&](SectorOp op, uint64_t n, uint8_t, uint32_t, uint32_t) {
                reached = reached || (op == SectorOp::kWrite && n == ordinal);
                return op == SectorOp::kWrite && n > ordinal;
            });
            outcome = operation();
            set_sector_fault_hook(nullptr);
            module->tear_write_at = 0;
            return reached;
        }
        set_sector_fault_hook([&](SectorOp op, uint64_t n, uint8_t, uint32_t, uint32_t) {
            const bool reads = model == Model::kOneReadFails;
            if ((op == SectorOp::kRead) != reads) {
                return false;
            }
            const bool fail = model == Model::kWritesStopFromHere ? n >= ordinal : n == ordinal;
            reached = reached || fail;
            return fail;
        });
        outcome = operation();
        set_sector_fault_hook(nullptr);
        return reached;
    }

    // What must hold after the remount whatever happened.
    void expect_sound_after_remount() {
        ASSERT_EQ(remount(), 0);
        EXPECT_EQ(read_all("A"), pattern(6, 1));
        EXPECT_EQ(read_all("B"), pattern(9, 40));
        EXPECT_EQ(check_copy_on_disk(*module_, 0, 0), "");
        CopyEditor copy0(*module_, 0, 0);
        int free_clusters = 0;
        for (uint32_t c = 1; c < copy0.descriptor().cluster_count; ++c) {
            free_clusters += copy0.fat(c) == 0 ? 1 : 0;
        }
        EXPECT_EQ(FS_GetFreeBlocks(0, 2), free_clusters * 4);  // memory agrees with the disk
        // A later allocation must not hand out anyone's clusters.
        make_file("LATER", 10, 120);
        ASSERT_EQ(remount(), 0);
        EXPECT_EQ(read_all("A"), pattern(6, 1));
        EXPECT_EQ(read_all("B"), pattern(9, 40));
        EXPECT_EQ(read_all("LATER"), pattern(10, 120));
        EXPECT_EQ(check_copy_on_disk(*module_, 0, 0), "");
    }

    // Each block of the file is the old or the new version of that block.
    void expect_blocks_old_or_new(const std::string& name, const std::vector<uint8_t>& old_bytes,
                                  const std::vector<uint8_t>& new_bytes) {
        const std::vector<uint8_t> now = read_all(name);
        for (size_t at = 0; at < now.size(); at += 512) {
            const bool is_old = at < old_bytes.size() &&
                                std::equal(now.begin() + at, now.begin() + at + 512, old_bytes.begin() + at);
            const bool is_new = at < new_bytes.size() &&
                                std::equal(now.begin() + at, now.begin() + at + 512, new_bytes.begin() + at);
            EXPECT_TRUE(is_old || is_new) << name << " block " << at / 512;
        }
    }

    // Runs every fault position of every model and the checks.
    void enumerate(const std::function<Outcome()>& operation,
                   const std::function<void(const Outcome&)>& check, bool with_reads = true) {
        for (Model model : {Model::kOneWriteFails, Model::kWritesStopFromHere, Model::kOneReadFails,
                            Model::kTornWriteThenStop}) {
            if (model == Model::kOneReadFails && !with_reads) {
                continue;
            }
            int positions = 0;
            for (uint64_t ordinal = 1;; ++ordinal) {
                SCOPED_TRACE(testing::Message()
                             << "model " << static_cast<int>(model) << " fault at " << ordinal);
                Outcome outcome;
                if (!run_with_fault(model, ordinal, operation, outcome)) {
                    EXPECT_TRUE(outcome.reported_ok);
                    break;
                }
                ++positions;
                expect_sound_after_remount();
                check(outcome);
                if (HasFatalFailure()) {
                    return;
                }
            }
            if (model != Model::kOneReadFails) {
                EXPECT_GT(positions, 3);
            }
            RecordProperty("fault_positions_model_" + std::to_string(static_cast<int>(model)), positions);
        }
    }

    std::shared_ptr<ModuleImage> snapshot_;
};

TEST_F(FaultInjectionTest, Create) {
    enumerate(
        [] {
            Outcome o;
            o.reported_ok = FS_CreateFile(0, 2, "NEWFILE") != kNoFile;
            return o;
        },
        [&](const Outcome&) { EXPECT_EQ(FS_FindFile(0, 2, "NEWFILE"), kNoFile); });  // never closed
}

TEST_F(FaultInjectionTest, CreateWriteClose) {
    const std::vector<uint8_t> fresh = pattern(7, 200);
    enumerate(
        [&] {
            Outcome o;
            const FileHandle file = FS_CreateFile(0, 2, "FRESH");
            if (file == kNoFile) {
                o.reported_ok = false;
                return o;
            }
            o.reported_ok = FS_WriteFile(file, fresh.data(), 7) == 0;
            o.size_in_memory = FS_GetFileSize(file);
            o.reported_ok = FS_CloseFile(file, 3) == 0 && o.reported_ok;
            return o;
        },
        [&](const Outcome& o) {
            const FileHandle file = FS_FindFile(0, 2, "FRESH");
            if (o.reported_ok) {
                ASSERT_NE(file, kNoFile);
                EXPECT_EQ(read_all("FRESH"), fresh);
            } else if (file != kNoFile) {
                EXPECT_LE(FS_GetFileSize(file), o.size_in_memory);
                expect_blocks_old_or_new("FRESH", {}, fresh);
            }
        });
}

TEST_F(FaultInjectionTest, RewriteAndCloseExistingFile) {
    const std::vector<uint8_t> old_bytes = pattern(5, 80);
    const std::vector<uint8_t> new_bytes = pattern(9, 160);
    enumerate(
        [&] {
            Outcome o;
            const FileHandle file = FS_OpenFile(0, 2, "VICTIM", kModeWrite);
            if (file == kNoFile) {
                o.reported_ok = false;
                return o;
            }
            o.reported_ok = FS_WriteFile(file, new_bytes.data(), 9) == 0;
            o.size_in_memory = FS_GetFileSize(file);
            o.reported_ok = FS_CloseFile(file, kModeWrite) == 0 && o.reported_ok;
            return o;
        },
        [&](const Outcome& o) {
            const FileHandle file = FS_FindFile(0, 2, "VICTIM");
            ASSERT_NE(file, kNoFile);  // it was closed before: it never disappears
            if (o.reported_ok) {
                EXPECT_EQ(read_all("VICTIM"), new_bytes);
            } else {
                EXPECT_LE(FS_GetFileSize(file), 9);
                EXPECT_GE(FS_GetFileSize(file), 5);
                expect_blocks_old_or_new("VICTIM", old_bytes, new_bytes);
            }
        });
}

TEST_F(FaultInjectionTest, Rename) {
    enumerate(
        [] {
            return Outcome{FS_RenameFile(0, 2, "VICTIM", "RENAMED") == 0, 0};
        },
        [&](const Outcome& o) {
            const bool old_name = FS_FindFile(0, 2, "VICTIM") != kNoFile;
            const bool new_name = FS_FindFile(0, 2, "RENAMED") != kNoFile;
            EXPECT_NE(old_name, new_name);
            if (o.reported_ok) {
                EXPECT_TRUE(new_name);
            }
            EXPECT_EQ(read_all(new_name ? "RENAMED" : "VICTIM"), pattern(5, 80));
        });
}

TEST_F(FaultInjectionTest, Delete) {
    enumerate(
        [] {
            return Outcome{FS_DeleteFile(0, 2, "VICTIM") == 0, 0};
        },
        [&](const Outcome& o) {
            const bool still_there = FS_FindFile(0, 2, "VICTIM") != kNoFile;
            if (o.reported_ok) {
                EXPECT_FALSE(still_there);
            }
            if (still_there) {
                EXPECT_EQ(read_all("VICTIM"), pattern(5, 80));
            }
        });
}

TEST_F(FaultInjectionTest, Truncate) {
    enumerate(
        [] {
            const FileHandle file = FS_OpenFile(0, 2, "VICTIM", kModeRead);
            return Outcome{file != kNoFile && FS_SetFileSize(file, 2) == 0, 5};
        },
        [&](const Outcome& o) {
            const FileHandle file = FS_FindFile(0, 2, "VICTIM");
            ASSERT_NE(file, kNoFile);
            const int32_t size = FS_GetFileSize(file);
            if (o.reported_ok) {
                EXPECT_EQ(size, 2);
            }
            EXPECT_GE(size, 2);
            EXPECT_LE(size, 5);
            const std::vector<uint8_t> old_bytes = pattern(5, 80);
            EXPECT_EQ(
                read_all("VICTIM"),
                std::vector<uint8_t>(old_bytes.begin(), old_bytes.begin() + static_cast<size_t>(size) * 512));
        });
}

}  // namespace
}  // namespace tapelift::recfs::test
