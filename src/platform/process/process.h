#pragma once
// Child processes of the program: started directly (never through a shell) with an explicit
// argument vector, environment and working folder, with piped standard streams, in a process
// group of their own so that the child and everything it starts can be ended together.
//
// Backend: posix/ (posix_spawn, waitpid, killpg). Every function may be called from any thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/os_error.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace corvu::process {

using corvu::UniqueFd;

struct ExitStatus {
  std::optional<int> code;       // set when the process exited
  std::optional<int> signal;     // set when a signal ended it
  std::string describe() const;  // "exit code 0", "signal 9"
};

struct SpawnOptions {
  std::filesystem::path program;                                        // a path; see find_executable for names
  std::vector<std::string> args;                                        // argv[1..]; argv[0] is the program as given
  std::optional<std::vector<std::pair<std::string, std::string>>> env;  // nullopt: inherit ours
  std::optional<std::filesystem::path> cwd;                             // nullopt: ours
  bool pipe_stdin = true;                                               // false: /dev/null
  bool pipe_stdout = true;                                              // false: /dev/null
  bool pipe_stderr = true;                                              // false: /dev/null
  // An agent-like child that must not outlive this program: it gets SIGKILL when the thread that
  // started it ends (start contained children only from long-lived threads), and it and every
  // process it starts carry a mark in their environment (`kTreeMarkVariable`) by which they are
  // found later, even after they left the group, made a session of their own or were adopted.
  // It runs below a keeper process that ends whatever it leaves behind as soon as it ends, also
  // what dropped the mark.
  bool contain = false;
};

// The environment variable that marks the processes of one contained tree: "{our pid}.{n}".
inline constexpr const char* kTreeMarkVariable = "CORVU_PROCESS_TREE";

// A started child. Reaping happens once, through try_wait or wait; signals are never sent to a
// process that has been reaped (its id may belong to someone else by then).
class Child {
 public:
  // `keeper`: for a contained child, the process between us and it, which we wait for and whose
  // group the child shares; 0 for a child of our own.
  Child(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err, std::string tree_mark = {}, pid_t keeper = 0);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The started program's own process id (also for a contained child below its keeper).
  pid_t pid() const { return pid_; }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Reaps the child when it has exited, without waiting. nullopt: still running.
  Result<std::optional<ExitStatus>> try_wait();
  bool reaped() const;
  // Sends the signal to the child's process group. Fails once the child has been reaped.
  Result<void> signal_group(int signo);
  // Waits (blocking the calling thread) for at most `limit`; nullopt when it is still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);

  // A descriptor that becomes readable when the child exits (a pidfd), or an invalid one when
  // the system has none. The caller owns it.
  UniqueFd exit_watch() const;
  // True when an exit watch says its child has exited, asked of the descriptor itself (a wait on
  // it can complete for an earlier descriptor of the same number). Never blocks.
  static bool exit_watch_fired(int watch);

  // Contained children: sends the signal to the child's group and to every process that carries
  // the child's mark, wherever it lives now. No-op for other children.
  void signal_tree(int signo);
  // Contained children: true when no process of the tree is left; descendants that this program
  // adopted are reaped here. Other children: reaped().
  bool tree_gone();
  const std::string& tree_mark() const { return mark_; }

 private:
  pid_t pid_;
  pid_t waited_;  // our own child: pid_, or the keeper of a contained child
  UniqueFd stdin_, stdout_, stderr_;
  mutable std::mutex mutex_;
  std::optional<ExitStatus> status_;
  std::string mark_;            // empty unless contained
  std::vector<pid_t> adopted_;  // marked descendants seen; reaped when they end
};

using ChildPtr = std::shared_ptr<Child>;

// "{system message} (os error {errno})".
using ::corvu::os_error_text;

// Starts the program. The error is the operating system's description of the failure.
Result<ChildPtr> spawn(const SpawnOptions& options);

// Makes this program the reaper of its orphaned descendants (a process whose parent ended is
// handed to us instead of to init), so that grandchildren of contained children stay within
// reach. Idempotent; called by the first contained spawn.
void become_subreaper();

// The subreaper also collects what it adopts beyond its contained trees: an orphan of any program
// it started (an opener that forks its handler and exits) that ended and that no Child of ours
// waits for is reaped within about two seconds, so none stays a zombie until exit.

// A process as it was seen: its id and start time, so a later look tells a process that came
// since from one that was already there under the same id.
struct ProcessStamp {
  pid_t pid = 0;
  unsigned long long start = 0;
  bool operator==(const ProcessStamp&) const = default;
};
// The children of this program now.
std::vector<ProcessStamp> own_children();
// At exit, after the agents ended: ends (SIGKILL) and reaps every child of this program that was
// not in `before` and is not of the program's own process group (what the agents left behind and
// the subreaper adopted), and looks again, as their own children come to us in turn, until none
// is left or `bound` passed. Answers how many were ended.
std::size_t end_left_behind(const std::vector<ProcessStamp>& before, std::chrono::milliseconds bound);

// Ends (SIGKILL) the processes of ours that carry the tree mark of an earlier run which is gone,
// i.e. was killed before its exit steps could end them. Marks of a running program (another
// instance, or this one) and our own ancestors are left alone. Answers how many were ended.
std::size_t end_stale_trees();

// Pids of the processes that carry `mark` in their environment (a scan of /proc).
std::vector<pid_t> processes_marked(std::string_view mark);

// The first executable regular file named `name` along the colon-separated search path (empty
// entries mean the current folder, as the shell's lookup does). A name with a slash is not searched.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     const std::optional<std::string>& search_path);

struct Collected {
  std::optional<ExitStatus> status;  // nullopt when it had to be killed at the time limit
  std::string out;
  std::string err;
};

// Runs the program to its end with an empty, closed standard input, collecting both output
// streams. A run that lasts longer than `limit` is killed (its whole process group) and reaped.
Result<Collected> run_collect(SpawnOptions options, std::chrono::milliseconds limit);

// run_collect for `argv[0]` (a path, or a name looked up on $PATH) with the other words as its
// arguments, in our environment. Fails with "{name} was not found" or the start error.
Result<Collected> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace corvu::process
