/*
 * Runs shell commands by name against a headless app and checks three things: the answer, the
 * windows left open and the events sent to pages. The window tests first create a window, then go
 * through run(), which turns the callback answer into a plain value. The table tests look rows up
 * and check arguments without running a command, and the geometry test feeds its tracker directly.
 */
#include <gtest/gtest.h>

#include "platform/shell/headless/headless_app.h"
#include "platform/shell/shell_commands.h"

namespace corvu::shell {
namespace {

// Starts as a failure with no text, so a command that never calls back cannot pass for a success.
struct Answer {
  bool ok = false;
  std::string value;
};

Answer run(HeadlessShellSurface& surface, std::string_view caller, std::string_view name, const Json& args) {
  Answer answer;
  // The callback writes to a local by reference, so a command used here has to answer before
  // run_shell_command returns.
  run_shell_command(surface, caller, name, args, [&answer](bool ok, std::string value) {
    answer.ok = ok;
    answer.value = std::move(value);
  });
  return answer;
}

// Each test gets a new fixture, so event counts start from zero. The surface is built from app and
// must stay declared after it.
struct PopOutFixture : ::testing::Test {
  HeadlessApp app;
  HeadlessShellSurface surface{app, "1.0.0", "Corvu OS", "com.corvuos.app", [](std::string_view) { return false; }};
};

TEST_F(PopOutFixture, CloseOfAPopOutIsHeldUntilThePageDestroysIt) {
  app.create_window("main");
  app.create_window("detached-chat-abc");
  // The arguments carry no label, so the command acts on the calling window.
  Answer closed = run(surface, "detached-chat-abc", "plugin:window|close", Json::object());
  ASSERT_TRUE(closed.ok) << closed.value;
  ASSERT_NE(app.window("detached-chat-abc"), nullptr) << "a pop-out stays open until its page has docked";
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "window-close-requested");
  EXPECT_EQ(events[0].target, "detached-chat-abc") << "only the closing window's page is told";

