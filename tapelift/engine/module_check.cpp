/*
 * Runs the library's module check into a buffer, parses the text it writes as ordered JSON, and
 * renders that object as readable lines. run_module_check gives nullopt instead of throwing in
 * three cases: the export is missing, the status is nonzero, or the text is not a JSON object. The
 * other two functions read only that object. Every field is read through value() with a default,
 * so an absent key turns into 0, an empty string or an empty array. The lines come in a fixed
 * order: the table, then partitions, events, findings and the summary.
 */
#include "tapelift/engine/module_check.h"

#include <cstdint>

namespace tapelift::engine {

using Json = nlohmann::ordered_json;

std::optional<Json> run_module_check(const LibraryCalls& calls) {
    if (calls.MainCheckModule == nullptr) {
        return std::nullopt;
    }
    // Starts with a 64 KiB buffer. length receives the size of the text the library reports.
    std::vector<char> text(64 * 1024);
    uint32_t length = 0;
    int32_t status = calls.MainCheckModule(text.data(), static_cast<uint32_t>(text.size()), &length);
    // When the status is 2, the buffer is resized to the reported length plus one and the check
    // runs a second time. Any status other than 0 after that gives nullopt.
    if (status == 2) {
        text.resize(size_t{length} + 1);
        status = calls.MainCheckModule(text.data(), static_cast<uint32_t>(text.size()), &length);
    }
    if (status != 0) {
        return std::nullopt;
    }
    // Parses only the first length bytes. With exceptions turned off, bad text gives a discarded
    // value instead of throwing.
    Json report = Json::parse(text.data(), text.data() + length, nullptr, false);
    if (report.is_discarded() || !report.is_object()) {
        return std::nullopt;
    }
    return report;
}

bool check_report_clean(const Json& report) {
    // A report counts as clean when "findings" is missing or is an empty array.
    return report.value("findings", Json::array()).empty();
}

namespace {

std::string copies_text(const Json& partition) {
    std::string text;
    for (const Json& copy : partition.value("copies", Json::array())) {
        // Example: copies [{copy 1, "good"}, {copy 2, "stale"}] give "copy 1 good, copy 2 stale".
        text += (text.empty() ? "copy " : ", copy ") + std::to_string(copy.value("copy", 0)) + " " +
                copy.value("state", std::string());
    }
    return text;
}

std::string event_line(const Json& event) {
    std::string line = "Event '" + event.value("name", std::string()) + "': index generation " +
                       std::to_string(event.value("generation", 0)) + " " +
                       event.value("index", std::string());
    line += event.value("header_crc_ok", false) ? ", header CRC good" : ", header CRC bad";
    // Example: block_count 40 and file_blocks 42 give ", 40 blocks in a file of 42 blocks".
    line += ", " + std::to_string(event.value("block_count", 0u)) + " blocks in a file of " +
            std::to_string(event.value("file_blocks", 0u)) + " blocks";
    line += event.value("times_in_order", false) ? ", times in order" : ", times out of order";
    line += event.value("downloadable", false) ? ", can be downloaded whole" : ", cannot be downloaded whole";
    return line;
}

}  // namespace

std::vector<std::string> check_report_lines(const Json& report) {
    std::vector<std::string> lines;
    const std::string table_problem = report.value("table_problem", std::string());
    // An empty or missing table_problem is reported as "good".
    lines.push_back("Partition table at LBA " + std::to_string(report.value("base_lba", 0u)) + ": " +
                    (table_problem.empty() ? "good" : table_problem));
    for (const Json& partition : report.value("partitions", Json::array())) {
        std::string line = "Partition " + std::to_string(partition.value("id", 0u)) + " (descriptor " +
                           std::to_string(partition.value("position", 0)) + "): ";
        const std::string problem = partition.value("descriptor_problem", std::string());
        // A descriptor problem replaces the copy, kept-copy and file-count details for that
        // partition.
        if (!problem.empty()) {
            line += "descriptor unusable, " + problem;
        } else {
            line += copies_text(partition) + "; ";
            const Json& kept = partition["kept_copy"];
            // Only a numeric kept_copy names a copy. Any other value reads as no usable copy.
            line += kept.is_number() ? "a mount keeps copy " + std::to_string(kept.get<int>())
                                     : std::string("no copy is usable");
            const unsigned files = partition.value("files", 0u);
            // Example: files 1 gives "; 1 file", and files 3 gives "; 3 files".
            line += "; " + std::to_string(files) + (files == 1 ? " file" : " files");
        }
        lines.push_back(line);
    }
    for (const Json& event : report.value("events", Json::array())) {
        lines.push_back(event_line(event));
    }
    // The array is read once, so the lines and the summary count come from the same findings.
    const Json findings = report.value("findings", Json::array());
    for (const Json& finding : findings) {
        lines.push_back(finding.value("text", std::string()));
    }
    // Example: two findings end the output with "2 problems found; the module was not changed."
    lines.push_back(findings.empty() ? "No problems found; the module was not changed."
                                     : std::to_string(findings.size()) +
                                           (findings.size() == 1 ? " problem" : " problems") +
                                           " found; the module was not changed.");
    return lines;
}

}  // namespace tapelift::engine
