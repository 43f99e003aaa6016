#pragma once
// Sizes given on the command line: a whole number of bytes with an optional binary suffix
// (K, M, G, T, also written KiB/KB, ...), for example 64M, 2G or 120G.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tapelift::dvrsim {

std::optional<uint64_t> parse_byte_size(std::string_view text);

}  // namespace tapelift::dvrsim
