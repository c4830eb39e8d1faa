// POSIX backend of the process facility: posix_spawn with file actions, process groups via
// POSIX_SPAWN_SETPGROUP, reaping with waitpid. Contained children (agents) are started with fork
// instead, because only a step between fork and exec can give them a parent-death signal; that
// child runs async-signal-safe calls only. Each runs below a keeper (this program run again in a
// mode of its own) that is its parent and subreaper and ends what the agent leaves when it ends.
// Their trees are also found through an environment mark read from /proc, and this program
// becomes the subreaper of whatever they leave behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// The mark of the next contained tree: our pid and a sequence number, unique for this run.
std::string next_tree_mark() {
  static std::atomic<unsigned long> seq{0};
  return std::to_string(::getpid()) + "." + std::to_string(++seq);
}

// One "NAME=value" entry of a child's environment.
std::string env_entry(const std::string& name, const std::string& value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append(1, '=').append(value);
  return entry;
}

// An environment (NUL-separated) of one process holds exactly `entry` as one of its variables.
bool environ_holds(const std::string& block, const std::string& entry) {
  for (std::size_t pos = block.find(entry); pos != std::string::npos; pos = block.find(entry, pos + 1)) {
    const bool starts = pos == 0 || block[pos - 1] == '\0';
    const std::size_t end = pos + entry.size();
    if (starts && (end == block.size() || block[end] == '\0')) return true;
  }
  return false;
}

// The environment of a process, read whole; a process's environment is bounded by the system's
// argument limit, and a longer read means it is not one we could have marked.
constexpr std::size_t kMaxEnvironBytes = 4u << 20;

bool read_environ(pid_t pid, std::string& out) {
  out.clear();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxEnvironBytes) break;
  }
  ::close(fd);
  return true;
}

// `v` in decimal at `out`, which has room for 11 characters; the end of what was written.
char* put_decimal(char* out, unsigned v) {
  char digits[16];
  std::size_t d = 0;
  for (; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) *out++ = digits[--d];
  return out;
}

// The children of the calling, single-threaded process, into `out` (at most `cap`); for the keeper
// below, so only system calls: no allocation, no formatting.
std::size_t own_children_raw(pid_t self, pid_t* out, std::size_t cap) {
  char path[64] = "/proc/self/task/";
  char* end = put_decimal(path + 16, static_cast<unsigned>(self));
  for (const char* t = "/children"; *t != '\0'; ++t) *end++ = *t;
  *end = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t count = 0;
  long value = -1;
  char buf[512];
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (buf[i] - '0');
      } else if (value >= 0) {
        if (count < cap) out[count++] = static_cast<pid_t>(value);
        value = -1;
      }
    }
  }
  if (value >= 0 && count < cap) out[count++] = static_cast<pid_t>(value);
  ::close(fd);
  return count;
}

// What the keeper reports on the start pipe: the agent's pid, or why it could not start.
struct StartReport {
  int kind;  // kStarted or kFailed
  int value;
};
constexpr int kStarted = 1;
constexpr int kFailed = 2;

// The keeper's parent-death signal. Not SIGKILL: a keeper killed outright would leave what the
// agent started (a process of its own session and environment, say) to init when the program is
// killed. Caught, it ends the agent, and the agent's end ends everything below, as at any end.
// A real-time signal, which nothing sends to the group by chance; the same in every copy of the
// program, so a keeper started again finds it.
int keeper_death_signal() { return SIGRTMIN + 2; }

volatile sig_atomic_t g_kept_agent = 0;

void on_keeper_parent_gone(int /*sig*/) {
  const pid_t agent = static_cast<pid_t>(g_kept_agent);
  if (agent > 0) (void)::kill(agent, SIGKILL);
}

