// POSIX backend of the process facility: posix_spawn with file actions (no fork in a threaded
// program), process groups via POSIX_SPAWN_SETPGROUP, reaping with waitpid.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process/process.h"

extern char** environ;  // NOLINT: POSIX

namespace corvu::process {
namespace {

// Writing to the pipe of an agent that has just died must fail with EPIPE, not end the program.
void ignore_sigpipe_once() {
  static const bool done = [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
    return true;
  }();
  (void)done;
}

ExitStatus from_wait_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

struct SpawnResources {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false, attr_ok = false;
  ~SpawnResources() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error(os_error_text(errno));
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal);
  return "unknown";
}

Child::Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return std::optional<ExitStatus>{};
  if (r < 0) return Error(os_error_text(errno));
  status_ = from_wait_status(st);
  return status_;
}

bool Child::reaped() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

Result<void> Child::signal_group(int signo) {
  std::lock_guard lock(mutex_);
  if (status_) return Error("The process has already exited.");
  // The child leads its own group; the group outlives the leader only while members remain.
  if (::killpg(pid_, signo) != 0 && ::kill(pid_, signo) != 0) return Error(os_error_text(errno));
  return ok();
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto r = try_wait();
    if (!r.ok()) return std::nullopt;
    if (r.value()) return r.value();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<ChildPtr> spawn(const SpawnOptions& o) {
  ignore_sigpipe_once();
  SpawnResources res;
  if (posix_spawn_file_actions_init(&res.actions) != 0) return Error(os_error_text(errno));
  res.actions_ok = true;
  if (posix_spawnattr_init(&res.attr) != 0) return Error(os_error_text(errno));
  res.attr_ok = true;

  UniqueFd in_r, in_w, out_r, out_w, err_r, err_w;
  auto& fa = res.actions;
  if (o.pipe_stdin) {
    CORVU_TRY(auto p, make_pipe());
    in_r = std::move(p.first);
    in_w = std::move(p.second);
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (o.pipe_stdout) {
    CORVU_TRY(auto p, make_pipe());
    out_r = std::move(p.first);
    out_w = std::move(p.second);
    posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (o.pipe_stderr) {
    CORVU_TRY(auto p, make_pipe());
    err_r = std::move(p.first);
    err_w = std::move(p.second);
    posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors of other parts of the program that lack close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string cwd;
  if (o.cwd) {
    cwd = o.cwd->string();
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  }

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&res.attr, &none);
  posix_spawnattr_setsigdefault(&res.attr, &all);  // our ignored SIGPIPE must not carry over
  posix_spawnattr_setpgroup(&res.attr, 0);
  posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                          POSIX_SPAWN_SETSIGDEF);

  std::string prog = o.program.string();
  std::vector<std::string> argv_store;
  argv_store.reserve(o.args.size() + 1);
  argv_store.push_back(prog);
  for (const auto& a : o.args) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env_ptr = environ;
  if (o.env) {
    for (const auto& [k, v] : *o.env) env_store.push_back(k + "=" + v);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env_ptr = envp.data();
  }

  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &res.attr, argv.data(), env_ptr);
  if (rc != 0) return Error(os_error_text(rc));
  return std::make_shared<Child>(pid, std::move(in_w), std::move(out_r), std::move(err_r));
}

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::optional<std::string>& search_path) {
  if (name.empty()) return std::nullopt;
  auto usable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return usable(p) ? std::optional(p) : std::nullopt;
  }
  if (!search_path) return std::nullopt;
  std::string_view rest = *search_path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name)
                                                  : std::filesystem::path(dir) / name;
    if (usable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Collected> run_collect(SpawnOptions options, std::chrono::milliseconds limit) {
  options.pipe_stdin = false;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  CORVU_TRY(ChildPtr child, spawn(options));
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  Collected c;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  char buf[8192];
  while (out.valid() || err.valid()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      (void)child->signal_group(SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? c.out : c.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out : err).reset();
      }
    }
  }
  // A child that closed its streams but lingers is bounded by the same limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto status = killed ? std::nullopt : child->wait_for(std::max(left, std::chrono::milliseconds(0)));
  if (!status) {
    (void)child->signal_group(SIGKILL);
    (void)child->wait_for(std::chrono::seconds(5));
    return c;
  }
  c.status = status;
  return c;
}

Result<Collected> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty() || argv[0].empty()) return Error("no program given");
  const char* path = std::getenv("PATH");
  auto exe = find_executable(argv[0], path != nullptr ? std::optional<std::string>(path) : std::nullopt);
  if (!exe) return Error(argv[0] + " was not found");
  SpawnOptions options;
  options.program = *exe;
  options.args.assign(argv.begin() + 1, argv.end());
  return run_collect(std::move(options), limit);
}

}  // namespace corvu::process
