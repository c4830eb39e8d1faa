#pragma once
// The application's compiled configuration: identity, the one main window, the content security
// policy, the plug-in settings and the package information. Every value is a constant of the
// build (outside endpoints and the updater key are CMake cache settings); nothing is read from
// disk, and the configuration is read-only for the whole run, so any thread may read it.

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvu::config {

// The shell's own local asset origin: the page is loaded from "corvu://localhost/index.html".
inline constexpr std::string_view kAssetScheme = "corvu";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "corvu://localhost";
inline constexpr std::string_view kMainWindowLabel = "main";

// Addresses the shell plug-in may hand to the desktop's default handler.
inline constexpr std::string_view kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// The main window's start settings; everything not listed keeps the shell's default.
struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the embedded assets
  bool create = true;
  std::string title;
  double width = 800.0;
  double height = 600.0;
  double min_width = 0.0;
  double min_height = 0.0;
  bool center = false;
  bool drag_drop_enabled = true;
  Rgba background_color;
  std::string additional_browser_args;  // read only by the Windows web view; kept as data
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;  // pre-release identifiers after "-", empty for a release

  // Semantic-version precedence; build metadata plays no part.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return std::is_eq(a <=> b); }
  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]", an optional "v" in front; anything else is an error
// naming the text.
Result<SemVer> parse_semver(std::string_view text);

struct ShellOpenSettings {
  bool open = true;
  std::string_view pattern = kShellOpenPattern;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one address ending in "/api/update/latest.json"
  std::string pubkey;                  // base64 of a minisign public key file (152 characters)
};

// Whether `origin` is plain http to this computer ("http://localhost:8420", "http://127.0.0.1",
// "http://[::1]:9"), nothing after it but one "/": the stand-in cloud of a run or a test.
bool is_loopback_http_origin(std::string_view origin);

// The address of the release record the updater reads: the build's own setting when it names
// one; otherwise the cloud's own when the page's cloud is the stand-in on this computer (a build
// for it never asks the public host); otherwise the product's public host, a release build's.
std::string update_endpoint(std::string_view configured, std::string_view cloud_origin, std::string_view app_api_host);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  std::string csp;                    // directives separated by "; "
  std::string dev_url;                // development server of the page
  std::string frontend_dist;          // relative to the configuration folder
  std::vector<std::string> icons;
  ShellOpenSettings shell_open;
  UpdaterSettings updater;
  PackageInfo package;
  std::string maker_site;    // https origin of the maker's web site
  std::string support_url;   // maker_site + "/support"
  std::string cloud_origin;  // the page's cloud service origin (BASE_URL of the page's build)

  const WindowConfig& main_window() const { return windows.front(); }
  // {"shell": {"open": true}, "updater": {"endpoints": [...], "pubkey": "..."}} in that order.
  OrderedJson plugin_settings() const;
};

const AppConfig& app_config();

// True when the shell plug-in may open `address` (the configured address rule).
bool shell_open_allowed(std::string_view address);

// The 32 x 32 default window icon as RGBA rows, top to bottom (4096 bytes).
inline constexpr int kWindowIconSize = 32;
std::span<const std::uint8_t> default_window_icon();

}  // namespace corvu::config