// The keeper of one contained child: the parent and subreaper of the agent, so every process the
// agent starts, whatever session, group or environment it gives itself, hangs below the keeper
// until the keeper ends. When the agent ends, for whatever reason (the program's end among them:
// the parent-death signal ends the agent), the keeper ends (SIGKILL) everything still below it and
// then ends the way the agent did. Only system calls. Runs with every signal blocked.
[[noreturn]] void run_keeper(pid_t agent) {
  const pid_t self = ::getpid();
  g_kept_agent = static_cast<sig_atomic_t>(agent);
  struct sigaction gone {};
  gone.sa_handler = on_keeper_parent_gone;
  sigemptyset(&gone.sa_mask);
  (void)::sigaction(keeper_death_signal(), &gone, nullptr);
  sigset_t death;
  sigemptyset(&death);
  sigaddset(&death, keeper_death_signal());
  // A program that went before this point left the signal pending: it arrives here.
  ::sigprocmask(SIG_UNBLOCK, &death, nullptr);
  int agent_status = 0;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, 0);
    if (r == agent) {
      agent_status = st;
      break;
    }
    if (r < 0 && errno != EINTR) break;
  }
  // Everything left below: ended, and reaped as it ends; what it leaves comes to us in turn.
  for (;;) {
    pid_t below[256];
    const std::size_t n = own_children_raw(self, below, 256);
    for (std::size_t i = 0; i < n; ++i) (void)::kill(below[i], SIGKILL);
    int st = 0;
    const pid_t r = ::waitpid(-1, &st, 0);
    if (r < 0 && errno == ECHILD) break;
  }
  if (WIFSIGNALED(agent_status)) {
    const int sig = WTERMSIG(agent_status);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    (void)::sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    (void)::kill(self, sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(agent_status) ? WEXITSTATUS(agent_status) : 127);
}

// A keeper re-executes this program as `agent-keeper --agent-keeper-of PID`, so that it holds none
// of the program's memory (a forked copy would keep every page the program writes afterwards).
// It is caught here, before main, so nothing of the program starts in it.
constexpr char kKeeperFlag[] = "--agent-keeper-of";

__attribute__((constructor)) void enter_keeper(int argc, char** argv, char** /*envp*/) {
  if (argc != 3 || argv == nullptr || std::strcmp(argv[1], kKeeperFlag) != 0) return;
  unsigned agent = 0;
  for (const char* c = argv[2]; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') ::_exit(127);
    agent = agent * 10 + static_cast<unsigned>(*c - '0');
  }
  (void)::prctl(PR_SET_NAME, "agent-keeper");
  run_keeper(static_cast<pid_t>(agent));
}

struct ContainedPids {
  pid_t keeper;
  pid_t agent;
};

