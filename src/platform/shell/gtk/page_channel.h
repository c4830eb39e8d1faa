#pragma once
// The page channel of one web view: page messages in through the script-message handler "corvu",
// replies and events out as scripts (internal to the backend; the texts are in bridge.cpp).

#include <webkit2/webkit2.h>

namespace corvu::shell::gtk {

class GtkWindowHandle;

// Registers the handler "corvu" with the view's content manager and hands its messages to the
// shell for `win`, which must outlive the view. Main thread.
void connect_page_channel(WebKitUserContentManager* ucm, GtkWindowHandle& win);

}  // namespace corvu::shell::gtk
