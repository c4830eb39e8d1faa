#pragma once
// The application menu: its entries and the handler of the program's own entries.

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/shell/app_handle.h"
#include "platform/shell/menu.h"

namespace corvu::app {

// The menu bar with its six submenus, as the program shows it.
shell::Menu build_app_menu();

// Installs the menu as the application menu and registers handle_menu_event. Main thread.
Result<void> install_app_menu(shell::AppHandle& app);

// Answers an activated entry by its id (compared exactly). Failures are dropped. Main thread.
// `support_url` is the address of the product's support page.
void handle_menu_event(shell::AppHandle& app, std::string_view id, std::string_view support_url);

// The support page's address used by install_app_menu's handler (a setting of the build).
void set_support_url(std::string url);

}  // namespace corvu::app
