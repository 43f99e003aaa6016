/*
 * Reads decoded call arguments back out by parameter position and gives each parameter type its
 * byte size. A scalar is found through the index of its first word; arena parameters keep a
 * pointer and a room in per-parameter arrays. reset clears all of these between calls.
 */
#include "recfs/remote/api_descriptor.h"

namespace tapelift::recfs::remote {

uint64_t CallArguments::u64(size_t p) const {
    // Low word first: words 0x89ABCDEF then 0x01234567 read as 0x0123456789ABCDEF.
    const size_t w = first_word_[p];
    // A value starting in the last word (index 14) has no following word, so its high half reads
    // as 0.
    const uint64_t high = w + 1 < kMaxWords ? words_[w + 1] : 0;
    return static_cast<uint64_t>(words_[w]) | (high << 32);
}

// Clears every word, binding, place and room, so nothing from the previous call carries over.
void CallArguments::reset() {
    words_.fill(0);
    first_word_.fill(0);
    places_.fill(nullptr);
    rooms_.fill(0);
    previous_result_ = 0;
}

uint32_t parameter_size(const ParamDescriptor& param) {
    switch (param.type) {
        case ParamType::kU8:
        case ParamType::kI8:
            return 1;
        case ParamType::kU16:
            return 2;
        case ParamType::kU32:
            return 4;
        case ParamType::kU64:
            return 8;
        case ParamType::kBytes:
            return param.size;
        case ParamType::kCounted:
            // Counted bytes have no fixed size, since their length comes from their own u32
            // prefix.
            return 0;
    }
    return 0;
}

}  // namespace tapelift::recfs::remote
