/*
 * Takes a lock file shared across processes when it can be opened and locked, otherwise an
 * in-process mutex; the file is opened once on first use, and holding_fallback_ tells unlock which
 * of the two to release.
 */
#include "recfs/index/index_lock.h"

#include "recfs/frame/log.h"

namespace tapelift::recfs {

void IndexLock::create() {
    std::lock_guard guard(create_lock_);
    if (named_ == nullptr) {
        named_ = std::make_unique<tapelift::platform::NamedLock>(kName);
        if (!named_->valid()) {
            log_line("Index lock file %s unusable; locking within this process only\n\r",
                     named_->path().c_str());
        }
    }
}

bool IndexLock::uses_lock_file() {
    create();
    return named_->valid();
}

void IndexLock::lock() {
    create();
    if (named_->lock()) {
        return;
    }
    fallback_.lock();
    holding_fallback_ = true;
}

void IndexLock::unlock() {
    if (holding_fallback_) {
        holding_fallback_ = false;
        fallback_.unlock();
        return;
    }
    named_->unlock();
}

}  // namespace tapelift::recfs
