/*
 * Assembles the program's settings from compiled constants and answers questions that depend on
 * them. The first call to app_config runs make_config, which gathers the identity, window, content
 * policy, update address and site links; later calls return the same constant object.
 * shell_open_allowed reads that object too, so it may be the call that builds it. The version code
 * works in two steps: parse_semver checks the text and splits it, and the comparison then relies
 * on the parts being well formed.
 */
#include "config/app_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "config/build_settings.h"
#include "config/icon_mark.h"

namespace corvu::config {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string wss(std::string_view host) { return "wss://" + std::string(host); }

// Collects the connect sources first, then joins all directives into one policy string of the form
// "default-src 'self'; connect-src 'self' ipc: ...".
std::string build_csp() {
  std::vector<std::string> connect = {"'self'",
                                      "ipc:",
                                      "http://ipc.localhost",
                                      "http://localhost:5173",
                                      "ws://localhost:5173",
                                      "http://localhost:8420",
                                      "http://localhost:8421"};
  connect.push_back(https(build::kAppApiHost));
  connect.push_back(wss(build::kAppApiHost));
  connect.push_back(https(build::kApiHost));
  connect.push_back(wss(build::kApiHost));
  // In a content policy the "*." wildcard covers subdomains but not the bare domain itself.
  connect.push_back(https(std::string("*.") + build::kMediaDomain));
  connect.push_back(wss(std::string("*.") + build::kMediaDomain));
  connect.push_back(https(std::string("*.") + build::kErrorReportingDomain));
  connect.push_back(https(build::kLogoImageHost));
  // The page's cloud origin is a build setting; the local stand-in is already listed above.
  const std::string cloud = build::kCloudOrigin;
  // An empty origin would add a blank source, and one already in the list would appear twice, so
  // both are skipped.
  if (!cloud.empty() && std::find(connect.begin(), connect.end(), cloud) == connect.end()) connect.push_back(cloud);

  // The connect list is copied here, so sources added to it after this point would not reach the
  // policy.
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'"}},
      {"connect-src", connect},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'", https(build::kFontCssHost)}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "data:", "blob:", https(std::string("*.") + build::kMediaDomain)}},
      {"font-src", {"'self'", "data:", https(build::kFontFileHost)}},
      {"worker-src", {"'self'", "blob:"}},
      {"child-src", {"'self'", "blob:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'self'"}},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += " " + source;
  }
  return out;
}

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.url = "index.html";
  w.create = true;
  w.title = "Corvu OS";
  w.width = 1440.0;
  w.height = 900.0;
  w.min_width = 1024.0;
  w.min_height = 680.0;
  w.center = true;
  w.drag_drop_enabled = false;
  w.background_color = Rgba{0, 0, 0, 255};
  w.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --ignore-gpu-blocklist "
      "--enable-unsafe-swiftshader";
  return w;
}

AppConfig make_config() {
  AppConfig c;
  c.identity = {"Corvu OS", "2.0.12", "com.corvuos.app"};
  c.windows.push_back(main_window_config());
  c.csp = build_csp();
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.shell_open = ShellOpenSettings{};
  // The list holds a single address, picked by update_endpoint from the build settings.
  c.updater.endpoints = {update_endpoint(build::kUpdateEndpoint, build::kCloudOrigin, build::kAppApiHost)};
  c.updater.pubkey = build::kUpdaterPubkey;
  c.package.name = c.identity.product_name;
  // The version is a compiled constant that parses; a failure here is a build fault.
  auto version = parse_semver(c.identity.version);
  c.package.version = version ? *version : SemVer{};
  c.package.authors = build::kMakerAuthors;
  c.package.description = "Corvu OS \u2014 Your World. Your AI.";
  c.package.package_name = "corvu-os";
  // Trailing slashes are removed so that appending "/support" leaves exactly one slash between the
  // two.
  c.maker_site = build::kMakerSite;
  while (!c.maker_site.empty() && c.maker_site.back() == '/') c.maker_site.pop_back();
  c.support_url = c.maker_site + "/support";
  c.cloud_origin = build::kCloudOrigin;
  return c;
}

