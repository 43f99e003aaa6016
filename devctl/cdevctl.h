#pragma once
// CDevctl: the recorder's configuration commands over one mailbox transport. Every command builds a
// 512-byte packet, writes it, and for a query reads the 512-byte reply whose fields start at offset 7.
//
// Results follow the exports: a set command returns 1 when its packet was written, 0 otherwise. A query
// returns 0, with its outputs zeroed, when its packet could not be written or its reply not read, so a
// failure never hands back the previous command's reply.

#include <cstdint>
#include <span>

#include "devctl/command_packet.h"
#include "devctl/mailbox_transport.h"

class CDevctl {
  public:
    // Binds the raw media driver, as the library does when it is loaded.
    CDevctl();
    explicit CDevctl(tapelift::devctl::MailboxTransport transport);
    CDevctl(const CDevctl&) = delete;
    // Copies nothing: the buffers and the binding belong to each object.
    CDevctl& operator=(const CDevctl&) { return *this; }

    int32_t SetTime(uint8_t drive, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t day,
                    uint32_t month, uint32_t year_low, uint32_t year_high);
    int32_t GetVideoQuality(uint8_t drive, uint8_t* q1, uint8_t* q2, uint8_t selector);
    int32_t SetVideoQuality(uint8_t drive, uint8_t q1, uint8_t q2, uint8_t selector);
    int32_t MainGetMpegParam(uint8_t drive, uint8_t selector, uint8_t* record, uint8_t* p1, uint8_t* p2,
                             uint8_t* p3, uint8_t* p4, uint8_t* p5, uint8_t* p6, uint8_t* p7, uint8_t* p8,
                             uint8_t* p9);
    int32_t MainSetMpegParam(uint8_t drive, uint8_t selector, uint8_t* work, uint8_t p1, uint8_t p2,
                             uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8,
                             uint8_t p9);
    int32_t MainCreateParamFile(uint8_t drive);
    int32_t MainCreateDefaultParamFile(uint8_t drive);
    int32_t MainRestartBoard(uint8_t drive);
    int32_t CreateImg(uint8_t drive);
    int32_t BurnImg(uint8_t drive);
    int32_t GetDiskParametersEx(uint8_t drive, uint8_t unit, uint8_t* present, uint8_t* info1, uint8_t* info2,
                                uint32_t* capacity, uint32_t* info3);
    int32_t FormatDiskPC(uint8_t drive, uint8_t unit, uint32_t size, const char* label);
    int32_t SetupDiskEx(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2, uint32_t word3);
    int32_t FormatAndSetupDiskEx(uint8_t drive, uint8_t unit, uint32_t size, const char* label,
                                 uint32_t word1, uint32_t word2, uint32_t word3);

    // Generic forms behind the commands above; `send` returns the write's result, `query` whether both the
    // write and the read went through (the reply buffer is zero otherwise).
    int32_t send(uint8_t drive, uint8_t command_class, uint8_t command_code,
                 std::span<const uint8_t> payload);
    bool query(uint8_t drive, uint8_t command_class, uint8_t command_code, std::span<const uint8_t> payload);

    const tapelift::devctl::Packet& packet() const { return packet_; }
    const tapelift::devctl::Packet& reply() const { return reply_; }
    bool bound() const { return transport_.bound(); }

  private:
    tapelift::devctl::MailboxTransport transport_;
    tapelift::devctl::Packet packet_{};
    tapelift::devctl::Packet reply_{};
};
