/*
 * Public entry points for formatting a module. plan_module_layout plans the geometry and reports,
 * for the stream and data partitions, the clusters a fresh format leaves free with their block
 * sizes, writing nothing. format_module runs a ModuleFormatter against the writer and copies its
 * error out on failure.
 */
#include "recfs/public/module_format.h"

#include "recfs/format/module_formatter.h"

namespace tapelift::recfs {

namespace {

// Cluster counts leave out cluster 0, which the formatter marks used.
FormattedPartition formatted(const disk::PartitionDescriptor& p) {
    return {usable_clusters(p), p.blocks_per_cluster, p.sectors_per_block};
}

}  // namespace

std::optional<FormattedLayout> plan_module_layout(const FormatOptions& options, std::string& error) {
    const std::optional<ModuleGeometry> geometry = plan_module_geometry(options, error);
    if (!geometry) {
        return std::nullopt;
    }
    return FormattedLayout{formatted(geometry->stream), formatted(geometry->data)};
}

bool format_module(const FormatOptions& options, SectorWriter& writer, std::string& error) {
    ModuleFormatter formatter(options);
    if (!formatter.format(writer)) {
        error = formatter.error();
        return false;
    }
    return true;
}

}  // namespace tapelift::recfs
