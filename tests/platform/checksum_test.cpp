// The 8-bit check sum the recorder's packets and records share.
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <array>

namespace tapelift::platform {
namespace {

TEST(Checksum, AddsModulo256FromTheGivenStart) {
    const std::array<uint8_t, 4> bytes = {0xFF, 0x02, 0x80, 0x81};
    EXPECT_EQ(sum8(bytes), 0x02);  // 0x202 wraps twice
    EXPECT_EQ(sum8(bytes.data(), 2), 0x01);
    EXPECT_EQ(sum8(bytes.data(), 0, 0x7E), 0x7E);
    // Summing in two pieces, the first as the start of the second, gives the sum of the whole.
    EXPECT_EQ(sum8(bytes.data() + 2, 2, sum8(bytes.data(), 2)), sum8(bytes));
}

}  // namespace
}  // namespace tapelift::platform