// Starts a contained child: fork a keeper, which forks the agent; in both only async-signal-safe
// calls.
Result<ContainedPids> fork_exec_contained(const char* prog, char* const* argv, char* const* envp, int in_fd, int out_fd,
                                          int err_fd, const char* cwd) {
  UniqueFd report_r, report_w;
  {
    CORVU_TRY(auto p, make_pipe());
    report_r = std::move(p.first);
    report_w = std::move(p.second);
  }
  const int report = report_w.get();
  const pid_t parent = ::getpid();
  const int death_signal = keeper_death_signal();
  sigset_t all, old;
  sigfillset(&all);
  // No handler of ours may run in the children before exec.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto fail = [report](int e) {
      const StartReport r{kFailed, e};
      (void)!::write(report, &r, sizeof r);
      ::_exit(127);
    };
    // The keeper: its own group (which the agent joins), gone with the thread that started it,
    // and the reaper of everything below.
    if (::setpgid(0, 0) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) fail(errno);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);     // we ended before the signal was armed
    (void)::prctl(PR_SET_NAME, "agent-keeper");  // not taken for a second instance of the program
    // A stop asked of the group is the agent's to answer; the keeper ends when the agent does.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) (void)::sigaction(sig, &ign, nullptr);
    const pid_t keeper = ::getpid();
    const pid_t agent = ::fork();
    if (agent == 0) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
      if (::getppid() != keeper) ::_exit(127);
      const int targets[3] = {0, 1, 2};
      const int sources[3] = {in_fd, out_fd, err_fd};
      for (int i = 0; i < 3; ++i) {
        int src = sources[i];
        if (src < 0) {
          src = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
          if (src < 0) fail(errno);
        }
        if (src == targets[i]) {
          if (::fcntl(src, F_SETFD, 0) != 0) fail(errno);
        } else if (::dup2(src, targets[i]) < 0) {
          fail(errno);
        }
      }
      if (cwd != nullptr && ::chdir(cwd) != 0) fail(errno);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) (void)::sigaction(sig, &dfl, nullptr);
      // Descriptors of other parts of the program that lack close-on-exec stay out of the child.
      if (report > 3) (void)::close_range(3, static_cast<unsigned>(report - 1), 0);
      (void)::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(prog, argv, envp);
      fail(errno);
    }
    if (agent < 0) fail(errno);
    const StartReport started{kStarted, agent};
    (void)!::write(report, &started, sizeof started);
    // The keeper holds none of the agent's pipes: their ends close with the agent's tree.
    (void)::close_range(0, ~0U, 0);
    // Its subreaper mark, parent-death signal, group and ignored signals last through the exec.
    char pid_text[16];
    *put_decimal(pid_text, static_cast<unsigned>(agent)) = '\0';
    char name[] = "agent-keeper";
    char flag[sizeof kKeeperFlag];
    std::memcpy(flag, kKeeperFlag, sizeof kKeeperFlag);
    char* const keeper_argv[] = {name, flag, pid_text, nullptr};
    ::execve("/proc/self/exe", keeper_argv, environ);
    run_keeper(agent);  // the program's file cannot be run again: keep the agent from here
  }
  const int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return Error(os_error_text(fork_errno));
  report_w.reset();
  pid_t agent = 0;
  int child_errno = 0;
  for (;;) {
    StartReport r{};
    ssize_t n;
    do {
      n = ::read(report_r.get(), &r, sizeof r);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == kStarted) agent = static_cast<pid_t>(r.value);
    if (r.kind == kFailed) child_errno = r.value;
  }
  if (child_errno != 0 || agent <= 0) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return Error(os_error_text(child_errno != 0 ? child_errno : ECHILD));
  }
  return ContainedPids{pid, agent};
}

// Pids this module started whose status is still owed to their Child: the orphan reaper never
// takes them. Held across a start and its registration, so a child that ends at once is not
// mistaken for an orphan.
std::mutex& owned_mutex() {
  static std::mutex m;
  return m;
}
std::set<pid_t>& owned_pids() {
  static std::set<pid_t> pids;
  return pids;
}
void disown(pid_t pid) {
  std::lock_guard lock(owned_mutex());
  owned_pids().erase(pid);
}

// The fields of /proc/<pid>/stat after the name (from field 3, the state, on) into buf; the name
// before them may hold anything, ')' included, so the last ')' ends it.
const char* stat_fields(pid_t pid, char (&buf)[1024]) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return nullptr;
  buf[n] = '\0';
  const char* close_paren = std::strrchr(buf, ')');
  return close_paren == nullptr ? nullptr : close_paren + 1;
}

// Field 3 (state) and field 4 (parent) of /proc/<pid>/stat.
bool read_stat(pid_t pid, char& state, pid_t& parent) {
  char buf[1024];
  const char* fields = stat_fields(pid, buf);
  int ppid = 0;
  if (fields == nullptr || std::sscanf(fields, " %c %d", &state, &ppid) != 2) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

// The children of every thread of `pid` ("self" for this program), as the kernel lists them.
std::vector<pid_t> children_of(const std::string& pid) {
  std::vector<pid_t> out;
  DIR* tasks = ::opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) return out;
  std::string list;
  while (dirent* t = ::readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    const std::string path = "/proc/" + pid + "/task/" + t->d_name + "/children";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    list.clear();
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) list.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    for (const char* p = list.c_str(); *p != '\0';) {
      char* end = nullptr;
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      if (v > 0) out.push_back(static_cast<pid_t>(v));
      p = end;
    }
  }
  ::closedir(tasks);
  return out;
}

