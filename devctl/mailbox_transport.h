#pragma once
// How packets reach the module's mailbox: the raw media driver's WriteCtrl/ReadCtrl, or a test's stand-ins.

#include <cstdint>
#include <functional>

namespace tapelift::devctl {

struct MailboxTransport {
    // Both follow the driver's convention: 1 when all bytes went through, 0 otherwise.
    std::function<int32_t(uint8_t drive, int32_t count, const void* buffer)> write;
    std::function<int32_t(uint8_t drive, int32_t count, void* buffer)> read;

    bool bound() const { return write && read; }
};

}  // namespace tapelift::devctl
