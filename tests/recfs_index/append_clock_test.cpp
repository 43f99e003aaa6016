// Timed appends: elapsed milliseconds become whole ticks with the rest carried, spread without loss.

#include <gtest/gtest.h>

#include <numeric>

#include "recfs/index/append_clock.h"

namespace tapelift::recfs {
namespace {

TEST(AppendClock, CarriesPartTicksToTheNextAppend) {
    AppendClock clock(1000);
    EXPECT_EQ(clock.take_ticks(1050), 2u);  // 10 ms carried
    EXPECT_EQ(clock.take_ticks(1060), 1u);  // 10 + 10
    EXPECT_EQ(clock.take_ticks(1079), 0u);
    EXPECT_EQ(clock.take_ticks(1080), 1u);
    clock.restart(5000);
    EXPECT_EQ(clock.take_ticks(5019), 0u);
    EXPECT_EQ(clock.take_ticks(4000), 0u);  // a clock going back adds nothing
}

TEST(AppendClock, SpreadingKeepsTheSumAndRoundsEvenly) {
    EXPECT_EQ(spread_ticks(5, 3), (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(spread_ticks(0, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(spread_ticks(1, 16)[7], 1u);  // the one tick lands mid-way
    for (uint64_t ticks : {0ull, 1ull, 7ull, 16ull, 1000ull, 0xFFFFFFFFull}) {
        for (uint32_t count : {1u, 3u, 16u}) {
            const auto spread = spread_ticks(ticks, count);
            EXPECT_EQ(std::accumulate(spread.begin(), spread.end(), uint64_t{0}), ticks);
        }
    }
    EXPECT_TRUE(spread_ticks(9, 0).empty());
}

}  // namespace
}  // namespace tapelift::recfs