// Every process below `root` by parent links, breadth first and bounded (a fork bomb must not
// hold the exit). A contained child is the reaper of its own orphans, so a descendant that made
// a session of its own and dropped the mark still hangs below it until the child itself ends.
std::vector<pid_t> descendants_of(pid_t root) {
  constexpr std::size_t kMaxDescendants = 4096;
  std::vector<pid_t> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty() && out.size() < kMaxDescendants) {
    std::vector<pid_t> next;
    for (pid_t p : frontier)
      for (pid_t c : children_of(std::to_string(p)))
        if (out.size() < kMaxDescendants) {
          out.push_back(c);
          next.push_back(c);
        }
    frontier = std::move(next);
  }
  return out;
}

// Our children (of every thread) that have ended and wait to be reaped.
std::vector<pid_t> ended_children() {
  std::vector<pid_t> out;
  for (pid_t p : children_of("self")) {
    char state = 0;
    pid_t parent = 0;
    if (read_stat(p, state, parent) && state == 'Z') out.push_back(p);
  }
  return out;
}

// The group and start time of a process (fields 5 and 22 of its stat line).
bool read_group_and_start(pid_t pid, char& state, pid_t& group, unsigned long long& start) {
  char buf[1024];
  const char* fields = stat_fields(pid, buf);
  if (fields == nullptr) return false;
  int ppid = 0, pgrp = 0;
  if (std::sscanf(fields, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &ppid, &pgrp, &start) != 4)
    return false;
  group = static_cast<pid_t>(pgrp);
  return true;
}

// Reaps adopted orphans: an ended child that no Child owns, seen ended on two sweeps a second
// apart (a toolkit that started a child itself reaps it within moments; we leave it that time).
[[noreturn]] void reap_orphans_forever() {
  std::set<pid_t> ended_before;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::set<pid_t> ended_now;
    for (pid_t p : ended_children()) {
      std::lock_guard lock(owned_mutex());
      if (owned_pids().contains(p)) continue;
      if (!ended_before.contains(p)) {
        ended_now.insert(p);
        continue;
      }
      int st = 0;
      (void)::waitpid(p, &st, WNOHANG);
    }
    ended_before = std::move(ended_now);
  }
}

}  // namespace

void become_subreaper() {
  static const bool done = [] {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The reaper takes no signal meant for the program's own handlers.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread(reap_orphans_forever).detach();
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return true;
  }();
  (void)done;
}

std::vector<ProcessStamp> own_children() {
  std::vector<ProcessStamp> out;
  for (pid_t p : children_of("self")) {
    char state = 0;
    pid_t group = 0;
    unsigned long long start = 0;
    if (read_group_and_start(p, state, group, start)) out.push_back({p, start});
  }
  return out;
}

