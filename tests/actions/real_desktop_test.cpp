// The perception and desktop-action commands through the command host against real applications:
// each test gets its own Xvfb (a free display from -displayfd), openbox, D-Bus session and
// accessibility bus. The GTK form records what it receives; xterm must receive nothing; a
// minimised window, a replaced executable, an interpreted program, an empty desktop, the desktop
// focused, a hung application and missing buses are each driven as a user's desktop has them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "host/host_client.h"
#include "perception/desktop_session.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSecureInput =
    "A password prompt has secure input right now \xE2\x80\x94 refusing to send any keystroke.";

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Elements of a snapshot, depth first.
void collect(const Json& elements, std::vector<Json>& out) {
  if (!elements.is_array()) return;
  for (const auto& e : elements) {
    out.push_back(e);
    collect(e["children"], out);
  }
}

std::optional<Json> element_named(const Json& snapshot, std::string_view name) {
  std::vector<Json> all;
  collect(snapshot["elements"], all);
  for (const auto& e : all)
    if (e["name"].is_string() && e["name"].get<std::string>() == name) return e;
  return std::nullopt;
}

// The processes of these names whose environment carries this HOME (what the host started).
std::set<std::string> processes_with_home(const fs::path& home, const std::set<std::string>& names) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = read_all(entry.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!names.count(comm)) continue;
    const std::string env = read_all(entry.path() / "environ");
    if (env.find("HOME=" + home.string() + std::string(1, '\0')) != std::string::npos) found.insert(comm + " " + pid);
  }
  return found;
}

class RealDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case its own free display, so cases run side by side.
    ::unsetenv("CORVU_TEST_XVFB_DISPLAY");
    session_ = std::make_unique<DesktopSession>("1280x800x24");
    if (!session_->ready() && session_->missing_tool()) GTEST_SKIP() << session_->error();
    ASSERT_TRUE(session_->ready()) << session_->error();
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  }

  void start_host(std::map<std::string, std::string> env = {}) {
    HostOptions o;
    o.env = std::move(env);
    o.default_timeout = std::chrono::milliseconds(30000);
    std::string why;
    host_ = HostClient::start(o, &why);
    ASSERT_TRUE(host_) << why;
  }

  // The form, run as the script "Ledger-Pad.py" that a desktop entry names "Ledger Pad".
  Spawned* ledger_pad(const std::string& geometry = "400x300+100+100") {
    const fs::path apps = host_->home() / ".local" / "share" / "applications";
    fs::create_directories(apps);
    const fs::path script = host_->home() / "Ledger-Pad.py";
    if (!fs::exists(script)) {
      fs::copy_file(DesktopSession::fixture_app(), script);
      fs::permissions(script, fs::perms::owner_all);
      std::ofstream(apps / "ledger-pad.desktop")
          << "[Desktop Entry]\nType=Application\nName=Ledger Pad\nExec=/usr/bin/python3 " << script.string() << "\n";
    }
    return session_->launch({"/usr/bin/python3", script.string(), "form", "--title", "Ledger", "--geometry", geometry});
  }

  static Json report(Spawned* app) {
    app->send("report");
    auto line = read_line(app->out(), std::chrono::seconds(10));
    return line ? Json::parse(*line) : Json();
  }
  // The application reads its standard input beside its X events, so a report can come before
  // keys that are already on their way: the record is asked for until it shows what is awaited,
  // for up to 30 s (keys reach it seconds late under ASan on a loaded two-core machine).
  template <class Pred>
  static Json report_when(Spawned* app, Pred done) {
    Json r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      r = report(app);
      if (done(r) || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return r;
  }
  static void command(Spawned* app, const std::string& what) {
    app->send(what);
    (void)read_line(app->out(), std::chrono::seconds(10));
  }

  // Driving commands are throttled to three a second: a refused one is asked again a moment later.
  HostReply call(std::string_view cmd, const Json& args = Json::object()) {
    for (;;) {
      auto r = host_->call(cmd, args);
      if (r.ok || r.error().rfind("Slow down", 0) != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  }

  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<HostClient> host_;
};

TEST_F(RealDesktop, PressesTypingAndClicksReachTheFormAndNothingReachesThePasswordField) {
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  // An interpreted program is its script: found by its desktop entry's name, granted alone.
  auto apps = call("local_list_apps");
  ASSERT_TRUE(apps.ok) << apps.error();
  bool listed = false;
  for (const auto& a : apps.value)
    if (a["name"] == "Ledger Pad") {
      listed = true;
      EXPECT_EQ(a["bundle_id"], "ledger-pad");
      EXPECT_EQ(a["readable"], true);
    }
  EXPECT_TRUE(listed) << apps.value.dump();
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);

  auto described = call("local_describe_screen", {{"app", "Ledger Pad"}});
  ASSERT_TRUE(described.ok) << described.error();
  const Json snapshot = described.value["displays"][0]["apps"][0]["snapshot"];
  // Every control the program's own description names is pressed through its locator.
  for (const char* name : {"OK", "Remember me", "More options"}) {
    auto e = element_named(snapshot, name);
    ASSERT_TRUE(e) << name << " in " << snapshot.dump();
    auto pressed = call("local_click_element", {{"app", "Ledger Pad"}, {"locator", (*e)["locator"]}});
    ASSERT_TRUE(pressed.ok) << name << ": " << pressed.error();
    EXPECT_EQ(pressed.value, std::string("Pressed \"") + name + "\" in Ledger Pad.");
  }
  // A list row: the row holding the label "Alpha" (the locator's path minus its last step).
  auto alpha = element_named(snapshot, "Alpha");
  ASSERT_TRUE(alpha);
  std::string row = (*alpha)["locator"].get<std::string>();
  row = "ListItem\t\t" + row.substr(row.rfind('\t') + 1, row.rfind('.') - row.rfind('\t') - 1);
  auto selected = call("local_click_element", {{"app", "Ledger Pad"}, {"locator", row}});
  ASSERT_TRUE(selected.ok) << row << ": " << selected.error() << " in " << snapshot.dump();
  auto secret = element_named(snapshot, "Password");
  ASSERT_TRUE(secret);
  EXPECT_EQ(call("local_click_element", {{"app", "Ledger Pad"}, {"locator", (*secret)["locator"]}}).error(),
            "That is a password field \xE2\x80\x94 it is never pressed or typed into.");
  EXPECT_EQ(call("local_click_element", {{"app", "Ledger Pad"}, {"locator", "Application\tLedger Pad\t"}}).error(),
            "The application root cannot be pressed.");
  Json r = report_when(form, [](const Json& j) { return j["selected"] == "Alpha"; });
  EXPECT_EQ(r["ok"], 1);
  EXPECT_EQ(r["remember"], 1);
  EXPECT_EQ(r["expanded"], true);
  EXPECT_EQ(r["selected"], "Alpha");

  // Unicode text arrives; a Tab that moves the focus into the password field stops the typing.
  command(form, "focus-user");
  auto typed = call("local_type_text", {{"app", "Ledger Pad"}, {"text", "u\xC3\xA9\xE2\x9C\x93"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  auto tabbed = call("local_type_text", {{"app", "Ledger Pad"}, {"text", "\tpw"}});
  EXPECT_EQ(tabbed.error(), kSecureInput);
  r = report_when(form, [](const Json& j) { return j["user"] == "u\xC3\xA9\xE2\x9C\x93"; });
  EXPECT_EQ(r["user"], "u\xC3\xA9\xE2\x9C\x93");
  EXPECT_EQ(r["password"], "");
  EXPECT_EQ(r["password_keys"], 0);
  // With the focus in the password field nothing more is typed at all.
  EXPECT_EQ(call("local_press_keys", {{"app", "Ledger Pad"}, {"chord", "a"}}).error(),
            "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.");
  EXPECT_EQ(report(form)["password_keys"], 0);

  // A click at monitor fractions lands on that pixel (the form's canvas strip at its top).
  command(form, "focus-user");
  auto clicked = call("local_click_at", {{"nx", 300.0 / 1280}, {"ny", 150.0 / 800}});
  ASSERT_TRUE(clicked.ok) << clicked.error();
  r = report_when(form, [](const Json& j) { return !j["presses"].empty(); });
  ASSERT_FALSE(r["presses"].empty()) << r.dump();
  EXPECT_EQ(r["presses"].back(), Json::array({300, 150}));
}

TEST_F(RealDesktop, AnXtermIsNeverDrivenNorPhotographed) {
  if (::access("/usr/bin/xterm", X_OK) != 0) GTEST_SKIP() << "xterm is not installed";
  start_host();
  const fs::path keys = host_->home() / "xterm-keys";
  std::ofstream(keys).close();
  ASSERT_TRUE(session_->launch(
      {"/usr/bin/xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", "echo ready; cat > '" + keys.string() + "'"},
      false));
  // Wait until its window is mapped.
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    auto apps = call("local_list_apps");
    for (const auto& a : apps.value)
      if (a["bundle_id"] == "xterm") seen = true;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(seen);
  const std::string off = "XTerm is off limits";
  auto capture = call("local_capture_screen");
  EXPECT_EQ(capture.error().rfind("Not captured \xE2\x80\x94 XTerm is visible on this display and is off limits", 0),
            0u)
      << capture.value.dump();
  const Json refused[][2] = {
      {"local_describe_screen", {{"app", "xterm"}}},
      {"local_click_at", {{"nx", 0.05}, {"ny", 0.05}}},
      {"local_type_text", {{"app", "xterm"}, {"text", "echo hi\n"}}},
      {"local_press_keys", {{"app", "xterm"}, {"chord", "return"}}},
  };
  for (const auto& [cmd, args] : refused) {
    const std::string error = call(cmd.get<std::string>(), args).error();
    EXPECT_NE(error.find("off limits"), std::string::npos)
        << cmd << ": " << error << " with " << call("local_list_apps").value.dump();
  }
  EXPECT_EQ(call("local_open_app", {{"app", "xterm"}}).error(),
            "That app is off-limits \xE2\x80\x94 terminals, Windows Settings, credential prompts and password managers "
            "are never opened or driven by a companion.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(read_all(keys), "");
}

TEST_F(RealDesktop, AMinimisedApplicationIsListedAndRestoredBeforeTyping) {
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  command(form, "focus-user");
  command(form, "iconify");
  bool listed = false;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto apps = call("local_list_apps");
    listed = false;
    for (const auto& a : apps.value)
      if (a["name"] == "Ledger Pad") listed = true;
    if (listed) break;
  }
  EXPECT_TRUE(listed);
  // Still running, so it is brought forward rather than started a second time.
  EXPECT_EQ(call("local_open_app", {{"app", "Ledger Pad"}}).value, "Brought Ledger Pad to the front.");
  command(form, "iconify");
  auto typed = call("local_type_text", {{"app", "Ledger Pad"}, {"text", "back"}});
  ASSERT_TRUE(typed.ok) << typed.error();
  const Json after = report_when(form, [](const Json& r) { return r["user"] == "back"; });
  EXPECT_EQ(after["user"], "back") << after.dump();
  // An interpreted program is pinned to its script: an edited script is not the one allowed.
  std::ofstream(host_->home() / "Ledger-Pad.py", std::ios::app) << "\n# edited\n";
  EXPECT_EQ(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "more"}}).error(),
            "That application's code signature has changed since you allowed it.");
}

TEST_F(RealDesktop, AReplacedExecutableKeepsItsNameAndItsGrant) {
  start_host();
  const fs::path recorder = host_->home() / "recorder";
  fs::copy_file(CORVU_INPUT_RECORDER, recorder);
  fs::permissions(recorder, fs::perms::owner_all);
  const fs::path log = host_->home() / "recorder.log";
  ASSERT_TRUE(session_->launch({recorder.string(), log.string(), "Recorder"}, false));
  for (int i = 0; i < 100 && read_all(log).find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(read_all(log).find("ready"), std::string::npos);
  HostReply granted;
  for (int i = 0; i < 150 && !(granted = call("local_grant_app", {{"app", "recorder"}})).ok; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // until its window is mapped
  ASSERT_TRUE(granted.ok) << granted.error();
  // An update replaces the file on disk while the program runs.
  fs::remove(recorder);
  fs::copy_file(CORVU_INPUT_RECORDER, recorder);
  auto apps = call("local_list_apps");
  bool listed = false;
  for (const auto& a : apps.value)
    if (a["bundle_id"] == "recorder") {
      listed = true;
      EXPECT_EQ(a["name"], "Recorder");
    }
  EXPECT_TRUE(listed) << apps.value.dump();
  auto pressed = call("local_press_keys", {{"app", "recorder"}, {"chord", "x"}});
  ASSERT_TRUE(pressed.ok) << pressed.error();
  EXPECT_EQ(pressed.value, "Pressed x in Recorder.");
  // A block-listed program replaced the same way stays block-listed.
  const fs::path term = host_->home() / "xterm";
  fs::copy_file(CORVU_INPUT_RECORDER, term);
  fs::permissions(term, fs::perms::owner_all);
  ASSERT_TRUE(session_->launch({term.string(), (host_->home() / "term.log").string(), "Fake Term"}, false));
  for (int i = 0; i < 100 && read_all(host_->home() / "term.log").find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // "ready" can come before its window is in the window list: it is waited for there.
  bool mapped = false;
  for (int i = 0; i < 100 && !mapped; ++i) {
    for (const auto& a : call("local_list_apps").value)
      if (a["bundle_id"] == "xterm") mapped = true;
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(mapped);
  fs::remove(term);
  fs::copy_file(CORVU_INPUT_RECORDER, term);
  const std::string described = call("local_describe_screen", {{"app", "xterm"}}).error();
  EXPECT_NE(described.find("off limits"), std::string::npos) << described;
  EXPECT_EQ(read_all(host_->home() / "term.log").find("key"), std::string::npos);
}

TEST_F(RealDesktop, AnEmptyDesktopAndTheFocusedDesktopAreNoLockNorPasswordPrompt) {
  start_host();
  // Nothing but the desktop: the map is empty and valid, and the desktop has the focus.
  auto capture = call("local_capture_screen");
  ASSERT_TRUE(capture.ok) << capture.error();
  EXPECT_TRUE(capture.value["displays"][0]["png_base64"].is_string());
  EXPECT_EQ(call("local_click_at", {{"nx", 0.5}, {"ny", 0.5}}).error(),
            "Nothing is at that point \xE2\x80\x94 the window may have moved. Look at the screen again.");
  EXPECT_EQ(call("local_open_app", {{"app", "no such program"}}).error(),
            "No app matching \"no such program\" is running or installed.");
  ASSERT_TRUE(call("local_watch_start", {{"intervalMs", 500}}).ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto status = call("local_watch_status");
  EXPECT_EQ(status.value["active"], true) << status.value.dump();
  call("local_watch_stop");

  // An application behind the focused desktop background: clicking the background clears the
  // active window, and driving it is no secure-input refusal.
  Spawned* form = ledger_pad("300x200+700+400");
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  ASSERT_TRUE(session_->launch({"/usr/bin/xdotool", "mousemove", "20", "780", "click", "1"}, false));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto clicked = call("local_click_at", {{"nx", 720.0 / 1280}, {"ny", 590.0 / 800}});
  EXPECT_TRUE(clicked.ok) << clicked.error();
}

// Blanking by the X server after the idle time is no lock; a real locker's window is, and so is
// the status xscreensaver writes on the root window while it holds the screen locked.
TEST_F(RealDesktop, BlankingIsNoLockWhileALockerOrALockedStatusIs) {
  if (::access("/usr/bin/xset", X_OK) != 0 || ::access("/usr/bin/xprop", X_OK) != 0)
    GTEST_SKIP() << "xset and xprop are not installed";
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  command(form, "focus-user");
  const std::string locked =
      "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.";
  auto run = [&](const std::string& line) {
    return std::system(("DISPLAY=" + session_->display() + " " + line).c_str());
  };

  ASSERT_EQ(run("/usr/bin/xset s activate"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto typed = call("local_type_text", {{"app", "Ledger Pad"}, {"text", "ab"}});
  EXPECT_TRUE(typed.ok) << "while blanked: " << typed.error();
  EXPECT_EQ(report_when(form, [](const Json& j) { return j["user"] == "ab"; })["user"], "ab");

  ASSERT_EQ(run("/usr/bin/xprop -root -f _SCREENSAVER_STATUS 32a -set _SCREENSAVER_STATUS LOCK"), 0);
  EXPECT_EQ(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "c"}}).error(), locked);
  ASSERT_EQ(run("/usr/bin/xprop -root -f _SCREENSAVER_STATUS 32a -set _SCREENSAVER_STATUS BLANK"), 0);
  EXPECT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "d"}}).ok);
  EXPECT_EQ(report_when(form, [](const Json& j) { return j["user"] == "abd"; })["user"], "abd");

  if (::access("/usr/bin/i3lock", X_OK) == 0) {
    Spawned* locker = session_->launch({"/usr/bin/i3lock", "-n", "-c", "000000"}, false);
    ASSERT_TRUE(locker);
    std::string refused;
    for (int i = 0; i < 50 && refused != locked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      refused = call("local_press_keys", {{"app", "Ledger Pad"}, {"chord", "e"}}).error();
    }
    EXPECT_EQ(refused, locked);
    EXPECT_EQ(call("local_click_at", {{"nx", 0.2}, {"ny", 0.2}}).error(), locked);
    locker->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    command(form, "focus-user");  // selects what the field holds
    EXPECT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "f"}}).ok);
    EXPECT_EQ(report_when(form, [](const Json& j) { return j["user"] == "f"; })["user"], "f");
  }
}

