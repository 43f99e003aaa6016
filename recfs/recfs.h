#pragma once
// The recorder's file system and programming interface. Every export returns a 32-bit status and writes
// its results through caller-supplied pointers. Handles are opaque 32-bit tokens; a token that names no live
// object is refused (last error 21, or the export's failure status).
//
// Forms: the plain form works on the current slot, the Ex form takes the slot first, the Ex_1 form takes the
// slot and a counted name (u32 length followed by the name bytes, length below 64).

#include <stdint.h>

#include "platform/export.h"

// ---- frame ----
TAPELIFT_API int32_t SimSetDrive(uint8_t drive);
TAPELIFT_API int32_t SimSetDrives(uint8_t slot, uint8_t drive);
TAPELIFT_API int32_t InitSimulation(int32_t flag);
TAPELIFT_API int32_t RefreshFileSystem(void);
TAPELIFT_API int32_t StopSimulation(void);
// Unloading the library stops the file system as StopSimulation does, ejecting the driver's current drive.
// With the environment variable TAPELIFT_RECFS_UNLOAD=keep at unload time it stops without the eject, so
// the module stays mounted on the PC (programs that end after each command set it).

// ---- data files (partition id 2); 0 success, 14 failure ----
TAPELIFT_API int32_t MainCreateDataFile(const char* name, uint32_t* handle);
TAPELIFT_API int32_t MainCreateDataFileEx(uint8_t slot, const char* name, uint32_t* handle);
TAPELIFT_API int32_t MainCreateDataFileEx_1(uint8_t slot, const void* countedName, uint32_t* handle);
TAPELIFT_API int32_t MainOpenDataFile(const char* name, uint8_t mode, uint32_t* handle);
TAPELIFT_API int32_t MainOpenDataFileEx(uint8_t slot, const char* name, uint8_t mode, uint32_t* handle);
TAPELIFT_API int32_t MainOpenDataFileEx_1(uint8_t slot, const void* countedName, uint8_t mode,
                                          uint32_t* handle);
TAPELIFT_API int32_t MainCloseDataFile(uint32_t handle);
TAPELIFT_API int32_t MainWriteDataFile(uint32_t handle, void* record /* u32 length + bytes */);
TAPELIFT_API int32_t MainReadDataFile(uint32_t handle, uint16_t maxLength, void* record);
TAPELIFT_API int32_t MainReadFile(uint32_t handle, uint32_t block, uint32_t length, void* record);
TAPELIFT_API int32_t MainGetDataFileSize(uint32_t handle, uint32_t* size);
TAPELIFT_API int32_t MainSetDataFilePosition(uint32_t handle, uint32_t position, uint8_t sides);
TAPELIFT_API int32_t MainGetDataFilePosition(uint32_t handle, uint8_t side, uint32_t* position);
TAPELIFT_API int32_t MainGetNumberOfDataFile(uint32_t* count);
TAPELIFT_API int32_t MainGetNumberOfDataFileEx(uint8_t slot, uint32_t* count);
TAPELIFT_API int32_t MainGetDataFileInformation(uint32_t ordinal, char* name /* 16 */, uint32_t* handle,
                                                uint8_t* mode, uint32_t* size, uint8_t* date /* 7 */);
TAPELIFT_API int32_t MainGetDataFileInformationEx(uint8_t slot, uint32_t ordinal, char* name,
                                                  uint32_t* handle, uint8_t* mode, uint32_t* size,
                                                  uint8_t* date);
TAPELIFT_API int32_t MainRenameDataFile(const char* oldName, const char* newName);
TAPELIFT_API int32_t MainRenameDataFileEx(uint8_t slot, const char* oldName, const char* newName);
TAPELIFT_API int32_t MainDeleteDataFile(const char* name);
TAPELIFT_API int32_t MainDeleteDataFileEx(uint8_t slot, const char* name);
TAPELIFT_API int32_t MainDeleteDataFileEx_1(uint8_t slot, const void* countedName);
TAPELIFT_API int32_t MainGetDataPartitionFreeSpace(uint32_t* bytes);
TAPELIFT_API int32_t MainGetDataPartitionFreeSpaceEx(uint8_t slot, uint32_t* bytes);

