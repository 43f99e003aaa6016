#pragma once
// Command classes and codes of the recorder's mailbox protocol, shared by the library and the simulator.

#include <cstddef>
#include <cstdint>

namespace tapelift::devctl {

inline constexpr std::size_t kPacketSize = 512;
inline constexpr std::size_t kHeaderSize = 6;
inline constexpr std::size_t kReplyDataOffset = 7;
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr uint8_t kSyncByte = 0xA5;

inline constexpr uint8_t kClassSettings = 17;
inline constexpr uint8_t kClassFirmware = 19;

namespace code {
inline constexpr uint8_t kSetVideoQuality = 116;
inline constexpr uint8_t kGetVideoQuality = 117;
inline constexpr uint8_t kSetTime = 118;
inline constexpr uint8_t kCreateDefaultParamFile = 196;
inline constexpr uint8_t kCreateParamFile = 197;
inline constexpr uint8_t kRestartBoard = 203;
inline constexpr uint8_t kSetMpegParam = 204;
inline constexpr uint8_t kGetMpegParam = 205;
inline constexpr uint8_t kFormatAndSetupDisk = 206;
inline constexpr uint8_t kGetDiskParameters = 223;
inline constexpr uint8_t kFormatOrSetupDisk = 224;  // FormatDiskPC and SetupDiskEx, told apart by content
inline constexpr uint8_t kFirmwareImage = 42;       // class 19; payload byte selects the action
}  // namespace code

// Payload byte of the firmware-image command.
inline constexpr uint8_t kImageCreate = 10;
inline constexpr uint8_t kImageBurn = 11;

inline constexpr std::size_t kMpegParamCount = 9;
inline constexpr std::size_t kMpegRecordSize = 20;
inline constexpr std::size_t kLabelSize = 12;
inline constexpr std::size_t kFormatLabelBytes = 8;  // FormatDiskPC sends only the start of the label

}  // namespace tapelift::devctl
