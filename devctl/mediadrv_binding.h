#pragma once
// Loads libmediadrv.so by name at run time and binds its mailbox functions.

#include "devctl/mailbox_transport.h"

namespace tapelift::devctl {

// An unbound transport (both functions empty) when the library or either function cannot be found; the
// reason goes to the debug output.
MailboxTransport bind_mediadrv();

}  // namespace tapelift::devctl
