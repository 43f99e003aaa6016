// Stream-file exports: thin adapters over StreamFileLayer. Plain forms act on the current slot, Ex forms on
// the given slot. A name that does not fit the 64-byte name buffer is refused with 1.

#include "recfs/filesys/names.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"
#include "recfs/streams/stream_file_layer.h"

using tapelift::recfs::kStreamFailed;
using tapelift::recfs::NameBuffer;
using tapelift::recfs::stream_file_layer;
using tapelift::recfs::StreamInfoOutputs;

namespace {

// When a name is refused, the caller's handle is set to kNoFile instead of keeping an older value.
// A null handle pointer is skipped.
void clear_handle(uint32_t* handle) {
    if (handle != nullptr) {
        *handle = tapelift::recfs::kNoFile;
    }
}

// This bundles the caller's output pointers without dereferencing them; a null pointer reaches the
// layer as given. extra defaults to null, so only the _2 forms hand the layer an extra area.
StreamInfoOutputs outputs(char* name, uint32_t* handle, uint8_t* channel, uint32_t* duration, uint8_t* rates,
                          uint8_t* videoStandard, uint8_t* dateTime, uint8_t* extra = nullptr) {
    StreamInfoOutputs out;
    out.name = name;
    out.handle = handle;
    out.channel = channel;
    out.duration = duration;
    out.rates = rates;
    out.video_standard = videoStandard;
    out.date_time = dateTime;
    out.extra = extra;
    return out;
}

}  // namespace

// The count comes straight from the layer, including its result code.
int32_t MainGetNumberofStreamFilesEx(uint8_t slot, uint32_t* count) {
    return stream_file_layer().count(slot, count);
}

int32_t MainGetNumberofStreamFiles(uint32_t* count) {
    return MainGetNumberofStreamFilesEx(tapelift::recfs::current_slot(), count);
}

int32_t MainGetStreamFileInformationEx(uint8_t slot, uint32_t index, char* name, uint32_t* handle,
                                       uint8_t* channel, uint32_t* duration, uint8_t* rates,
                                       uint8_t* videoStandard, uint8_t* dateTime) {
    // The false flag tells information that this is the plain form, whose outputs carry a null
    // extra area.
    return stream_file_layer().information(
        slot, index, outputs(name, handle, channel, duration, rates, videoStandard, dateTime), false);
}

int32_t MainGetStreamFileInformation(uint32_t index, char* name, uint32_t* handle, uint8_t* channel,
                                     uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                     uint8_t* dateTime) {
    return MainGetStreamFileInformationEx(tapelift::recfs::current_slot(), index, name, handle, channel,
                                          duration, rates, videoStandard, dateTime);
}

int32_t MainGetStreamFileInformation_2Ex(uint8_t slot, uint32_t index, char* name, uint32_t* handle,
                                         uint8_t* channel, uint32_t* duration, uint8_t* rates,
                                         uint8_t* videoStandard, uint8_t* dateTime, uint8_t* extra) {
    // Only the _2 forms pass true together with a non-null extra pointer, so the layer fills extra
    // just for them.
    return stream_file_layer().information(
        slot, index, outputs(name, handle, channel, duration, rates, videoStandard, dateTime, extra), true);
}

int32_t MainGetStreamFileInformation_2(uint32_t index, char* name, uint32_t* handle, uint8_t* channel,
                                       uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                       uint8_t* dateTime, uint8_t* extra) {
    return MainGetStreamFileInformation_2Ex(tapelift::recfs::current_slot(), index, name, handle, channel,
                                            duration, rates, videoStandard, dateTime, extra);
}

// The caller already supplies the name here, so outputs gets a null name pointer. A refused name
// returns kStreamFailed and leaves handle untouched, unlike the open and create exports.
int32_t MainGetStreamFileInformationByNameEx(uint8_t slot, const char* name, uint32_t* handle,
                                             uint8_t* channel, uint32_t* duration, uint8_t* rates,
                                             uint8_t* videoStandard, uint8_t* dateTime) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        return kStreamFailed;
    }
    return stream_file_layer().information_by_name(
        slot, buffer, outputs(nullptr, handle, channel, duration, rates, videoStandard, dateTime));
}