TEST_F(RealDesktop, AHungApplicationCostsADescriptionAtMostItsBound) {
  start_host();
  Spawned* hung = ledger_pad("300x200+0+0");
  ASSERT_TRUE(hung);
  // The other one is named by the desktop entry its window class names.
  std::ofstream(host_->home() / ".local" / "share" / "applications" / "pad-tool.desktop")
      << "[Desktop Entry]\nType=Application\nName=Pad Tool\nExec=/nonexistent/pad\nStartupWMClass=pad-tool\n";
  Spawned* other = session_->launch({"/usr/bin/python3", DesktopSession::fixture_app(), "controls", "--title",
                                     "Answering", "--geometry", "400x300+600+100", "--class", "pad-tool"});
  ASSERT_TRUE(other);
  bool named = false;
  for (const auto& a : call("local_list_apps").value)
    if (a["name"] == "Pad Tool") named = true;
  EXPECT_TRUE(named) << call("local_list_apps").value.dump();
  ASSERT_EQ(::kill(hung->pid(), SIGSTOP), 0);
  const auto start = Clock::now();
  auto described = host_->call("local_describe_screen", Json::object(), std::chrono::seconds(60));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::kill(hung->pid(), SIGCONT);
  ASSERT_TRUE(described.ok) << described.error();
  // The bound of one application's read, and a little for the rest of the description.
  EXPECT_LT(took.count(), 12000);
  bool answered = false;
  for (const auto& d : described.value["displays"])
    for (const auto& a : d["apps"])
      if (a.contains("snapshot") && element_named(a["snapshot"], "OK") && a["name"] != "Ledger Pad") answered = true;
  EXPECT_TRUE(answered) << described.value.dump();
}

