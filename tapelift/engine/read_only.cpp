#include "tapelift/engine/read_only.h"

#include <cstdlib>
#include <cstring>

namespace tapelift::engine {

void enter_read_only_mode() {
    ::setenv(kReadOnlyVariable, "1", 1);
}

// The file system's own reading of the variable: set, and neither empty nor "0".
bool read_only_mode() {
    const char* value = std::getenv(kReadOnlyVariable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace tapelift::engine
