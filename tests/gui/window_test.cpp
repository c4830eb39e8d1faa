// Starts the real program under its own Xvfb (and openbox, for focus) with a private HOME and
// checks the window, the second start, the close and the log. Every wait has a deadline.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_process.h"
#include "support/proc.h"

extern char** environ;

namespace {

using namespace corvu::gui_test;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto xvfb = find_tool("Xvfb");
    xdotool_ = find_tool("xdotool").value_or("");
    import_ = find_tool("import").value_or("");
    convert_ = find_tool("convert").value_or("");
    if (!xvfb || xdotool_.empty() || import_.empty() || convert_.empty())
      GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is not installed";
    root_ = make_test_root("corvu-gui");
    ASSERT_FALSE(root_.empty());

    // -displayfd: Xvfb picks a free display number and tells us which.
    start_xvfb(*xvfb);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    if (auto ob = find_tool("openbox")) {
      wm_ = std::make_unique<Child>(std::vector<std::string>{*ob}, env());
      wait_for_window_manager(env(), 10s);
    }
  }

  void start_xvfb(const std::string& xvfb) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, 0), 0);
    // Xvfb writes the chosen display to the descriptor given; hand it our pipe's write end.
    std::vector<std::string> argv{xvfb,        "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::close(fds[0]);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    xvfb_pid_ = pid;
    std::string num = read_line(fds[0], 10s);
    if (!num.empty()) display_ = ":" + num;
  }

  void TearDown() override {
    app_.reset();
    services_.clear();
    wm_.reset();
    if (xvfb_pid_ > 0) {
      ::kill(-xvfb_pid_, SIGTERM);
      int st = 0;
      for (int i = 0; i < 50 && ::waitpid(xvfb_pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      ::kill(-xvfb_pid_, SIGKILL);
      ::waitpid(xvfb_pid_, &st, WNOHANG);
    }
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  std::vector<std::string> env() const {
    std::vector<std::string> e{"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(),
                               "XDG_RUNTIME_DIR=" + (root_ / "run").string(), "DISPLAY=" + display_, "LANG=C.UTF-8"};
    // Sanitizer builds keep the settings the test run was given.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
    if (!bus_address_.empty()) e.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    return e;
  }
  std::unique_ptr<Child> start_app() {
    return std::make_unique<Child>(std::vector<std::string>{CORVU_OS_BINARY}, env());
  }

  std::vector<std::string> windows_named(const std::string& name) {
    // xdotool takes the name as a pattern: match it literally.
    std::string pattern;
    for (char c : name) {
      if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    // Given the tool's whole time: one cut short on a loaded machine would answer "no window".
    std::istringstream out(run_tool({xdotool_, "search", "--onlyvisible", "--name", "^" + pattern + "$"}, env()));
    std::vector<std::string> ids;
    for (std::string l; std::getline(out, l);)
      if (!l.empty()) ids.push_back(l);
    return ids;
  }
  // Width, height and number of distinct colours of a window's current image (all 0 when no image
  // came in time, not the last one's).
  std::tuple<int, int, int> snapshot(const std::string& id) {
    auto png = root_ / "shot.png";
    fs::remove(png);
    run_tool({import_, "-window", id, png.string()}, env(), 10s);
    std::istringstream s(run_tool({convert_, png.string(), "-format", "%w %h %k", "info:"}, env(), 10s));
    int w = 0, h = 0, k = 0;
    s >> w >> h >> k;
    return {w, h, k};
  }
  // Whether the window with this id no longer exists (xdotool then prints no name).
  bool window_gone(const std::string& id) { return run_tool({xdotool_, "getwindowname", id}, env()).empty(); }
  // The titles of the visible windows whose title contains `part`, for failure messages.
  std::string titles(const std::string& part) {
    std::istringstream ids(run_tool({xdotool_, "search", "--onlyvisible", "--name", part}, env(), 3s));
    std::string out;
    for (std::string id; std::getline(ids, id);)
      if (!id.empty()) out += "[" + run_tool({xdotool_, "getwindowname", id}, env()) + "] ";
    return out;
  }
  // Waits for exactly one visible window with this title and answers its id (empty when none came).
  // Minimises the window and waits until the window manager has hidden it: an activation that
  // reaches openbox while it still animates the minimise (a loaded machine lets both land in the
  // same moment) leaves the window minimised and unfocused.
  bool minimise(const std::string& win) {
    run_tool({xdotool_, "windowminimize", win}, env());
    return eventually([&] { return windows_named("Corvu OS").empty(); }, 30s);
  }

  std::string await_window(const std::string& title, std::chrono::milliseconds timeout = 30s) {
    std::string id;
    eventually(
        [&] {
          auto ids = windows_named(title);
          if (ids.size() == 1) id = ids[0];
          return !id.empty();
        },
        timeout);
    return id;
  }
  // The window manager's close, as a user's Alt+F4 gives it, once the window has the focus (a
  // newer window may take it back meanwhile: activate until the window manager says so).
  bool close_with_window_manager(const std::string& id) {
    const bool focused = focus_window(id);
    // Through the server, not sent to the window: the window manager's key binding must see it.
    run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
    return focused;
  }
  bool focus_window(const std::string& id) {
    return eventually(
        [&] {
          run_tool({xdotool_, "windowactivate", "--sync", id}, env());
          return run_tool({xdotool_, "getactivewindow"}, env()) == id + "\n";
        },
        10s);
  }
  fs::path log_file() const { return root_ / "home/.local/share/com.corvuos.app/logs/corvu-os.log"; }

  fs::path root_;
  std::string display_;
  std::string bus_address_;  // a private session bus, when a test started one
  std::vector<std::unique_ptr<Child>> services_;
  std::string xdotool_, import_, convert_;
  pid_t xvfb_pid_ = -1;
  std::unique_ptr<Child> wm_, app_;
};

TEST_F(GuiTest, MainWindowSecondStartAndCloseEndToEnd) {
  app_ = start_app();
  std::string win;
  ASSERT_TRUE(eventually(
      [&] {
        auto ids = windows_named("Corvu OS");
        if (ids.size() == 1) win = ids[0];
        return !win.empty();
      },
      30s))
      << "no window titled \"Corvu OS\"";

  // 1440 x 900 and not blank once the page has painted.
  int w = 0, h = 0, colours = 0;
  EXPECT_TRUE(eventually(
      [&] {
        std::tie(w, h, colours) = snapshot(win);
        return colours > 16;
      },
      30s))
      << "the window stays blank (" << colours << " colours)";
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 900);

  // A second start hands over, exits 0, opens no window and brings the first forward.
  // Grow the running instance's log past the size limit: a second start must leave it alone.
  {
    std::ofstream out(log_file(), std::ios::app | std::ios::binary);
    const std::string filler = "[2026-01-01][00:00:00][INFO][filler] " + std::string(60, 'x') + "\n";
    for (std::size_t n = 0; n < 5'000'000; n += filler.size()) out << filler;
  }
  const auto size_before = fs::file_size(log_file());
  ASSERT_TRUE(minimise(win)) << "the window was not minimised";
  const Captured second = run_captured({CORVU_OS_BINARY}, env());
  EXPECT_EQ(second.code, std::optional<int>(0));
  EXPECT_EQ(second.out, "Corvu OS is already running \u2014 its window was brought to the front.\n");
  EXPECT_EQ(second.err, "");
  EXPECT_GE(fs::file_size(log_file()), size_before) << "the second start began the running instance's log afresh";
  EXPECT_TRUE(eventually(
      [&] {
        return run_tool({xdotool_, "getactivewindow"}, env()).find(win) == 0;
      },
      30s))  // later than 10 s on a machine at load 60
      << "the first window did not come to the front";
  EXPECT_EQ(windows_named("Corvu OS").size(), 1u);
  // While it runs, the version and the help still answer, from the start that asks.
  const Captured version = run_captured({CORVU_OS_BINARY, "--version"}, env());
  EXPECT_EQ(version.code, std::optional<int>(0));
  EXPECT_EQ(version.out, "Corvu OS 2.0.12\n");
  const Captured help = run_captured({CORVU_OS_BINARY, "--help"}, env());
  EXPECT_EQ(help.code, std::optional<int>(0));
  EXPECT_EQ(help.out.rfind("Usage: corvu-os", 0), 0u) << help.out;

  // Closing the only window runs the exit steps and ends with 0.
  run_tool({xdotool_, "windowactivate", "--sync", win}, env());
  run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));

  const std::string log = slurp(log_file());
  EXPECT_NE(log.find("[INFO][app] Corvu OS v2.0.12 starting (linux x86_64)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO][app] App exiting \u2014 all sessions cleaned up\n"), std::string::npos) << log;
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(INFO|WARN|ERROR)\]\[[^\]]+\] .*)");
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(log.back(), '\n');

  // The window state was saved at exit with the main window's size.
  const std::string state = slurp(root_ / "home/.config/com.corvuos.app/.window-state.json");
  EXPECT_NE(state.find("\"main\":{\"width\":1440,\"height\":900"), std::string::npos) << state;

  // The next start restores the saved size; the earlier log lines are kept.
  {
    std::ofstream out(root_ / "home/.config/com.corvuos.app/.window-state.json", std::ios::trunc);
    out << R"({"main":{"width":1200,"height":800,"x":40,"y":50,"prev_x":40,"prev_y":50,)"
        << R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  }
  app_ = start_app();
  win.clear();
  ASSERT_TRUE(eventually(
      [&] {
        auto ids = windows_named("Corvu OS");
        if (ids.size() == 1) win = ids[0];
        return !win.empty();
      },
      30s));
  EXPECT_TRUE(eventually(
      [&] {
        return run_tool({xdotool_, "getwindowgeometry", win}, env()).find("Geometry: 1200x800") != std::string::npos;
      },
      30s))
      << run_tool({xdotool_, "getwindowgeometry", win}, env());
  run_tool({xdotool_, "windowactivate", "--sync", win}, env());
  run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
  // That start found the log over the limit and began it afresh.
  const std::string fresh = slurp(log_file());
  EXPECT_EQ(fresh.find("[filler]"), std::string::npos);
  EXPECT_EQ(fresh.rfind("[", 0), 0u);
  EXPECT_NE(fresh.find("[INFO][app] Corvu OS v2.0.12 starting"), std::string::npos) << fresh.substr(0, 300);
}

