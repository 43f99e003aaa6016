/*
 * Declares the C entry points of the device configuration library, each forwarding to the library
 * context's CDevctl, which builds one 512-byte packet per call and, for a query, also reads the
 * reply.
 */
#pragma once
// The device configuration library: the recorder's 512-byte command packets through the mailbox.
// Results: 1 when the packet (and, for queries, its reply) went through, 0 otherwise.

#include <stdint.h>

#include "platform/export.h"

TAPELIFT_API int32_t SetTime(uint8_t drive, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t day,
                             uint32_t month, uint32_t yearLow, uint32_t yearHigh);
// A query: when the write or the read fails it returns 0 with *q1 and *q2 zeroed, never the
// previous reply's values.
TAPELIFT_API int32_t GetVideoQuality(uint8_t drive, uint8_t* q1, uint8_t* q2, uint8_t selector);
TAPELIFT_API int32_t SetVideoQuality(uint8_t drive, uint8_t q1, uint8_t q2, uint8_t selector);
TAPELIFT_API int32_t MainGetMpegParam(uint8_t drive, uint8_t selector, uint8_t* record /* 20 */, uint8_t* p1,
                                      uint8_t* p2, uint8_t* p3, uint8_t* p4, uint8_t* p5, uint8_t* p6,
                                      uint8_t* p7, uint8_t* p8, uint8_t* p9);
TAPELIFT_API int32_t MainSetMpegParam(uint8_t drive, uint8_t selector, uint8_t* work /* 10 */, uint8_t p1,
                                      uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7,
                                      uint8_t p8, uint8_t p9);
TAPELIFT_API int32_t MainCreateParamFile(uint8_t drive);
TAPELIFT_API int32_t MainCreateDefaultParamFile(uint8_t drive);
TAPELIFT_API int32_t MainRestartBoard(uint8_t drive);
// CreateImg and BurnImg send the same class 19 firmware-image command and differ only in the
// payload byte that selects creating or burning.
TAPELIFT_API int32_t CreateImg(uint8_t drive);
TAPELIFT_API int32_t BurnImg(uint8_t drive);
// On failure present, info1, info2, capacity and info3 all come back zero along with the result 0.
TAPELIFT_API int32_t GetDiskParametersEx(uint8_t drive, uint8_t unit, uint8_t* present, uint8_t* info1,
                                         uint8_t* info2, uint32_t* capacity, uint32_t* info3);
// Only the first 8 of the label's 12 bytes go into the packet.
TAPELIFT_API int32_t FormatDiskPC(uint8_t drive, uint8_t unit, uint32_t size, const char* label /* 12 */);
// Uses the same command code as FormatDiskPC; the recorder tells the two apart by the packet's
// content.
TAPELIFT_API int32_t SetupDiskEx(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2, uint32_t word3);
TAPELIFT_API int32_t FormatAndSetupDiskEx(uint8_t drive, uint8_t unit, uint32_t size,
                                          const char* label /* 12 */, uint32_t word1, uint32_t word2,
                                          uint32_t word3);
