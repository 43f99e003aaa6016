// Data-file exports: thin adapters over DataFileLayer. Plain forms act on the current slot, Ex forms on the
// given slot, Ex_1 forms take a counted name. A name that does not fit the 64-byte name buffer is refused
// with 14.

#include <algorithm>

#include "recfs/datafiles/data_file_layer.h"
#include "recfs/filesys/names.h"
#include "recfs/frame/simulation.h"
#include "recfs/recfs.h"

using tapelift::recfs::data_file_layer;
using tapelift::recfs::kDataFailed;
using tapelift::recfs::NameBuffer;

namespace {

// When a name is refused, the caller's handle is set to kNoFile rather than left holding an older
// value. A null handle pointer is skipped.
void clear_handle(uint32_t* handle) {
    if (handle != nullptr) {
        *handle = tapelift::recfs::kNoFile;
    }
}

}  // namespace

// accept_name fills the 64-byte buffer. A name it refuses ends here with kDataFailed and a cleared
// handle, and the layer is never called.
int32_t MainCreateDataFileEx(uint8_t slot, const char* name, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        clear_handle(handle);
        return kDataFailed;
    }
    return data_file_layer().create(slot, buffer, handle);
}

int32_t MainCreateDataFile(const char* name, uint32_t* handle) {
    return MainCreateDataFileEx(tapelift::recfs::current_slot(), name, handle);
}

// This is the same as MainCreateDataFileEx, except that the name arrives as a counted name and is
// read by accept_counted_name.
int32_t MainCreateDataFileEx_1(uint8_t slot, const void* countedName, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_counted_name(countedName, buffer)) {
        clear_handle(handle);
        return kDataFailed;
    }
    return data_file_layer().create(slot, buffer, handle);
}

// mode goes to the layer unchanged; this adapter only checks the name.
int32_t MainOpenDataFileEx(uint8_t slot, const char* name, uint8_t mode, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        clear_handle(handle);
        return kDataFailed;
    }
    return data_file_layer().open(slot, buffer, mode, handle);
}

int32_t MainOpenDataFile(const char* name, uint8_t mode, uint32_t* handle) {
    return MainOpenDataFileEx(tapelift::recfs::current_slot(), name, mode, handle);
}

int32_t MainOpenDataFileEx_1(uint8_t slot, const void* countedName, uint8_t mode, uint32_t* handle) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_counted_name(countedName, buffer)) {
        clear_handle(handle);
        return kDataFailed;
    }
    return data_file_layer().open(slot, buffer, mode, handle);
}

int32_t MainCloseDataFile(uint32_t handle) {
    return data_file_layer().close(handle);
}

// record is passed untyped. The layer reads its u32 length prefix and counts it down as bytes are
// written, so after the call the prefix shows how many bytes were not written.
int32_t MainWriteDataFile(uint32_t handle, void* record) {
    return data_file_layer().write(handle, record);
}

// maxLength is 16 bits wide, so one call delivers at most 65535 bytes; longer files take repeated
// reads from the advancing read position.
int32_t MainReadDataFile(uint32_t handle, uint16_t maxLength, void* record) {
    return data_file_layer().read(handle, maxLength, record);
}

// Unlike the other data-file exports, this returns the file layer's 0 or -1 and never kDataFailed.
int32_t MainReadFile(uint32_t handle, uint32_t block, uint32_t length, void* record) {
    return data_file_layer().read_blocks(handle, block, length, record);
}

int32_t MainGetDataFileSize(uint32_t handle, uint32_t* size) {
    return data_file_layer().size(handle, size);
}

// sides and side take the data-file header's kSideRead (1) and kSideWrite (2) values; the layer
// interprets them.
int32_t MainSetDataFilePosition(uint32_t handle, uint32_t position, uint8_t sides) {
    return data_file_layer().set_position(handle, position, sides);
}

int32_t MainGetDataFilePosition(uint32_t handle, uint8_t side, uint32_t* position) {
    return data_file_layer().get_position(handle, side, position);
}

int32_t MainGetNumberOfDataFileEx(uint8_t slot, uint32_t* count) {
    return data_file_layer().count(slot, count);
}

int32_t MainGetNumberOfDataFile(uint32_t* count) {
    return MainGetNumberOfDataFileEx(tapelift::recfs::current_slot(), count);
}

// The output buffers must hold what the layer writes: its parameters are named name16 and date7.
int32_t MainGetDataFileInformationEx(uint8_t slot, uint32_t ordinal, char* name, uint32_t* handle,
                                     uint8_t* mode, uint32_t* size, uint8_t* date) {
    return data_file_layer().information(slot, ordinal, name, handle, mode, size, date);
}

int32_t MainGetDataFileInformation(uint32_t ordinal, char* name, uint32_t* handle, uint8_t* mode,
                                   uint32_t* size, uint8_t* date) {
    return MainGetDataFileInformationEx(tapelift::recfs::current_slot(), ordinal, name, handle, mode, size,
                                        date);
}

int32_t MainRenameDataFileEx(uint8_t slot, const char* oldName, const char* newName) {
    NameBuffer old_buffer;
    NameBuffer new_buffer;
    // The new name is refused by the same rule as the old one, and either refusal returns
    // kDataFailed before anything changes. Rename has no handle to clear.
    if (!tapelift::recfs::accept_name(oldName, old_buffer) ||
        !tapelift::recfs::accept_name(newName, new_buffer)) {
        return kDataFailed;
    }
    // The new name is cut to 16 characters here; the file system keeps 15 of them.
    std::fill(new_buffer.begin() + 16, new_buffer.end(), '\0');
    // NameBuffer holds 64 bytes, so begin() + 16 stays in range. For example, a 20-character new
    // name reaches the layer as its first 16 characters, followed by zeros.
    return data_file_layer().rename(slot, old_buffer, new_buffer);
}

int32_t MainRenameDataFile(const char* oldName, const char* newName) {
    return MainRenameDataFileEx(tapelift::recfs::current_slot(), oldName, newName);
}

// Delete has no handle output, so a refused name only returns kDataFailed.
int32_t MainDeleteDataFileEx(uint8_t slot, const char* name) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_name(name, buffer)) {
        return kDataFailed;
    }
    return data_file_layer().remove(slot, buffer);
}

int32_t MainDeleteDataFile(const char* name) {
    return MainDeleteDataFileEx(tapelift::recfs::current_slot(), name);
}

int32_t MainDeleteDataFileEx_1(uint8_t slot, const void* countedName) {
    NameBuffer buffer;
    if (!tapelift::recfs::accept_counted_name(countedName, buffer)) {
        return kDataFailed;
    }
    return data_file_layer().remove(slot, buffer);
}

// This free space is counted in bytes, whereas the stream partition's free space is counted in
// blocks or sectors.
int32_t MainGetDataPartitionFreeSpaceEx(uint8_t slot, uint32_t* bytes) {
    return data_file_layer().free_space(slot, bytes);
}

int32_t MainGetDataPartitionFreeSpace(uint32_t* bytes) {
    return MainGetDataPartitionFreeSpaceEx(tapelift::recfs::current_slot(), bytes);
}