// The command line answers before anything starts: no display, no window runtime, no files.
TEST(ProgramCommandLine, HelpVersionAndWrongOptionsAnswerWithoutADisplay) {
  const fs::path root = make_test_root("corvu-cli");
  ASSERT_FALSE(root.empty());
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "LANG=C.UTF-8"};
  // Sanitizer builds keep the settings the test run was given.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_starts, err_has;
  } cases[] = {
      {{"--help"}, 0, "Usage: corvu-os [--help | --version]\n", ""},
      {{"--version"}, 0, "Corvu OS 2.0.12\n", ""},
      {{"--no-such-option"}, 2, "", "corvu-os: unknown option --no-such-option\n\nUsage: corvu-os"},
      {{"--help", "file:///tmp/evil.html"}, 2, "", "corvu-os: unexpected argument file:///tmp/evil.html"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{CORVU_OS_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Captured r = run_captured(argv, env);
    EXPECT_EQ(r.code, std::optional<int>(c.code)) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << c.args[0] << ": " << r.out;
    if (c.out_starts.empty()) {
      EXPECT_EQ(r.out, "") << c.args[0];
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "") << c.args[0];
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args[0] << ": " << r.err;
    }
  }
  // Nothing was made: no log folder, no workspace, no web data.
  EXPECT_TRUE(fs::is_empty(root / "home"));
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A loopback port nothing listens on yet.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool listens(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Started as a user starts it, with WebKit's inspector addresses in its environment, the program
// lists nothing on them; a file or an address dragged onto the window from another program does
// not replace the page; the web view's data folders are the user's alone.
TEST_F(GuiTest, NoInspectorOnANormalStartAndADropNeverReplacesThePage) {
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized program ends itself some 13 s after start, in WebKit's teardown of its shared
  // JavaScript context (UBSan's vptr check on libstdc++'s shared_ptr code, which this program's
  // instrumented copy lends WebKit); this test's run is about that long on a loaded machine.
  GTEST_SKIP() << "the sanitized program does not live long enough for the drops";
#endif
  auto python = find_tool("python3");
  if (!python || ::system((*python + " -c \"import gi; gi.require_version('Gtk', '3.0')\" 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3 has no GTK bindings for the drag source";
  const int remote = free_loopback_port(), http = free_loopback_port();
  ASSERT_GT(remote, 0);
  auto app_env = env();
  app_env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(remote));
  app_env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(http));
  app_env.push_back("JSC_useDollarVM=1");
  app_ = std::make_unique<Child>(std::vector<std::string>{CORVU_OS_BINARY}, app_env);
  const std::string win = await_window("Corvu OS");
  ASSERT_FALSE(win.empty()) << "no window titled \"Corvu OS\"";
  ASSERT_TRUE(eventually([&] { return std::get<2>(snapshot(win)) > 16; }, 30s)) << "the page did not paint";
  // The servers would have opened with the web context, before the first paint.
  EXPECT_FALSE(eventually([&] { return listens(remote) || listens(http); }, 3s))
      << "an inspector server listens on a normal start";
  for (const char* dir : {"home/.local/share/corvu-os", "home/.cache/corvu-os"})
    EXPECT_EQ(fs::status(root_ / dir).permissions() & fs::perms::mask, fs::perms::owner_all) << dir;

  // The dropped page would paint the window green and change nothing else that shows.
  const fs::path evil = root_ / "evil.html";
  std::ofstream(evil) << "<html><body style='background:#00ff00'><script>document.title='EVIL'</script></body></html>";
  // One drag of `address` from another program's window, released over an empty part of the page,
  // low and to the left, away from any field; answers how the drag source saw it end.
  const auto drag_onto_page = [&](const std::string& address) -> std::string {
    // Where the window is now, not where it was at its first paint.
    const auto geometry = run_tool({xdotool_, "getwindowgeometry", win}, env());
    std::smatch m;
    if (!std::regex_search(geometry, m, std::regex(R"(Position: (\d+),(\d+))"))) return "no window position";
    const std::string x = std::to_string(std::stoi(m[1]) + 200), y = std::to_string(std::stoi(m[2]) + 800);
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    Child source({*python, DRAG_SOURCE, address}, env(), fds[1]);
    ::close(fds[1]);
    struct CloseAtEnd {
      int fd;
      ~CloseAtEnd() { ::close(fd); }
    } lines{fds[0]};
    if (next_line(fds[0], 30s) != "ready") return "the drag source did not show";
    const std::string source_win = await_window("drag source", 30s);
    if (source_win.empty()) return "the drag source has no window";
    run_tool({xdotool_, "windowmove", "--sync", source_win, "0", "0"}, env());
    // Press in the source and move within it (the toolkit starts a drag after a few pixels); go
    // on once the drag has begun: on a loaded machine the source may not have seen the press yet,
    // and a release before that ends the gesture as a plain click.
    run_tool({xdotool_, "mousemove", "--sync", "60", "100", "mousedown", "1", "mousemove", "--sync", "100", "160"},
             env());
    if (next_line(fds[0], 30s) != "dragging") return "the drag source began no drag";
    // Then to the release point in one move. The toolkit sends the window a new position only once
    // the window has answered the last one and drops the moves made meanwhile, so a path of steps
    // left a loaded window with a position from the middle of the path, where the drop then fell.
    // Moved at once, the window has this one position, and "accepted" is its answer to it.
    run_tool({xdotool_, "mousemove", "--sync", x, y}, env());
    if (const std::string taken = next_line(fds[0], 30s); taken != "accepted")
      return "the window never took the drag (" + taken + ")";
    run_tool({xdotool_, "mouseup", "1"}, env());
    return next_line(fds[0], 30s);
  };
  const auto refusals = [&](const std::string& scheme) {
    const std::string log = slurp(log_file()),
                      line = "stays on its page; a load of a " + scheme + " address was refused";
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  const auto page_stayed = [&](const std::string& address) {
    const auto png = root_ / "after-drop.png";
    std::string pixel;
    EXPECT_TRUE(eventually(
        [&] {
          fs::remove(png);
          run_tool({import_, "-window", win, png.string()}, env(), 10s);
          pixel = run_tool({convert_, png.string(), "-format", "%[hex:p{200,800}]", "info:"}, env());
          return !pixel.empty();
        },
        30s))
        << "no image of the window after the drop of " << address;
    EXPECT_NE(pixel, "00FF00") << "the dropped page replaced the program's page";
    EXPECT_TRUE(eventually([&] { return std::get<2>(snapshot(win)) > 16; }, 30s))
        << "the window went blank after the drop of " << address;
  };
  for (const std::string& address : {"file://" + evil.string(), std::string("https://example.invalid/evil.html")}) {
    const std::string scheme = address.substr(0, address.find(':'));
    const std::size_t before = refusals(scheme);
    // A dropped file's folder is made readable to the page's process through a round trip to
    // WebKit's network process, which WebKit does not wait for: when the page's process asks to
    // load the file before that (about one run in ten on two loaded cores), WebKit ignores the
    // load itself, without asking the program or saying so. The page stays either way, and the
    // folder is readable for the next drop of it, which the program is asked about.
    const int drops = scheme == "file" ? 3 : 1;
    bool refused = false;
    for (int n = 0; n < drops && !refused; ++n) {
      ASSERT_EQ(drag_onto_page(address), "dropped") << "the window did not take the drop of " << address;
      // A refused drop is logged at once; a loaded two-core machine can take its time.
      refused = eventually([&] { return refusals(scheme) > before; }, n + 1 < drops ? 20s : 30s);
      page_stayed(address);
    }
    EXPECT_TRUE(refused) << "the drop of " << address << " reached no refusal in " << drops << " drops";
  }
  EXPECT_EQ(windows_named("Corvu OS").size(), 1u);
  run_tool({xdotool_, "windowactivate", "--sync", win}, env());
  run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
}

// The web processes below the program (WebKit may start them through a sandbox launcher).
std::vector<pid_t> web_processes_of(pid_t program) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (corvu::testing::comm_of(pid).rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t up = corvu::testing::parent_of(pid); up > 1; up = corvu::testing::parent_of(up))
      if (up == program) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// A web process that dies (WebKit's painting on a software GL crashed so now and then) used to
// leave the window blank until the program was started again: the page comes back by itself.
TEST_F(GuiTest, AWebProcessThatDiesHasItsPageLoadedAgain) {
  app_ = start_app();
  const std::string win = await_window("Corvu OS");
  ASSERT_FALSE(win.empty()) << "no window titled \"Corvu OS\"";
  ASSERT_TRUE(eventually([&] { return std::get<2>(snapshot(win)) > 16; }, 30s)) << "the page did not paint";
  std::vector<pid_t> before;
  ASSERT_TRUE(eventually([&] { return !(before = web_processes_of(app_->pid())).empty(); }, 10s))
      << "no web process below the program";
  for (pid_t pid : before) ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually(
      [&] { return slurp(log_file()).find("crashed; its page is loaded again") != std::string::npos; }, 20s))
      << slurp(log_file());
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = web_processes_of(app_->pid());
        return std::any_of(now.begin(), now.end(),
                           [&](pid_t p) { return std::find(before.begin(), before.end(), p) == before.end(); });
      },
      20s))
      << "no new web process started";
  EXPECT_TRUE(eventually([&] { return std::get<2>(snapshot(win)) > 16; }, 30s)) << "the page did not come back";
  EXPECT_TRUE(app_->running());
  run_tool({xdotool_, "windowactivate", "--sync", win}, env());
  run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
}

