// The download's output file: whatever mix of small and large pieces goes in, the file holds exactly them,
// in order, whatever its buffer size, and no more space than they need.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tapelift/engine/output_file.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;

TEST(OutputFileTest, HoldsEveryPieceInOrderWhateverTheSizes) {
    const fs::path path = fs::temp_directory_path() / ("output-file-" + std::to_string(::getpid()));
    std::mt19937 random(5);
    std::vector<uint8_t> source(6 << 20);
    for (uint8_t& byte : source) {
        byte = static_cast<uint8_t>(random());
    }
    // Large buffers and small ones, down to one that cannot even hold the remainder of an aligned write.
    for (size_t buffer_size : {OutputFile::kDefaultBufferSize, size_t{70000}, size_t{5000}, size_t{1}}) {
        OutputFile file(buffer_size);
        ASSERT_TRUE(file.create(path.string()));
        size_t at = 0;
        while (at < source.size()) {
            // Blocks, program-stream portions, odd small pieces and runs well above the direct-write size.
            const size_t sizes[] = {8192, 131072 + random() % 3000, random() % 700, 300000 + random() % 9};
            const size_t length = std::min(sizes[random() % 4], source.size() - at);
            ASSERT_TRUE(file.write(source.data() + at, length));
            at += length;
        }
        EXPECT_EQ(file.bytes_written(), source.size());
        ASSERT_TRUE(file.close());
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(back == source) << "buffer " << buffer_size;
        // Space reserved ahead of the data and not used is given back at close.
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_LT(static_cast<uint64_t>(status.st_blocks) * 512, source.size() + (1u << 20));
    }
    fs::remove(path);
}

}  // namespace
}  // namespace tapelift::engine