std::size_t end_left_behind(const std::vector<ProcessStamp>& before, std::chrono::milliseconds bound) {
  const pid_t own_group = ::getpgrp();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::set<pid_t> ended;
  for (;;) {
    bool left = false;
    for (pid_t p : children_of("self")) {
      char state = 0;
      pid_t group = 0;
      unsigned long long start = 0;
      if (!read_group_and_start(p, state, group, start)) continue;
      // What the program itself started in its own group (the toolkit's helpers) is not ours to end.
      if (group == own_group || std::find(before.begin(), before.end(), ProcessStamp{p, start}) != before.end())
        continue;
      {
        std::lock_guard lock(owned_mutex());
        if (owned_pids().contains(p)) continue;  // a Child of ours reaps it
      }
      if (state == 'Z') {
        int st = 0;
        (void)::waitpid(p, &st, WNOHANG);
        continue;
      }
      left = true;
      if (::kill(p, SIGKILL) == 0) ended.insert(p);
    }
    if (!left || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended.size();
}

std::size_t end_stale_trees() {
  const pid_t me = ::getpid();
  std::set<pid_t> ancestors;
  for (pid_t p = ::getppid(); p > 1 && ancestors.insert(p).second;) {
    char state = 0;
    pid_t parent = 0;
    if (!read_stat(p, state, parent)) break;
    p = parent;
  }
  const std::string prefix = std::string(kTreeMarkVariable) + "=";
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  const uid_t uid = ::getuid();
  std::string block;
  std::size_t ended = 0;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || v <= 1) continue;
    const pid_t pid = static_cast<pid_t>(v);
    if (pid == me || ancestors.contains(pid)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || st.st_uid != uid) continue;
    if (!read_environ(pid, block)) continue;
    for (std::size_t pos = 0; pos < block.size();) {
      std::size_t nul = block.find('\0', pos);
      if (nul == std::string::npos) nul = block.size();
      const std::string_view var(block.data() + pos, nul - pos);
      pos = nul + 1;
      if (!var.starts_with(prefix)) continue;
      // "{owner pid}.{n}": the tree of a run that has ended, when no process has that pid now.
      const long owner = std::strtol(var.data() + prefix.size(), nullptr, 10);
      if (owner > 0 && owner != me && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH &&
          ::kill(pid, SIGKILL) == 0)
        ++ended;
      break;
    }
  }
  ::closedir(dir);
  return ended;
}

std::vector<pid_t> processes_marked(std::string_view mark) {
  std::vector<pid_t> out;
  if (mark.empty()) return out;
  const std::string entry = std::string(kTreeMarkVariable) + "=" + std::string(mark);
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  const uid_t me = ::getuid();
  std::string block;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || v <= 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || st.st_uid != me) continue;
    if (read_environ(static_cast<pid_t>(v), block) && environ_holds(block, entry)) out.push_back(static_cast<pid_t>(v));
  }
  ::closedir(dir);
  return out;
}

std::string ExitStatus::describe() const {
  if (code) return "exit code " + std::to_string(*code);
  if (signal) return "signal " + std::to_string(*signal);
  return "unknown";
}

Child::Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, std::string tree_mark, pid_t keeper)
    : pid_(pid),
      waited_(keeper > 0 ? keeper : pid),
      stdin_(std::move(in)),
      stdout_(std::move(out)),
      stderr_(std::move(err)),
      mark_(std::move(tree_mark)) {}

// A Child dropped before its process was reaped leaves that to the orphan reaper.
Child::~Child() {
  if (!status_) disown(waited_);
}

UniqueFd Child::exit_watch() const {
  std::lock_guard lock(mutex_);
  if (status_) return UniqueFd();
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, waited_, 0)));
}

