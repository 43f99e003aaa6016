#pragma once
// A file changed as a failing disk would change it, for the tests of what must notice.

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tapelift::testing {

// Inverts every bit of the byte at `offset`.
inline void flip_byte(const std::filesystem::path& file, uint64_t offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(offset));
    const int byte = stream.get();
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.put(static_cast<char>(~byte));
}

}  // namespace tapelift::testing