// ---- stream files (partition id 1); 0 success, 1 failure, 14 no such file, 3 failed delete ----
TAPELIFT_API int32_t MainGetNumberofStreamFiles(uint32_t* count);
TAPELIFT_API int32_t MainGetNumberofStreamFilesEx(uint8_t slot, uint32_t* count);
TAPELIFT_API int32_t MainGetStreamFileInformation(uint32_t index, char* name /* >= 17 */, uint32_t* handle,
                                                  uint8_t* channel, uint32_t* duration,
                                                  uint8_t* rates /* 3 */, uint8_t* videoStandard,
                                                  uint8_t* dateTime /* 7 */);
TAPELIFT_API int32_t MainGetStreamFileInformationEx(uint8_t slot, uint32_t index, char* name,
                                                    uint32_t* handle, uint8_t* channel, uint32_t* duration,
                                                    uint8_t* rates, uint8_t* videoStandard,
                                                    uint8_t* dateTime);
TAPELIFT_API int32_t MainGetStreamFileInformation_2(uint32_t index, char* name, uint32_t* handle,
                                                    uint8_t* channel, uint32_t* duration, uint8_t* rates,
                                                    uint8_t* videoStandard, uint8_t* dateTime,
                                                    uint8_t* extra /* 7 */);
TAPELIFT_API int32_t MainGetStreamFileInformation_2Ex(uint8_t slot, uint32_t index, char* name,
                                                      uint32_t* handle, uint8_t* channel, uint32_t* duration,
                                                      uint8_t* rates, uint8_t* videoStandard,
                                                      uint8_t* dateTime, uint8_t* extra);
TAPELIFT_API int32_t MainGetStreamFileInformationByName(const char* name, uint32_t* handle, uint8_t* channel,
                                                        uint32_t* duration, uint8_t* rates,
                                                        uint8_t* videoStandard, uint8_t* dateTime);
TAPELIFT_API int32_t MainGetStreamFileInformationByNameEx(uint8_t slot, const char* name, uint32_t* handle,
                                                          uint8_t* channel, uint32_t* duration,
                                                          uint8_t* rates, uint8_t* videoStandard,
                                                          uint8_t* dateTime);
TAPELIFT_API int32_t MainGetStreamFileInfoFirst(uint8_t slot, char* name, uint32_t* handle, uint8_t* channel,
                                                uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                                uint8_t* dateTime, uint32_t* cursor);
TAPELIFT_API int32_t MainGetStreamFileInfoNext(uint8_t slot, char* name, uint32_t* handle, uint8_t* channel,
                                               uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                               uint8_t* dateTime, uint32_t* cursor);
TAPELIFT_API int32_t MainOpenStreamFile(const char* name, uint32_t* handle);
TAPELIFT_API int32_t MainOpenStreamFileEx(uint8_t slot, const char* name, uint32_t* handle);
TAPELIFT_API int32_t MainOpenStreamFileEx_1(uint8_t slot, const void* countedName, uint32_t* handle);
TAPELIFT_API int32_t MainCreateStreamFile(const char* name, uint32_t initialDuration, uint32_t* handle);
TAPELIFT_API int32_t MainCreateStreamFileEx(uint8_t slot, const char* name, uint32_t initialDuration,
                                            uint32_t* handle);
TAPELIFT_API int32_t MainCloseStreamFile(uint32_t handle);
TAPELIFT_API int32_t MainDeleteStreamFile(const char* name);
TAPELIFT_API int32_t MainDeleteStreamFileEx(uint8_t slot, const char* name);
TAPELIFT_API int32_t MainGetStreamFileLength(uint32_t handle, uint32_t* duration);
TAPELIFT_API int32_t MainGetStreamPhysFileLength(uint32_t handle, uint32_t* sectors);
TAPELIFT_API int32_t MainGetStreamPartitionFreeSpace(uint32_t* blocks);
TAPELIFT_API int32_t MainGetStreamPartitionFreeSpaceEx(uint8_t slot, uint32_t* blocks);
TAPELIFT_API int32_t MainGetStreamPartitionPhysFreeSpace(uint32_t* sectors);
TAPELIFT_API int32_t MainGetStreamPartitionPhysFreeSpaceEx(uint8_t slot, uint32_t* sectors);

