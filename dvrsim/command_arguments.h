#pragma once
// Arguments that several dvrsim commands take: the module directory, found as a drive of the volume list,
// and a volume serial number.

#include <cstdint>
#include <string>

namespace tapelift::dvrsim {

// The drive index of DIR in the volume list, provided the media driver counts it as a recorder volume.
// Ends the command (exit 2) when DIR is missing, not listed, the first entry (which the file system
// cannot use) or not a recorder volume.
int32_t find_module_drive(const std::string& dir, const std::string& marker);

// A serial number of 1 to 8 hexadecimal digits; anything else ends the command (exit 2).
uint32_t parse_serial(const std::string& text);

}  // namespace tapelift::dvrsim
