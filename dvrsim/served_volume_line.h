#pragma once
// The volume-table line of a served mount: appended when `dvrsim serve` has mounted, removed when it
// stops, so the driver sees the mount exactly while the recorder answers behind it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tapelift::dvrsim {

struct TableIdentity {
    std::string label;
    uint32_t serial = 0;
};

// Label and serial of the table line whose root is `root`; nothing when the table lacks one or cannot be
// read.
std::optional<TableIdentity> table_identity(const std::filesystem::path& table,
                                            const std::filesystem::path& root);

// Removes every line whose root is `root`, keeping all other text as it was. False with `error` set when
// the table cannot be rewritten.
bool remove_volume_lines(const std::filesystem::path& table, const std::filesystem::path& root,
                         std::string& error);

}  // namespace tapelift::dvrsim