// Without a runtime folder the program's single-instance names would sit in the shared temporary
// folder, where another user can lay them first and listen. Here "nobody" does so (both the old
// names beside the folder and the folder itself); the user's start still shows its window, a
// second start still reaches it, and the squat hears from neither.
TEST_F(GuiTest, AnotherUsersSquatOfTheInstanceNamesHearsNothingAndStopsNothing) {
  auto setpriv = find_tool("setpriv");
  auto python = find_tool("python3");
  if (::geteuid() != 0 || !setpriv || !python)
    GTEST_SKIP() << "needs root, setpriv and python3 to act as a second user";
  const fs::path tmp = root_ / "tmp";
  fs::create_directories(tmp);
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  const std::string stem = "com.corvuos.app-" + std::to_string(::getuid());
  const fs::path heard = tmp / "squat-heard";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  services_.push_back(
      std::make_unique<Child>(std::vector<std::string>{*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                                                       *python, INSTANCE_SQUATTER, tmp.string(), stem, heard.string()},
                              env(), fds[1]));
  ::close(fds[1]);
  ASSERT_EQ(read_line(fds[0], 15s), "ready") << "the second user could not lay its squat";
  ::close(fds[0]);

  std::vector<std::string> user_env;
  for (const auto& e : env())
    if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0) user_env.push_back(e);
  user_env.push_back("TMPDIR=" + tmp.string());
  app_ = std::make_unique<Child>(std::vector<std::string>{CORVU_OS_BINARY}, user_env);
  const std::string win = await_window("Corvu OS");
  ASSERT_FALSE(win.empty()) << "the start did not show its window (it handed over to the squat?)";
  EXPECT_TRUE(fs::exists(root_ / "home/.cache/com.corvuos.app/instance/" / (stem + ".sock")))
      << "the instance socket is not in the user's own folder";
  ASSERT_TRUE(minimise(win)) << "the window was not minimised";
  const Captured second = run_captured({CORVU_OS_BINARY}, user_env);
  EXPECT_EQ(second.code, std::optional<int>(0));
  EXPECT_EQ(second.out, "Corvu OS is already running \u2014 its window was brought to the front.\n") << second.err;
  EXPECT_TRUE(eventually(
      [&] {
        return run_tool({xdotool_, "getactivewindow"}, env()).find(win) == 0;
      },
      30s))  // later than 10 s on a machine at load 60
      << "the first window did not come to the front";
  EXPECT_FALSE(fs::exists(heard)) << slurp(heard);
  run_tool({xdotool_, "windowactivate", "--sync", win}, env());
  run_tool({xdotool_, "key", "--clearmodifiers", "alt+F4"}, env());
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
}

