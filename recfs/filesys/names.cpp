/*
 * Copies names handed to the exports into a zeroed NameBuffer, from a zero-terminated string or a
 * u32-counted record, and refuses any name that would leave no terminating zero; also builds the
 * 16-byte form the file table stores.
 */
#include "recfs/filesys/names.h"

#include <cstring>

#include "recfs/frame/last_error.h"

namespace tapelift::recfs {

bool copy_name(const char* name, NameBuffer& out) {
    out.fill(0);
    if (name == nullptr) {
        return false;
    }
    // strnlen stops at 64, so a string with no terminator in its first 64 bytes gives 64 and is
    // refused without reading further.
    const size_t length = strnlen(name, kNameBufferBytes);
    if (length >= kNameBufferBytes) {
        return false;
    }
    std::memcpy(out.data(), name, length);
    return true;
}

bool copy_counted_name(const void* counted, NameBuffer& out) {
    out.fill(0);
    if (counted == nullptr) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(counted);
    const uint32_t length = disk::load_u32_le(bytes, 0);
    if (length >= kNameBufferBytes) {
        return false;
    }
    std::memcpy(out.data(), bytes + 4, length);
    return true;
}

bool accept_name(const char* name, NameBuffer& out) {
    if (!copy_name(name, out)) {
        set_last_error(fs_error::kInvalidArgument);
        return false;
    }
    return true;
}

bool accept_counted_name(const void* counted, NameBuffer& out) {
    if (!copy_counted_name(counted, out)) {
        set_last_error(fs_error::kInvalidArgument);
        return false;
    }
    return true;
}

StoredName stored_name(const char* name) {
    StoredName stored{};
    if (name != nullptr) {
        // At most 15 characters are copied, so the zero-initialised array always keeps its 16th
        // byte, and any shorter tail, zero.
        std::memcpy(stored.data(), name, strnlen(name, disk::kMaxNameChars));
    }
    return stored;
}

}  // namespace tapelift::recfs
