/*
 * Keeps a data partition in memory as files ordered by name, each with its own read cursor, and
 * answers the DataFileApi calls over them with status 0 or 14. Handles come from a private list of
 * every name ever seen and are turned back into files by name lookup, so a handle follows its name
 * rather than its contents. Reads and writes share one record layout: four little-endian bytes
 * hold a byte count and the data follows. The read and write counters run across all files and
 * drive the optional fault points.
 */
#pragma once
// An in-memory data partition behind DataFileApi, with faults that tests can switch on: failed or short
// reads and failed writes after a number of calls, and a fixed free space.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "tapelift/engine/data_file_api.h"

namespace tapelift::testing {

class FakeDataFiles final : public engine::DataFileApi {
  public:
    struct File {
        std::vector<uint8_t> bytes;
        size_t read_position = 0;
    };

    std::map<std::string, File> files;  // in name order, which stands for the file-table order
    std::optional<int> fail_read_at;    // the read call (0-based) that fails
    std::optional<int> short_read_at;   // the read call that delivers one byte less
    std::optional<int> fail_write_at;   // the write call that fails
    // One gibibyte by default; zero makes get_data_partition_free_space fail.
    uint32_t free_bytes = 1u << 30;
    // Counted on every call, failing ones included, so fault positions are 0-based across all
    // files.
    int reads = 0;
    int writes = 0;

    void put(const std::string& name, std::vector<uint8_t> bytes) { files[name].bytes = std::move(bytes); }

    int32_t get_number_of_data_files(uint32_t* count) override {
        *count = static_cast<uint32_t>(files.size());
        return 0;
    }
    int32_t get_data_file_information(uint32_t ordinal, engine::DataFileRecord* record) override {
        if (ordinal >= files.size()) {
            return 14;
        }
        // The ordinal walks the map from the start, so ordinals follow name order and shift when a
        // name is added or removed.
        auto it = std::next(files.begin(), ordinal);
        record->name = it->first;
        record->handle = handle_of(it->first);
        record->size = static_cast<uint32_t>(it->second.bytes.size());
        // Every file reports this same timestamp.
        record->date_time = {30, 45, 13, 15, 6, 0xD9, 0x07};
        return 0;
    }
    int32_t open_data_file(const std::string& name, uint8_t mode, uint32_t* handle) override {
        auto it = files.find(name);
        if (it == files.end()) {
            *handle = 0;
            return 14;
        }
        // Only a mode with bit 0 set rewinds the read cursor; other modes resume where the last
        // read stopped.
        if (mode & 1) {
            it->second.read_position = 0;
        }
        *handle = handle_of(name);
        return 0;
    }
    int32_t create_data_file(const std::string& name, uint32_t* handle) override {
        // Replaces any file of that name with an empty one; a name seen before gets its old handle
        // back.
        files[name] = File{};
        *handle = handle_of(name);
        return 0;
    }
    int32_t read_data_file(uint32_t handle, uint16_t max_length, uint8_t* record) override {
        File* file = file_of(handle);
        int call = reads++;
        // An empty optional never equals the call number, so an unset fault point never fires.
        if (file == nullptr || fail_read_at == call) {
            return 14;
        }
        // Example: 10 bytes left and max_length 4096 give n = 10; at the end n is 0 and the header
        // reads 0. The record must hold 4 + max_length bytes.
        size_t n = std::min<size_t>(max_length, file->bytes.size() - file->read_position);
        if (short_read_at == call && n > 0) {
            // The cursor advances by the shortened count, so the held-back byte comes first in the
            // next read.
            --n;
        }
        std::memcpy(record + 4, file->bytes.data() + file->read_position, n);
        file->read_position += n;
        platform::store_u32_le(record, 0, static_cast<uint32_t>(n));
        return 0;
    }
    int32_t write_data_file(uint32_t handle, uint8_t* record) override {
        File* file = file_of(handle);
        int call = writes++;
        if (file == nullptr || fail_write_at == call) {
            return 14;
        }
        uint32_t n = platform::load_u32_le(record, 0);
        file->bytes.insert(file->bytes.end(), record + 4, record + 4 + n);
        platform::store_u32_le(record, 0, 0);
        return 0;
    }
    int32_t close_data_file(uint32_t handle) override { return file_of(handle) != nullptr ? 0 : 14; }
    int32_t rename_data_file(const std::string& old_name, const std::string& new_name) override {
        if (files.count(new_name) != 0 || files.count(old_name) == 0) {
            return 14;
        }
        // The read cursor moves with the contents; a handle taken under the old name stops
        // resolving, because file_of looks the file up by name.
        files[new_name] = files[old_name];
        files.erase(old_name);
        return 0;
    }
    int32_t delete_data_file(const std::string& name) override { return files.erase(name) == 1 ? 0 : 14; }
    int32_t get_data_partition_free_space(uint32_t* bytes) override {
        *bytes = free_bytes;
        // The count is stored even when a zero makes the call fail.
        return free_bytes == 0 ? 14 : 0;
    }

  private:
    // Handles are 1-based positions in a list of every name ever used, so they stay valid across renames
    // of other files.
    uint32_t handle_of(const std::string& name) {
        auto it = std::find(names_.begin(), names_.end(), name);
        if (it == names_.end()) {
            names_.push_back(name);
            return static_cast<uint32_t>(names_.size());
        }
        return static_cast<uint32_t>(it - names_.begin() + 1);
    }
    File* file_of(uint32_t handle) {
        if (handle == 0 || handle > names_.size()) {
            return nullptr;
        }
        auto it = files.find(names_[handle - 1]);
        return it == files.end() ? nullptr : &it->second;
    }

    std::vector<std::string> names_;
};

}  // namespace tapelift::testing
