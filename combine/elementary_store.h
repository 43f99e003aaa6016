#pragma once
// Operations on a stream's waiting data beyond plain reads and writes, for the PES parser: how much is
// there, giving back bytes just read, and dropping bytes without copying them.

#include <cstdint>

#include "combine/combine.h"

namespace tapelift::combine {

// Bytes of the stream that are stored and not read yet.
uint32_t StoredBytes(const Pes_t& pes, bool memoryMode);
// Puts back the last count bytes read, as if they had not been read. Only valid before the next store.
bool UnreadStored(Pes_t& pes, bool memoryMode, uint32_t count);
// Drops count stored bytes; all or nothing.
bool DiscardStored(Pes_t& pes, bool memoryMode, uint32_t count);

}  // namespace tapelift::combine
