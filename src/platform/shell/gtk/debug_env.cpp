// Which environment variables open a way into the web view's processes, and their removal at start.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/gtk/gtk_shell.h"

extern char** environ;

namespace corvu::shell::gtk {

bool is_debugging_channel_variable(std::string_view name) {
  // The inspector servers (remote and HTTP), and any later one of the family.
  if (name.starts_with("WEBKIT_INSPECTOR_")) return true;
  // A command run in front of a web, network or GPU process (a debugger, in developer builds).
  if (name.starts_with("WEBKIT_") && name.ends_with("_CMD_PREFIX")) return true;
  // Every "JSC_<option>" sets a JavaScriptCore option in the web process; some give page scripts
  // a debugging object or loosen the engine's checks.
  if (name.starts_with("JSC_")) return true;
  static constexpr std::string_view kNames[] = {
      "WEBKIT_INJECTED_BUNDLE_PATH",                 // code loaded into every web process
      "WEBKIT_EXEC_PATH",                            // where the web and network processes are taken from
      "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX",  // debugger access inside the sandbox
      "WEBKIT_DEBUG",                                // logs the addresses the page loads
      "GTK_DEBUG",                                   // "interactive" opens the toolkit's inspector
  };
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

std::vector<std::string> remove_debugging_channel_variables() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    std::string_view name = eq == std::string_view::npos ? entry : entry.substr(0, eq);
    if (is_debugging_channel_variable(name)) names.emplace_back(name);
  }
  // Removed after the walk: unsetenv changes the table being walked.
  for (const auto& n : names) ::unsetenv(n.c_str());
  return names;
}

}  // namespace corvu::shell::gtk
