// Starts the real program under its own Xvfb (and openbox, for focus) with a private HOME and
// checks the window, the second start, the close and the log. Every wait has a deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::optional<std::string> find_tool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

// A child process in its own process group, killed at destruction.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd = -1) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int devnull = ::open("/dev/null", O_RDWR);
    posix_spawn_file_actions_adddup2(&fa, devnull, 0);
    posix_spawn_file_actions_adddup2(&fa, stdout_fd >= 0 ? stdout_fd : devnull, 1);
    posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(devnull);
  }
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or nullopt when it did not end in time (or died by a signal: -signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = -9;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a tool to its end (bounded) and returns its standard output.
std::string run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout = 10s) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  Child c(argv, env, fds[1]);
  ::close(fds[1]);
  std::string out;
  auto deadline = Clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  c.wait_exit(2s);
  return out;
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return f();
}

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
    char tmpl[] = "/tmp/corvu-gui-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);

    // -displayfd: Xvfb picks a free display number and tells us which.
    start_xvfb(*xvfb);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    if (auto ob = find_tool("openbox")) {
      wm_ = std::make_unique<Child>(std::vector<std::string>{*ob}, env());
      // openbox is ready once it sets the root's supporting-window property; waiting for it keeps
      // the focus check from racing the window manager's start.
      if (auto xprop = find_tool("xprop")) {
        eventually(
            [&] {
              return run_tool({*xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env(), 2s).find("window id") !=
                     std::string::npos;
            },
            10s);
      }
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
    std::string num;
    auto deadline = Clock::now() + 10s;
    char c;
    while (Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      num += c;
    }
    ::close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }

  void TearDown() override {
    app_.reset();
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
    return e;
  }
  std::unique_ptr<Child> start_app() {
    return std::make_unique<Child>(std::vector<std::string>{CORVU_OS_BINARY}, env());
  }

  std::vector<std::string> windows_named(const std::string& name) {
    std::istringstream out(run_tool({xdotool_, "search", "--onlyvisible", "--name", "^" + name + "$"}, env(), 3s));
    std::vector<std::string> ids;
    for (std::string l; std::getline(out, l);)
      if (!l.empty()) ids.push_back(l);
    return ids;
  }
  // Width, height and number of distinct colours of a window's current image.
  std::tuple<int, int, int> snapshot(const std::string& id) {
    auto png = root_ / "shot.png";
    run_tool({import_, "-window", id, png.string()}, env(), 10s);
    std::istringstream s(run_tool({convert_, png.string(), "-format", "%w %h %k", "info:"}, env(), 10s));
    int w = 0, h = 0, k = 0;
    s >> w >> h >> k;
    return {w, h, k};
  }
  fs::path log_file() const { return root_ / "home/.local/share/com.corvuos.app/logs/corvu-os.log"; }

  fs::path root_;
  std::string display_;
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
  run_tool({xdotool_, "windowminimize", win}, env());
  auto second = start_app();
  EXPECT_EQ(second->wait_exit(20s), std::optional<int>(0));
  EXPECT_GE(fs::file_size(log_file()), size_before) << "the second start began the running instance's log afresh";
  EXPECT_TRUE(eventually(
      [&] {
        return run_tool({xdotool_, "getactivewindow"}, env()).find(win) == 0;
      },
      10s))
      << "the first window did not come to the front";
  EXPECT_EQ(windows_named("Corvu OS").size(), 1u);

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
      10s))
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

}  // namespace
