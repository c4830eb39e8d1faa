#pragma once
// The Chromium-family browsers the bridge can drive, and the one mapping from every name such a
// browser goes by on this desktop to its kind: its executable ("chromium", "google-chrome",
// "brave"), its desktop entry id in the Debian, Flatpak and Snap forms ("chromium.desktop",
// "org.chromium.Chromium.desktop", "chromium_chromium.desktop"), its application identifier
// ("com.google.chrome") and its lower-case display name ("edge"). Application grants, browser
// recognition and the default browser all read it, so a browser allowed under one of its names
// is allowed under all of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvu::browsers {

enum class BrowserKind : std::uint8_t { chrome = 0, edge = 1, brave = 2, arc = 3, opera = 4 };

std::string_view display_name(BrowserKind kind);        // "Chrome", "Edge", "Brave", "Arc", "Opera"
std::string_view executable_name(BrowserKind kind);     // "chrome", "msedge", "brave", "arc", "opera"
std::string_view application_identifier(BrowserKind kind);  // "com.google.chrome", "com.microsoft.edgemac", ..

// The kind a name stands for, ASCII letter case ignored, or nothing for a name that is no
// Chromium-family browser (Firefox, "safari", a terminal). Chromium itself, Debian's or any
// other build, is of the Chrome kind: its extension says hello as Chrome.
std::optional<BrowserKind> chromium_browser_kind(std::string_view name);

// The executable and package names of the kind ("chrome", "google-chrome", "chromium", ..), the
// kind's own executable name first: where an installed browser of that kind may be looked up.
std::vector<std::string_view> executable_names(BrowserKind kind);

// The id an application's grant is kept and looked up under: the kind's executable name for a
// Chromium-family browser, the id unchanged (lower-cased) for anything else.
std::string grant_app_id(std::string_view app_id);

}  // namespace corvu::browsers
