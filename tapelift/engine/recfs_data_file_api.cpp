/*
 * Forwards each DataFileApi call to the librecfs export of the same purpose in the held
 * LibraryCalls and returns that export's status unchanged; string names go out as C strings. Only
 * the information query does more: it gathers the export's out-parameters into a local
 * DataFileRecord before handing it to the caller.
 */
#include "tapelift/engine/recfs_data_file_api.h"

#include <cstring>

namespace tapelift::engine {

int32_t RecfsDataFileApi::get_number_of_data_files(uint32_t* count) {
    return calls_.MainGetNumberOfDataFile(count);
}

int32_t RecfsDataFileApi::get_data_file_information(uint32_t ordinal, DataFileRecord* record) {
    // The export writes at most 15 characters and a terminator; the extra room guards a faulty library.
    char name[64] = {};
    // The record is filled locally and copied into *record after the call, whatever status the
    // export returned.
    DataFileRecord result;
    int32_t status = calls_.MainGetDataFileInformation(ordinal, name, &result.handle, &result.mode,
                                                       &result.size, result.date_time.data());
    // Forcing a terminator in the last byte caps the name at 63 characters, even if the library
    // wrote none.
    name[sizeof name - 1] = '\0';
    result.name.assign(name, strnlen(name, sizeof name));
    *record = result;
    return status;
}

int32_t RecfsDataFileApi::open_data_file(const std::string& name, uint8_t mode, uint32_t* handle) {
    return calls_.MainOpenDataFile(name.c_str(), mode, handle);
}

int32_t RecfsDataFileApi::create_data_file(const std::string& name, uint32_t* handle) {
    return calls_.MainCreateDataFile(name.c_str(), handle);
}

int32_t RecfsDataFileApi::read_data_file(uint32_t handle, uint16_t max_length, uint8_t* record) {
    return calls_.MainReadDataFile(handle, max_length, record);
}

int32_t RecfsDataFileApi::write_data_file(uint32_t handle, uint8_t* record) {
    return calls_.MainWriteDataFile(handle, record);
}

int32_t RecfsDataFileApi::close_data_file(uint32_t handle) {
    return calls_.MainCloseDataFile(handle);
}

int32_t RecfsDataFileApi::rename_data_file(const std::string& old_name, const std::string& new_name) {
    return calls_.MainRenameDataFile(old_name.c_str(), new_name.c_str());
}

int32_t RecfsDataFileApi::delete_data_file(const std::string& name) {
    return calls_.MainDeleteDataFile(name.c_str());
}

int32_t RecfsDataFileApi::get_data_partition_free_space(uint32_t* bytes) {
    return calls_.MainGetDataPartitionFreeSpace(bytes);
}

}  // namespace tapelift::engine
