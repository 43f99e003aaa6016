#pragma once
// Ctrl+C and SIGTERM during a long transfer: the transfer stops after its current block.

#include <signal.h>

#include <atomic>

namespace tapelift::cli {

// The flag a transfer polls; set by the signal handler.
std::atomic<bool>& stop_requested();

// Routes SIGINT and SIGTERM to stop_requested() for as long as it exists, starting with the flag cleared.
// A second Ctrl+C ends the program at once.
class StopOnSignal {
  public:
    StopOnSignal();
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

  private:
    struct sigaction saved_int_ {};
    struct sigaction saved_term_ {};
};

}  // namespace tapelift::cli
