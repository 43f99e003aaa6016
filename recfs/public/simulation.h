#pragma once
// What a simulated recorder does with the file system beyond the exports (recfs/recfs.h): work on the
// current slot, stop without ejecting, set the attributes its encoder would, record by the time of the
// injected material, and consume the remote API's input queue.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tapelift::recfs {

struct StreamAttributes;

// Current slot of the plain exports (starts at 0).
uint8_t current_slot();
// StopSimulation without the eject: the module's volume stays on the PC, as the recorder leaves it.
int32_t stop_without_eject();
// Whether the slot's last mount loaded a partition table the file system can use.
bool partition_table_loaded(uint8_t slot);

// Whether the file system takes `name` as a file name (the name and its terminator fit its 64-byte buffer).
bool accepts_file_name(const char* name);
// Whether the slot's stream partition holds a file of that name.
bool stream_file_exists(uint8_t slot, const char* name);
// The attributes in the application area of an open stream file; false when they cannot be read or written.
bool read_stream_attributes(uint32_t stream, StreamAttributes& attributes);
bool write_stream_attributes(uint32_t stream, const StreamAttributes& attributes);

// From now on recordings take their durations, and their start time from `start_seconds_since_2000` on,
// from the time stamps of the injected material; follow_system_time() returns to the PC's clocks.
void follow_inject_time(uint32_t start_seconds_since_2000);
void follow_system_time();
// Data blocks a recording slot (of MCH_InitializeRecording) has written, and whether it still runs.
uint32_t recording_next_block(uint32_t slot);
bool recording_running(uint32_t slot);

namespace remote {

constexpr uint32_t kOutputChannels = 7;

class QueueConsumer;

// The host's side of the remote API's input queue, which the library leaves to its host: gives the queue a
// capacity (bytes per buffer, which also empties it) and hands each queued request to the remote API.
class RequestPump {
  public:
    explicit RequestPump(size_t capacity);
    ~RequestPump();
    RequestPump(const RequestPump&) = delete;
    RequestPump& operator=(const RequestPump&) = delete;

    // Handles requests on a thread of its own until stop().
    void start();
    void stop();
    // Waits until the queue has room for a record of `length` bytes; false when `timeout` ran out first.
    bool wait_for_room(uint32_t length, std::chrono::milliseconds timeout);
    // Waits until every queued request has been handled; false when `timeout` ran out first.
    bool wait_idle(std::chrono::milliseconds timeout);

  private:
    std::unique_ptr<QueueConsumer> consumer_;
};

}  // namespace remote
}  // namespace tapelift::recfs