// A slow application (it runs a moment in every half second, as under a heavy load; every call
// is still answered, the reads of many elements going out together) whose tree is large is read up to its time bound:
// the answer comes within the bound, holds what was read, and says it was cut by time, not that the application stopped
// answering.
TEST_F(RealDesktop, ASlowApplicationIsReadUpToItsTimeBoundAndMarkedTruncated) {
  start_host();
  const fs::path apps = host_->home() / ".local" / "share" / "applications";
  fs::create_directories(apps);
  const fs::path script = host_->home() / "Stock-Pad.py";
  fs::copy_file(DesktopSession::fixture_app(), script);
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(apps / "stock-pad.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stock Pad\nExec=/usr/bin/python3 " << script.string() << "\n";
  Spawned* slow = session_->launch(
      {"/usr/bin/python3", script.string(), "many", "3000", "--title", "Stock", "--geometry", "900x700+0+0"});
  ASSERT_TRUE(slow);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Stock Pad"}}).ok) << call("local_list_apps").value.dump();
  // Read once at full speed: the copy of the tree that the first read fetches in one large call
  // is then the program's, and the throttled read makes only small calls, each answered.
  ASSERT_TRUE(call("local_describe_screen", {{"app", "Stock Pad"}, {"maxElements", 2000}}).ok);
  std::atomic<bool> done{false};
  std::thread throttle([&] {
    while (!done) {
      ::kill(slow->pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::kill(slow->pid(), SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = Clock::now();
  auto described =
      host_->call("local_describe_screen", {{"app", "Stock Pad"}, {"maxElements", 2000}}, std::chrono::seconds(60));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  done = true;
  throttle.join();
  ::kill(slow->pid(), SIGCONT);
  ASSERT_TRUE(described.ok) << described.error();
  EXPECT_LT(took.count(), 8000);
  const Json& snap = described.value["displays"][0]["apps"][0]["snapshot"];
  EXPECT_EQ(snap["truncated"], true) << snap["node_count"];
  EXPECT_EQ(snap["truncation_reason"], "max_time");
  EXPECT_EQ(snap["note"], "max_time");
  EXPECT_GT(snap["node_count"].get<int>(), 1);
  EXPECT_LT(snap["node_count"].get<int>(), 2000);
}

TEST_F(RealDesktop, WithoutASessionBusOrWithADeadAccessibilityBusNothingEndsAndNothingIsLeft) {
  const std::set<std::string> daemons = {"dbus-daemon", "dbus-launch", "at-spi-bus-laun", "at-spi2-registr"};
  struct Variant {
    const char* what;
    bool dead_bus_property;
  } variants[] = {{"no session bus", false}, {"a dead accessibility bus", true}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.what);
    if (v.dead_bus_property) {
      ASSERT_TRUE(session_->launch({"/usr/bin/xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS",
                                    "unix:path=/nonexistent/corvu-bus"},
                                   false));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    start_host({{"DBUS_SESSION_BUS_ADDRESS", ""}});
    Spawned* form = ledger_pad("300x200+100+100");
    ASSERT_TRUE(form);
    ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
    // Every accessibility read answers, as a value or a sentence; none ends the host.
    EXPECT_TRUE(call("local_click_at", {{"nx", 200.0 / 1280}, {"ny", 280.0 / 800}}).ok);
    EXPECT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "x"}}).ok);
    // Without a session bus the desktop's own announcement of the accessibility bus is used;
    // a dead one is a sentence.
    auto described = call("local_describe_screen", {{"app", "Ledger Pad"}});
    EXPECT_FALSE(described.timed_out);
    if (v.dead_bus_property) {
      EXPECT_EQ(described.error().rfind("UI Automation is not available", 0), 0u) << described.error();
    }
    auto pressed = call("local_click_element", {{"app", "Ledger Pad"}, {"locator", "Button\tOK\t0.0.2"}});
    EXPECT_FALSE(pressed.ok);
    auto wrote = call("local_write_file", {{"path", (host_->home() / "note.txt").string()}, {"content", "x"}});
    EXPECT_FALSE(wrote.timed_out);
    const fs::path home = host_->home();
    EXPECT_EQ(host_->close(), 0) << host_->stderr_text();
    EXPECT_EQ(processes_with_home(home, daemons), std::set<std::string>{});
    host_.reset();
    command(form, "quit");
  }
}

TEST_F(RealDesktop, TheWatchNotesARealChangeAndEndsOnTheStopSwitch) {
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  command(form, "focus-user");
  auto started = call("local_watch_start", {{"intervalMs", 250}, {"actor", "Skiv"}});
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_EQ(started.value["interval_ms"], 250);
  // The first frames are a change of their own; then the still form gives ticks without one.
  const auto status_when = [&](auto done) {
    Json s;
    for (int i = 0; i < 100; ++i) {
      s = call("local_watch_status").value;
      if (done(s)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
  };
  Json before = status_when([](const Json& s) { return s["frames_captured"].get<int>() >= 1; });
  ASSERT_GE(before["frames_captured"].get<int>(), 1) << before.dump();
  const int captured = before["frames_captured"].get<int>();
  before = status_when([&](const Json& s) { return s["frames_captured"].get<int>() >= captured + 3; });
  const int changes = before["changes_seen"].get<int>();
  Json still = status_when([&](const Json& s) { return s["frames_captured"].get<int>() >= captured + 6; });
  EXPECT_EQ(still["changes_seen"], changes) << "the screen changed with nothing done: " << still.dump();

  // Typing into the form through the host is the change the watch must see, in front of it.
  ASSERT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "watched"}}).ok);
  Json after = status_when([&](const Json& s) { return s["changes_seen"].get<int>() > changes; });
  ASSERT_GT(after["changes_seen"].get<int>(), changes) << after.dump();
  EXPECT_EQ(after["active"], true);
  EXPECT_EQ(after["last_note"]["app"], "Ledger Pad") << after.dump();
  EXPECT_EQ(after["last_note"]["monitor"], 1);
  EXPECT_GE(after["last_note"]["at_ms"].get<std::int64_t>(), after["last_change_at_ms"].get<std::int64_t>() - 1);
  auto notes = call("local_watch_notes");
  ASSERT_TRUE(notes.ok && notes.value.is_array() && !notes.value.empty()) << notes.value.dump();
  EXPECT_EQ(notes.value.back(), after["last_note"]);
  auto latest = call("local_watch_latest");
  ASSERT_TRUE(latest.value.is_array() && latest.value.size() == 1) << latest.value.dump();
  EXPECT_EQ(latest.value[0]["monitor"], 1);
  EXPECT_EQ(latest.value[0]["width"], 1280);
  EXPECT_EQ(latest.value[0]["png_base64"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u);
  EXPECT_GE(latest.value[0]["change_seq"].get<int>(), 2);

  // The stop switch ends the watch at its next tick, refuses driving and a new watch, and the
  // resume lets driving run again.
  ASSERT_TRUE(call("local_panic_stop").ok);
  std::optional<HostEvent> ended;  // after the start's own notice
  do ended = host_->wait_event("corvu-watching", std::chrono::seconds(10));
  while (ended && ended->payload["active"] == true);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->payload["active"], false);
  EXPECT_EQ(ended->payload["actor"], "Skiv");
  Json stopped = call("local_watch_status").value;
  EXPECT_EQ(stopped["active"], false);
  EXPECT_EQ(stopped["ended_reason"], "the user hit STOP") << stopped.dump();
  EXPECT_TRUE(call("local_watch_latest").value.is_null());
  EXPECT_EQ(call("local_watch_notes").value.back(), after["last_note"]);
  EXPECT_EQ(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "x"}}).error(),
            "The user hit STOP \xE2\x80\x94 no more actions run on this Mac until they resume from the driving "
            "indicator.");
  EXPECT_EQ(call("local_watch_start").error().rfind("The user hit STOP", 0), 0u);
  ASSERT_TRUE(call("local_driving_resume").ok);
  ASSERT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "!"}}).ok);
  EXPECT_EQ(report_when(form, [](const Json& r) { return r["user"] == "watched!"; })["user"], "watched!");
  call("local_watch_stop");
}

