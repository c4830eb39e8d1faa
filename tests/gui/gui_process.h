// What the GUI tests share: tools found on the system, child processes in their own process group
// with deadlines, and polling with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvu::gui_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline std::optional<std::string> find_tool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

// A child process in its own process group, killed with its group at destruction. `fd3`, when
// given, becomes its descriptor 3; standard output and error go where given, else nowhere.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdout_fd = -1, int fd3 = -1,
        int stderr_fd = -1) {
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
    posix_spawn_file_actions_adddup2(&fa, stderr_fd >= 0 ? stderr_fd : devnull, 2);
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
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return pid_ > 0 && r == 0;
  }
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
  // Asks the process to end (SIGTERM), as a desktop session's log-out does.
  void terminate() {
    if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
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
inline std::string run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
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

// A private folder for one test: "home" for HOME and "run", owner-only, for XDG_RUNTIME_DIR.
// Empty when it could not be made.
// What a short-lived program said and how it ended (nullopt: not in time).
struct Captured {
  std::optional<int> code;
  std::string out, err;
};
inline Captured run_captured(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::chrono::milliseconds timeout = 20s) {
  Captured r;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  Child c(argv, env, out[1], -1, err[1]);
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = Clock::now() + timeout;
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(p, 2, static_cast<int>(left)) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : p)
    if (f.fd >= 0) ::close(f.fd);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  r.code = c.wait_exit(std::max(left, std::chrono::milliseconds(100)));
  return r;
}

inline fs::path make_test_root(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  fs::path root = tmpl;
  fs::create_directories(root / "home");
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  return root;
}

// The window manager is ready once it sets the root window's supporting-window property;
// waiting for it keeps focus checks from racing its start. Without xprop there is nothing to ask.
inline void wait_for_window_manager(const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  auto xprop = find_tool("xprop");
  if (!xprop) return;
  eventually(
      [&] {
        return run_tool({*xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 2s).find("window id") != std::string::npos;
      },
      timeout);
}

// Reads the next line from `fd`, or nothing when none came in time; a byte at a time, so what
// follows the line stays in the pipe for the next read.
inline std::string next_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = Clock::now() + timeout;
  char c;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

// Reads one line from `fd` (closing it), or nothing when none came in time.
inline std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line = next_line(fd, timeout);
  ::close(fd);
  return line;
}

}  // namespace corvu::gui_test