int32_t MainGetStreamFileInformationByName(const char* name, uint32_t* handle, uint8_t* channel,
                                           uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                           uint8_t* dateTime) {
    return MainGetStreamFileInformationByNameEx(tapelift::recfs::current_slot(), name, handle, channel,
                                                duration, rates, videoStandard, dateTime);
}

// First and Next have no current-slot forms. Both hand the same cursor pointer to the layer, so
// each call works from whatever value the previous call left in it.
int32_t MainGetStreamFileInfoFirst(uint8_t slot, char* name, uint32_t* handle, uint8_t* channel,
                                   uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                   uint8_t* dateTime, uint32_t* cursor) {
    return stream_file_layer().first(
        slot, outputs(name, handle, channel, duration, rates, videoStandard, dateTime), cursor);
}

int32_t MainGetStreamFileInfoNext(uint8_t slot, char* name, uint32_t* handle, uint8_t* channel,
                                  uint32_t* duration, uint8_t* rates, uint8_t* videoStandard,
                                  uint8_t* dateTime, uint32_t* cursor) {
    return stream_file_layer().next(
        slot, outputs(name, handle, channel, duration, rates, videoStandard, dateTime), cursor);
}

int32_t MainOpenStreamFileEx(uint8_t slot, const char* name, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        clear_handle(handle);
        return kStreamFailed;
    }
    // The mode is fixed at 'r': this export only ever opens stream files for reading.
    return stream_file_layer().open(slot, buffer, 'r', handle);
}

int32_t MainOpenStreamFile(const char* name, uint32_t* handle) {
    return MainOpenStreamFileEx(tapelift::recfs::current_slot(), name, handle);
}

int32_t MainOpenStreamFileEx_1(uint8_t slot, const void* countedName, uint32_t* handle) {
    NameBuffer buffer;
    // Unlike the data-file Ex_1 exports, this uses copy_counted_name and sets kInvalidArgument
    // itself on refusal, so the last error names a cause even though the layer is never reached.
    if (!tapelift::recfs::copy_counted_name(countedName, buffer)) {
        tapelift::recfs::set_last_error(tapelift::recfs::fs_error::kInvalidArgument);
        clear_handle(handle);
        return kStreamFailed;
    }
    return stream_file_layer().open(slot, buffer, 'r', handle);
}

int32_t MainCreateStreamFileEx(uint8_t slot, const char* name, uint32_t initialDuration, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        clear_handle(handle);
        return kStreamFailed;
    }
    // initialDuration goes to create unchanged; the handle is filled only by the layer.
    return stream_file_layer().create(slot, buffer, initialDuration, handle);
}

int32_t MainCreateStreamFile(const char* name, uint32_t initialDuration, uint32_t* handle) {
    return MainCreateStreamFileEx(tapelift::recfs::current_slot(), name, initialDuration, handle);
}

int32_t MainCloseStreamFile(uint32_t handle) {
    return stream_file_layer().close(handle);
}

int32_t MainDeleteStreamFileEx(uint8_t slot, const char* name) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        return kStreamFailed;
    }
    return stream_file_layer().remove(slot, buffer);
}

int32_t MainDeleteStreamFile(const char* name) {
    return MainDeleteStreamFileEx(tapelift::recfs::current_slot(), name);
}

// length reports a duration, while phys_length below reports sectors; the two count different
// units for the same handle.
int32_t MainGetStreamFileLength(uint32_t handle, uint32_t* duration) {
    return stream_file_layer().length(handle, duration);
}

int32_t MainGetStreamPhysFileLength(uint32_t handle, uint32_t* sectors) {
    return stream_file_layer().phys_length(handle, sectors);
}

// free_space counts blocks, whereas phys_free_space counts sectors; both read the given slot.
int32_t MainGetStreamPartitionFreeSpaceEx(uint8_t slot, uint32_t* blocks) {
    return stream_file_layer().free_space(slot, blocks);
}

int32_t MainGetStreamPartitionFreeSpace(uint32_t* blocks) {
    return MainGetStreamPartitionFreeSpaceEx(tapelift::recfs::current_slot(), blocks);
}

int32_t MainGetStreamPartitionPhysFreeSpaceEx(uint8_t slot, uint32_t* sectors) {
    return stream_file_layer().phys_free_space(slot, sectors);
}

int32_t MainGetStreamPartitionPhysFreeSpace(uint32_t* sectors) {
    return MainGetStreamPartitionPhysFreeSpaceEx(tapelift::recfs::current_slot(), sectors);
}