TEST_F(RealDesktop, FindOnScreenGivesLocatorsThatPressTheControlFound) {
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  // Any case, any part of the name; the whole screen is searched.
  auto found = call("local_find_on_screen", {{"query", "  REMEMBER "}});
  ASSERT_TRUE(found.ok) << found.error();
  ASSERT_EQ(found.value.size(), 1u) << found.value.dump();
  const Json& match = found.value[0];
  EXPECT_EQ(match["monitor"], 1);
  EXPECT_EQ(match["app"], "Ledger Pad");
  EXPECT_EQ(match["name"], "Remember me");
  EXPECT_EQ(match["children"], Json::array());
  EXPECT_EQ(match["secure"], false);
  auto pressed = call("local_click_element", {{"app", "Ledger Pad"}, {"locator", match["locator"]}});
  ASSERT_TRUE(pressed.ok) << pressed.error();
  EXPECT_EQ(report_when(form, [](const Json& r) { return r["remember"] == 1; })["remember"], 1);
  // A role matches too, within the named application; the password field is found and marked.
  auto secret = call("local_find_on_screen", {{"query", "password"}, {"app", "Ledger Pad"}});
  ASSERT_TRUE(secret.ok) << secret.error();
  bool marked = false;
  for (const auto& m : secret.value)
    if (m["name"] == "Password") marked = m["secure"] == true;
  EXPECT_TRUE(marked) << secret.value.dump();
  EXPECT_EQ(call("local_find_on_screen", {{"query", "no control is called this"}}).value, Json::array());
  EXPECT_EQ(call("local_find_on_screen", {{"query", "   "}}).error(), "No search text provided.");
  EXPECT_EQ(call("local_find_on_screen", {{"query", "ok"}, {"app", "nothing running"}}).error(),
            "No running app matches \"nothing running\".");
}

