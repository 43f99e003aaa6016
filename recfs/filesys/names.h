#pragma once
// File names as they cross the exports: copied into a zeroed 64-byte buffer first. A name that would not fit
// (64 characters or more, or a counted name of 64 bytes or more) is refused, never written past the buffer.

#include <array>
#include <cstddef>
#include <cstdint>

#include "recfs/filesys/on_disk.h"

namespace tapelift::recfs {

constexpr size_t kNameBufferBytes = 64;
using NameBuffer = std::array<char, kNameBufferBytes>;

// A zero-terminated name. Reads at most 64 bytes of it. False for a null pointer or a name of 64 or more
// characters; `out` is zeroed either way.
bool copy_name(const char* name, NameBuffer& out);

// A counted name: u32 length (little-endian) followed directly by the bytes. False for a null record or a
// length of 64 or more; only `length` bytes after the count are read.
bool copy_counted_name(const void* counted, NameBuffer& out);

// The exports' form of the two above: a refused name also sets last error 21.
bool accept_name(const char* name, NameBuffer& out);
bool accept_counted_name(const void* counted, NameBuffer& out);

// The 16-byte form the file table stores and compares: the first 15 characters, zero-padded.
using StoredName = std::array<char, disk::kNameBytes>;
StoredName stored_name(const char* name);

}  // namespace tapelift::recfs