// ---- index ----
TAPELIFT_API int32_t MainAllocIdx(uint32_t streamHandle, uint32_t* index);
TAPELIFT_API int32_t MainIdxFree(uint32_t index);
TAPELIFT_API int32_t MainIdxRead(uint32_t index, uint32_t capacity, void* record /* u32 length + data */,
                                 uint8_t* stream);
TAPELIFT_API int32_t MainIdxWrite(uint32_t index, void* record, uint8_t value);
TAPELIFT_API int32_t MainIdxGetLBAInfo(uint32_t index, uint32_t* writeBlock, uint32_t* readBlock,
                                       uint32_t* blockCount);
TAPELIFT_API int32_t MainIdxGetTimeInfo(uint32_t index, uint32_t* writeTime, uint32_t* readTime,
                                        uint32_t* totalTime);
TAPELIFT_API int32_t MainIdxSeek(uint32_t index, uint8_t mode, uint32_t value);
TAPELIFT_API int32_t MainIdxSeekByLBA(uint32_t index, uint8_t mode, uint32_t value, uint8_t whence);
TAPELIFT_API int32_t MainLBAToTime(uint32_t index, uint32_t block, uint32_t* time);
TAPELIFT_API int32_t MainTimeToLBA(uint32_t index, uint32_t* time, uint32_t* block);
TAPELIFT_API int32_t MainEXUI_GetSize(uint32_t streamHandle, uint32_t* length);
TAPELIFT_API int32_t MainEXUI_ReadInfo(uint32_t streamHandle, void* area, uint32_t offset);
TAPELIFT_API int32_t MainEXUI_WriteInfo(uint32_t streamHandle, const void* area, uint32_t offset);
TAPELIFT_API int32_t MainEXUI_Clear(uint32_t streamHandle);

// ---- read-only check ----
// Checks the module bound to the slot from its raw sectors, as a mount would load it, without mounting,
// repairing or writing anything (a module that was never mounted can be checked). The report is one JSON
// object (field "version"; "clean", "partitions", "findings", "events"), written NUL-terminated into
// `report` when it fits in `capacity` bytes. `length` always receives the report's length without the NUL.
// 0 written, 1 no drive bound to the slot, 2 the report does not fit (call again with length + 1 bytes).
TAPELIFT_API int32_t MainCheckModule(char* report, uint32_t capacity, uint32_t* length);
TAPELIFT_API int32_t MainCheckModuleEx(uint8_t slot, char* report, uint32_t capacity, uint32_t* length);

// ---- remote API ----
typedef int32_t (*RPC_OutputCallback)(const uint8_t* header, uint32_t headerLength, const uint8_t* payload,
                                      uint32_t payloadLength);
TAPELIFT_API int32_t RPC_RegisterOutputCallbackFn(uint32_t channel, RPC_OutputCallback callback);
TAPELIFT_API int32_t RPC_ProcessApiPacket(uint32_t channel, const uint8_t* packet, uint32_t length);

// ---- recording ----
TAPELIFT_API int32_t MCH_InitializeInject(const char* path);
TAPELIFT_API int32_t MCH_InitializeRecording(uint32_t streamHandle, uint8_t group,
                                             const void* config /* counted */, uint32_t mode, uint32_t* slot);
TAPELIFT_API int32_t MCH_StartRecording(uint32_t slot);
TAPELIFT_API int32_t MCH_RecordCont(uint32_t* result);
TAPELIFT_API int32_t MCH_StopRecording(uint32_t slot);
TAPELIFT_API int32_t MCH_CloseRecording(uint32_t slot);

// Read-only mode: InitSimulation reads the environment variable TAPELIFT_RECFS_READ_ONLY at every call. Set
// (to anything but "" or "0"), that mount and everything after it until the next InitSimulation run
// read-only: the mount still chooses the better metadata copy, drops never-closed files and recovers damaged
// tables, in memory only; every sector write is refused (the operation fails, last error 1), so the module
// stays as it was.
