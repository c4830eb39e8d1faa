/*
 * Runs the `browser_` commands through a real dispatcher and checks how a desktop entry id becomes
 * the default browser record. Both tests replace the runner in `DefaultBrowserOptions`, so the
 * desktop's answer is scripted and the words of each query can be recorded. Results are compared
 * as exact text, so wording, key order and null fields are all part of what is held fixed.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/test_support.h"
#include "browser_bridge/browser_pairing.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::browser_bridge {
namespace {

// A call with a bad or missing key must get the argument error, and only a well-formed call gets
// the Safari notice. Three rows answer with a value instead of refusing.
TEST(FixedBrowserCommands, RefuseTheMacEngineAfterCheckingTheirKeys) {
  shell::HeadlessApp app;
  app::Dispatcher dispatcher;
  std::vector<std::string> ran;
  DefaultBrowserOptions options;
  // Every word of every run lands in one flat list, so a second run would show up as extra words.
  // The answer ends in a newline that must not reach `bundle_id`.
  options.runner = [&](const std::vector<std::string>& argv) -> Result<std::string> {
    for (const auto& a : argv) ran.push_back(a);
    return std::string("google-chrome.desktop\n");
  };
  bind_fixed_browser_commands(dispatcher, options);
  // The expectation only says that the name was recognised; a refusal still counts as handled and
  // is read from the reply.
  auto call = [&](const char* name, const char* body) {
    test::PendingCall c(name, Json::parse(body));
    EXPECT_TRUE(dispatcher.invoke(std::move(c.invocation), app));
    return c.get();
  };
  const std::string safari(kSafariNotice);
  EXPECT_EQ(call("browser_scroll", R"({"handle":"t","dy":3})").error(), safari);
  EXPECT_EQ(call("browser_current_page", "{}").error(), safari);
  EXPECT_EQ(call("browser_scroll", R"({"dy":3})").error(),
            "invalid args `handle` for command `browser_scroll`: command browser_scroll missing required key handle");
  // 4294967296 is 2^32, one more than a u32 can hold, so it is refused as a bad value and not as a
  // bad type.
  EXPECT_EQ(
      call("browser_set_viewport", R"({"handle":"t","width":4294967296,"height":1})").error(),
      "invalid args `width` for command `browser_set_viewport`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(call("browser_list_tabs", R"({"owner":"x"})").value.dump(), "[]");
  EXPECT_EQ(call("browser_media_playing", "{}").value.dump(),
            R"({"playing":false,"owner":null,"handle":null,"title":null})");
  EXPECT_EQ(call("browser_default", "{}").value.dump(),
            R"({"bundle_id":"google-chrome.desktop","name":"Chrome","engine":"chromium","paired":false})");
  // Checked after all the calls: of everything invoked above, only `browser_default` asked the
  // desktop, and it did so once.
  EXPECT_EQ(ran, (std::vector<std::string>{"xdg-settings", "get", "default-web-browser"}));
  // Counts the rows by name without calling them. A new `browser_` row in the table changes the
  // total and fails here until someone decides whether it refuses or answers.
  int refusing = 0;
  for (const auto& row : app::command_table())
    if (row.name.starts_with("browser_") && row.name != "browser_list_tabs" && row.name != "browser_media_playing" &&
        row.name != "browser_default")
      ++refusing;
  EXPECT_EQ(refusing, 19);
}

// In these cases `paired` is true only when the engine is chromium and `connected` is true, so
// Firefox stays unpaired even with a connection. An id of no known kind serves as its own name, as
// with Epiphany, while an empty id becomes "Default browser".
TEST(DefaultBrowser, ClassifiesTheDesktopEntry) {
  struct Case {
    const char* id;
    bool connected;
    const char* record;
  };
  const Case cases[] = {
      {"google-chrome.desktop", true,
       R"({"bundle_id":"google-chrome.desktop","name":"Chrome","engine":"chromium","paired":true})"},
      {"ChromeBeta.desktop", false,
       R"({"bundle_id":"ChromeBeta.desktop","name":"Chrome","engine":"chromium","paired":false})"},
      {"microsoft-edge.desktop", true,
       R"({"bundle_id":"microsoft-edge.desktop","name":"Edge","engine":"chromium","paired":true})"},
      {"brave-browser.desktop", true,
       R"({"bundle_id":"brave-browser.desktop","name":"Brave","engine":"chromium","paired":true})"},
      // Debian's Chromium and the Flatpak and Snap packages are the browsers of their kind.
      {"chromium.desktop", true,
       R"({"bundle_id":"chromium.desktop","name":"Chrome","engine":"chromium","paired":true})"},
      {"org.chromium.Chromium.desktop", true,
       R"({"bundle_id":"org.chromium.Chromium.desktop","name":"Chrome","engine":"chromium","paired":true})"},
      {"com.google.Chrome.desktop", false,
       R"({"bundle_id":"com.google.Chrome.desktop","name":"Chrome","engine":"chromium","paired":false})"},
      {"com.brave.Browser.desktop", true,
       R"({"bundle_id":"com.brave.Browser.desktop","name":"Brave","engine":"chromium","paired":true})"},
      {"chromium_chromium.desktop", true,
       R"({"bundle_id":"chromium_chromium.desktop","name":"Chrome","engine":"chromium","paired":true})"},
      {"com.microsoft.Edge.desktop", true,
       R"({"bundle_id":"com.microsoft.Edge.desktop","name":"Edge","engine":"chromium","paired":true})"},
      {"org.mozilla.firefox.desktop", true,
       R"({"bundle_id":"org.mozilla.firefox.desktop","name":"Firefox","engine":"unsupported","paired":false})"},
      {"firefox-esr.desktop", true,
       R"({"bundle_id":"firefox-esr.desktop","name":"Firefox","engine":"unsupported","paired":false})"},
      {"Epiphany.desktop", true,
       R"({"bundle_id":"Epiphany.desktop","name":"Epiphany.desktop","engine":"unsupported","paired":false})"},
      {"", true, R"({"bundle_id":"","name":"Default browser","engine":"unsupported","paired":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_default_browser(c.id, c.connected).dump(), c.record) << c.id;

  DefaultBrowserOptions failing;
  failing.runner = [](const std::vector<std::string>&) -> Result<std::string> { return Error("not found"); };
  EXPECT_EQ(default_browser_record(failing)["name"], "Default browser");
  // Blank output has to be trimmed down to an empty id. Otherwise the newlines and spaces would
  // count as an unknown id and be shown as the browser's name.
  DefaultBrowserOptions blank;
  blank.runner = [](const std::vector<std::string>&) -> Result<std::string> { return std::string("\n  \n"); };
  EXPECT_EQ(default_browser_record(blank)["name"], "Default browser");
}

}  // namespace
}  // namespace corvu::browser_bridge
