/*
 * Checks who may call which command, as decided by check_access from three inputs: the command
 * name, the window label and the address of the page. Built-in commands, those starting with
 * "plugin:", need a grant, a matching window label and a local page, while the program's own
 * commands need just the local page. Three parameter lists vary one of these inputs at a time over
 * the same test body. The last two tests check the complete grant list and the label matching on
 * its own.
 */
#include "config/capability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace corvu::config {
namespace {

// The page used wherever the page is not what is being tested, so a refusal there must come from
// the command or the label.
constexpr std::string_view kLocal = "corvu://localhost/index.html";

struct AccessCase {
  std::string command;
  std::string window;
  std::string page;
  bool allowed;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase. The quotes around the label make an empty one visible in a failure message.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.command << " in '" << c.window << "' at " << c.page; }

class CheckAccess : public ::testing::TestWithParam<AccessCase> {};

// A refusal repeats the command exactly as it was sent. The sentence is the same whether the
// command, the window or the page caused it, so callers cannot tell the reasons apart.
TEST_P(CheckAccess, AdmitsOrRefusesWithTheAclSentence) {
  const auto& c = GetParam();
  auto result = check_access(c.command, c.window, c.page);
  EXPECT_EQ(result.ok(), c.allowed);
  // Reads the error only when there is one; a wrongly admitted command has already failed the
  // check above.
  if (!c.allowed && !result.ok()) {
    EXPECT_EQ(result.error().message, "Command " + c.command + " not allowed by ACL");
  }
}

// The command and page are allowed throughout, so the label alone decides. "main" must match
// whole, which rules out "main2" and "xmain". The other two patterns need their hyphen:
// "detached-" passes with nothing after it, but "detached" fails.
INSTANTIATE_TEST_SUITE_P(Windows, CheckAccess,
                         ::testing::Values(
                             // The three window patterns; the star covers the empty run.
                             AccessCase{"plugin:window|set_title", "main", std::string(kLocal), true},
                             AccessCase{"plugin:window|set_title", "detached-chat-7", std::string(kLocal), true},
                             AccessCase{"plugin:window|set_title", "detached-", std::string(kLocal), true},
                             AccessCase{"plugin:window|set_title", "oauth-", std::string(kLocal), true},
                             AccessCase{"plugin:window|set_title", "oauth-google", std::string(kLocal), true},
                             // Letter case, extra characters and other labels are refused.
                             AccessCase{"plugin:window|set_title", "Main", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "main2", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "xmain", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "Detached-1", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "detached", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "settings", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title", "", std::string(kLocal), false}));

// The window is "main" and the page local for nearly all cases, so the command decides. The grant
// is for single commands, not whole plugins: dialog|message passes while dialog|ask does not. A
// bare "plugin:" counts as built-in and is refused for lack of a grant. "no_such_command" passes
// because this check does not ask whether a command exists.
INSTANTIATE_TEST_SUITE_P(Commands, CheckAccess,
                         ::testing::Values(
                             // Offered by the shell but not granted.
                             AccessCase{"plugin:window|set_always_on_top", "main", std::string(kLocal), false},
                             AccessCase{"plugin:webview|clear_all_browsing_data", "main", std::string(kLocal), false},
                             AccessCase{"plugin:fs|read_file", "main", std::string(kLocal), false},
                             AccessCase{"plugin:log|log", "main", std::string(kLocal), false},
                             AccessCase{"plugin:window-state|save_window_state", "main", std::string(kLocal), false},
                             AccessCase{"plugin:shell|execute", "main", std::string(kLocal), false},
                             AccessCase{"plugin:process|exit", "main", std::string(kLocal), false},
                             AccessCase{"plugin:dialog|ask", "main", std::string(kLocal), false},
                             // Granted ones.
                             AccessCase{"plugin:shell|open", "main", std::string(kLocal), true},
                             AccessCase{"plugin:process|restart", "detached-x", std::string(kLocal), true},
                             AccessCase{"plugin:dialog|message", "main", std::string(kLocal), true},
                             AccessCase{"plugin:dialog|open", "main", std::string(kLocal), true},
                             AccessCase{"plugin:dialog|save", "main", std::string(kLocal), true},
                             AccessCase{"plugin:updater|download_and_install", "main", std::string(kLocal), true},
                             AccessCase{"plugin:event|listen", "oauth-x", std::string(kLocal), true},
                             // Wire names are exact.
                             AccessCase{"plugin:Window|set_title", "main", std::string(kLocal), false},
                             AccessCase{"plugin:window|set_title ", "main", std::string(kLocal), false},
                             AccessCase{"plugin:", "main", std::string(kLocal), false},
                             // The program's own commands from local pages are never refused, whatever the label.
                             AccessCase{"run_prompt", "main", std::string(kLocal), true},
                             AccessCase{"run_prompt", "some-other-window", std::string(kLocal), true},
                             AccessCase{"no_such_command", "x", std::string(kLocal), true},
                             AccessCase{std::string(kChannelFetchCommand), "x", std::string(kLocal), true}));

// The page must have exactly the scheme corvu and the host localhost, compared without regard to
// letter case. A port, a user name or a longer host makes it remote, as does a missing "//". A
// label that is granted does not help: "oauth-google" showing a remote page is refused even for
// commands it could call from a local one.
INSTANTIATE_TEST_SUITE_P(
    Pages, CheckAccess,
    ::testing::Values(AccessCase{"plugin:window|set_title", "main", "corvu://localhost", true},
                      AccessCase{"plugin:window|set_title", "main", "corvu://localhost/", true},
                      AccessCase{"plugin:window|set_title", "main", "corvu://localhost/detached/chat/1?x#y", true},
                      AccessCase{"plugin:window|set_title", "main", "CORVU://LOCALHOST/index.html", true},
                      // Remote pages can call nothing: built-in, own or the channel fetch.
                      AccessCase{"plugin:window|set_title", "oauth-google", "https://accounts.example.com/signin",
                                 false},
                      AccessCase{"run_prompt", "oauth-google", "https://accounts.example.com/signin", false},
                      AccessCase{"get_secret", "main", "http://localhost:5173/", false},
                      AccessCase{std::string(kChannelFetchCommand), "main", "https://example.com/", false},
                      // Look-alikes and malformed addresses are remote.
                      AccessCase{"run_prompt", "main", "corvu://localhost.evil.com/", false},
                      AccessCase{"run_prompt", "main", "corvu://localhost:80/", false},
                      AccessCase{"run_prompt", "main", "corvu://user@localhost/", false},
                      AccessCase{"run_prompt", "main", "corvu://evil/localhost", false},
                      AccessCase{"run_prompt", "main", "corvu:localhost/index.html", false},
                      AccessCase{"run_prompt", "main", "corvu://localhost\\@evil/", false},
                      AccessCase{"run_prompt", "main", "corvu://local host/", false},
                      AccessCase{"run_prompt", "main", "corvux://localhost/", false},
                      AccessCase{"run_prompt", "main", "about:blank", false},
                      AccessCase{"run_prompt", "main", "", false},
                      AccessCase{"run_prompt", "main", "/index.html", false}));

// Guards the whole grant list against unnoticed change. Granting or removing a command means
// updating both the total and the count of its plugin in the map below, whose numbers add up to
// 117.
TEST(GrantTable, Holds117DistinctBuiltInCommandsByPlugin) {
  auto names = granted_commands();
  ASSERT_EQ(names.size(), 117u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  std::map<std::string, int> per_plugin;
  for (auto name : names) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    auto bar = name.find('|');
    ASSERT_NE(bar, std::string_view::npos) << name;
    // The prefix "plugin:" has 7 characters, so for "plugin:window|set_title" the bar is at 13 and
    // the 6 characters from 7 on give "window". The ASSERT above keeps a name without a bar from
    // reaching this line.
    ++per_plugin[std::string(name.substr(7, bar - 7))];
    EXPECT_TRUE(check_access(name, "main", kLocal).ok()) << name;
    // "popup" fits none of the window patterns, so this and the next check show that no grant
    // skips the label or the page.
    EXPECT_FALSE(check_access(name, "popup", kLocal).ok()) << name;
    EXPECT_FALSE(check_access(name, "main", "https://example.com/").ok()) << name;
  }
  const std::map<std::string, int> expected = {
      {"app", 8},       {"dialog", 3}, {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},   {"process", 1},
      {"resources", 1}, {"shell", 1},  {"tray", 12}, {"updater", 4}, {"webview", 6}, {"window", 42}};
  // Comparing whole maps also catches a plugin that appears or disappears, not just a changed
  // count.
  EXPECT_EQ(per_plugin, expected);
}

// The pattern must cover the label from its first to its last character, and a star stands for any
// run, including an empty one.
TEST(LabelMatches, GlobOverTheWholeLabel) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  };
  // "a*b*c" against "aXbYbZc" needs care: after the first "b" the second star must take "YbZ" to
  // reach the final "c". Without that "c", as in "aXbYbZ", the pattern has text left over and
  // fails. An empty pattern matches the empty label.
  const Case cases[] = {{"main", "main", true},
                        {"main", "main ", false},
                        {"main", "", false},
                        {"a*", "a", true},
                        {"a*", "abc", true},
                        {"a*", "ba", false},
                        {"*", "", true},
                        {"*x*", "axb", true},
                        {"*x*", "ab", false},
                        {"a*b*c", "aXbYbZc", true},
                        {"a*b*c", "aXbYbZ", false},
                        {"", "", true}};
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " ~ " << c.label;
}

}  // namespace
}  // namespace corvu::config
