#pragma once
// A module volume served by `dvrsim serve` over FUSE, found, bound and mounted by a module session over the
// linked libraries, with the application state a Drive Selection of it leaves behind.

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tapelift/app/app_context.h"
#include "tests/support/serve_process.h"

namespace tapelift::testing {

class ServedModule {
  public:
    // False (with the reason) when FUSE or the mount is not available here; `skip` then tells a missing
    // facility from a failure.
    bool start(bool no_disk, std::string& why, bool& skip);

    app::AppContext& ctx() { return ctx_; }
    std::string scratch() const { return scratch_.string(); }
    std::string sub(const std::string& name) const { return scratch_.sub(name); }
    const std::string& mount() const { return mount_; }
    const std::string& client_table() const { return client_table_; }
    nlohmann::json status() const;

  private:
    TempDir scratch_;
    ServeProcess server_;
    std::string module_, mount_, table_, client_table_;
    app::AppContext ctx_;
};

QByteArray read_bytes(const std::string& path);
void write_bytes(const std::string& path, const QByteArray& bytes);
QByteArray pattern_bytes(int size, int seed);

}  // namespace tapelift::testing
