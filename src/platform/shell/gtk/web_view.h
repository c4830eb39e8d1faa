#pragma once
// The web view of one window (internal to the backend).

#include <webkit2/webkit2.h>

#include "platform/shell/gtk/gtk_shell.h"
#include "platform/shell/gtk/shell_impl.h"

namespace corvu::shell::gtk {

class GtkWindowHandle;

// A new web view for `win`: the bridge injected into its top frame, its page channel connected,
// no developer tools, no windows of its own (window.open goes to the desktop when shell-open
// allows the address), the microphone and camera for the program's own pages only. Not yet
// loaded. `shell` and `win` must outlive it. Main thread.
WebKitWebView* create_web_view(GtkShell::Impl& shell, GtkWindowHandle& win, const WindowSpec& spec);

}  // namespace corvu::shell::gtk