  Answer destroyed = run(surface, "detached-chat-abc", "plugin:window|destroy", Json::object());
  ASSERT_TRUE(destroyed.ok) << destroyed.value;
  EXPECT_EQ(app.window("detached-chat-abc"), nullptr);
  EXPECT_EQ(app.events().size(), 1u) << "destroy closes without asking again";
}

TEST_F(PopOutFixture, OtherWindowsCloseAtOnceAndDestroyNeedsAnOpenWindow) {
  // "detachedx" begins like a pop-out label but lacks the hyphen; matching on "detached" alone
  // would hold it open and fail here.
  for (const char* label : {"main", "oauth-google", "detachedx"}) {
    app.create_window(label);
    ASSERT_TRUE(run(surface, label, "plugin:window|close", Json::object()).ok) << label;
    EXPECT_EQ(app.window(label), nullptr) << label;
  }
  EXPECT_TRUE(app.events().empty());
  // The caller is "main", but the label picks the window, and the error names that one. The answer
  // is JSON text, hence the quotes inside the expected string.
  Answer gone = run(surface, "main", "plugin:window|destroy", Json{{"label", "detached-chat-abc"}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "\"The window detached-chat-abc is not open.\"");
  // A label of the wrong type is refused; it does not fall back to the calling window.
  EXPECT_EQ(run(surface, "main", "plugin:window|destroy", Json{{"label", 3}}).value,
            "\"invalid args `label` for command `destroy`: expected text\"");
}

TEST(ShellCommandTable, PopOutOptionsAreCheckedByKind) {
  const ShellCommandRow* create = find_shell_command("plugin:webview|create_webview_window");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(find_shell_command("plugin:window|destroy"), nullptr);
  struct Case {
    const char* key;
    Json value;
    const char* error;  // "" when taken
  } cases[] = {
      {"minWidth", 320, ""},
      {"minHeight", 200.5, ""},
      {"decorations", false, ""},
      {"visible", true, ""},
      {"focus", false, ""},
      {"minWidth", "320", "invalid args `options.minWidth` for command `create_webview_window`: expected a number"},
      {"decorations", 1, "invalid args `options.decorations` for command `create_webview_window`: expected a boolean"},
      {"visible", "yes", "invalid args `options.visible` for command `create_webview_window`: expected a boolean"},
      {"focus", nullptr, ""},  // null counts as absent
      {"x", 120.5, ""},
      {"resizable", false, ""},
      {"alwaysOnTop", true, ""},
      {"y", "10", "invalid args `options.y` for command `create_webview_window`: expected a number"},
      {"resizable", "no", "invalid args `options.resizable` for command `create_webview_window`: expected a boolean"},
      {"alwaysOnTop", 1, "invalid args `options.alwaysOnTop` for command `create_webview_window`: expected a boolean"},
  };
  for (const auto& c : cases) {
    // The label is valid and options holds a single key, such as {"minWidth":320}, so an error can
    // only come from the key under test.
    Json args{{"label", "detached-chat-1"}, {"options", {{c.key, c.value}}}};
    auto checked = check_shell_arguments(*create, args);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a good result.
    if (std::string(c.error).empty())
      EXPECT_TRUE(checked.ok()) << c.key << ": " << checked.error().message;
    else {
      ASSERT_FALSE(checked.ok()) << c.key;
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// The rows that require a key, and which: every other key of the table may be left out.
TEST(ShellCommandTable, OnlyTheseKeysAreRequired) {
  // One line per required key, in table order. Making another key required, dropping one or
  // reordering these rows changes the text.
  std::string required;
  for (const auto& row : shell_command_table())
    for (const auto& arg : row.args)
      if (arg.presence == cmd::Presence::required) required += std::string(row.name) + " " + std::string(arg.key) + "\n";
  EXPECT_EQ(required,
            "plugin:event|emit event\n"
            "plugin:event|emit_to event\n"
            "plugin:window|set_size value\n"
            "plugin:webview|create_webview_window label\n"
            "plugin:webview|set_webview_zoom value\n"
            "plugin:shell|open path\n");
}

TEST(WindowGeometry, OnlyRealMovesAndResizesAreReported) {
  WindowGeometryTracker tracker;
  auto first = tracker.update(10, 20, 600, 500);
  ASSERT_TRUE(first.moved && first.resized) << "the first notification reports both";
  // The exact text is compared, so key order counts as well: width comes before height.
  EXPECT_EQ(first.moved->dump(), R"({"x":10,"y":20})");
  EXPECT_EQ(first.resized->dump(), R"({"width":600,"height":500})");

  auto same = tracker.update(10, 20, 600, 500);
  EXPECT_FALSE(same.moved || same.resized) << "a repeat (restacking, focus) reports nothing";

  // Only x changes, from 10 to -5. The report still carries both coordinates, and negative
  // positions pass through.
  auto moved = tracker.update(-5, 20, 600, 500);
  ASSERT_TRUE(moved.moved);
  EXPECT_FALSE(moved.resized);
  EXPECT_EQ(moved.moved->dump(), R"({"x":-5,"y":20})");

  // One pixel of height is enough for a report. No move is reported because the tracker now
  // compares with -5, not with the first position.
  auto resized = tracker.update(-5, 20, 600, 501);
  EXPECT_FALSE(resized.moved);
  ASSERT_TRUE(resized.resized);
  EXPECT_EQ(resized.resized->dump(), R"({"width":600,"height":501})");
}

TEST(ShellCommandTable, ClosingAFoundUpdateAnswersWithoutAnUpdater) {
  // The page closes an update it will not install; without an updater there is nothing to
  // release, and the close still answers.
  HeadlessApp app;
  HeadlessShellSurface bare{app, "1.0.0", "Corvu OS", "com.corvuos.app", [](std::string_view) { return false; }};
  ASSERT_NE(find_shell_command("plugin:resources|close"), nullptr);
  const Answer a = run(bare, "main", "plugin:resources|close", Json{{"rid", 3}});
  EXPECT_TRUE(a.ok);
  // A command with no result answers with the JSON text null, not with an empty string.
  EXPECT_EQ(a.value, "null");
}

}  // namespace
}  // namespace corvu::shell
