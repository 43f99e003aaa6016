/*
 * Keeps one process-wide stop flag that SIGINT and SIGTERM set while a StopOnSignal exists. Its
 * constructor clears the flag and installs the handler, and its destructor puts back the handlers
 * it saved.
 */
#include "cli/stop_signal.h"

namespace tapelift::cli {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void request_stop(int) {
    g_stop = true;
    ::signal(SIGINT, SIG_DFL);
}

}  // namespace

std::atomic<bool>& stop_requested() {
    return g_stop;
}

StopOnSignal::StopOnSignal() {
    g_stop = false;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &saved_int_);
    ::sigaction(SIGTERM, &action, &saved_term_);
}

StopOnSignal::~StopOnSignal() {
    ::sigaction(SIGINT, &saved_int_, nullptr);
    ::sigaction(SIGTERM, &saved_term_, nullptr);
}

}  // namespace tapelift::cli