TEST_F(RealDesktop, AScrollAtFractionsTurnsTheWheelAtThatPixel) {
  start_host();
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  ASSERT_TRUE(call("local_grant_app", {{"app", "Ledger Pad"}}).ok);
  command(form, "focus-user");
  auto up = call("local_scroll_at", {{"nx", 320.0 / 1280}, {"ny", 140.0 / 800}, {"dy", 3}});
  ASSERT_TRUE(up.ok) << up.error();
  EXPECT_EQ(up.value.get<std::string>().rfind("Scrolled 3 lines up in Ledger Pad on ", 0), 0u) << up.value;
  auto left = call("local_scroll_at", {{"nx", 250.0 / 1280}, {"ny", 160.0 / 800}, {"dy", 0}, {"dx", 1}});
  ASSERT_TRUE(left.ok) << left.error();
  EXPECT_EQ(left.value.get<std::string>().rfind("Scrolled 1 line left in Ledger Pad on ", 0), 0u) << left.value;
  auto down = call("local_scroll_at", {{"nx", 320.0 / 1280}, {"ny", 140.0 / 800}, {"dy", -2}, {"dx", -1}});
  ASSERT_TRUE(down.ok) << down.error();
  const Json expected =
      Json::array({Json::array({320, 140, "up"}), Json::array({320, 140, "up"}), Json::array({320, 140, "up"}),
                   Json::array({250, 160, "left"}), Json::array({320, 140, "down"}), Json::array({320, 140, "down"}),
                   Json::array({320, 140, "right"})});
  const Json r = report_when(form, [&](const Json& j) { return j["scrolls"].size() >= expected.size(); });
  EXPECT_EQ(r["scrolls"], expected) << r.dump();
  EXPECT_TRUE(r["presses"].empty()) << r.dump();
  // Nothing under the point, and a distance beyond one scroll, send nothing.
  EXPECT_EQ(call("local_scroll_at", {{"nx", 0.9}, {"ny", 0.9}, {"dy", 1}}).error(),
            "Nothing is at that point \xE2\x80\x94 the window may have moved. Look at the screen again.");
  EXPECT_EQ(call("local_scroll_at", {{"nx", 0.25}, {"ny", 0.175}, {"dy", 41}}).error(),
            "That is further than one scroll goes (max 40 lines) \xE2\x80\x94 scroll again for more.");
  EXPECT_EQ(report(form)["scrolls"].size(), expected.size());
}

