#pragma once
// The raw media driver: finds recorder volumes and reaches a module's sectors, mailbox and description.
// Results: 1 success, 0 failure (EjectDrive/EraseLabel: -1 without a current drive).

#include <stdint.h>

#include "platform/export.h"

typedef struct DriveParams {
    int32_t length;   // bytes of the record including this field: 16
    int32_t baseLba;  // module LBA where STREAM.000 and the partition table begin
    int32_t param2;   // passed through unchanged
    int32_t param3;   // passed through unchanged
} DriveParams;

TAPELIFT_API int32_t FindFirstDrive(const char* label, int32_t* drive);
TAPELIFT_API int32_t FindNextDrive(int32_t* drive);
TAPELIFT_API int32_t GetDriveParams(uint8_t drive, DriveParams* params);
TAPELIFT_API int32_t ExtendedRead(uint8_t drive, uint32_t lba, uint32_t count, void* buffer);
TAPELIFT_API int32_t ExtendedWrite(uint8_t drive, uint32_t lba, uint32_t count, const void* buffer);
TAPELIFT_API int32_t CloseDrive(void);
TAPELIFT_API int32_t WriteCtrl(uint8_t drive, int32_t count, const void* buffer);
TAPELIFT_API int32_t ReadCtrl(uint8_t drive, int32_t count, void* buffer);
TAPELIFT_API int32_t GetDeviceDesc(uint8_t drive, uint8_t* record /* >= 128 bytes */);
TAPELIFT_API int32_t EjectDrive(void);
TAPELIFT_API int32_t EraseLabel(void);
