#pragma once
// The library exports the engine and the programs call, as function pointers. tapelift-cli fills them from
// the libraries it links (linked_library_calls); the desktop program binds them at run time in its start-up
// check, so that it starts without the libraries and can say which one is missing. Members carry the
// exports' own names so that a call reads like the export it is.

#include "combine/combine.h"
#include "devctl/devctl.h"
#include "mediadrv/mediadrv.h"
#include "recfs/recfs.h"

namespace tapelift::engine {

struct LibraryCalls {
    // mediadrv
    decltype(&::FindFirstDrive) FindFirstDrive = nullptr;
    decltype(&::FindNextDrive) FindNextDrive = nullptr;
    decltype(&::GetDriveParams) GetDriveParams = nullptr;
    decltype(&::CloseDrive) CloseDrive = nullptr;
    decltype(&::EjectDrive) EjectDrive = nullptr;
    decltype(&::EraseLabel) EraseLabel = nullptr;
    decltype(&::WriteCtrl) WriteCtrl = nullptr;
    decltype(&::GetDeviceDesc) GetDeviceDesc = nullptr;

    // recfs: frame
    decltype(&::SimSetDrive) SimSetDrive = nullptr;
    decltype(&::SimSetDrives) SimSetDrives = nullptr;
    decltype(&::InitSimulation) InitSimulation = nullptr;
    decltype(&::RefreshFileSystem) RefreshFileSystem = nullptr;
    decltype(&::StopSimulation) StopSimulation = nullptr;

    // recfs: stream files and indexes
    decltype(&::MainGetNumberofStreamFiles) MainGetNumberofStreamFiles = nullptr;
    decltype(&::MainGetStreamFileInformation) MainGetStreamFileInformation = nullptr;
    decltype(&::MainOpenStreamFile) MainOpenStreamFile = nullptr;
    decltype(&::MainCloseStreamFile) MainCloseStreamFile = nullptr;
    decltype(&::MainDeleteStreamFile) MainDeleteStreamFile = nullptr;
    decltype(&::MainGetStreamPhysFileLength) MainGetStreamPhysFileLength = nullptr;
    decltype(&::MainGetStreamPartitionPhysFreeSpace) MainGetStreamPartitionPhysFreeSpace = nullptr;
    decltype(&::MainAllocIdx) MainAllocIdx = nullptr;
    decltype(&::MainIdxFree) MainIdxFree = nullptr;
    decltype(&::MainIdxGetLBAInfo) MainIdxGetLBAInfo = nullptr;
    decltype(&::MainIdxRead) MainIdxRead = nullptr;
    decltype(&::MainIdxSeek) MainIdxSeek = nullptr;

    // recfs: read-only check
    decltype(&::MainCheckModule) MainCheckModule = nullptr;

    // recfs: data files
    decltype(&::MainGetNumberOfDataFile) MainGetNumberOfDataFile = nullptr;
    decltype(&::MainGetDataFileInformation) MainGetDataFileInformation = nullptr;
    decltype(&::MainCreateDataFile) MainCreateDataFile = nullptr;
    decltype(&::MainOpenDataFile) MainOpenDataFile = nullptr;
    decltype(&::MainCloseDataFile) MainCloseDataFile = nullptr;
    decltype(&::MainReadDataFile) MainReadDataFile = nullptr;
    decltype(&::MainWriteDataFile) MainWriteDataFile = nullptr;
    decltype(&::MainRenameDataFile) MainRenameDataFile = nullptr;
    decltype(&::MainDeleteDataFile) MainDeleteDataFile = nullptr;
    decltype(&::MainGetDataPartitionFreeSpace) MainGetDataPartitionFreeSpace = nullptr;

    // combine
    decltype(&::CombineCreate) CombineCreate = nullptr;
    decltype(&::CombineDestroy) CombineDestroy = nullptr;
    decltype(&::CombineOnTheFly) CombineOnTheFly = nullptr;
    decltype(&::CombineFlush) CombineFlush = nullptr;

    // devctl
    decltype(&::SetTime) SetTime = nullptr;
    decltype(&::GetVideoQuality) GetVideoQuality = nullptr;
    decltype(&::SetVideoQuality) SetVideoQuality = nullptr;
    decltype(&::MainGetMpegParam) MainGetMpegParam = nullptr;
    decltype(&::MainSetMpegParam) MainSetMpegParam = nullptr;
    decltype(&::MainCreateParamFile) MainCreateParamFile = nullptr;
    decltype(&::MainCreateDefaultParamFile) MainCreateDefaultParamFile = nullptr;
    decltype(&::MainRestartBoard) MainRestartBoard = nullptr;
    decltype(&::CreateImg) CreateImg = nullptr;
    decltype(&::BurnImg) BurnImg = nullptr;
    decltype(&::GetDiskParametersEx) GetDiskParametersEx = nullptr;
    decltype(&::FormatDiskPC) FormatDiskPC = nullptr;
    decltype(&::SetupDiskEx) SetupDiskEx = nullptr;
};

// Every member set to the linked export. Defined in tapelift_linked_calls, the one target that links the
// four libraries for the engine.
const LibraryCalls& linked_library_calls();

}  // namespace tapelift::engine
