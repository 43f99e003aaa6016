#pragma once
// Process-wide state of the combiner library: where its debug lines go and which Combine objects are alive.

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>

class Combine;

namespace tapelift::combine {

class CombineContext {
  public:
    using DebugSink = std::function<void(std::string_view line)>;

    static CombineContext& Instance();

    // Debug lines go to the sink; without one they go to stderr when TAPELIFT_DEBUG is set, else nowhere.
    void SetDebugSink(DebugSink sink);
    // Cheap check so hot paths format nothing when nobody listens.
    bool DebugEnabled() const { return m_debugEnabled.load(std::memory_order_relaxed); }
    void Debug(std::string_view line);
    void DebugFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Every constructed Combine registers itself, so the C exports can refuse a pointer that names no live
    // one.
    void Register(const Combine* combiner);
    void Unregister(const Combine* combiner);
    bool IsLive(const Combine* combiner) const;
    // Objects made by CombineCreate; only these may be deleted by CombineDestroy. Release reports whether
    // the object was one of them and forgets it.
    void Adopt(const Combine* combiner);
    bool Release(const Combine* combiner);

    // Back to the state at load: no sink, the environment decides about stderr.
    void Reset();

  private:
    CombineContext();

    mutable std::mutex m_mutex;
    DebugSink m_sink;
    bool m_stderrDebug = false;
    std::atomic<bool> m_debugEnabled{false};
    std::unordered_set<const Combine*> m_live;
    std::unordered_set<const Combine*> m_created;
};

// Shorthand for the library's own code.
inline CombineContext& Context() {
    return CombineContext::Instance();
}

}  // namespace tapelift::combine
