#pragma once
// The library's one context: the CDevctl behind the C exports. It lives from the library's load to its
// unload (the load and unload hooks make and destroy it), so the raw media driver it binds is loaded with
// the library and let go with it. Tests construct their own CDevctl instead.

#include "devctl/cdevctl.h"

class DevctlContext {
  public:
    // Makes the context (binding the raw media driver); a second call changes nothing.
    static void attach();
    // Destroys it, releasing the driver.
    static void detach();
    // Only between attach() and detach().
    static DevctlContext& instance();

    DevctlContext(const DevctlContext&) = delete;
    DevctlContext& operator=(const DevctlContext&) = delete;

    CDevctl& devctl() { return devctl_; }

  private:
    DevctlContext() = default;

    CDevctl devctl_;
};
