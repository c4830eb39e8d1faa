/*
 * Checks the application menu in three steps: the entries it is built from, what each entry id
 * does, and how installing it connects clicks to those actions. The headless application records
 * events, opened addresses and window states, so the tests trigger an id and read the effect back
 * without a display. Zoom levels and settings become events for one window, full screen and
 * maximize act on the main window directly, and an id that is not known has no effect.
 */
#include <gtest/gtest.h>

#include "app/menu.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {

using shell::HeadlessApp;
using shell::MenuEntry;
using shell::PredefinedItem;
constexpr std::string_view kSupport = "https://corvuos.com/support";

// Lists one level of the menu as text so it can be compared in a single check; children are not
// followed. A separator becomes "---", and a predefined entry without its own label shows the
// default one.
std::vector<std::string> labels(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::separator:
        out.emplace_back("---");
        break;
      case MenuEntry::Kind::predefined:
        out.push_back(e.label.empty() ? shell::default_label(e.predefined) : e.label);
        break;
      default:
        out.push_back(e.label);
        break;
    }
  }
  return out;
}

TEST(AppMenu, SixSubmenusWithTheirEntriesInOrder) {
  auto menu = build_app_menu();
  // Stops the test if a submenu is missing, because the checks below index into this list.
  ASSERT_EQ(labels(menu.submenus), (std::vector<std::string>{"Corvu OS", "File", "Edit", "View", "Window", "Help"}));
  const auto& s = menu.submenus;
  EXPECT_EQ(labels(s[0].children), (std::vector<std::string>{"Settings\u2026", "---", "Quit Corvu OS"}));
  EXPECT_EQ(labels(s[1].children), (std::vector<std::string>{"Close Window"}));
  // In GTK labels the underscore marks the letter used as the keyboard mnemonic, so it is part of
  // the expected text.
  EXPECT_EQ(labels(s[2].children),
            (std::vector<std::string>{"Undo", "Redo", "---", "Cu_t", "_Copy", "_Paste", "Select _All"}));
  EXPECT_EQ(labels(s[3].children), (std::vector<std::string>{"Zoom", "---", "Toggle Fullscreen"}));
  EXPECT_EQ(labels(s[3].children[0].children), (std::vector<std::string>{"50%", "75%", "90%", "100%", "110%", "125%",
                                                                         "150%", "175%", "200%", "---", "Reset Zoom"}));
  EXPECT_EQ(labels(s[4].children), (std::vector<std::string>{"_Minimize", "Zoom", "---", "Bring All to Front"}));
  EXPECT_EQ(labels(s[5].children), (std::vector<std::string>{"Corvu OS Support"}));

  struct Own {
    // A reference into the menu built above, which therefore has to stay alive and unchanged while
    // the table is used.
    const MenuEntry& e;
    const char* id;
    // An empty text means the entry has no shortcut. Reset Zoom is child 10 of the zoom submenu
    // because nine levels and a separator come before it.
    const char* accel;
  } own[] = {{s[0].children[0], "settings", "CmdOrCtrl+,"},
             {s[3].children[2], "toggle_fullscreen", "CmdOrCtrl+Shift+F"},
             {s[3].children[0].children[10], "zoom_reset", "CmdOrCtrl+0"},
             {s[3].children[0].children[0], "zoom_50", ""},
             {s[4].children[1], "zoom_window", ""},
             {s[5].children[0], "help_support", ""}};
  for (const auto& o : own) {
    // These entries are reported by id and handled by the program, unlike the predefined ones
    // checked below, which carry a standard action instead.
    EXPECT_EQ(o.e.kind, MenuEntry::Kind::item) << o.id;
    EXPECT_EQ(o.e.id, o.id);
    EXPECT_EQ(o.e.accelerator, o.accel) << o.id;
  }
  // The action is checked as well as the label, since a label alone would not show what the entry
  // does.
  EXPECT_EQ(s[0].children[2].predefined, PredefinedItem::quit);
  EXPECT_EQ(s[1].children[0].predefined, PredefinedItem::close_window);
  EXPECT_EQ(s[4].children[3].predefined, PredefinedItem::bring_all_to_front);
}

TEST(AppMenu, EventEntriesEmitTheirPayloadAsJsonText) {
  struct Case {
    const char* id;
    const char* event;
    // Zoom factors are compared as text, so "1.0" and "2.0" must keep their decimal part;
    // "zoom_reset" sends the same payload as "zoom_100".
    const char* payload;
  } cases[] = {
      {"settings", "menu-navigate", "settings"}, {"zoom_50", "menu-zoom", "0.5"},    {"zoom_75", "menu-zoom", "0.75"},
      {"zoom_90", "menu-zoom", "0.9"},           {"zoom_100", "menu-zoom", "1.0"},   {"zoom_110", "menu-zoom", "1.1"},
      {"zoom_125", "menu-zoom", "1.25"},         {"zoom_150", "menu-zoom", "1.5"},   {"zoom_175", "menu-zoom", "1.75"},
      {"zoom_200", "menu-zoom", "2.0"},          {"zoom_reset", "menu-zoom", "1.0"},
  };
  for (const auto& c : cases) {
    // A new application for each row, so exactly one recorded event is expected every time.
    HeadlessApp app;  // no main window: the events still go out
    handle_menu_event(app, c.id, kSupport);
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u) << c.id;
    EXPECT_EQ(events[0].name, c.event);
    ASSERT_TRUE(events[0].payload.is_string()) << c.id << " must be a JSON string, not a number";
    // Dumping a JSON string adds the quotes, so for "zoom_50" the result is "0.5" with quotes
    // around it, while a number would have none.
    EXPECT_EQ(events[0].payload.dump(), std::string("\"") + c.payload + "\"");
  }
}

