#pragma once
// The custom URI scheme that serves the program's embedded page (internal to the backend).

#include "platform/shell/gtk/gtk_shell.h"

namespace corvu::shell::gtk {

// Registers ctx.asset_scheme with the default web context, as a secure, CORS-enabled scheme whose
// requests ctx.serve_asset answers. `ctx` must outlive the web context. Main thread.
void register_asset_scheme(const ShellContext& ctx);

}  // namespace corvu::shell::gtk
