/*
 * Checks the fixed configuration of the application and the rules built on it: window and identity
 * values, the content security policy, plugin settings, the update address, which addresses the
 * shell may open, version ordering and the assembled build context. The values come from
 * app_config(), and the rules are plain functions driven by tables of cases. Two small helpers
 * take the policy text apart so that its directives can be compared by name and order.
 * Expectations that depend on the configured cloud origin read it from the configuration.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include "config/asset_table.h"
#include "config/capability.h"
#include "config/context.h"

namespace corvu::config {
namespace {

// Cuts the policy at each "; " and keeps the first word of each piece, so "img-src 'self';
// base-uri 'none'" gives img-src and base-uri. A piece without a space is kept whole.
std::vector<std::string> directive_names(const std::string& policy) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < policy.size()) {
    auto end = policy.find("; ", start);
    auto piece = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    names.push_back(piece.substr(0, piece.find(' ')));
    // No further separator means this was the last piece; going on would compute a start from
    // npos.
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return names;
}

// Returns the directive with its sources, up to the next separator or the end of the text. A
// missing one gives "<absent>", which keeps a failed comparison readable and lets a test require
// absence.
std::string directive(const std::string& policy, const std::string& name) {
  auto at = policy.find(name + " ");
  if (at == std::string::npos) return "<absent>";
  auto end = policy.find("; ", at);
  return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(AppConfig, IdentityAndMainWindow) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.identity.product_name, "Corvu OS");
  EXPECT_EQ(c.identity.version, "2.0.12");
  EXPECT_EQ(c.identity.identifier, "com.corvuos.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Corvu OS");
  EXPECT_EQ(w.width, 1440.0);
  EXPECT_EQ(w.height, 900.0);
  EXPECT_EQ(w.min_width, 1024.0);
  EXPECT_EQ(w.min_height, 680.0);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_EQ(w.additional_browser_args.size(), 113u);
  EXPECT_EQ(w.background_color.alpha, 255);
  EXPECT_EQ(c.package.description, "Corvu OS \u2014 Your World. Your AI.");
  EXPECT_EQ(c.package.package_name, "corvu-os");
  EXPECT_EQ(c.package.version, (SemVer{2, 0, 12, ""}));
  EXPECT_TRUE(c.support_url.starts_with("https://")) << c.support_url;
  EXPECT_TRUE(c.support_url.ends_with("/support")) << c.support_url;
}

TEST(AppConfig, PolicyDirectivesInOrderWithTheCloudOrigin) {
  const std::string& csp = app_config().csp;
  const std::vector<std::string> expected = {"default-src", "connect-src", "script-src", "style-src",
                                             "img-src",     "media-src",   "font-src",   "worker-src",
                                             "child-src",   "object-src",  "base-uri",   "form-action"};
  // Comparing whole lists fixes the order as well as the names, and an added directive fails too.
  EXPECT_EQ(directive_names(csp), expected);
  const std::string connect = directive(csp, "connect-src");
  EXPECT_TRUE(
      connect.starts_with("connect-src 'self' ipc: http://ipc.localhost http://localhost:5173 "
                          "ws://localhost:5173 http://localhost:8420 http://localhost:8421 https://"))
      << connect;
  // The leading space makes the origin begin a source of its own instead of matching inside
  // another one.
  EXPECT_NE(connect.find(" " + app_config().cloud_origin), std::string::npos) << connect;
  EXPECT_EQ(directive(csp, "script-src"), "script-src 'self'");
  EXPECT_EQ(directive(csp, "img-src"), "img-src 'self' data: blob: https:");
  EXPECT_EQ(directive(csp, "object-src"), "object-src 'none'");
  EXPECT_EQ(directive(csp, "frame-src"), "<absent>");
  EXPECT_TRUE(directive(csp, "style-src").starts_with("style-src 'self' 'unsafe-inline' https://"));
}

TEST(AppConfig, PluginSettingsKeepTheirKeyOrder) {
  OrderedJson settings = app_config().plugin_settings();
  ASSERT_EQ(settings.size(), 2u);
  // The first key has to be "shell", ahead of "updater", so the order of insertion must survive.
  EXPECT_EQ(settings.begin().key(), "shell");
  EXPECT_EQ(settings["shell"], OrderedJson({{"open", true}}));
  const auto& updater = settings["updater"];
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  // This build's cloud is the stand-in here unless it was built for a real one.
  if (is_loopback_http_origin(app_config().cloud_origin))
    EXPECT_TRUE(endpoint.starts_with(app_config().cloud_origin)) << endpoint;
  else
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/api/update/latest.json")) << endpoint;
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

// A build for the stand-in on this computer asks it for releases; only a build for the public
// cloud asks the public host; a build's own setting wins.
TEST(AppConfig, TheUpdateEndpointFollowsTheCloudAndThePublicHostIsOnlyARealCloudsDefault) {
  // A configured address is used as it stands. Otherwise a loopback cloud supplies the address,
  // and a trailing slash on it is not doubled. Anything else falls back to the public host:
  // "localhost.example.com" only begins like the local name, and an origin with a user or a path
  // is not accepted as a loopback origin.
  struct Case {
    const char* configured;
    const char* cloud;
    const char* endpoint;
  } cases[] = {
      {"", "http://localhost:8420", "http://localhost:8420/api/update/latest.json"},
      {"", "http://127.0.0.1:21210/", "http://127.0.0.1:21210/api/update/latest.json"},
      {"", "http://[::1]:9", "http://[::1]:9/api/update/latest.json"},
      {"", "https://app.corvuos.com", "https://app.example/api/update/latest.json"},
      {"", "http://example.com:8420", "https://app.example/api/update/latest.json"},
      {"", "http://localhost.example.com", "https://app.example/api/update/latest.json"},
      {"", "http://user@localhost:8420", "https://app.example/api/update/latest.json"},
      {"", "http://localhost:8420/api", "https://app.example/api/update/latest.json"},
      {"", "", "https://app.example/api/update/latest.json"},
      {"https://updates.example/r.json", "http://localhost:8420", "https://updates.example/r.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_endpoint(c.configured, c.cloud, "app.example"), c.endpoint) << c.configured << " " << c.cloud;
}

TEST(AppConfig, ShellOpenAddressRule) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com/a", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:5551234", true},
      {"https://a", false},
      {"https://", false},
      {"https://-x.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"mailto:", false},
      {"", false},
      {"https://a\nb", false},
      {"https://ab\n", true},
      {"tel:+1555", false},
      {"https://a_", true},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(shell_open_allowed(address), allowed) << address;
  // A very long address from the page is decided without exhausting the stack.
  EXPECT_TRUE(shell_open_allowed("https://example.com/" + std::string(4u << 20, 'a')));
  // The shift gives 4194304 characters. The refused scheme is tried at the same length, so both
  // answers are covered.
  EXPECT_FALSE(shell_open_allowed("ftp://" + std::string(4u << 20, 'a')));
}

TEST(SemVer, ParsesAndOrders) {
  // Exactly three numbers are required, without leading zeros, and a "-" or "+" must be followed
  // by something. The last case has twenty digits, more than 64 bits can hold, and must be an
  // error instead of wrapping round.
  const std::pair<std::string_view, bool> parse_cases[] = {
      {"2.0.12", true},  {"v2.0.13", true},   {"1.2.3-beta.1+build.5", true},
      {"2.0", false},    {"2.0.12.1", false}, {"02.0.1", false},
      {"2.0.x", false},  {"", false},         {"2.0.1-", false},
      {"2.0.1+", false}, {"-1.0.0", false},   {"99999999999999999999.0.0", false}};
  for (const auto& [text, ok] : parse_cases) EXPECT_EQ(parse_semver(text).ok(), ok) << text;

  // Takes the value without a check, so it is only for texts that are known to parse.
  auto v = [](std::string_view text) { return *parse_semver(text); };
  EXPECT_LT(v("2.0.12"), v("2.0.13"));
  EXPECT_LT(v("2.0.12"), v("2.1.0"));
  // Parts compare as numbers; as text, "10" would sort before "2".
  EXPECT_LT(v("2.9.99"), v("10.0.0"));
  // A pre-release comes before its release. Of two pre-releases with the same beginning the
  // shorter is lower, numeric parts compare as numbers so that 2 is below 10, and a number ranks
  // below a word.
  EXPECT_LT(v("2.0.13-beta"), v("2.0.13"));
  EXPECT_LT(v("2.0.13-alpha"), v("2.0.13-alpha.1"));
  EXPECT_LT(v("2.0.13-alpha.2"), v("2.0.13-alpha.10"));
  EXPECT_LT(v("2.0.13-2"), v("2.0.13-alpha"));
  // Build metadata takes no part in the comparison.
  EXPECT_EQ(v("2.0.13+a"), v("2.0.13+b"));
  EXPECT_EQ(v("v1.2.3-rc.1").to_string(), "1.2.3-rc.1");
}

TEST(BuildContext, CarriesConfigurationAssetsAndCapability) {
  AssetTable assets;
  auto context = build_context(assets);
  ASSERT_TRUE(context.ok()) << context.error().message;
  // The addresses are compared, not the contents: the context refers to the shared configuration
  // and to the caller's table, so the table has to outlive it.
  EXPECT_EQ(context->config, &app_config());
  EXPECT_EQ(context->assets, &assets);
  EXPECT_EQ(context->capability.size(), 117u);
  // 32 by 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(context->window_icon.size(), 32u * 32u * 4u);
  EXPECT_EQ(context->window_icon[3], 0);  // transparent corner
  // The pixel in row 16, column 16 is number 528, so its fourth byte, the alpha value, lies at 528
  // * 4 + 3 = 2115 and must be opaque.
  EXPECT_EQ(context->window_icon[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(context->version, app_config().package.version);
}

}  // namespace
}  // namespace corvu::config
