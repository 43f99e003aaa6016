// The C exports of libdevctl.so: thin adapters over the library context's CDevctl.

#include "devctl/devctl.h"

#include "devctl/devctl_context.h"
#include "platform/debug_output.h"

namespace {

// Runs when the shared library is loaded, before any export can be called, so the context and its
// driver binding exist for every export.
__attribute__((constructor)) void devctl_attach() {
    tapelift::platform::debug_output("devctl.dll attach");
    DevctlContext::attach();
}

// Runs at unload and destroys the context, which lets go of the raw media driver.
__attribute__((destructor)) void devctl_detach() {
    tapelift::platform::debug_output("devctl.dll detach");
    DevctlContext::detach();
}

// Every export reaches the device through this call, so the exports rely on the context made at
// load time still being alive.
CDevctl& devctl_object() {
    return DevctlContext::instance().devctl();
}

}  // namespace

int32_t SetTime(uint8_t drive, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t day,
                uint32_t month, uint32_t yearLow, uint32_t yearHigh) {
    // Arguments pass through unchanged; the result is CDevctl's 1 or 0.
    return devctl_object().SetTime(drive, seconds, minutes, hours, day, month, yearLow, yearHigh);
}

int32_t GetVideoQuality(uint8_t drive, uint8_t* q1, uint8_t* q2, uint8_t selector) {
    // q1 and q2 are handed on as given and filled by the CDevctl query.
    return devctl_object().GetVideoQuality(drive, q1, q2, selector);
}

int32_t SetVideoQuality(uint8_t drive, uint8_t q1, uint8_t q2, uint8_t selector) {
    return devctl_object().SetVideoQuality(drive, q1, q2, selector);
}

int32_t MainGetMpegParam(uint8_t drive, uint8_t selector, uint8_t* record, uint8_t* p1, uint8_t* p2,
                         uint8_t* p3, uint8_t* p4, uint8_t* p5, uint8_t* p6, uint8_t* p7, uint8_t* p8,
                         uint8_t* p9) {
    // The record buffer and the nine outputs are passed on untouched; CDevctl fills them from the
    // reply.
    return devctl_object().MainGetMpegParam(drive, selector, record, p1, p2, p3, p4, p5, p6, p7, p8, p9);
}

int32_t MainSetMpegParam(uint8_t drive, uint8_t selector, uint8_t* work, uint8_t p1, uint8_t p2, uint8_t p3,
                         uint8_t p4, uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9) {
    return devctl_object().MainSetMpegParam(drive, selector, work, p1, p2, p3, p4, p5, p6, p7, p8, p9);
}

int32_t MainCreateParamFile(uint8_t drive) {
    return devctl_object().MainCreateParamFile(drive);
}

int32_t MainCreateDefaultParamFile(uint8_t drive) {
    return devctl_object().MainCreateDefaultParamFile(drive);
}

int32_t MainRestartBoard(uint8_t drive) {
    return devctl_object().MainRestartBoard(drive);
}

int32_t CreateImg(uint8_t drive) {
    return devctl_object().CreateImg(drive);
}

int32_t BurnImg(uint8_t drive) {
    return devctl_object().BurnImg(drive);
}

int32_t GetDiskParametersEx(uint8_t drive, uint8_t unit, uint8_t* present, uint8_t* info1, uint8_t* info2,
                            uint32_t* capacity, uint32_t* info3) {
    // Outputs are filled by the CDevctl query, zeroed when it fails.
    return devctl_object().GetDiskParametersEx(drive, unit, present, info1, info2, capacity, info3);
}

int32_t FormatDiskPC(uint8_t drive, uint8_t unit, uint32_t size, const char* label) {
    // The label pointer is passed on as given; CDevctl copies the part of it that goes into the
    // packet.
    return devctl_object().FormatDiskPC(drive, unit, size, label);
}

int32_t SetupDiskEx(uint8_t drive, uint8_t unit, uint32_t word1, uint32_t word2, uint32_t word3) {
    return devctl_object().SetupDiskEx(drive, unit, word1, word2, word3);
}

int32_t FormatAndSetupDiskEx(uint8_t drive, uint8_t unit, uint32_t size, const char* label, uint32_t word1,
                             uint32_t word2, uint32_t word3) {
    // Sends one combined command rather than a FormatDiskPC followed by a SetupDiskEx.
    return devctl_object().FormatAndSetupDiskEx(drive, unit, size, label, word1, word2, word3);
}