TEST_F(RealDesktop, ConnectingAnApplicationAsksOnceAndItsIconComesFromItsDesktopEntry) {
  start_host();
  EXPECT_EQ(call("local_connect_app", {{"app", " Ledger Pad "}, {"action", "fill in the form"}}).error(),
            "No running app matches \"Ledger Pad\". Open it, then ask to connect it again.");
  Spawned* form = ledger_pad();
  ASSERT_TRUE(form);
  // Not yet allowed: one card, named and identified as the running program; allowing it connects.
  const auto id = host_->send("local_connect_app", {{"app", "Ledger Pad"}, {"action", "fill in the form"}});
  auto card = host_->wait_event("corvu-grant-request", std::chrono::seconds(20));
  ASSERT_TRUE(card) << host_->stderr_text();
  EXPECT_EQ(card->payload["kind"], "app");
  EXPECT_EQ(card->payload["display_name"], "Ledger Pad");
  EXPECT_EQ(card->payload["bundle_id"], "ledger-pad");
  EXPECT_EQ(card->payload["action"], "fill in the form");
  ASSERT_TRUE(host_->call("local_grant_request_respond", {{"nonce", card->payload["nonce"]}, {"allow", true}}).ok);
  auto connected = host_->wait_reply(id, std::chrono::seconds(20));
  ASSERT_TRUE(connected.ok) << connected.error();
  EXPECT_EQ(connected.value, "Ledger Pad is connected.");
  // Now driving needs no card, and connecting again asks nothing.
  ASSERT_TRUE(call("local_type_text", {{"app", "Ledger Pad"}, {"text", "hi"}}).ok);
  EXPECT_EQ(call("local_connect_app", {{"app", "ledger pad"}, {"action", "again"}}).value, "Ledger Pad is connected.");
  std::size_t cards = 0;
  for (const auto& e : host_->events()) cards += e.name == "corvu-grant-request";
  EXPECT_EQ(cards, 1u);
  EXPECT_EQ(report_when(form, [](const Json& r) { return r["user"] == "hi"; })["user"], "hi");

  // The icon its desktop entry names, from the user's icon theme folder, as an address the page
  // shows; an application without an icon answers null.
  const fs::path icons = host_->home() / ".local" / "share" / "icons" / "hicolor" / "48x48" / "apps";
  fs::create_directories(icons);
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  std::ofstream(icons / "ledger-pad.png", std::ios::binary) << png;
  std::ofstream(host_->home() / ".local" / "share" / "applications" / "ledger-pad.desktop", std::ios::app)
      << "Icon=ledger-pad\n";
  auto icon = call("local_app_icon", {{"app", "  LEDGER PAD "}});
  ASSERT_TRUE(icon.ok) << icon.error();
  ASSERT_TRUE(icon.value.is_string()) << icon.value.dump();
  EXPECT_EQ(icon.value.get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << icon.value;
  EXPECT_TRUE(call("local_app_icon", {{"app", "no such program"}}).value.is_null());
  EXPECT_TRUE(call("local_app_icon", {{"app", "  "}}).value.is_null());
}

TEST_F(RealDesktop, CompanionFilesAreWrittenAndReadOnDiskInsideTheAllowedFolderOnly) {
  start_host();
  const fs::path notes = host_->home() / "Notes";
  fs::create_directories(notes / "drafts");
  std::ofstream(notes / "bytes.bin", std::ios::binary) << std::string("\x00\xff\x10", 3);
  std::ofstream(notes / "run.sh") << "#!/bin/sh\necho hi\n";
  fs::create_symlink(notes / "bytes.bin", notes / "link");
  std::ofstream(host_->home() / "private.txt") << "not for companions";
  // The first write asks for the folder with one card; allowed, the file is on disk.
  const std::string text = "Plan: \xC3\xBC\xE2\x9C\x93\n";
  const auto id = host_->send("local_write_file", {{"path", (notes / "plan.txt").string()}, {"content", text}});
  auto card = host_->wait_event("corvu-grant-request", std::chrono::seconds(20));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->payload["kind"], "folder");
  EXPECT_EQ(card->payload["display_name"], "Notes");
  ASSERT_TRUE(host_->call("local_grant_request_respond", {{"nonce", card->payload["nonce"]}, {"allow", true}}).ok);
  auto wrote = host_->wait_reply(id, std::chrono::seconds(20));
  ASSERT_TRUE(wrote.ok) << wrote.error();
  EXPECT_EQ(wrote.value, "Wrote plan.txt.");
  EXPECT_EQ(read_all(notes / "plan.txt"), text);

  auto listed = call("local_read_dir", {{"path", notes.string()}});
  ASSERT_TRUE(listed.ok) << listed.error();
  std::map<std::string, std::array<bool, 3>> kinds;
  for (const auto& e : listed.value)
    kinds[e["name"].get<std::string>()] = {e["isDirectory"].get<bool>(), e["isFile"].get<bool>(),
                                           e["isSymlink"].get<bool>()};
  const std::map<std::string, std::array<bool, 3>> expected = {{"bytes.bin", {false, true, false}},
                                                               {"drafts", {true, false, false}},
                                                               {"link", {false, false, true}},
                                                               {"plan.txt", {false, true, false}},
                                                               {"run.sh", {false, true, false}}};
  EXPECT_EQ(kinds, expected) << listed.value.dump();
  EXPECT_EQ(call("local_read_text_file", {{"path", (notes / "plan.txt").string()}}).value, text);
  EXPECT_EQ(call("local_read_file_base64", {{"path", (notes / "bytes.bin").string()}}).value, "AP8Q");
  EXPECT_EQ(call("local_read_text_file", {{"path", (notes / "bytes.bin").string()}}).error(),
            "Could not read file: stream did not contain valid UTF-8");
  // Outside the allowed folder nothing is read, even through a link from inside it.
  fs::create_symlink(host_->home() / "private.txt", notes / "out");
  for (const fs::path& p : {host_->home() / "private.txt", notes / "out"}) {
    auto read = call("local_read_text_file", {{"path", p.string()}});
    EXPECT_FALSE(read.ok) << p;
    EXPECT_EQ(read.value.dump().find("not for companions"), std::string::npos);
  }
  // A script is never opened; a document goes to the opener (the host records it, it has no desktop
  // shell of its own).
  EXPECT_EQ(call("local_open_path", {{"path", (notes / "run.sh").string()}}).error(),
            "That file is a program, script or app launcher \xE2\x80\x94 companions open documents and folders, never "
            "something that runs.");
  EXPECT_EQ(call("local_open_path", {{"path", (notes / "plan.txt").string()}}).value, "Opened it in its default app.");
}

