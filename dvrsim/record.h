#pragma once
// dvrsim record: records a program stream into a new event of a module volume through the library's own
// recording path.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace tapelift::dvrsim {

void add_record_command(CLI::App& app);

// "YYYY-MM-DD HH:MM:SS" (years 2000 to 2099) as seconds since 2000-01-01 00:00:00; nullopt when malformed.
std::optional<uint32_t> parse_recorder_time(const std::string& text);

// The recorder's event name: the two-digit channel, then YYMMDDHHMMSS of the start time.
std::string recorder_event_name(uint32_t channel, uint32_t start_seconds_since_2000);

}  // namespace tapelift::dvrsim
