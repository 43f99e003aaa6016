#include "recfs/frame/last_error.h"

#include <atomic>

#include "recfs/frame/log.h"

namespace recfs {
namespace {
std::atomic<int32_t> last_error{0};
}

int32_t get_last_error() {
    return last_error.load();
}

void set_last_error(int32_t code) {
    last_error.store(code);
}

void report_fs_error(int32_t code, const char* tag, int line) {
    set_last_error(code);
    log_line("FSError(%d): %s,%d\n\r", code, tag, line);
}

void report_internal_error(const char* tag, int line) {
    log_line("Error %s %d \n\r", tag, line);
}

}  // namespace recfs
