#pragma once
// The index layer's process-wide state: the block I/O of all indexes, the table of open indexes and the
// index lock. It follows the frame's lifecycle: the lock is opened when the file system starts, every
// index is dropped when it stops, and the indexes of a slot are dropped when that slot is mounted afresh.

#include "recfs/index/index_lock.h"
#include "recfs/index/index_table.h"
#include "recfs/index_cache/index_block_io.h"

namespace recfs {

class IndexContext {
  public:
    IndexBlockIo& io() { return io_; }
    IndexTable& table() { return table_; }
    IndexLock& lock() { return lock_; }

    // Drops every open index (for tests; the frame's stop does the same).
    void reset() { table_.drop_all(); }

  private:
    friend IndexContext& index_context();
    IndexContext();

    IndexBlockIo io_;
    IndexTable table_{io_};
    IndexLock lock_;
};

// Created on first use (and at library load by the exports), never destroyed, so that the frame's hooks
// can reach it at any time, also while the process exits.
IndexContext& index_context();

}  // namespace recfs
