// The perception and desktop-action commands through the command host against the applications
// users run, each in a desktop of its own (Xvfb, openbox, D-Bus session, accessibility bus),
// started once for its group of cases. What arrives is read back from the application itself.
// Browsers run in a network namespace of their own (as root), so nothing leaves the machine.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "host/host_client.h"
#include "perception/capture.h"
#include "perception/desktop_session.h"
#include "perception/png_check.h"
#include "support/snapshot.h"
#include "support/temp_dir.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kGateLocked =
    "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.";

std::string output_of(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class RealApps : public ::testing::Test {
 protected:
  // `isolated`: the application reaches no network (a namespace of this process's own).
  void open_desktop(bool isolated, std::vector<std::string> host_args = {}) {
    if (isolated) {
      if (::geteuid() != 0) GTEST_SKIP() << "a browser runs here only in a network namespace of its own (needs root)";
      ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) failed";
      (void)std::system("/usr/sbin/ip link set lo up 2>/dev/null");
    }
    // The applications' settings and caches stay in the group's own folders, so a run never reads
    // what another run (or the machine's user) left: a Mousepad that did not end cleanly leaves a
    // session key that stops every later start on a recovery dialog. Set before the session bus
    // starts, so the settings services it starts on demand keep their files there too.
    settings_ = std::make_unique<TempDir>();
    for (const char* kind : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const fs::path folder = settings_->path() / kind;
      fs::create_directories(folder);
      ::setenv(kind, folder.c_str(), 1);
    }
    // A display of the run's own range when it gives one (each group takes the next), else a free one.
    static int groups = 0;
    session_ = std::make_unique<DesktopSession>("1280x800x24", true, groups++);
    if (!session_->ready() && session_->missing_tool()) GTEST_SKIP() << session_->error();
    ASSERT_TRUE(session_->ready()) << session_->error();
    host_ = start_host(std::move(host_args));
    ASSERT_TRUE(host_);
  }

  // `args`: "--program-reader" reads other applications through the windowed program's reader
  // child, as the program does.
  static std::unique_ptr<HostClient> start_host(std::vector<std::string> args) {
    HostOptions o;
    o.default_timeout = std::chrono::milliseconds(30000);
    o.args = std::move(args);
    std::string why;
    auto host = HostClient::start(o, &why);
    EXPECT_TRUE(host) << why;
    return host;
  }

  HostReply call(std::string_view cmd, const Json& args = Json::object()) {
    for (;;) {
      auto r = host_->call(cmd, args);
      if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }

  std::string active_title() {
    return output_of("DISPLAY=" + session_->display() + " /usr/bin/xdotool getactivewindow getwindowname 2>/dev/null");
  }

  // Waits until the active window's title starts with `prefix`; the last title seen.
  std::string await_title(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::string title;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      title = active_title();
      if (title.rfind(prefix, 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return title;
  }

  // Waits until the running applications list one of this name; its entry, or null.
  Json await_app(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto apps = call("local_list_apps");
      if (apps.ok)
        for (const auto& a : apps.value)
          if (a["name"] == name) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return nullptr;
  }

  Json describe(const Json& args = Json::object()) {
    auto r = call("local_describe_screen", args);
    EXPECT_TRUE(r.ok) << r.error();
    return r.ok ? r.value : Json();
  }

  // Describes `args` until an element passes `wanted` (at most `limit`); that element, or none.
  std::optional<Json> await_element(const Json& args, const std::function<bool(const Json&)>& wanted,
                                    std::chrono::seconds limit) {
    std::optional<Json> found;
    for (const auto deadline = Clock::now() + limit; !found && Clock::now() < deadline;) {
      found = element(describe(args), wanted);
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return found;
  }

  static std::optional<Json> named(const Json& described, const std::string& role, const std::string& name) {
    return element(described, [&](const Json& e) {
      return e["role"] == role && e["name"].is_string() && e["name"].get<std::string>() == name;
    });
  }

  // The click at an element's centre, in fractions of the 1280x800 screen.
  HostReply click_centre(const Json& e) {
    const double x = e["position"][0].get<double>() + e["size"][0].get<double>() / 2;
    const double y = e["position"][1].get<double>() + e["size"][1].get<double>() / 2;
    return call("local_click_at", {{"nx", x / 1280}, {"ny", y / 800}});
  }

  // Firefox ESR on a page of the fixtures folder, with a profile of the test's own that asks
  // nothing at its first start, shown (its title starts with `title`) and granted. The caller
  // returns when this skipped or failed.
  void open_firefox(const std::string& page, const std::string& title) {
    if (::access("/usr/bin/firefox-esr", X_OK) != 0) GTEST_SKIP() << "firefox-esr is not installed";
    open_desktop(true);
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path profile = host_->home() / "firefox-profile";
    fs::create_directories(profile);
    std::ofstream(profile / "user.js") << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                                          "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                                          "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                                          "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                                          "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                                          "user_pref(\"app.update.auto\", false);\n"
                                          "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
                                          "user_pref(\"signon.rememberSignons\", false);\n";
    // Gecko builds its accessibility tree for the bus only when asked to.
    ::setenv("GNOME_ACCESSIBILITY", "1", 1);
    const std::string url = std::string("file://") + CORVU_FIXTURE_DIR + "/real-apps/" + page;
    ASSERT_TRUE(session_->launch(
        {"/usr/bin/firefox-esr", "--no-remote", "--new-instance", "--profile", profile.string(), url}, false));
    ASSERT_EQ(await_title(title, std::chrono::seconds(60)).rfind(title, 0), 0u) << active_title();
    ASSERT_TRUE(call("local_grant_app", {{"app", "Firefox ESR"}}).ok);
  }

  // What of LibreOffice Writer on GTK 3 is not installed, or null.
  static const char* writer_missing() {
    if (::access("/usr/bin/lowriter", X_OK) != 0) return "libreoffice-writer is not installed";
    if (::access("/usr/lib/libreoffice/program/libvclplug_gtk3lo.so", R_OK) != 0)
      return "libreoffice-gtk3 is not installed";
    return nullptr;
  }

  // LibreOffice Writer on GTK 3 on `document`, its profile in the host's home.
  bool launch_writer(const fs::path& document) {
    return session_->launch({"/usr/bin/env", "SAL_USE_VCLPLUGIN=gtk3", "HOME=" + host_->home().string(),
                             "/usr/bin/lowriter", "--norestore", "--nologo", document.string()},
                            false) != nullptr;
  }

  std::unique_ptr<TempDir> settings_;  // declared first: outlives the applications that write there
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<HostClient> host_;
};

// Firefox ESR on a local sign-in page. Once the program has read Firefox's tree, the focus that a
// Tab moves into the page's password field is seen: typing, chords and clicks are refused and
// the field stays empty.
TEST_F(RealApps, FirefoxEsr) {
  open_firefox("sign-in.html", "u= p=0");
  if (IsSkipped() || HasFatalFailure()) return;
  auto described = call("local_describe_screen", {{"app", "Firefox ESR"}});
  ASSERT_TRUE(described.ok) << described.error();
  EXPECT_NE(described.value.dump().find("\"subrole\":\"Password\""), std::string::npos) << described.value.dump();
  // Gecko's actions are known by their own names, asked one index at a time: the button is
  // pressed, the heading offers nothing. (The page's objects answer a while after the page is on
  // the bus.)
  std::optional<Json> button, heading;
  // Gecko names them a while later still (their text is there first), and on a loaded machine an
  // early read has found the button named but with no action yet.
  auto settled = [&] { return button && heading && !(*button)["actions"].empty(); };
  for (const auto deadline = Clock::now() + std::chrono::seconds(30); !settled() && Clock::now() < deadline;) {
    const Json page_read = describe({{"app", "Firefox ESR"}});
    auto shown = [&](const char* role, const char* text) {
      return element(page_read,
                     [&](const Json& e) { return e["role"] == role && (e["name"] == text || e["value"] == text); });
    };
    button = shown("Button", "Continue");
    heading = shown("Text", "Sign in to Larkspur");
    if (!settled()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_TRUE(button && heading) << describe({{"app", "Firefox ESR"}}).dump();
  EXPECT_EQ((*button)["actions"], Json::array({"Invoke"}));
  EXPECT_EQ((*heading)["actions"], Json::array());

  auto typed = call("local_type_text", {{"app", "Firefox ESR"}, {"text", "ab"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  EXPECT_EQ(await_title("u=ab p=0").rfind("u=ab p=0 ", 0), 0u) << active_title();
  // The same command host reads the page again and finds what the typing added to it.
  const auto hello = await_element(
      {{"app", "Firefox ESR"}}, [](const Json& e) { return e["value"] == "Hello, ab"; }, std::chrono::seconds(10));
  EXPECT_TRUE(hello) << "the page's greeting is missing from a later read: "
                     << describe({{"app", "Firefox ESR"}}).dump();
  ASSERT_TRUE(call("local_press_keys", {{"app", "Firefox ESR"}, {"chord", "tab"}}).ok);
  // The page has moved its focus (a loaded machine takes more than a moment), and Firefox its
  // accessibility tree a moment after.
  ASSERT_EQ(await_title("u=ab p=0 f=pw").rfind("u=ab p=0 f=pw", 0), 0u) << active_title();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(call("local_type_text", {{"app", "Firefox ESR"}, {"text", "LEAK"}}).error(), kGateLocked);
  EXPECT_EQ(call("local_press_keys", {{"app", "Firefox ESR"}, {"chord", "a"}}).error(), kGateLocked);
  EXPECT_EQ(call("local_click_at", {{"nx", 0.5}, {"ny", 0.5}}).error(), kGateLocked);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(active_title().rfind("u=ab p=0", 0), 0u) << active_title();
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Firefox ESR leaving one page for another: the command host that read the first page reads the
// second, as a companion that follows a link and looks again must see where it went.
TEST_F(RealApps, FirefoxEsrAfterANavigation) {
  open_firefox("rota-link.html", "Rota link");
  if (IsSkipped() || HasFatalFailure()) return;

  auto text_shown = [&](const char* text) {
    return await_element(
               {{"app", "Firefox ESR"}}, [&](const Json& e) { return e["name"] == text || e["value"] == text; },
               std::chrono::seconds(15))
        .has_value();
  };
  ASSERT_TRUE(text_shown("Larkspur")) << describe({{"app", "Firefox ESR"}}).dump();
  ASSERT_TRUE(call("local_press_keys", {{"app", "Firefox ESR"}, {"chord", "return"}}).ok);
  ASSERT_EQ(await_title("Rota \xE2\x80\x94", std::chrono::seconds(20)).rfind("Rota \xE2\x80\x94", 0), 0u)
      << active_title();
  EXPECT_TRUE(text_shown("Planting rota"))
      << "the second page is missing: " << describe({{"app", "Firefox ESR"}}).dump();
}

// Mousepad (GTK 3): the whole-screen description reaches the document past the closed menus,
// a click at its centre lands, Unicode typing and Ctrl+S reach the saved file, and an opened
// menu lists its items.
TEST_F(RealApps, Mousepad) {
  if (::access("/usr/bin/mousepad", X_OK) != 0) GTEST_SKIP() << "mousepad is not installed";
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path diary = host_->home() / "diary.txt";
  std::ofstream(diary) << "Dear diary";
  ASSERT_TRUE(session_->launch({"/usr/bin/mousepad", diary.string()}, false));
  const Json app = await_app("Mousepad");
  ASSERT_FALSE(app.is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "Mousepad"}}).ok);

  // The window is listed a moment before its text view joins the accessibility bus.
  Json screen;
  std::optional<Json> doc;
  for (int i = 0; i < 20 && !doc; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = describe();
    doc = element(screen, [](const Json& e) { return e["value"] == "Dear diary"; });
  }
  ASSERT_TRUE(doc) << screen.dump();
  EXPECT_FALSE(named(screen, "MenuItem", "Save As...")) << "a closed menu's item is listed";
  auto clicked = click_centre(*doc);
  ASSERT_TRUE(clicked.ok) << clicked.error();
  ASSERT_TRUE(call("local_press_keys", {{"app", "Mousepad"}, {"chord", "ctrl+end"}}).ok);
  auto typed = call("local_type_text", {{"app", "Mousepad"}, {"text", ", d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  EXPECT_EQ(typed.value, "Typed 8 characters into Mousepad.");
  auto saved = call("local_press_keys", {{"app", "Mousepad"}, {"chord", "ctrl+s"}});
  EXPECT_EQ(saved.value, "Pressed ctrl+s in Mousepad.") << saved.error();
  std::string text;
  for (int i = 0; i < 30 && text.find("\xE2\x9C\x93") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    text = file_text(diary);
  }
  const std::string want = "Dear diary, d\xC3\xA9j\xC3\xA0 \xE2\x9C\x93";
  EXPECT_EQ(text.substr(0, want.size()), want);

  auto edit = named(screen, "Menu", "Edit");
  ASSERT_TRUE(edit) << screen.dump();
  auto pressed = call("local_click_element", {{"app", "Mousepad"}, {"locator", (*edit)["locator"]}});
  EXPECT_EQ(pressed.value, "Pressed \"Edit\" in Mousepad.") << pressed.error();
  std::optional<Json> item;
  for (int i = 0; i < 10 && !item; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    item = named(describe({{"app", "Mousepad"}}), "MenuItem", "Select All");
  }
  EXPECT_TRUE(item) << "the open menu's items are listed";
  call("local_press_keys", {{"app", "Mousepad"}, {"chord", "escape"}});

  // An application started after the program has read the accessibility tree is found too.
  if (::access("/usr/bin/gnome-calculator", X_OK) != 0) return;
  ASSERT_TRUE(session_->launch({"/usr/bin/gnome-calculator"}, false));
  ASSERT_FALSE(await_app("Calculator").is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "Calculator"}}).ok);
  std::optional<Json> key;
  Json late;
  for (int i = 0; i < 20 && !key; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    late = describe({{"app", "Calculator"}});
    key = element(late, [](const Json& e) { return e["role"] == "Button" && e["name"] == "7 7"; });
  }
  EXPECT_TRUE(key) << "the application that started late was not read: " << late.dump();
}

// FeatherPad (Qt 5): Qt's capitalised action names press its toolbar button and its menu; the
// typed text is read back from the editor's own accessible text.
TEST_F(RealApps, FeatherPad) {
  if (::access("/usr/bin/featherpad", X_OK) != 0) GTEST_SKIP() << "featherpad is not installed";
  // As a desktop starts it: Qt finds the accessibility bus by itself, with no switch forced on.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(session_->launch({"/usr/bin/featherpad", "--standalone"}, false));
  const Json app = await_app("FeatherPad");
  ASSERT_FALSE(app.is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "FeatherPad"}}).ok);

  // Qt joins the accessibility bus a moment after its window shows.
  Json screen;
  std::optional<Json> file;
  for (int i = 0; i < 50 && !file; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = describe();
    file = named(screen, "MenuItem", "File");
  }
  ASSERT_TRUE(file) << screen.dump();
  EXPECT_FALSE(named(screen, "MenuItem", "Side-Pane")) << "a closed menu's item is listed";
  auto opened = call("local_click_element", {{"app", "FeatherPad"}, {"locator", (*file)["locator"]}});
  EXPECT_EQ(opened.value, "Pressed \"File\" in FeatherPad.") << opened.error();
  call("local_press_keys", {{"app", "FeatherPad"}, {"chord", "escape"}});
  call("local_press_keys", {{"app", "FeatherPad"}, {"chord", "escape"}});

  auto new_tab = element(screen, [](const Json& e) {
    return e["role"] == "Button" && e["name"].is_string() && e["name"].get<std::string>().rfind("New", 0) == 0;
  });
  ASSERT_TRUE(new_tab) << screen.dump();
  auto pressed = call("local_click_element", {{"app", "FeatherPad"}, {"locator", (*new_tab)["locator"]}});
  ASSERT_TRUE(pressed.ok) << pressed.error();
  EXPECT_EQ(pressed.value.get<std::string>().rfind("Pressed \"New", 0), 0u) << pressed.value;

  auto typed = call("local_type_text", {{"app", "FeatherPad"}, {"text", "qt \xC3\xBC\xE2\x82\xAC"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  std::optional<Json> editor;
  for (int i = 0; i < 15 && !editor; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    editor = element(describe({{"app", "FeatherPad"}}),
                     [](const Json& e) { return e["value"] == "qt \xC3\xBC\xE2\x82\xAC"; });
  }
  EXPECT_TRUE(editor) << "the typed text is not in the editor";
}

// GNOME Calculator (GTK 4 / libadwaita), whose toolkit reports every extent relative to its
// window: the snapshot's bounds lie inside the window on screen, clicks at the centres of "7",
// "+" and "2" land on those keys, a press of "=" by locator computes, and the display says 9.
TEST_F(RealApps, GnomeCalculator) {
  if (::access("/usr/bin/gnome-calculator", X_OK) != 0) GTEST_SKIP() << "gnome-calculator is not installed";
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(session_->launch({"/usr/bin/gnome-calculator"}, false));
  const Json app = await_app("Calculator");
  ASSERT_FALSE(app.is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "Calculator"}}).ok);
  // Moved away from the screen's corner, so extents taken as the screen's would miss.
  (void)std::system(("DISPLAY=" + session_->display() +
                     " /usr/bin/xdotool search --sync --onlyvisible --class gnome-calculator windowmove %@ 500 120")
                        .c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Json screen;
  for (int i = 0; i < 20 && !labelled_key(screen, "7"); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = describe({{"app", "Calculator"}});
  }
  auto seven = labelled_key(screen, "7");
  ASSERT_TRUE(seven) << screen.dump();
  const Json& window = screen["displays"][0]["apps"][0]["snapshot"]["windows"][0];
  const double wx = window["position"][0].get<double>(), wy = window["position"][1].get<double>();
  const double ex = (*seven)["position"][0].get<double>(), ey = (*seven)["position"][1].get<double>();
  EXPECT_GE(ex, wx) << window.dump() << (*seven).dump();
  EXPECT_GE(ey, wy + 100) << "below the display, in the window on screen: " << window.dump() << (*seven).dump();
  EXPECT_LE(ex + (*seven)["size"][0].get<double>(), wx + window["size"][0].get<double>());
  if (*CORVU_PROGRAM_BINARY != '\0') {
    // The windowed program reads through its reader child: the same key at the same place.
    auto program = start_host({"--program-reader"});
    ASSERT_TRUE(program);
    auto r = program->call("local_find_on_screen", {{"app", "Calculator"}, {"query", (*seven)["name"]}});
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_TRUE(r.value.is_array() && !r.value.empty()) << r.value.dump();
    EXPECT_EQ(r.value[0]["position"], (*seven)["position"]) << r.value.dump();
    EXPECT_EQ(r.value[0]["size"], (*seven)["size"]) << r.value.dump();
  }

  for (const char* label : {"7", "+", "2"}) {
    auto k = labelled_key(screen, label);
    ASSERT_TRUE(k) << label << " " << screen.dump();
    auto clicked = click_centre(*k);
    ASSERT_TRUE(clicked.ok) << label << ": " << clicked.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto display_says = [&](const std::string& want) {
    for (int i = 0; i < 15; ++i) {
      if (element(describe({{"app", "Calculator"}}), [&](const Json& e) { return e["value"] == want; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
  };
  EXPECT_TRUE(display_says("7+2")) << "the clicks did not reach the keys: " << describe({{"app", "Calculator"}}).dump();
  auto equals = labelled_key(screen, "=");
  ASSERT_TRUE(equals) << screen.dump();
  auto pressed = call("local_click_element", {{"app", "Calculator"}, {"locator", (*equals)["locator"]}});
  ASSERT_TRUE(pressed.ok) << pressed.error();
  EXPECT_EQ(pressed.value.get<std::string>().rfind("Pressed \"=", 0), 0u) << pressed.value;
  EXPECT_TRUE(display_says("9")) << describe({{"app", "Calculator"}}).dump();
}

// LibreOffice Writer on GTK 3: known by its own name, the whole-screen description reaches the
// document past its closed menus, a menu opened by a click at its snapshot centre lists its
// items, a menu item pressed by locator selects the text, and typing replaces it, read back
// from the document's own text.
TEST_F(RealApps, LibreOfficeWriter) {
  if (const char* missing = writer_missing()) GTEST_SKIP() << missing;
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path report = host_->home() / "report.txt";
  std::ofstream(report) << "Quarterly report\n";
  ASSERT_TRUE(launch_writer(report));
  const Json app = await_app("LibreOffice Writer", std::chrono::seconds(60));
  ASSERT_FALSE(app.is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "LibreOffice Writer"}}).ok);
  ASSERT_EQ(await_title("report.txt", std::chrono::seconds(30)).rfind("report.txt", 0), 0u) << active_title();

  const auto paragraph = [](const Json& screen, const std::string& text) {
    return element(screen, [&](const Json& e) { return e["value"].is_string() && e["value"] == text; });
  };
  Json screen;
  for (int i = 0; i < 20 && !paragraph(screen, "Quarterly report"); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen = describe();
  }
  ASSERT_TRUE(paragraph(screen, "Quarterly report")) << "the document is not in the description: " << screen.dump();
  EXPECT_EQ(screen["displays"][0]["apps"][0]["name"], "LibreOffice Writer");

  auto format = named(screen, "Menu", "Format");
  ASSERT_TRUE(format) << screen.dump();
  auto clicked = click_centre(*format);
  ASSERT_TRUE(clicked.ok) << clicked.error();
  std::optional<Json> item;
  for (int i = 0; i < 10 && !item; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    item = named(describe({{"app", "LibreOffice Writer"}}), "MenuItem", "Character...");
  }
  EXPECT_TRUE(item) << "the click at the menu's centre did not open it";
  call("local_press_keys", {{"app", "LibreOffice Writer"}, {"chord", "escape"}});
  call("local_press_keys", {{"app", "LibreOffice Writer"}, {"chord", "escape"}});

  auto edit = named(screen, "Menu", "Edit");
  ASSERT_TRUE(edit) << screen.dump();
  auto opened = call("local_click_element", {{"app", "LibreOffice Writer"}, {"locator", (*edit)["locator"]}});
  EXPECT_EQ(opened.value, "Pressed \"Edit\" in LibreOffice Writer.") << opened.error();
  std::optional<Json> select_all;
  for (int i = 0; i < 10 && !select_all; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    select_all = named(describe({{"app", "LibreOffice Writer"}}), "MenuItem", "Select All");
  }
  ASSERT_TRUE(select_all) << "the pressed menu did not open";
  auto selected = call("local_click_element", {{"app", "LibreOffice Writer"}, {"locator", (*select_all)["locator"]}});
  EXPECT_EQ(selected.value, "Pressed \"Select All\" in LibreOffice Writer.") << selected.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string text = "R\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93 2027";
  auto typed = call("local_type_text", {{"app", "LibreOffice Writer"}, {"text", text}});
  ASSERT_TRUE(typed.ok) << typed.error();
  EXPECT_EQ(typed.value, "Typed 13 characters into LibreOffice Writer.");
  bool arrived = false;
  for (int i = 0; i < 15 && !arrived; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    arrived = paragraph(describe({{"app", "LibreOffice Writer"}}), text).has_value();
  }
  EXPECT_TRUE(arrived) << describe({{"app", "LibreOffice Writer"}}).dump();

  // A toolbar button by its locator: LibreOffice's own objects leave their actions' localized
  // names empty, so what they do is known only from the actions' own names.
  const Json toolbar = describe({{"app", "LibreOffice Writer"}});
  auto undo = named(toolbar, "Button", "Undo");
  ASSERT_TRUE(undo) << toolbar.dump();
  auto undone = call("local_click_element", {{"app", "LibreOffice Writer"}, {"locator", (*undo)["locator"]}});
  EXPECT_EQ(undone.value, "Pressed \"Undo\" in LibreOffice Writer.") << undone.error();
  bool gone = false;
  for (int i = 0; i < 15 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gone = !paragraph(describe({{"app", "LibreOffice Writer"}}), text).has_value();
  }
  EXPECT_TRUE(gone) << "the typing was not undone";
}

// LibreOffice Writer opening a document that another session left locked (one that did not end
// cleanly leaves its lock): it asks in a "Document in Use" window whose accessible name is
// "Question", not its title, in front of its own window. The whole-screen describe pairs both
// windows by position and lists the question; the host goes on answering. (Pairing the second
// window by position once the first was paired ended the host.) Writer keeps its name meanwhile.
TEST_F(RealApps, LibreOfficeWriterAskingOfALockedDocument) {
  if (const char* missing = writer_missing()) GTEST_SKIP() << missing;
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path report = host_->home() / "report.txt";
  std::ofstream(report) << "Quarterly report\n";
  std::ofstream(host_->home() / ".~lock.report.txt#") << ",Robin,elsewhere,01.12.2026 09:00,file:///nowhere;";
  ASSERT_TRUE(launch_writer(report));
  ASSERT_EQ(await_title("Document in Use", std::chrono::seconds(60)), "Document in Use");
  const auto question = await_element(
      Json::object(),
      [](const Json& e) {
        return e["name"].is_string() && e["name"].get<std::string>().find("is locked for editing") != std::string::npos;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(question) << describe().dump();
  // Only the question is up, whose class names no entry: Writer is still known by its own name.
  const auto apps = call("local_list_apps");
  ASSERT_TRUE(apps.ok) << "the host stopped answering";
  std::vector<std::string> names;
  for (const auto& a : apps.value) names.push_back(a["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "LibreOffice Writer"), names.end()) << apps.value.dump();
  EXPECT_EQ(std::find(names.begin(), names.end(), "Soffice.bin"), names.end()) << apps.value.dump();
}

// Thunar: named by its own entry, not by the bulk renamer's that runs the same program, and
// opening it by that name while it runs brings it to the front.
TEST_F(RealApps, Thunar) {
  if (::access("/usr/bin/thunar", X_OK) != 0) GTEST_SKIP() << "thunar is not installed";
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(session_->launch({"/usr/bin/thunar", host_->home().string()}, false));
  const Json app = await_app("Thunar File Manager");
  ASSERT_FALSE(app.is_null()) << call("local_list_apps").value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "Thunar File Manager"}}).ok);
  auto brought = call("local_open_app", {{"app", "Thunar File Manager"}});
  EXPECT_EQ(brought.value, "Brought Thunar File Manager to the front.") << brought.error();
  auto also = call("local_open_app", {{"app", "Bulk Rename"}});
  EXPECT_EQ(also.value, "Brought Thunar File Manager to the front.") << also.error();
}

// The windowed program beside the command host and its own reader child, two processes that run
// other executables than the window's (the host, and the program's reader when the host reads
// through it): from either, the window is listed unreadable, never described, left out of the
// whole screen's description, and masked in the capture (its menu bar would show otherwise).
TEST_F(RealApps, ProgramWindowFromOtherProcesses) {
  if (::access(CORVU_PROGRAM_BINARY, X_OK) != 0) GTEST_SKIP() << "the program is not built";
  open_desktop(false);
  if (IsSkipped() || HasFatalFailure()) return;
  const fs::path home = host_->home() / "program-home";
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  ASSERT_TRUE(session_->launch({"/usr/bin/env", "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                "NO_AT_BRIDGE=0", CORVU_PROGRAM_BINARY},
                               false));
  const std::string geometry_of =
      "DISPLAY=" + session_->display() +
      " /usr/bin/xdotool search --sync --onlyvisible --class corvu-os getwindowgeometry --shell 2>/dev/null";
  std::string geometry;
  for (int i = 0; i < 100 && geometry.find("WIDTH=") == std::string::npos; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    geometry = output_of(geometry_of);
  }
  const auto field = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
  };
  const int gx = field("X"), gy = field("Y"), gw = field("WIDTH"), gh = field("HEIGHT");
  ASSERT_GT(gw, 100) << geometry;
  ASSERT_GT(gh, 100) << geometry;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // its menu bar drawn

  auto program_reader = start_host({"--program-reader"});
  ASSERT_TRUE(program_reader);
  for (HostClient* host : {host_.get(), program_reader.get()}) {
    const auto ask = [&](std::string_view cmd, const Json& args = Json::object()) {
      for (;;) {
        auto r = host->call(cmd, args);
        if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      }
    };
    auto apps = ask("local_list_apps");
    ASSERT_TRUE(apps.ok) << apps.error();
    Json own;
    for (const auto& a : apps.value)
      if (a["bundle_id"] == "corvu-os") own = a;
    ASSERT_FALSE(own.is_null()) << apps.value.dump();
    EXPECT_EQ(own["readable"], false) << own.dump();

    auto read = ask("local_describe_screen", {{"app", own["name"]}});
    EXPECT_FALSE(read.ok) << read.value.dump().substr(0, 2000);
    if (!read.ok) {
      EXPECT_EQ(read.error().rfind("Corvu OS's own window is never read", 0), 0u) << read.error();
    }
    auto whole = ask("local_describe_screen");
    if (whole.ok) {
      for (const auto& d : whole.value["displays"])
        for (const auto& a : d["apps"]) EXPECT_NE(a["name"], own["name"]) << a.dump().substr(0, 2000);
    } else {
      EXPECT_EQ(whole.error().rfind("Corvu OS's own window is never read", 0), 0u) << whole.error();
    }

    auto shot = ask("local_capture_screen");
    ASSERT_TRUE(shot.ok) << shot.error();
    const Json& frame = shot.value["displays"][0];
    ASSERT_TRUE(frame["png_base64"].is_string()) << frame.dump();
    auto png = decode_png(base64_decode(frame["png_base64"].get<std::string>()));
    ASSERT_TRUE(png);
    const double sx = png->width / 1280.0, sy = png->height / 800.0;
    std::size_t seen = 0, other = 0;
    for (int y = gy + 2; y < gy + gh - 2; y += 3)
      for (int x = gx + 2; x < gx + gw - 2; x += 3) {
        const auto px = static_cast<std::size_t>(x * sx), py = static_cast<std::size_t>(y * sy);
        if (px >= png->width || py >= png->height) continue;
        const std::uint8_t* p = png->rgba.data() + (py * png->width + px) * 4;
        ++seen;
        if (p[0] != perception::kMaskGrey || p[1] != perception::kMaskGrey || p[2] != perception::kMaskGrey) ++other;
      }
    EXPECT_GT(seen, 1000u);
    EXPECT_EQ(other, 0u) << "of " << seen << " pixels of the program's window, " << other << " are not masked";
  }
}

}  // namespace
}  // namespace corvu::testing
