#include "common/browsers.h"

#include <array>

namespace corvu::browsers {
namespace {

struct KindRow {
  std::string_view display;
  std::string_view executable;
  std::string_view identifier;
};
constexpr std::array<KindRow, 5> kKinds = {{
    {"Chrome", "chrome", "com.google.chrome"},
    {"Edge", "msedge", "com.microsoft.edgemac"},
    {"Brave", "brave", "com.brave.browser"},
    {"Arc", "arc", "company.thebrowser.browser"},
    {"Opera", "opera", "com.operasoftware.opera"},
}};

struct NameRow {
  std::string_view name;  // lower case, without ".desktop" and without a release channel
  BrowserKind kind;
};
// Executables, Debian and vendor package desktop ids, Flatpak application ids and the
// identifiers the rest of the program compares with. Snap ids ("chromium_chromium") are reduced
// to their snap's name before the lookup.
constexpr NameRow kNames[] = {
    {"chrome", BrowserKind::chrome},
    {"google-chrome", BrowserKind::chrome},
    {"chromium", BrowserKind::chrome},
    {"chromium-browser", BrowserKind::chrome},
    {"com.google.chrome", BrowserKind::chrome},
    {"com.google.chromedev", BrowserKind::chrome},
    {"org.chromium.chromium", BrowserKind::chrome},
    {"io.github.ungoogled_software.ungoogled_chromium", BrowserKind::chrome},
    {"edge", BrowserKind::edge},
    {"msedge", BrowserKind::edge},
    {"microsoft-edge", BrowserKind::edge},
    {"com.microsoft.edge", BrowserKind::edge},
    {"com.microsoft.edgemac", BrowserKind::edge},
    {"brave", BrowserKind::brave},
    {"brave-browser", BrowserKind::brave},
    {"com.brave.browser", BrowserKind::brave},
    {"arc", BrowserKind::arc},
    {"company.thebrowser.browser", BrowserKind::arc},
    {"opera", BrowserKind::opera},
    {"com.opera.opera", BrowserKind::opera},
    {"com.operasoftware.opera", BrowserKind::opera},
};

// Release channels packages put after the browser's name ("google-chrome-beta",
// "microsoft-edge-dev", "brave-browser-nightly").
constexpr std::string_view kChannels[] = {"-stable", "-beta", "-dev", "-unstable", "-nightly", "-developer", "-canary"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const KindRow& row(BrowserKind kind) {
  auto i = static_cast<std::size_t>(kind);
  return kKinds[i < kKinds.size() ? i : 0];
}

}  // namespace

std::string_view display_name(BrowserKind kind) { return row(kind).display; }
std::string_view executable_name(BrowserKind kind) { return row(kind).executable; }
std::string_view application_identifier(BrowserKind kind) { return row(kind).identifier; }

std::optional<BrowserKind> chromium_browser_kind(std::string_view name) {
  std::string id = lower_ascii(name);
  constexpr std::string_view kDesktop = ".desktop";
  if (id.size() > kDesktop.size() && id.ends_with(kDesktop)) id.resize(id.size() - kDesktop.size());
  // A snap's desktop id is "<snap>_<app>"; reverse-domain ids keep their underscores.
  if (id.find('.') == std::string::npos)
    if (auto underscore = id.find('_'); underscore != std::string::npos && underscore > 0) id.resize(underscore);
  for (auto channel : kChannels)
    if (id.size() > channel.size() && id.ends_with(channel)) {
      id.resize(id.size() - channel.size());
      break;
    }
  for (const auto& r : kNames)
    if (id == r.name) return r.kind;
  return std::nullopt;
}

std::vector<std::string_view> executable_names(BrowserKind kind) {
  std::vector<std::string_view> out{executable_name(kind)};
  for (const auto& r : kNames)
    if (r.kind == kind && r.name.find('.') == std::string_view::npos && r.name != out.front() &&
        r.name != lower_ascii(display_name(kind)))
      out.push_back(r.name);
  return out;
}

std::string grant_app_id(std::string_view app_id) {
  if (auto kind = chromium_browser_kind(app_id)) return std::string(executable_name(*kind));
  return lower_ascii(app_id);
}

}  // namespace corvu::browsers
