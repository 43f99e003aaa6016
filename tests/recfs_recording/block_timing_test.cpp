/*
 * Checks how recording time is split into per-block durations: spread_duration splits a total
 * across blocks, and BlockTiming carries leftover milliseconds between commits.
 */
#include "recfs/recording/block_timing.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Cumulative rounding of 10 over 4: the running shares 2.5, 5, 7.5, 10 round to 3, 5, 8, 10,
// giving 3, 2, 3, 2. The parts always sum back to the total.
TEST(BlockTimingTest, SpreadsByCumulativeRounding) {
    EXPECT_EQ(tapelift::recfs::spread_duration(10, 4), (std::vector<uint32_t>{3, 2, 3, 2}));
    EXPECT_EQ(tapelift::recfs::spread_duration(0, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(tapelift::recfs::spread_duration(2, 5), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
    for (uint32_t total : {1u, 7u, 1000u, 0xFFFFFFu}) {
        for (uint32_t count = 1; count <= 16; ++count) {
            auto parts = tapelift::recfs::spread_duration(total, count);
            EXPECT_EQ(std::accumulate(parts.begin(), parts.end(), uint64_t{0}), total);
        }
    }
}

TEST(BlockTimingTest, CarriesTheRestOfA50thSecond) {
    tapelift::recfs::BlockTiming timing;
    timing.start(1000);
    EXPECT_EQ(timing.durations(1030, 1), (std::vector<uint32_t>{1}));
    timing.commit(1030);  // 10 ms carried
    EXPECT_EQ(timing.durations(1040, 2), (std::vector<uint32_t>{1, 0}));
    // Not committed: the same elapsed time is offered again.
    EXPECT_EQ(timing.durations(1040, 1), (std::vector<uint32_t>{1}));
    timing.commit(1040);
    // A clock that goes back adds nothing.
    EXPECT_EQ(timing.durations(500, 1), (std::vector<uint32_t>{0}));
}

}  // namespace