// The page channel and the held close of the real GTK shell, through a small program of its own
// (tests/gui/shell_fixture.cpp) whose page calls commands that throw and whose pop-outs answer,
// ignore or answer late the close.
TEST_F(GuiTest, ThrowingHandlersAnswerAndHeldClosesEndInTheRealWindow) {
  app_ = std::make_unique<Child>(std::vector<std::string>{CORVU_SHELL_FIXTURE_BINARY}, env());
  // The main page puts the three answers in its title: each throw is answered with the command's
  // name and reason (not thrown through the toolkit, which would end the program), and the
  // channel goes on answering afterwards.
  const std::string main_title =
      "fixture_throw failed unexpectedly: the fixture's reason | fixture_throw_other failed unexpectedly. | "
      "ok \"still answering\"";
  std::string main = await_window(main_title);
  ASSERT_FALSE(main.empty()) << "the main page did not show its answers; windows: "
                             << run_tool({xdotool_, "search", "--onlyvisible", "--name", "fixture"}, env());

  // A pop-out whose page docks: the window manager's close is held, sent to the page, and the
  // page's destroy ends the window; the program goes on.
  std::string answering = await_window("fixture-answering ready");
  std::string silent = await_window("fixture-silent ready");
  ASSERT_FALSE(answering.empty());
  ASSERT_FALSE(silent.empty());
  ASSERT_TRUE(close_with_window_manager(answering));
  EXPECT_TRUE(eventually([&] { return window_gone(answering); }, 10s))
      << "the pop-out that answered its close is still open: " << titles("fixture");
  EXPECT_FALSE(app_->wait_exit(0ms).has_value());

  // A pop-out whose page never answers: the first close is held (the page saw it), a second one
  // closes the window anyway.
  ASSERT_TRUE(close_with_window_manager(silent));
  EXPECT_FALSE(await_window("fixture-silent held 1", 10s).empty()) << "the held close did not reach the page";
  EXPECT_EQ(windows_named("fixture-silent held 1").size(), 1u);
  ASSERT_TRUE(close_with_window_manager(silent));
  EXPECT_TRUE(eventually([&] { return window_gone(silent); }, 10s))
      << "a pop-out that never answers its close cannot be closed";
  EXPECT_FALSE(app_->wait_exit(0ms).has_value()) << "closing a pop-out ended the program";

  // A pop-out whose page listens only after the close came (a restored pop-out's page is still
  // starting when the user closes it): the held close waits for the page and then docks it.
  std::string late = await_window("fixture-late ready");
  ASSERT_FALSE(late.empty());
  ASSERT_TRUE(close_with_window_manager(late));
  run_tool({xdotool_, "windowsize", late, "320", "240"}, env());  // the page's cue to listen
  EXPECT_TRUE(eventually([&] { return window_gone(late); }, 10s))
      << "a close held before the page listened never reached it: " << titles("fixture");
  EXPECT_FALSE(app_->wait_exit(0ms).has_value());

  // The main window's close is never held: the last window gone ends the program.
  ASSERT_TRUE(close_with_window_manager(main));
  EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
}

