/*
 * Builds the on-disk state the driver tests run against: a volume table named by TAPELIFT_VOLUMES,
 * module directories with CONFIG, VERSION, API and STREAM window files, and byte-level file
 * helpers. VolumeFixture::SetUp writes a header-only table, exports its path and installs a debug
 * sink feeding debug_lines; TearDown drops the sink before unsetting the variable. add_volume and
 * add_table_line append to lines_ and rewrite the whole table each time, so the file always
 * matches the list; add_module adds make_module on top of add_volume.
 */
#include "tests/mediadrv/module_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/byte_order.h"

namespace tapelift::testing {

// Truncates any existing file; a failed ASSERT here returns only from this helper, so the calling
// test goes on running.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed and yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_config(const std::string& dir, int32_t length, int32_t base_lba, int32_t param2, int32_t param3,
                  size_t file_size) {
    // The buffer has at least 16 bytes so all four little-endian fields at offsets 0, 4, 8 and 12
    // fit; resize then cuts to file_size, so 100 keeps every field but 8 keeps only length and
    // base_lba.
    std::vector<uint8_t> config(std::max<size_t>(file_size, 16), 0);
    platform::store_i32_le(config.data(), 0, length);
    platform::store_i32_le(config.data(), 4, base_lba);
    platform::store_i32_le(config.data(), 8, param2);
    platform::store_i32_le(config.data(), 12, param3);
    config.resize(file_size);
    write_file(dir + "/CONFIG", config);
}

void make_module(const std::string& dir, const ModuleFiles& files) {
    std::filesystem::create_directories(dir);
    write_config(dir, files.length, files.base_lba, files.param2, files.param3);
    std::vector<uint8_t> version(512, 0);
    version[0] = 2;
    version[1] = 0x41;
    // Byte 2 is written as 0xFF minus the value of byte 0.
    version[2] = static_cast<uint8_t>(0xFF - 2);
    write_file(dir + "/VERSION", version);
    write_file(dir + "/API", std::vector<uint8_t>(512, 0));
    for (uint32_t window : files.windows) {
        char name[32];
        // %03u pads to at least three digits: window 7 gives STREAM.007, window 1000 gives
        // STREAM.1000.
        std::snprintf(name, sizeof name, "/STREAM.%03u", window);
        int fd = ::open((dir + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sparse: a full window costs no disk space.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kWindowBytes)), 0);
        ::close(fd);
    }
}

std::vector<uint8_t> sector_pattern(uint32_t seed, size_t sectors) {
    std::vector<uint8_t> bytes(sectors * 512);
    // Each byte is bits 16 to 23 of the state after one step, so the same seed and size always
    // rebuild the same bytes for comparison.
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // No O_CREAT: the file must already exist, and a short pwrite fails the assertion.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::vector<uint8_t> read_at(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    int fd = ::open(path.c_str(), O_RDONLY);
    // Unlike write_at, an open failure returns an empty vector, so tests can compare the result
    // instead of aborting.
    if (fd < 0) {
        return {};
    }
    ssize_t got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
    ::close(fd);
    // A read past the end keeps only the bytes that arrived; an error keeps none.
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

void VolumeFixture::SetUp() {
    table_path_ = temp_.string() + "/volumes.tsv";
    lines_.clear();
    // The table exists before its path is exported, so the variable never names a missing file.
    write_table();
    ::setenv("TAPELIFT_VOLUMES", table_path_.c_str(), 1);
    capture_ = std::make_unique<platform::ScopedDebugSink>(
        [this](std::string_view line) { debug_lines.emplace_back(line); });
}

void VolumeFixture::TearDown() {
    // The sink goes first, restoring whatever sink was installed before SetUp.
    capture_.reset();
    ::unsetenv("TAPELIFT_VOLUMES");
}

std::string VolumeFixture::add_volume(const std::string& name, const std::string& label, uint32_t serial,
                                      const std::string& kind, bool create_directory) {
    // Empty and absolute names are taken as they stand; "module" becomes the temporary directory
    // plus "/module".
    std::string directory = name.empty() || name[0] == '/' ? name : temp_.string() + "/" + name;
    if (create_directory) {
        std::filesystem::create_directories(directory);
    }
    add_table_line(directory, label, serial, kind);
    // The trailing '/' lets callers append file names directly, as in root + "CONFIG".
    return directory + "/";
}

void VolumeFixture::add_table_line(const std::string& root_field, const std::string& label, uint32_t serial,
                                   const std::string& kind) {
    char serial_text[16];
    // Eight uppercase hex digits: 0xAB becomes "000000AB".
    std::snprintf(serial_text, sizeof serial_text, "%08X", serial);
    lines_.push_back(root_field + "\t" + label + "\t" + serial_text + "\t" + kind);
    write_table();
}

std::string VolumeFixture::add_module(const std::string& name, const std::string& label, uint32_t serial,
                                      const ModuleFiles& files) {
    std::string root = add_volume(name, label, serial);
    make_module(root, files);
    return root;
}

void VolumeFixture::write_table() {
    std::ofstream out(table_path_, std::ios::trunc);
    out << "# test volumes\n";
    for (const std::string& line : lines_) {
        out << line << "\n";
    }
}

std::string VolumeFixture::table_text() const {
    std::ifstream in(table_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tapelift::testing
