/*
 * Holds the single library context behind a file-local pointer that attach() creates once and
 * detach() deletes.
 */
#include "devctl/devctl_context.h"

namespace {

DevctlContext* g_context = nullptr;

}  // namespace

void DevctlContext::attach() {
    if (g_context == nullptr) {
        g_context = new DevctlContext();
    }
}

void DevctlContext::detach() {
    delete g_context;
    // Clearing the pointer lets a later attach() build a fresh context, and a second detach()
    // deletes a null pointer, which does nothing.
    g_context = nullptr;
}

DevctlContext& DevctlContext::instance() {
    return *g_context;
}
