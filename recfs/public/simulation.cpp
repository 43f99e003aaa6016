/*
 * Implements the simulation hooks as thin forwards. Slot and name queries go to the file system's
 * mount records, name buffer and file lookup. Attribute reads and writes pass the 16-byte
 * application area through the stream-attribute codec. Clock and recording queries go to the
 * shared recorder, and RequestPump wraps a QueueConsumer bound to the remote API.
 */
#include "recfs/public/simulation.h"

#include <array>

#include "recfs/filesys/file_system.h"
#include "recfs/filesys/names.h"
#include "recfs/filesys/on_disk.h"
#include "recfs/frame/simulation.h"
#include "recfs/public/stream_attributes.h"
#include "recfs/recording/recorder.h"
#include "recfs/recording/recording_clock.h"
#include "recfs/remote/queue_consumer.h"

namespace tapelift::recfs {

bool partition_table_loaded(uint8_t slot) {
    // Only state 3 counts as loaded; every other mount state returns false.
    return mount_record(slot).state == 3;
}

bool accepts_file_name(const char* name) {
    NameBuffer buffer;
    // copy_name fails when the name and its terminator do not fit, so the copy itself is the test;
    // the copied name is not used.
    return copy_name(name, buffer);
}

bool stream_file_exists(uint8_t slot, const char* name) {
    return FS_FindFile(slot, disk::kStreamPartitionId, name) != kNoFile;
}

bool read_stream_attributes(uint32_t stream, StreamAttributes& attributes) {
    std::array<uint8_t, kStreamAttributesBytes> area{};
    // A nonzero status from the area read means failure, and `attributes` is then left untouched.
    if (FS_ReadFileInfoArea(stream, 0, area.data(), area.size()) != 0) {
        return false;
    }
    attributes = decode_stream_attributes(area.data());
    return true;
}

bool write_stream_attributes(uint32_t stream, const StreamAttributes& attributes) {
    std::array<uint8_t, kStreamAttributesBytes> area{};
    encode_stream_attributes(attributes, area.data());
    // The whole 16-byte area is written at offset 0; only status 0 counts as success.
    return FS_WriteFileInfoArea(stream, 0, area.data(), area.size()) == 0;
}

void follow_inject_time(uint32_t start_seconds_since_2000) {
    // Each call installs a new clock starting at the given time, in place of the one set before.
    recorder().set_clock(std::make_shared<StreamTimeClock>(start_seconds_since_2000));
}

void follow_system_time() {
    // A null clock sends the recorder back to the PC's clocks.
    recorder().set_clock(nullptr);
}

uint32_t recording_next_block(uint32_t slot) {
    return recorder().next_block(slot);
}

bool recording_running(uint32_t slot) {
    return recorder().is_running(slot);
}

namespace remote {

RequestPump::RequestPump(size_t capacity)
    : consumer_(std::make_unique<QueueConsumer>(remote_api(), capacity)) {}

RequestPump::~RequestPump() = default;

void RequestPump::start() {
    consumer_->start();
}

void RequestPump::stop() {
    consumer_->stop();
}

bool RequestPump::wait_for_room(uint32_t length, std::chrono::milliseconds timeout) {
    // Asks the remote API's queue directly rather than going through the consumer.
    return remote_api().queue().wait_for_room(length, timeout);
}

bool RequestPump::wait_idle(std::chrono::milliseconds timeout) {
    return consumer_->wait_idle(timeout);
}

}  // namespace remote
}  // namespace tapelift::recfs
