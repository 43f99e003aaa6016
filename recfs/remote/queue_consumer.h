#pragma once
// The consumer side of the remote API's input queue, which the library leaves to its host: it gives the
// queue a capacity, waits on the consumer semaphore, takes the records in order and hands each to the
// handler registered for its packet type.
//
// A queued packet is the packet type byte followed by the packet's bytes, so a request for the remote API
// call handler is 17 followed by the request (identifier first). Records without a type byte or without a
// handler for their type are dropped.
//
//     tapelift::recfs::remote::QueueConsumer consumer(tapelift::recfs::remote::remote_api(), 64 * 1024);
//     consumer.start();            // handles records on its own thread
//     RPC_ProcessApiPacket(0, packet, length);
//     consumer.wait_idle(std::chrono::seconds(5));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "recfs/remote/remote_api.h"

namespace tapelift::recfs::remote {

class QueueConsumer {
  public:
    // Sets the queue's capacity (bytes per buffer), which also empties it.
    QueueConsumer(RemoteApi& api, size_t capacity);
    ~QueueConsumer();
    QueueConsumer(const QueueConsumer&) = delete;
    QueueConsumer& operator=(const QueueConsumer&) = delete;

    // Handles records on a thread of its own until stop().
    void start();
    void stop();

    // Handles one record if one is queued within `timeout`; true when a record was taken.
    bool run_once(std::chrono::milliseconds timeout);

    // Waits until every queued record has been handled; false when `timeout` ran out first.
    bool wait_idle(std::chrono::milliseconds timeout);

    uint64_t handled() const { return handled_; }
    uint64_t dropped() const { return dropped_; }

  private:
    void dispatch(const InputQueue::Record& record);

    RemoteApi& api_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex idle_lock_;
    std::condition_variable idle_changed_;
    bool busy_ = false;
    std::atomic<uint64_t> handled_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace tapelift::recfs::remote
