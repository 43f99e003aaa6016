/*
 * Keeps a small table of channel and type entries for one injection and feeds each entry's channel
 * ring from the inject source, one held PES packet at a time. initialize empties the table and
 * reopens the source, and add_entry and remove_entry keep the table. fill_level is the polling
 * call: it moves the held packet into a matching ring and reports how much a reader still has to
 * read.
 */
#include "recfs/recording/inject_feed.h"

namespace tapelift::recfs {

InjectFeed::InjectFeed() : source_(std::make_unique<ProgramStreamSource>()) {}

bool InjectFeed::initialize(const std::string& path) {
    entries_ = {};
    used_entries_ = 0;
    ever_initialized_ = true;
    return source_->open(path) == ProgramStreamSource::OpenResult::opened;
}

bool InjectFeed::add_entry(int channel, uint16_t type) {
    if (used_entries_ >= kInjectEntries) {
        return false;
    }
    // Entries are appended in order and never compacted, so the count of used entries only grows
    // until the next initialize.
    entries_[used_entries_++] = Entry{channel, type};
    return true;
}

void InjectFeed::remove_entry(int channel) {
    for (int i = 0; i < used_entries_; ++i) {
        if (entries_[i].channel == channel) {
            // Marking with -1 leaves used_entries_ unchanged, so has_entry and type_has_receiver
            // pass over the entry.
            entries_[i].channel = -1;
        }
    }
}

bool InjectFeed::has_entry(int channel) const {
    for (int i = 0; i < used_entries_; ++i) {
        if (entries_[i].channel == channel) {
            return true;
        }
    }
    return false;
}

bool InjectFeed::type_has_receiver(uint16_t type) const {
    for (int i = 0; i < used_entries_; ++i) {
        if (entries_[i].channel >= 0 && entries_[i].type == type) {
            return true;
        }
    }
    return false;
}

void InjectFeed::end_source() {
    source_->close();
}

int64_t InjectFeed::fill_level(Channel& channel, uint64_t read) {
    if (!has_entry(channel.number) || source_ended()) {
        return -1;
    }
    // Packets that no channel receives are dropped here; held, they would block every other stream.
    std::span<const uint8_t> packet = source_->held_packet();
    while (!packet.empty() && !type_has_receiver(source_->held_type())) {
        source_->discard_held_packet();
        packet = source_->held_packet();
    }
    if (packet.empty()) {
        return -1;
    }
    RingBuffer& ring = channel.ring;
    // A packet of another type stays held for the channel that matches it. The result is the
    // unread byte count whether or not anything was written; for example, write position 5000 and
    // read 3000 give 2000.
    if (source_->held_type() == channel.type && packet.size() <= ring.free_space(read)) {
        ring.write(packet);
        source_->consume_held_packet();
    }
    return static_cast<int64_t>(ring.write_position() - read);
}

}  // namespace tapelift::recfs
