// Index exports from several threads at once: readers of separate events, a reader racing frees of its
// own index, and an appender growing an event that another thread converts.

#include <atomic>
#include <thread>

#include "recfs/filesys/on_disk.h"
#include "recfs/index/index_operations.h"
#include "tests/recfs_index/index_test_module.h"

namespace tapelift::recfs::testing {
namespace {

using IndexConcurrencyTest = IndexTest;

// Three events of 300 blocks each are built and released first, so every thread opens an existing
// index through the service.
TEST_F(IndexConcurrencyTest, ParallelDownloadsAndFreesStaySound) {
    constexpr int kEvents = 3;
    constexpr uint32_t kBlocks = 300;
    std::vector<FileHandle> streams;
    for (int e = 0; e < kEvents; ++e) {
        streams.push_back(make_stream("PAR" + std::to_string(e)));
        std::vector<uint8_t> types(kBlocks);
        for (uint32_t b = 0; b < kBlocks; ++b) {
            // Types switch every five blocks: event 0 has video (0) at blocks 0–4 and audio (1) at
            // 5–9; event 1 starts with audio. Each block lasts 1.
            types[b] = (b / 5 + e) % 2;
        }
        ASSERT_EQ(IndexRelease(build_index(streams.back(), types, std::vector<uint32_t>(kBlocks, 1))), 0);
    }
    const std::vector<uint8_t> expected = pattern_blocks(0, kBlocks);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Events 1 and 2: ordinary downloads, which must deliver every block intact.
    for (int e = 1; e < kEvents; ++e) {
        // e is captured by value because the loop variable changes while the threads run. Each of
        // the three passes allocates, rewinds, and reads to the end.
        threads.emplace_back([&, e] {
            std::vector<uint8_t> record(4 + kIndexBlockBytes);
            for (int pass = 0; pass < 3; ++pass) {
                uint32_t handle = 0;
                if (service().alloc(streams[e], &handle) != 0) {
                    ++bad;
                    return;
                }
                service().seek(handle, 'r', 0);
                uint32_t block = 0;
                for (;;) {
                    uint8_t type = 0;
                    if (service().read(handle, kIndexBlockBytes, record.data(), &type) != 0) {
                        ++bad;
                        break;
                    }
                    // A zero length in the record prefix marks the end of the event.
                    if (disk::load_u32_le(record.data(), 0) == 0) {
                        break;
                    }
                    // A block past the 300th, or one that differs from the pattern, counts as a
                    // failure.
                    if (block >= kBlocks ||
                        std::memcmp(record.data() + 4, expected.data() + size_t{block} * kIndexBlockBytes,
                                    kIndexBlockBytes) != 0) {
                        ++bad;
                        break;
                    }
                    ++block;
                }
                // A pass that stopped early, even without a read error, counts as a failure.
                if (block != kBlocks) {
                    ++bad;
                }
                service().free(handle);
            }
        });
    }
    // Event 0: a reader whose index another thread keeps sharing (which rewinds it) and freeing one time
    // too many (which destroys it under the reader). The reader may fail but must stay memory-safe.
    threads.emplace_back([&] {
        // Each read asks for two blocks. The content is not checked, because the other thread may
        // rewind or destroy the index between reads.
        std::vector<uint8_t> record(4 + 2 * kIndexBlockBytes);
        for (int pass = 0; pass < 20; ++pass) {
            uint32_t handle = 0;
            if (service().alloc(streams[0], &handle) != 0) {
                continue;
            }
            for (int reads = 0; reads < 2000; ++reads) {
                uint8_t type = 0;
                if (service().read(handle, 2 * kIndexBlockBytes, record.data(), &type) != 0 ||
                    disk::load_u32_le(record.data(), 0) == 0) {
                    break;
                }
            }
            service().free(handle);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            uint32_t handle = 0;
            if (service().alloc(streams[0], &handle) == 0) {
                uint32_t w = 0, r = 0, count = 0;
                service().lba_info(handle, &w, &r, &count);
                service().free(handle);
                // Allocations of one stream share one index, so the second free takes a reference
                // that belongs to the reader thread.
                service().free(handle);
            }
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(bad, 0);
    // After all threads have joined, no index may be left open in the table, despite the extra
    // frees.
    EXPECT_EQ(index_context().table().open_count(), 0u);
}

TEST_F(IndexConcurrencyTest, AppendingWhileConvertingKeepsSumsConsistent) {
    const FileHandle stream = make_stream("GROW");
    IndexHandle index = kNoIndex;
    ASSERT_EQ(IndexOpen(stream, index), 0);
    // Only video is registered; every append below uses it.
    ASSERT_EQ(IndexRegisterStream(index, kVideoId, 1), 0);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread converter([&] {
        while (!done) {
            uint32_t blocks = 0, total = 0, time = 0;
            uint32_t w = 0, r = 0;
            // The block count is read without a lock and may grow before lba_to_time runs. Half of
            // any count seen still takes at most `blocks` ticks.
            service().lba_info(index, &w, &r, &blocks);
            if (service().lba_to_time(index, blocks / 2, &time) == 0 && time > blocks) {
                ++bad;  // every block lasts 2, so half the blocks cannot take more than `blocks`
            }
            service().time_info(index, &w, &r, &total);
        }
    });
    const std::vector<uint8_t> data = pattern_blocks(0, 8);
    const std::vector<uint32_t> durations(8, 2);
    // There are 150 appends of the same eight blocks, each at the next block number, so the total
    // is 1200 × 2 = 2400.
    for (uint32_t first = 0; first < 1200; first += 8) {
        ASSERT_EQ(
            IndexAppendBlocksWithDurations(index, kVideoId, data.data(), first, durations.data(), 8, nullptr),
            0);
    }
    done = true;
    converter.join();
    EXPECT_EQ(bad, 0);
    uint32_t total = 0;
    IndexGetTotalDuration(index, &total);
    EXPECT_EQ(total, 2400u);
}

}  // namespace
}  // namespace tapelift::recfs::testing
