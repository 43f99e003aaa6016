/*
 * Drives the remote API's input queue from the host side. The constructor sizes the queue. After
 * that, the worker thread or direct run_once calls wait on the queue's semaphore, take one record
 * and dispatch it by its first byte. wait_idle blocks until no record is being handled and the
 * queue reports no pending bytes.
 */
#include "recfs/remote/queue_consumer.h"

namespace tapelift::recfs::remote {

namespace {

// How long the consumer thread waits before it looks at the stop flag again.
constexpr std::chrono::milliseconds kStopPoll{20};

}  // namespace

QueueConsumer::QueueConsumer(RemoteApi& api, size_t capacity) : api_(api) {
    api_.queue().set_capacity(capacity);
}

QueueConsumer::~QueueConsumer() {
    stop();
}

void QueueConsumer::start() {
    if (thread_.joinable()) {
        return;
    }
    // Cleared here so that a consumer stopped earlier can be started again.
    stopping_ = false;
    thread_ = std::thread([this] {
        // wait_record returns after at most kStopPoll, so a stop request is seen within about that
        // time even when no packets arrive.
        while (!stopping_) {
            run_once(kStopPoll);
        }
    });
}

void QueueConsumer::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool QueueConsumer::run_once(std::chrono::milliseconds timeout) {
    if (!api_.queue().wait_record(timeout)) {
        return false;
    }
    {
        std::lock_guard guard(idle_lock_);
        // busy_ is raised before take() lowers the pending byte count, so wait_idle never sees
        // both "nothing pending" and "not busy" while a record is still being handled.
        busy_ = true;
    }
    const auto record = api_.queue().take();
    if (record) {
        dispatch(*record);
    }
    {
        std::lock_guard guard(idle_lock_);
        busy_ = false;
    }
    idle_changed_.notify_all();
    // A semaphore release that yields no record counts as no work.
    return record.has_value();
}

void QueueConsumer::dispatch(const InputQueue::Record& record) {
    // The first byte selects the handler and the rest is the packet. For example, bytes {17, a, b}
    // reach the type-17 handler with a length of 2.
    if (record.bytes.empty()) {
        ++dropped_;
        return;
    }
    const PacketHandler handler = api_.handler(record.bytes[0]);
    if (!handler) {
        ++dropped_;
        return;
    }
    handler(record.channel, record.bytes.data() + 1, static_cast<uint32_t>(record.bytes.size() - 1));
    ++handled_;
}

bool QueueConsumer::wait_idle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(idle_lock_);
    while (busy_ || api_.queue().pending_bytes() > 0) {
        // Records taken and handled notify; a short wait also covers a record still on its way to the
        // consumer thread.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Producers do not notify this condition variable, so the short timed wait re-reads
        // pending_bytes for records pushed meanwhile.
        idle_changed_.wait_for(guard, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tapelift::recfs::remote
