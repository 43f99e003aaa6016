/*
 * Keeps the last error code in the library context's atomic and logs failures; report_fs_error
 * sets the code, while report_internal_error only logs.
 */
#include "recfs/frame/last_error.h"

#include "recfs/frame/log.h"
#include "recfs/library_context.h"

namespace tapelift::recfs {

int32_t get_last_error() {
    return LibraryContext::instance().last_error().load();
}

void set_last_error(int32_t code) {
    LibraryContext::instance().last_error().store(code);
}

void report_fs_error(int32_t code, const char* tag, int line) {
    set_last_error(code);
    log_line("FSError(%d): %s,%d\n\r", code, tag, line);
}

void report_internal_error(const char* tag, int line) {
    log_line("Error %s %d \n\r", tag, line);
}

}  // namespace tapelift::recfs
