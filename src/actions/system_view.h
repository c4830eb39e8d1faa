#pragma once
// The desktop view over screen perception (displays, the window list, running applications) and
// the input device (the screen's extent when no screen backend answers). Applications are named
// by their desktop entry where one matches (desktop_entry_name, installed as perception's name
// source), else by their capitalised file name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/desktop_view.h"
#include "perception/desktop.h"
#include "platform/input/input.h"

namespace corvu::actions {

// The readability rule: identified and not on the safety block-list.
Result<void> app_readable(const std::optional<std::string>& bundle_id, const std::string& name);

// The desktop entry's Name= of an installed executable, remembered per identity; none when no
// entry names it (the running-application list then keeps the capitalised file name).
std::optional<std::string> desktop_entry_name(std::string_view bundle_id);
// The Name= of the first desktop entry whose id (file stem) or StartupWMClass= equals one of the
// window's classes, ignoring ASCII case; remembered per class list.
std::optional<std::string> desktop_entry_name_for_classes(const std::vector<std::string>& classes);

// The Name= of the entry whose launcher starts the program process `pid` runs from `image_path`
// (see launcher_entry_name), remembered per program and command line.
std::optional<std::string> desktop_entry_name_for_launcher(const std::string& image_path, std::uint32_t pid);

// Whether an executable is a web browser (by its file name): its pages may hold password fields.
bool is_web_browser(std::string_view executable_path);

// The view over the platform record's facilities: displays, windows and applications from
// perception of `desktop`, presses and the secure-input test through its accessibility backend,
// the screen's extent (without monitors) from the input device.
std::shared_ptr<DesktopView> make_system_view(perception::Desktop desktop, std::shared_ptr<input::InputDevice> input);

}  // namespace corvu::actions
