/*
 * One process-wide object holds the library's debug routing and two sets of Combine pointers, all
 * guarded by a single mutex. An atomic flag mirrors whether any debug output exists, so Debug and
 * DebugFormat return without locking or formatting when it does not. Register and Unregister track
 * live objects, while Adopt and Release track those that CombineDestroy may delete.
 */
#include "combine/combine_context.h"

#include <unistd.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tapelift::combine {

CombineContext& CombineContext::Instance() {
    // Never destroyed: the unload hook and objects destroyed during exit still reach it.
    static CombineContext* context = new CombineContext;
    return *context;
}

CombineContext::CombineContext() {
    Reset();
}

void CombineContext::Reset() {
    std::lock_guard lock(m_mutex);
    m_sink = nullptr;
    const char* flag = std::getenv("TAPELIFT_DEBUG");
    // Only the first character is checked: "1" or "yes" enables stderr output, while "0" or "01"
    // does not.
    m_stderrDebug = flag != nullptr && *flag != '\0' && *flag != '0';
    m_debugEnabled.store(m_stderrDebug, std::memory_order_relaxed);
}

void CombineContext::SetDebugSink(DebugSink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
    m_debugEnabled.store(m_sink != nullptr || m_stderrDebug, std::memory_order_relaxed);
}

void CombineContext::Debug(std::string_view line) {
    if (!DebugEnabled()) {
        return;
    }
    // The lock is held while the sink runs, so sink calls never overlap; because std::mutex is not
    // recursive, a sink must not call Debug itself.
    std::lock_guard lock(m_mutex);
    if (m_sink) {
        m_sink(line);
    } else if (m_stderrDebug) {
        // One write per line keeps lines of different threads apart.
        ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        (void)written;
    }
}

void CombineContext::DebugFormat(const char* format, ...) {
    if (!DebugEnabled()) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length even when the text was cut, so min limits the view to the
    // 511 characters actually in the buffer.
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    Debug(std::string_view(line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1)));
}

void CombineContext::Register(const Combine* combiner) {
    std::lock_guard lock(m_mutex);
    m_live.insert(combiner);
}

void CombineContext::Unregister(const Combine* combiner) {
    std::lock_guard lock(m_mutex);
    m_live.erase(combiner);
}

void CombineContext::Adopt(const Combine* combiner) {
    std::lock_guard lock(m_mutex);
    m_created.insert(combiner);
}

bool CombineContext::Release(const Combine* combiner) {
    std::lock_guard lock(m_mutex);
    // Because the pointer is erased, a second Release of the same pointer reports false.
    return m_created.erase(combiner) != 0;
}

bool CombineContext::IsLive(const Combine* combiner) const {
    std::lock_guard lock(m_mutex);
    return m_live.count(combiner) != 0;
}

}  // namespace tapelift::combine
