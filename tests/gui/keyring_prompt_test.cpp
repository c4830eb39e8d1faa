// The window goes on answering while the credential store holds a prompt open. The shell fixture's
// keychain page (tests/gui/shell_fixture.cpp) runs in the real GTK shell with the real dispatcher
// and libsecret store, on a private session bus where a stand-in Secret Service
// (tests/fixtures/prompting-secret-service.py) keeps its unlock prompt open until the test
// completes it. Every wait has a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_process.h"

namespace {

using namespace corvu::gui_test;

class KeyringPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_tool("Xvfb");
    auto dbus = find_tool("dbus-daemon");
    xdotool_ = find_tool("xdotool").value_or("");
    import_ = find_tool("import").value_or("");
    convert_ = find_tool("convert").value_or("");
    dbus_send_ = find_tool("dbus-send").value_or("");
    python_ = find_tool("python3").value_or("");
    if (!xvfb || !dbus || xdotool_.empty() || import_.empty() || convert_.empty() || dbus_send_.empty() ||
        python_.empty())
      GTEST_SKIP() << "Xvfb, dbus-daemon, dbus-send, xdotool, ImageMagick or python3 is not installed";
    if (::system((python_ + " -c \"import gi; gi.require_version('Gio', '2.0')\" 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3 has no GObject bindings (python3-gi)";

    root_ = make_test_root("corvu-keyring");
    ASSERT_FALSE(root_.empty());

    // -displayfd: Xvfb picks a free display number and tells us which.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{*xvfb, "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, env(),
        -1, fds[1]);
    ::close(fds[1]);
    const std::string num = read_line(fds[0], 10s);
    ASSERT_FALSE(num.empty()) << "Xvfb did not start";
    display_ = ":" + num;
    if (auto ob = find_tool("openbox")) {
      wm_ = std::make_unique<Child>(std::vector<std::string>{*ob}, env());
      wait_for_window_manager(env(), 10s);
    }

    // A private session bus, where only the stand-in answers for the Secret Service.
    ASSERT_EQ(::pipe(fds), 0);
    bus_ = std::make_unique<Child>(std::vector<std::string>{*dbus, "--session", "--nofork", "--print-address"}, env(),
                                   fds[1]);
    ::close(fds[1]);
    bus_address_ = read_line(fds[0], 10s);
    ASSERT_FALSE(bus_address_.empty()) << "the private session bus did not start";
  }

  void TearDown() override {
    app_.reset();
    secrets_.reset();
    bus_.reset();
    wm_.reset();
    xvfb_.reset();
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  std::vector<std::string> env() const {
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(),
                               "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "LANG=C.UTF-8", "NO_AT_BRIDGE=1"};
    if (!display_.empty()) e.push_back("DISPLAY=" + display_);
    if (!bus_address_.empty()) e.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
    return e;
  }

  // Starts the stand-in with a locked collection holding one entry of the fixture's keychain.
  void start_secret_service() {
    const std::string seed =
        R"({"label":"fixture-key.com.corvuos.shellfixture","secret":"first","attributes":)"
        R"({"xdg:schema":"com.corvuos.app.Credential","service":"com.corvuos.shellfixture","account":"fixture-key"}})";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    secrets_ = std::make_unique<Child>(
        std::vector<std::string>{python_, PROMPTING_SECRET_SERVICE, "--locked", "--seed", seed}, env(), fds[1]);
    ::close(fds[1]);
    ASSERT_EQ(read_line(fds[0], 15s), "ready") << "the stand-in Secret Service did not take its name";
  }

  // Calls one of the stand-in's own methods and answers its count (-1 when it did not answer).
  int stand_in(const std::string& method) {
    std::istringstream out(run_tool({dbus_send_, "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                     "/org/freedesktop/secrets", "com.corvuos.test.PromptingSecretService." + method},
                                    env(), 5s));
    for (std::string word; out >> word;)
      if (word == "uint32") {
        int n = -1;
        out >> n;
        return n;
      }
    return -1;
  }

  // The id of the one visible window whose title matches `pattern`, or empty.
  std::string window_matching(const std::string& pattern) {
    std::istringstream out(run_tool({xdotool_, "search", "--onlyvisible", "--name", pattern}, env(), 3s));
    std::string id, extra;
    out >> id >> extra;
    return extra.empty() ? id : std::string();
  }
  std::string title_of(const std::string& id) {
    std::string t = run_tool({xdotool_, "getwindowname", id}, env(), 3s);
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  // Width, height and the colour at (20, 20) of the window's current image.
  std::tuple<int, int, std::string> snapshot(const std::string& id) {
    auto png = root_ / "shot.png";
    run_tool({import_, "-window", id, png.string()}, env(), 10s);
    std::istringstream s(run_tool({convert_, png.string(), "-format", "%w %h %[pixel:p{20,20}]", "info:"}, env(), 10s));
    int w = 0, h = 0;
    std::string colour;
    s >> w >> h >> colour;
    return {w, h, colour};
  }

  fs::path root_;
  std::string display_, bus_address_;
  std::string xdotool_, import_, convert_, dbus_send_, python_;
  std::unique_ptr<Child> xvfb_, wm_, bus_, secrets_, app_;
};

TEST_F(KeyringPromptTest, WindowAnswersAndRedrawsWhileTheKeyringPromptsAndTheLookupEndsAfterIt) {
  start_secret_service();
  if (HasFatalFailure()) return;
  app_ = std::make_unique<Child>(std::vector<std::string>{CORVU_SHELL_FIXTURE_BINARY, "keychain"}, env());

  // The page's lookup reaches the locked entry: the store asks to unlock and shows its prompt.
  ASSERT_TRUE(eventually([&] { return stand_in("PromptsOpen") == 1; }, 30s))
      << "the keychain lookup never showed the store's prompt";
  std::string win;
  ASSERT_TRUE(eventually(
      [&] {
        win = window_matching("^keychain pending");
        return !win.empty();
      },
      15s))
      << "the page's title never reached the window (a main loop stuck behind the prompt shows none)";

  // While the prompt is open, a resize reaches the page, whose host_platform call answers at once
  // and whose new colour is drawn at the new size.
  run_tool({xdotool_, "windowsize", win, "640", "480"}, env());
  const std::regex answered(
      R"(keychain pending \| resized 640x480 host_platform ok \{"os":"linux","arch":"[a-z0-9_]+"\} in (\d+) ms)");
  std::smatch m;
  std::string title;
  ASSERT_TRUE(eventually(
      [&] {
        title = title_of(win);
        return std::regex_match(title, m, answered);
      },
      10s))
      << "the page did not answer while the prompt was open; title: " << title;
  EXPECT_LT(std::stoi(m[1].str()), 1000) << title;
  std::tuple<int, int, std::string> shot;
  EXPECT_TRUE(eventually(
      [&] {
        shot = snapshot(win);
        return shot == std::tuple<int, int, std::string>{640, 480, "srgb(40,40,200)"};
      },
      10s))
      << "the window did not redraw at its new size: " << std::get<0>(shot) << "x" << std::get<1>(shot) << " "
      << std::get<2>(shot);
  EXPECT_EQ(stand_in("PromptsOpen"), 1) << "the prompt closed before the test answered it";

  // Answering the prompt lets the lookup finish; the rows after it run in order.
  ASSERT_EQ(stand_in("CompletePrompts"), 1);
  const std::string done =
      R"(keychain get ok "first", set ok null, get ok "second", delete ok null, get ok null | resized 640x480)";
  EXPECT_TRUE(eventually([&] { return title_of(win).rfind(done, 0) == 0; }, 15s))
      << "the keychain rows did not finish after the prompt; title: " << title_of(win);
  EXPECT_TRUE(app_->running());
}

}  // namespace