TEST(AppMenu, ZoomAndNavigationGoToTheFocusedWindowOrElseMain) {
  HeadlessApp app;
  auto main = app.create_window("main");
  auto popout = app.create_window("detached-chat-abc");
  auto focus_only = [](const std::shared_ptr<shell::HeadlessWindow>& on,
                       const std::shared_ptr<shell::HeadlessWindow>& off) {
    // The state is edited as a local value and takes effect only when it is set back. Both windows
    // are set so that exactly one has the focus.
    auto s = on->state();
    s.focused = true;
    on->set_state(s);
    s = off->state();
    s.focused = false;
    off->set_state(s);
  };
  focus_only(popout, main);
  // Two different entries are used while the popout has the focus, to show that zoom and
  // navigation choose their target in the same way.
  handle_menu_event(app, "zoom_150", kSupport);
  handle_menu_event(app, "settings", kSupport);
  focus_only(main, popout);
  handle_menu_event(app, "zoom_reset", kSupport);
  auto s = main->state();
  s.focused = false;
  main->set_state(s);  // focus is in another program
  // No window of the program has the focus now, so the event falls back to the main window.
  handle_menu_event(app, "zoom_50", kSupport);

  auto events = app.events();
  // Checked before the loop because the index runs over the expected table too, which has four
  // rows.
  ASSERT_EQ(events.size(), 4u);
  const char* expected[][2] = {{"menu-zoom", "detached-chat-abc"},
                               {"menu-navigate", "detached-chat-abc"},
                               {"menu-zoom", "main"},
                               {"menu-zoom", "main"}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, expected[i][0]) << i;
    EXPECT_EQ(events[i].target, expected[i][1]) << i;
  }
}

TEST(AppMenu, WindowEntriesToggleTheMainWindow) {
  HeadlessApp app;
  auto main = app.create_window("main");
  // Triggered twice to show that the entry switches the current state rather than only turning
  // full screen on.
  handle_menu_event(app, "toggle_fullscreen", kSupport);
  EXPECT_TRUE(main->state().fullscreen);
  handle_menu_event(app, "toggle_fullscreen", kSupport);
  EXPECT_FALSE(main->state().fullscreen);

  // Despite its name this entry maximizes and restores the window; the empty event list below
  // shows that it sends no zoom event.
  handle_menu_event(app, "zoom_window", kSupport);
  EXPECT_TRUE(main->state().maximized);
  handle_menu_event(app, "zoom_window", kSupport);
  EXPECT_FALSE(main->state().maximized);
  EXPECT_TRUE(app.events().empty());

  // Another window is never touched.
  auto other = app.create_window("detached-1");
  // With the main window gone these entries do nothing; they do not fall back to another window as
  // the zoom events fall back to main.
  app.remove_window("main");
  handle_menu_event(app, "toggle_fullscreen", kSupport);
  handle_menu_event(app, "zoom_window", kSupport);
  EXPECT_FALSE(other->state().fullscreen);
  EXPECT_FALSE(other->state().maximized);
}

TEST(AppMenu, SupportOpensTheSupportPageAndFailuresAreDropped) {
  HeadlessApp app;
  handle_menu_event(app, "help_support", kSupport);
  EXPECT_EQ(app.opened(), std::vector<std::string>{std::string(kSupport)});
  app.fail_opens(true);
  handle_menu_event(app, "help_support", kSupport);  // must not throw or crash
  // The count stays at one because the failed attempt is not recorded, and the failure does not
  // reach the caller.
  EXPECT_EQ(app.opened().size(), 1u);
}

TEST(AppMenu, UnknownAndNearMissIdsDoNothing) {
  HeadlessApp app;
  auto main = app.create_window("main");
  // Ids are matched exactly: a change of case, a trailing space or newline, or an extra letter is
  // enough to miss. "quit" is no id of this handler either, as quitting is a predefined entry.
  for (const char* id :
       {"Settings", "settings ", "zoom_100x", "ZOOM_50", "toggle_Fullscreen", "", "quit", "zoom", "help_support\n"}) {
    handle_menu_event(app, id, kSupport);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.opened().empty());
  EXPECT_EQ(main->state().fullscreen, false);
  EXPECT_EQ(main->state().maximized, false);
}

TEST(AppMenu, InstallRecordsTheMenuAndRoutesClicksOrReportsTheFailure) {
  HeadlessApp app;
  ASSERT_TRUE(install_app_menu(app).ok());
  ASSERT_TRUE(app.menu().has_value());
  EXPECT_EQ(app.menu()->submenus.size(), 6u);
  // Goes through the installed menu instead of calling the handler, so it shows that installing
  // connected the two.
  EXPECT_TRUE(app.activate_menu_item("zoom_125"));
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, "1.25");

  HeadlessApp failing;
  failing.fail_menu_install(true);
  auto r = install_app_menu(failing);
  ASSERT_FALSE(r.ok());
  // The complete message is compared, so a change to its wording has to be made here too.
  EXPECT_EQ(r.error().message, "The application menu could not be installed.");
}

}  // namespace
}  // namespace corvu::app
