#pragma once
// States shared by the output state machine and the end-of-event flush.

#include <cstdint>

namespace tapelift::combine {

// Why Combine::RunStateMachine stopped.
inline constexpr int kRunError = -1;
inline constexpr int kRunNeedData = 0;  // the awaited stream holds no whole packet
inline constexpr int kRunFull = 1;      // the output reached the minimum

// Combine::m_flushState: the event's end, step by step; a flush may take several calls.
inline constexpr uint32_t kFlushNone = 0;      // still taking data
inline constexpr uint32_t kFlushDraining = 1;  // the state machine runs until the awaited stream is dry
inline constexpr uint32_t kFlushTail = 2;      // the other stream's packets follow in their order
inline constexpr uint32_t kFlushEndCode = 3;   // only the program end code is left
inline constexpr uint32_t kFlushDone = 4;

}  // namespace tapelift::combine
