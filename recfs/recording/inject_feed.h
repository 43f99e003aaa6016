#pragma once
// The inject table and its feed: up to four channel rings per injection, topped up one PES packet at a
// time from the inject source.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "recfs/public/program_stream_source.h"
#include "recfs/recording/channel_table.h"

namespace tapelift::recfs {

constexpr int kInjectEntries = 4;

class InjectFeed {
  public:
    InjectFeed();

    // Empties the table, enables injection and opens the source; false when the file cannot be opened or
    // holds no pack.
    bool initialize(const std::string& path);
    bool ever_initialized() const { return ever_initialized_; }

    // Takes one entry for a channel; false when all entries of this injection are used.
    bool add_entry(int channel, uint16_t type);
    // Forgets a released channel; its entry stays used until the next initialize.
    void remove_entry(int channel);
    bool has_entry(int channel) const;

    // Tops the channel's ring up with the held packet when it is of the channel's type and fits, then
    // returns the unread bytes for a reader at `read`; -1 when the source has ended or the channel has
    // no entry. A packet that does not fit stays held, so unread bytes are never overwritten.
    int64_t fill_level(Channel& channel, uint64_t read);

    bool source_ended() const { return !source_ || source_->ended(); }
    ProgramStreamSource& source() { return *source_; }
    void end_source();

  private:
    struct Entry {
        int channel = -1;  // -1 once the channel was released
        uint16_t type = 0;
    };
    bool type_has_receiver(uint16_t type) const;

    std::array<Entry, kInjectEntries> entries_{};
    int used_entries_ = 0;
    bool ever_initialized_ = false;
    std::unique_ptr<ProgramStreamSource> source_;
};

}  // namespace tapelift::recfs