// The real program signed in against the stand-in cloud, inside a private session bus with an
// unlocked keyring of its own (the refresh token's store) and the accessibility bus through which
// the page's controls are found and pressed.
class SignedInGuiTest : public GuiTest {
 protected:
  static constexpr const char* kEmail = "gui@example.com";
  static constexpr const char* kPassword = "gui-test-password";

  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto dbus = find_tool("dbus-daemon");
    auto keyring = find_tool("gnome-keyring-daemon");
    auto node = find_tool("node");
    python_ = find_tool("python3").value_or("");
    if (!dbus || !keyring || !node || python_.empty() || !fs::exists(CORVU_STANDIN_MAIN))
      GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon, node, python3 with AT-SPI or the stand-in build "
                      "(cloud-standin/dist) is missing";
    if (::system((python_ + " -c \"import gi; gi.require_version('Atspi', '2.0')\" 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3 has no AT-SPI bindings";

    // The page was built for one cloud origin; the stand-in must answer there.
    const std::string origin = CORVU_CLOUD_ORIGIN;
    const int port = std::atoi(origin.substr(origin.rfind(':') + 1).c_str());
    ASSERT_GT(port, 0) << origin;
    ASSERT_TRUE(port_free(port)) << "port " << port << " of " << origin
                                 << " (the cloud origin the page was built for) is taken; stop what listens there";

    start_bus(*dbus);
    ASSERT_FALSE(bus_address_.empty()) << "the private session bus did not start";
    // A throw-away keyring in the private HOME. It needs a password on its standard input to
    // create the default ("login") collection unlocked: without one there is no default
    // collection, and storing the refresh token waits forever on a password prompt nobody answers.
    services_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "printf %s corvu-gui-keyring | exec \"$0\" --foreground --unlock --components=secrets",
                                 *keyring},
        env()));
    ASSERT_TRUE(eventually(
        [&] {
          return run_tool({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                          env(), 3s)
                     .find("boolean true") != std::string::npos;
        },
        15s))
        << "the keyring did not take the Secret Service name";

    auto standin_env = env();
    standin_env.push_back(std::string("CORVU_DEMO_EMAIL=") + kEmail);
    standin_env.push_back(std::string("CORVU_DEMO_PASSWORD=") + kPassword);
    services_.push_back(std::make_unique<Child>(
        std::vector<std::string>{*node, CORVU_STANDIN_MAIN, "--port", std::to_string(port)}, standin_env));
    ASSERT_TRUE(eventually([&] { return !port_free(port); }, 20s)) << "the stand-in cloud did not start";
  }