TEST_F(RealDesktop, OpeningAnInstalledApplicationStartsItsWholeCommandLineOnce) {
  start_host();
  const fs::path apps = host_->home() / ".local" / "share" / "applications";
  fs::create_directories(apps);
  const fs::path script = host_->home() / "Started Pad.py";
  fs::copy_file(DesktopSession::fixture_app(), script);
  // A wrapper, an environment setting, a quoted path with a space and a field code.
  std::ofstream(apps / "started-pad.desktop")
      << "[Desktop Entry]\nType=Application\nName=Started Pad\nExec=env CORVU_PAD_MARK=started /usr/bin/python3 \""
      << script.string() << "\" form --title \"Started Pad\" --geometry 300x200+50+50 %U\n";
  std::ofstream(apps / "console-pad.desktop")
      << "[Desktop Entry]\nType=Application\nName=Console Pad\nTerminal=true\nExec=/usr/bin/python3 \""
      << script.string() << "\" form --title \"Console Pad\"\n";
  EXPECT_EQ(call("local_open_app", {{"app", "Console Pad"}}).error(),
            "Console Pad runs in a terminal window, and terminals are off-limits \xE2\x80\x94 it was not opened.");
  auto launched = call("local_open_app", {{"app", "started pad"}});
  ASSERT_TRUE(launched.ok) << launched.error();
  EXPECT_EQ(launched.value, "Launched Started Pad.");
  std::int64_t pid = 0;
  for (int i = 0; i < 150 && pid == 0; ++i) {
    for (const auto& a : call("local_list_apps").value)
      if (a["name"] == "Started Pad") pid = a["pid"].get<std::int64_t>();
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(pid, 0) << call("local_list_apps").value.dump();
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::string cmdline = read_all(proc / "cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', '|');
  EXPECT_EQ(cmdline, "/usr/bin/python3|" + script.string() + "|form|--title|Started Pad|--geometry|300x200+50+50|");
  EXPECT_NE(read_all(proc / "environ").find(std::string("CORVU_PAD_MARK=started") + '\0'), std::string::npos);
  // Running now, so it is brought forward and not started a second time.
  EXPECT_EQ(call("local_open_app", {{"app", "Started Pad"}}).value, "Brought Started Pad to the front.");
  int copies = 0;
  for (const auto& a : call("local_list_apps").value) copies += a["name"] == "Started Pad";
  EXPECT_EQ(copies, 1);
  for (const auto& a : call("local_list_apps").value) EXPECT_NE(a["name"], "Console Pad");
  ::kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace
}  // namespace corvu::testing
