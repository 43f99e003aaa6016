// The download's output file: whatever mix of small and large pieces goes in, the file holds exactly them,
// in order, whatever its buffer size, and no more space than they need; and it carries its final name only
// once it is whole.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tapelift/engine/output_file.h"
#include "tests/support/temp_dir.h"

namespace tapelift::engine {
namespace {

namespace fs = std::filesystem;
using tapelift::testing::TempDir;

TEST(OutputFileTest, HoldsEveryPieceInOrderWhateverTheSizes) {
    const TempDir dir("output-file");
    const fs::path path = dir / "out";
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
        ASSERT_TRUE(file.commit(true));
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

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputFileNaming : public ::testing::Test {
  protected:
    void SetUp() override {
        path = (dir / "ev.mpg").string();
        temporary = (dir / ".ev.mpg.part").string();
    }

    bool write_text(OutputFile& file, const std::string& text) {
        return file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    TempDir dir{"output-naming"};
    std::string path;
    std::string temporary;
};

TEST_F(OutputFileNaming, TheFinalNameComesOnlyWithCommitAndAnUncommittedFileVanishes) {
    EXPECT_EQ(OutputFile::temporary_path(path), temporary);
    {
        OutputFile file;
        ASSERT_TRUE(file.create(path));
        ASSERT_TRUE(write_text(file, "whole"));
        ASSERT_TRUE(file.finish());
        EXPECT_TRUE(fs::exists(temporary));
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(file.commit(false));
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(text_of(path), "whole");
    }
    EXPECT_EQ(text_of(path), "whole");  // a committed file stays

    // Not committed, by failure or by an exception unwinding: nothing of it is left under either name.
    {
        OutputFile file;
        ASSERT_TRUE(file.create((dir / "other.mpg").string()));
        ASSERT_TRUE(write_text(file, "half"));
    }
    EXPECT_FALSE(fs::exists(dir / "other.mpg"));
    EXPECT_FALSE(fs::exists(dir / ".other.mpg.part"));

    // A committed file taken back (its partner failed) goes, but only if the name still holds it.
    OutputFile file;
    ASSERT_TRUE(file.create((dir / "other.mpg").string()));
    ASSERT_TRUE(file.commit(false));
    file.discard();
    EXPECT_FALSE(fs::exists(dir / "other.mpg"));
    OutputFile replaced;
    ASSERT_TRUE(replaced.create(path));
    ASSERT_TRUE(replaced.commit(true));
    std::ofstream(dir / "theirs") << "someone else's";
    fs::rename(dir / "theirs", path);
    replaced.discard();
    EXPECT_EQ(text_of(path), "someone else's");
}

TEST_F(OutputFileNaming, WithoutReplaceWhatAppearedUnderTheFinalNameStays) {
    OutputFile file;
    ASSERT_TRUE(file.create(path));
    ASSERT_TRUE(write_text(file, "new"));
    std::ofstream(path) << "appeared";
    EXPECT_FALSE(file.commit(false));
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(text_of(path), "appeared");
    EXPECT_TRUE(fs::exists(temporary));
    file.discard();
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(text_of(path), "appeared");

    // With replace it goes, and only once the new file is whole.
    OutputFile again;
    ASSERT_TRUE(again.create(path));
    ASSERT_TRUE(write_text(again, "new"));
    EXPECT_EQ(text_of(path), "appeared");
    ASSERT_TRUE(again.commit(true));
    EXPECT_EQ(text_of(path), "new");

    // A folder under the final name is refused at once.
    fs::create_directory(dir / "folder.mpg");
    OutputFile folder;
    EXPECT_FALSE(folder.create((dir / "folder.mpg").string()));
    EXPECT_EQ(folder.error(), EISDIR);
}

TEST_F(OutputFileNaming, LeftoversAreReplacedButALiveDownloadIsNot) {
    // A leftover file, and a link at the temporary name that must not be followed.
    std::ofstream(temporary) << "left by a killed run";
    const fs::path outside = dir / "outside";
    std::ofstream(outside) << "keep";
    const std::string linked = (dir / ".linked.mpg.part").string();
    fs::create_symlink(outside, linked);

    OutputFile file;
    ASSERT_TRUE(file.create(path));
    ASSERT_TRUE(write_text(file, "fresh"));
    OutputFile through_link;
    ASSERT_TRUE(through_link.create((dir / "linked.mpg").string()));
    ASSERT_TRUE(write_text(through_link, "fresh"));
    EXPECT_FALSE(fs::is_symlink(linked));
    EXPECT_EQ(text_of(outside), "keep");

    // While `file` writes, a second download of the same name neither removes nor reuses its file.
    OutputFile second;
    EXPECT_FALSE(second.create(path));
    EXPECT_EQ(second.error(), EBUSY);
    EXPECT_FALSE(OutputFile::remove_leftover(path));
    ASSERT_TRUE(file.commit(false));
    EXPECT_EQ(text_of(path), "fresh");
    ASSERT_TRUE(through_link.commit(false));
    EXPECT_EQ(text_of(dir / "linked.mpg"), "fresh");

    // A leftover nobody holds is removed on its own.
    std::ofstream(temporary) << "left";
    EXPECT_TRUE(OutputFile::remove_leftover(path));
    EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace tapelift::engine
