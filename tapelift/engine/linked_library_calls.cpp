/*
 * Builds the LibraryCalls table that points each member at the export of the same name in the four
 * linked libraries, and hands out one shared copy of it. All fifty-three members are assigned
 * here, grouped as in the struct. A member that is later added to LibraryCalls but not assigned
 * here stays nullptr. Callers such as run_module_check treat nullptr as an export that is not
 * there.
 */
#include "tapelift/engine/library_calls.h"

namespace tapelift::engine {

namespace {

// Fills a fresh table by value. The order of the assignments does not matter, because each one
// only stores an address.
LibraryCalls make_linked_calls() {
    LibraryCalls c;
    c.FindFirstDrive = &::FindFirstDrive;
    c.FindNextDrive = &::FindNextDrive;
    c.GetDriveParams = &::GetDriveParams;
    c.CloseDrive = &::CloseDrive;
    c.EjectDrive = &::EjectDrive;
    c.EraseLabel = &::EraseLabel;
    c.WriteCtrl = &::WriteCtrl;
    c.GetDeviceDesc = &::GetDeviceDesc;

    c.SimSetDrive = &::SimSetDrive;
    c.SimSetDrives = &::SimSetDrives;
    c.InitSimulation = &::InitSimulation;
    c.RefreshFileSystem = &::RefreshFileSystem;
    c.StopSimulation = &::StopSimulation;

    c.MainGetNumberofStreamFiles = &::MainGetNumberofStreamFiles;
    c.MainGetStreamFileInformation = &::MainGetStreamFileInformation;
    c.MainOpenStreamFile = &::MainOpenStreamFile;
    c.MainCloseStreamFile = &::MainCloseStreamFile;
    c.MainDeleteStreamFile = &::MainDeleteStreamFile;
    c.MainGetStreamPhysFileLength = &::MainGetStreamPhysFileLength;
    c.MainGetStreamPartitionPhysFreeSpace = &::MainGetStreamPartitionPhysFreeSpace;
    c.MainAllocIdx = &::MainAllocIdx;
    c.MainIdxFree = &::MainIdxFree;
    c.MainIdxGetLBAInfo = &::MainIdxGetLBAInfo;
    c.MainIdxRead = &::MainIdxRead;
    c.MainIdxSeek = &::MainIdxSeek;
    c.MainCheckModule = &::MainCheckModule;

    c.MainGetNumberOfDataFile = &::MainGetNumberOfDataFile;
    c.MainGetDataFileInformation = &::MainGetDataFileInformation;
    c.MainCreateDataFile = &::MainCreateDataFile;
    c.MainOpenDataFile = &::MainOpenDataFile;
    c.MainCloseDataFile = &::MainCloseDataFile;
    c.MainReadDataFile = &::MainReadDataFile;
    c.MainWriteDataFile = &::MainWriteDataFile;
    c.MainRenameDataFile = &::MainRenameDataFile;
    c.MainDeleteDataFile = &::MainDeleteDataFile;
    c.MainGetDataPartitionFreeSpace = &::MainGetDataPartitionFreeSpace;

    c.CombineCreate = &::CombineCreate;
    c.CombineDestroy = &::CombineDestroy;
    c.CombineOnTheFly = &::CombineOnTheFly;
    c.CombineFlush = &::CombineFlush;

    c.SetTime = &::SetTime;
    c.GetVideoQuality = &::GetVideoQuality;
    c.SetVideoQuality = &::SetVideoQuality;
    c.MainGetMpegParam = &::MainGetMpegParam;
    c.MainSetMpegParam = &::MainSetMpegParam;
    c.MainCreateParamFile = &::MainCreateParamFile;
    c.MainCreateDefaultParamFile = &::MainCreateDefaultParamFile;
    c.MainRestartBoard = &::MainRestartBoard;
    c.CreateImg = &::CreateImg;
    c.BurnImg = &::BurnImg;
    c.GetDiskParametersEx = &::GetDiskParametersEx;
    c.FormatDiskPC = &::FormatDiskPC;
    c.SetupDiskEx = &::SetupDiskEx;
    return c;
}

}  // namespace

// Every caller gets a reference to the same table, and that reference stays valid until the
// program exits.
const LibraryCalls& linked_library_calls() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation thread-safe. Later calls return the same object and do not rebuild it.
    static const LibraryCalls calls = make_linked_calls();
    return calls;
}

}  // namespace tapelift::engine