// Accepts a whole run of digits without a leading zero: "0" and "10" pass; "", "01", "1a" and
// values beyond 64 bits fail. from_chars may stop early, so the end pointer is checked too.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns at least one part, and keeps empty ones: "" gives one empty view and "a..b" gives three
// parts. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Pre-release precedence: identifiers compared left to right, numeric ones numerically and below
// alphanumeric ones; a list that is a prefix of a longer one comes first.
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    std::uint64_t na = 0, nb = 0;
    bool num_a = parse_number(pa[i], na), num_b = parse_number(pb[i], nb);
    std::strong_ordering order = std::strong_ordering::equal;
    if (num_a && num_b)
      order = na <=> nb;
    else if (num_a != num_b)
      order = num_a ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      order = pa[i].compare(pb[i]) <=> 0;
    if (std::is_neq(order)) return order;
  }
  return pa.size() <=> pb.size();
}

// Empty parts are refused, so a dangling "1.2.3-" or "1.2.3+" does not parse.
bool valid_identifiers(std::string_view text) {
  for (auto part : split_dots(text)) {
    if (part.empty()) return false;
    for (char ch : part)
      if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-')) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_http_origin(std::string_view origin) {
  constexpr std::string_view http = "http://";
  if (!origin.starts_with(http)) return false;
  std::string_view rest = origin.substr(http.size());
  if (rest.ends_with("/")) rest.remove_suffix(1);
  // A path, query, fragment or user part means this is more than an origin. The @ matters most,
  // since the text before it is not the host.
  if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
  std::string_view host = rest;
  // The last colon starts the port, except when the text ends in "]": there it belongs to the IPv6
  // address, as in "[::1]". With "[::1]:8420" the last colon does separate the port.
  if (const auto colon = rest.rfind(':'); colon != std::string_view::npos && !rest.ends_with("]")) {
    const std::string_view port = rest.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
    host = rest.substr(0, colon);
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string update_endpoint(std::string_view configured, std::string_view cloud_origin, std::string_view app_api_host) {
  constexpr std::string_view kRecord = "/api/update/latest.json";
  if (!configured.empty()) return std::string(configured);
  if (is_loopback_http_origin(cloud_origin)) {
    std::string origin(cloud_origin);
    if (origin.ends_with("/")) origin.pop_back();
    return origin + std::string(kRecord);
  }
  return https(app_api_host) + std::string(kRecord);
}

// Compares major, minor and patch as numbers, so 2.0.12 ranks above 2.0.9. Build metadata plays no
// part, as parse_semver discards it.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_pre(a.pre, b.pre);
}

// The result carries no leading "v" and no build metadata, even if the parsed text had them.
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  const Error bad{"invalid version \"" + std::string(text) + "\""};
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  // The plus part is cut off before looking for a dash, because build metadata may itself contain
  // dashes: "1.2.3+ab-c" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1))) return bad;
    rest = rest.substr(0, plus);
  }
  SemVer v;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) return bad;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad;
    if (!parse_number(rest.substr(0, dot), *parts[i])) return bad;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

OrderedJson AppConfig::plugin_settings() const {
  OrderedJson settings = OrderedJson::object();
  settings["shell"] = OrderedJson{{"open", shell_open.open}};
  settings["updater"] = OrderedJson{{"endpoints", updater.endpoints}, {"pubkey", updater.pubkey}};
  return settings;
}

// The local static is built on first use, once even when several threads arrive together, and the
// returned reference stays valid until the program exits.
const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

bool shell_open_allowed(std::string_view address) {
  // The configured pattern, matched by hand: a backtracking regex engine recurses once per
  // character of ".+", so a long address from the page could exhaust the stack. Unanchored at the
  // end, the pattern holds exactly when a scheme prefix is followed by one word character and one
  // more character that is not a line terminator.
  if (!app_config().shell_open.open) return false;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    // The length test keeps both reads below inside the address: "tel:5" is too short, while
    // "tel:55" goes on. Prefixes are matched in lower case only.
    if (!address.starts_with(prefix) || address.size() < prefix.size() + 2) continue;
    const char first = address[prefix.size()], next = address[prefix.size() + 1];
    if (word(first) && next != '\n' && next != '\r') return true;
  }
  return false;
}

// The mark is rendered on the first call only. The span stays valid afterwards because the static
// vector behind it never changes.
std::span<const std::uint8_t> default_window_icon() {
  static const std::vector<std::uint8_t> pixels = render_mark(kWindowIconSize);
  return pixels;
}

}  // namespace corvu::config
