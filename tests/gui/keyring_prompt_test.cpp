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

// A child process in its own process group, killed with its group at destruction. `fd3`, when
// given, becomes its descriptor 3.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd = -1, int fd3 = -1) {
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
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(devnull);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool running() const {
    int st = 0;
    return pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// Reads one line from `fd` (closing it), or nothing when none came in time.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  char c;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  ::close(fd);
  return line;
}

// Runs a tool to its end (bounded) and returns its standard output.
std::string run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::chrono::milliseconds timeout = 10s) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::string out;
  {
    Child c(argv, env, fds[1]);
    ::close(fds[1]);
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
  }
  ::close(fds[0]);
  return out;
}

template <class F>
bool eventually(F&& f, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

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

    char tmpl[] = "/tmp/corvu-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);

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
      if (auto xprop = find_tool("xprop"))
        eventually(
            [&] {
              return run_tool({*xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env(), 2s).find("window id") !=
                     std::string::npos;
            },
            10s);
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
