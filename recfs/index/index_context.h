#pragma once
// The index layer's part of the library context: the block I/O of all indexes, the table of open indexes
// and the index lock. It follows the frame's lifecycle (the library context wires it): the lock is opened
// when the file system starts, every index is dropped when it stops, and the indexes of a slot are dropped
// when that slot is mounted afresh.

#include "recfs/index/index_lock.h"
#include "recfs/index/index_table.h"
#include "recfs/index_cache/index_block_io.h"

namespace tapelift::recfs {

class IndexContext {
  public:
    IndexContext() = default;
    IndexContext(const IndexContext&) = delete;
    IndexContext& operator=(const IndexContext&) = delete;

    IndexBlockIo& io() { return io_; }
    IndexTable& table() { return table_; }
    IndexLock& lock() { return lock_; }

    // Drops every open index (the frame's stop does the same).
    void reset() { table_.drop_all(); }

  private:
    IndexBlockIo io_;
    IndexTable table_{io_};
    IndexLock lock_;
};

// Shorthand for LibraryContext::instance().index().
IndexContext& index_context();

}  // namespace tapelift::recfs