  static bool port_free(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // As a server binds: connections of an earlier run that linger in TIME_WAIT do not count.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
  }

  void start_bus(const std::string& dbus) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    services_.push_back(std::make_unique<Child>(
        std::vector<std::string>{dbus, "--session", "--nofork", "--print-address"}, env(), fds[1]));
    ::close(fds[1]);
    bus_address_ = read_line(fds[0], 10s);
  }

  // The page's control named `name`, found through the accessibility bus: "x y width height".
  std::optional<std::tuple<int, int, int, int>> find_control(const std::string& name, int seconds = 30,
                                                             bool quiet = false) {
    const std::string text = run_tool({python_, PAGE_DRIVER, "corvu-os", std::to_string(seconds), "find", name}, env(),
                                      std::chrono::seconds(seconds + 10));
    std::istringstream out(text);
    int x = 0, y = 0, w = 0, h = 0;
    if (!(out >> x >> y >> w >> h)) {
      if (quiet) return std::nullopt;
      ADD_FAILURE() << "no control named \"" << name << "\" showed; " << text;
      return std::nullopt;
    }
    return std::tuple{x, y, w, h};
  }
  // Does the first action of the page's control named `name` (a button's press); the driver
  // prints nothing on success and what did show otherwise.
  bool press_control(const std::string& name, int seconds = 30) {
    const std::string text = run_tool({python_, PAGE_DRIVER, "corvu-os", std::to_string(seconds), "press", name}, env(),
                                      std::chrono::seconds(seconds + 10));
    if (!text.empty()) ADD_FAILURE() << "no control named \"" << name << "\" could be pressed; " << text;
    return text.empty();
  }
  // Gives the page's control named `name` the keyboard focus, through the accessibility bus: unlike
  // a click, which the web view may handle after keys sent later, it has taken effect on return.
  bool focus_control(const std::string& name, int seconds = 30) {
    return run_tool({python_, PAGE_DRIVER, "corvu-os", std::to_string(seconds), "focus", name}, env(),
                    std::chrono::seconds(seconds + 10))
        .empty();
  }
  // The text the page's control named `name` holds (empty when there is none).
  std::string control_text(const std::string& name, int seconds = 10) {
    std::string v = run_tool({python_, PAGE_DRIVER, "corvu-os", std::to_string(seconds), "text", name}, env(),
                             std::chrono::seconds(seconds + 10));
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  void type_keys(const std::string& text) {
    run_tool({xdotool_, "type", "--delay", "20", "--clearmodifiers", text}, env(), 30s);
  }

  fs::path data_home() const { return root_ / "home/.local/share"; }
  // A local-storage key of the program's page, read from disk (the program may be writing it).
  std::string stored(const std::string& key) {
    std::string v = run_tool({python_, LOCAL_STORAGE_TOOL, data_home().string(), "get", key}, env());
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  bool eventually_stored(const std::string& key, const std::string& value, std::chrono::milliseconds timeout) {
    return eventually([&] { return stored(key) == value; }, timeout);
  }
  void end_app() {
    app_->terminate();
    EXPECT_EQ(app_->wait_exit(30s), std::optional<int>(0));
  }

  std::string python_;
};

// Acceptance of the pop-outs in the real window: the pop-out of a companion is listed in
// corvu_detached_chats and comes back after a restart, under the label the id gives
// ("a.b c" -> "detached-chat-a-b-c"); the window manager's close docks it (the list forgets it)
// and leaves the program running. The close comes as soon as the restored window shows, while its
// page is still starting: the held close must wait for the page rather than be lost.
TEST_F(SignedInGuiTest, PopOutsComeBackAfterARestartAndTheWindowManagersCloseDocksThem) {
  app_ = start_app();
  std::string main = await_window("Corvu OS");
  ASSERT_FALSE(main.empty()) << "no window titled \"Corvu OS\"";

  // Signing in through the page, as a user does (the keys go to the focused window). Each field
  // gets the focus through the accessibility bus, which has taken effect when it returns (a click
  // may be handled after keys sent later). A loaded machine may drop typed keys: the email is read
  // back before going on (which also means its keys have all arrived), and the form is filled
  // again when the email is wrong or the sign-in does not get through.
  ASSERT_TRUE(find_control("Email", 60)) << "the sign-in page did not show";
  bool signed_in = false;
  for (int attempt = 0; attempt < 5 && !signed_in; ++attempt) {
    ASSERT_TRUE(focus_window(main));
    if (!focus_control("Email")) continue;
    run_tool({xdotool_, "key", "--clearmodifiers", "ctrl+a"}, env());
    type_keys(kEmail);
    if (!eventually([&] { return control_text("Email") == kEmail; }, 5s) || !focus_control("Password")) continue;
    run_tool({xdotool_, "key", "--clearmodifiers", "ctrl+a"}, env());
    type_keys(kPassword);
    run_tool({xdotool_, "key", "--clearmodifiers", "Return"}, env());
    signed_in = find_control("Pop out into separate window", 30, true).has_value();
  }
  if (!signed_in) find_control("Pop out into separate window", 1);  // its failure lists what did show
  ASSERT_TRUE(signed_in) << "signing in through the page did not reach the signed-in shell";
  ASSERT_TRUE(press_control("Pop out into separate window")) << "the signed-in shell shows no drawer to pop out";
  ASSERT_FALSE(await_window("Chat \u2014 Corvu").empty()) << "the pop-out window did not open; windows: " << titles("");
  ASSERT_TRUE(eventually_stored("corvu_detached_chats", R"(["corvu"])", 15s)) << stored("corvu_detached_chats");
  // The stores that hold the session (local storage, cookies) are the user's alone.
  for (const auto& e : fs::recursive_directory_iterator(data_home() / "corvu-os")) {
    if (e.is_symlink()) continue;
    const auto others = e.symlink_status().permissions() & (fs::perms::group_all | fs::perms::others_all);
    EXPECT_EQ(others, fs::perms::none) << e.path() << " can be read by other users";
  }
  // The list is on disk already: no exit step is needed for it.
  app_->kill();

  // A listed id comes back at the next start, signed in from the stored session.
  ASSERT_EQ(run_tool({python_, LOCAL_STORAGE_TOOL, data_home().string(), "set", "corvu_detached_chats", R"(["a.b c"])"},
                     env()),
            "");
  app_ = start_app();
  ASSERT_FALSE(await_window("Corvu OS", 60s).empty()) << "the main window did not come back after the restart";
  std::string popout = await_window("Chat \u2014 Corvu OS", 60s);
  ASSERT_FALSE(popout.empty()) << "the listed pop-out did not come back after the restart";

  // The window manager's close is held, the page docks the panel and destroys the window.
  ASSERT_TRUE(close_with_window_manager(popout));
  EXPECT_TRUE(eventually([&] { return windows_named("Chat \u2014 Corvu OS").empty(); }, 15s))
      << "the pop-out did not close";
  EXPECT_TRUE(eventually_stored("corvu_detached_chats", "[]", 15s)) << stored("corvu_detached_chats");
  EXPECT_EQ(windows_named("Corvu OS").size(), 1u);
  EXPECT_FALSE(app_->wait_exit(0ms).has_value()) << "closing the pop-out ended the program";
  end_app();

  // The window it closed was the one the id names.
  const std::string state = slurp(root_ / "home/.config/com.corvuos.app/.window-state.json");
  EXPECT_NE(state.find("\"detached-chat-a-b-c\":"), std::string::npos) << state;
}

}  // namespace
