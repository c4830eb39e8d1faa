#pragma once
// The user's known folders, from the environment at the time of the call (tests point these
// variables at temporary folders). Linux forms of the profile, roaming and local app-data folders.

#include <filesystem>
#include <optional>

namespace corvu::known_folders {

// $HOME; nullopt when unset or empty.
std::optional<std::filesystem::path> profile();
// $XDG_CONFIG_HOME, else $HOME/.config (the roaming application-data folder).
std::optional<std::filesystem::path> roaming_app_data();
// $XDG_DATA_HOME, else $HOME/.local/share (the local application-data folder).
std::optional<std::filesystem::path> local_app_data();
// $XDG_RUNTIME_DIR, else /tmp.
std::filesystem::path runtime_dir();

}  // namespace corvu::known_folders