bool Child::exit_watch_fired(int watch) {
  pollfd p{watch, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void Child::signal_tree(int signo) {
  if (mark_.empty()) return;
  std::lock_guard lock(mutex_);
  auto seen = [&](pid_t p) { return std::find(adopted_.begin(), adopted_.end(), p) != adopted_.end(); };
  // Below the child by parent links first, while the child lives: what left the group and
  // dropped the mark. An orphan made meanwhile (its parent ended on this very signal) comes to
  // the living child, so the walk is repeated until it finds nothing new; only then is the
  // child's own group signalled, since an orphan of a child already gone would come to us.
  constexpr int kMaxRounds = 16;
  std::vector<pid_t> below;
  for (int round = 0; round < kMaxRounds && !status_; ++round) {
    bool fresh = false;
    for (pid_t p : descendants_of(waited_)) {
      if (std::find(below.begin(), below.end(), p) == below.end()) below.push_back(p);
      if (seen(p)) continue;
      adopted_.push_back(p);
      (void)::kill(p, signo);
      fresh = true;
    }
    if (!fresh) break;
  }
  if (!status_) (void)::killpg(waited_, signo);
  // The child itself is listed only while it lives (a zombie's environment reads empty).
  auto marked = processes_marked(mark_);
  marked.insert(marked.end(), below.begin(), below.end());
  for (pid_t p : marked)
    if (p != pid_ && p != waited_ && !seen(p)) adopted_.push_back(p);
  // Those seen before as well, while they are still below the child or below us (once the child
  // is gone they hang below us, unmarked): an id that left both may belong to someone else.
  const auto ours = children_of("self");
  for (pid_t p : adopted_)
    if (std::find(marked.begin(), marked.end(), p) != marked.end() ||
        std::find(ours.begin(), ours.end(), p) != ours.end())
      (void)::kill(p, signo);
}

bool Child::tree_gone() {
  (void)try_wait();
  if (mark_.empty()) return reaped();
  auto marked = processes_marked(mark_);
  std::lock_guard lock(mutex_);
  for (pid_t p : marked)
    if (p != pid_ && p != waited_ && std::find(adopted_.begin(), adopted_.end(), p) == adopted_.end())
      adopted_.push_back(p);
  std::erase_if(adopted_, [](pid_t p) {
    int st = 0;
    pid_t r = ::waitpid(p, &st, WNOHANG);
    if (r == p) return true;  // ended and adopted by us: reaped now
    if (r == 0) return false;
    // Not our child: gone, or still with its own parent (alive or a zombie not yet collected).
    return ::kill(p, 0) != 0 && errno == ESRCH;
  });
  const bool others = std::any_of(marked.begin(), marked.end(), [this](pid_t p) { return p != pid_ && p != waited_; });
  return status_.has_value() && adopted_.empty() && !others;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  std::lock_guard lock(mutex_);
  if (status_) return status_;
  int st = 0;
  pid_t r = ::waitpid(waited_, &st, WNOHANG);
  if (r == 0) return std::optional<ExitStatus>{};
  if (r < 0) return Error(os_error_text(errno));
  status_ = from_wait_status(st);
  disown(waited_);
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
  if (::killpg(waited_, signo) != 0 && ::kill(waited_, signo) != 0) return Error(os_error_text(errno));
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
  posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string prog = o.program.string();
  std::vector<std::string> argv_store;
  argv_store.reserve(o.args.size() + 1);
  argv_store.push_back(prog);
  for (const auto& a : o.args) argv_store.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_store.size() + 1);
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env_ptr = environ;
  std::string mark;
  if (o.contain) {
    mark = next_tree_mark();
    const std::string prefix = std::string(kTreeMarkVariable) + "=";
    if (o.env) {
      for (const auto& [k, v] : *o.env)
        if (k != kTreeMarkVariable) env_store.push_back(env_entry(k, v));
    } else {
      for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::string_view(*e).substr(0, prefix.size()) != prefix) env_store.emplace_back(*e);
    }
    env_store.push_back(prefix + mark);
  } else if (o.env) {
    for (const auto& [k, v] : *o.env) env_store.push_back(env_entry(k, v));
  }
  if (o.contain || o.env) {
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env_ptr = envp.data();
  }

  if (o.contain) {
    become_subreaper();
    std::lock_guard owned(owned_mutex());
    CORVU_TRY(ContainedPids started, fork_exec_contained(prog.c_str(), argv.data(), env_ptr, in_r.get(), out_w.get(),
                                                         err_w.get(), o.cwd ? cwd.c_str() : nullptr));
    owned_pids().insert(started.keeper);
    return std::make_shared<Child>(started.agent, std::move(in_w), std::move(out_r), std::move(err_r), std::move(mark),
                                   started.keeper);
  }

  pid_t pid = 0;
  std::lock_guard owned(owned_mutex());
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &res.attr, argv.data(), env_ptr);
  if (rc != 0) return Error(os_error_text(rc));
  owned_pids().insert(pid);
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
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
