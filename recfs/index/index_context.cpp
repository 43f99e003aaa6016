/*
 * Builds the index layer's context and ties it to the frame's lifecycle through hooks: the lock is
 * created on start, all indexes are dropped on stop, and a slot's indexes are dropped on remount.
 */
#include "recfs/index/index_context.h"

#include "recfs/frame/simulation.h"

namespace recfs {

IndexContext::IndexContext() {
    add_started_hook([this] { lock_.create(); });
    add_stopping_hook([this] { table_.drop_all(); });
    add_remount_hook([this](uint8_t slot) { table_.drop_slot(slot); });
}

IndexContext& index_context() {
    // Created on first call and never destroyed, so the hooks' captured this pointer stays valid
    // for the whole process.
    static IndexContext* const context = new IndexContext();
    return *context;
}

}  // namespace recfs
