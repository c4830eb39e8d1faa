// The process facility: lookup, start options, process groups and bounded collection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "support/proc.h"

namespace corvu::process {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvu::testing::comm_of;
using corvu::testing::parent_of;
using corvu::testing::process_ended;

TEST(FindExecutable, SearchesThePathForExecutableFiles) {
  char tmpl[] = "/tmp/corvu-proc-test-XXXXXX";
  fs::path root(mkdtemp(tmpl));
  fs::create_directories(root / "a/tool");  // a folder of that name is passed over
  fs::create_directories(root / "b");
  std::ofstream(root / "b/tool") << "";  // not executable
  fs::create_directories(root / "c");
  std::ofstream(root / "c/tool") << "#!/bin/sh\n";
  fs::permissions(root / "c/tool", fs::perms::owner_all);
  const std::string path = (root / "a").string() + ":" + (root / "b").string() + ":" + (root / "c").string();
  EXPECT_EQ(find_executable("tool", path), root / "c/tool");
  EXPECT_EQ(find_executable("missing", path), std::nullopt);
  EXPECT_EQ(find_executable("tool", std::nullopt), std::nullopt);
  EXPECT_EQ(find_executable((root / "c/tool").string(), std::nullopt), root / "c/tool");
  fs::remove_all(root);
}

TEST(Spawn, ChildGetsExactlyItsEnvironmentFolderAndOwnGroup) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "echo \"$ONLY|$HOME|$(pwd)|$(ps -o pgid= -p $$ | tr -d ' ')|$$\""};
  o.env = std::vector<std::pair<std::string, std::string>>{{"ONLY", "1"}};
  o.cwd = "/tmp";
  auto r = run_collect(o, 5s);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->status && r->status->code == 0) << r->err;
  std::string out = r->out.substr(0, r->out.find('\n'));
  auto last = out.rfind('|');
  auto pgid_start = out.rfind('|', last - 1) + 1;
  EXPECT_EQ(out.substr(0, pgid_start), "1||/tmp|");
  EXPECT_EQ(out.substr(pgid_start, last - pgid_start), out.substr(last + 1));  // leads its group
}

TEST(Spawn, FailuresAreTheSystemsSentences) {
  SpawnOptions missing;
  missing.program = "/nonexistent/prog";
  auto r = spawn(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  SpawnOptions bad_cwd;
  bad_cwd.program = "/bin/true";
  bad_cwd.cwd = "/nonexistent-folder";
  EXPECT_FALSE(spawn(bad_cwd).ok());
}

TEST(RunCollect, TimeLimitEndsTheWholeGroup) {
  SpawnOptions o;
  o.program = "/bin/sh";
  // The grandchild holds the output pipe open; only killing the group lets the run finish.
  o.args = {"-c", "sleep 30 & echo started; wait"};
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run_collect(o, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->status.has_value());
  EXPECT_EQ(r->out, "started\n");
}

TEST(Child, SignalsStopOnceTheChildIsReaped) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "exit 7"};
  o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
  auto c = spawn(o);
  ASSERT_TRUE(c.ok());
  auto st = (*c)->wait_for(5s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->describe(), "exit code 7");
  EXPECT_FALSE((*c)->signal_group(SIGKILL).ok());
  EXPECT_EQ((*c)->try_wait().value()->code, 7);
}

// A contained `/bin/sh -c SCRIPT` with only PATH in its environment.
SpawnOptions contained_shell(const char* script) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.contain = true;
  o.env = std::vector<std::pair<std::string, std::string>>{{"PATH", "/usr/bin:/bin"}};
  return o;
}

TEST(Contained, ChildEndsWithTheThreadThatStartedIt) {
  // The parent-death signal: what also ends an agent when the whole program is killed.
  ChildPtr child;
  std::thread starter([&] {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    o.contain = true;
    o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
    auto r = spawn(o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    child = r.value();
  });
  starter.join();
  ASSERT_TRUE(child);
  auto st = child->wait_for(5s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGKILL);
}

TEST(Contained, TreeReachesDescendantsInTheirOwnSessionAndStartFailuresAreSentences) {
  // As the program is: orphans of our agents are adopted by us, whatever runs the test.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A grandchild that leaves the group and the session, and keeps the output open.
  SpawnOptions o = contained_shell("setsid sleep 30 & echo $!; exec sleep 30");
  auto r = spawn(o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ChildPtr child = r.value();
  UniqueFd out = child->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  // A process in the middle of an exec reads with an empty environment for a moment, so the
  // grandchild is looked for once it runs "sleep" (setsid has handed over to it).
  auto runs_sleep = [&] {
    return comm_of(grandchild) == "sleep";
  };
  for (int i = 0; i < 1000 && !runs_sleep(); ++i) std::this_thread::sleep_for(5ms);
  auto listed = [&] {
    auto marked = processes_marked(child->tree_mark());
    return std::find(marked.begin(), marked.end(), grandchild) != marked.end();
  };
  bool found = false;
  for (int i = 0; i < 1000 && !(found = listed()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(found);
  EXPECT_FALSE(child->tree_gone());
  child->signal_tree(SIGKILL);
  bool gone = false;
  for (int i = 0; i < 400 && !gone; ++i) {
    gone = child->tree_gone();
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
  // The grandchild no longer runs: it is gone, or at most a zombie waiting for its reaper.
  auto ended = [&] { return process_ended(grandchild); };
  bool stopped = false;
  for (int i = 0; i < 400 && !stopped; ++i) {
    stopped = ended();
    if (!stopped) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(stopped);

  SpawnOptions missing = o;
  missing.program = "/nonexistent/prog";
  auto failed = spawn(missing);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "No such file or directory (os error 2)");
}

namespace {
bool wait_ended(pid_t pid) {
  for (int i = 0; i < 800; ++i) {
    if (process_ended(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}
pid_t read_pid_line(ChildPtr& child) {
  UniqueFd out = child->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  return static_cast<pid_t>(std::stoi(line));
}
}  // namespace

// A grandchild that made a session of its own, cleared its environment and whose parent exited
// (so it carries neither the group nor the mark) stays below the contained child, which reaps its
// own orphans, and ends with the tree.
TEST(Contained, AnOrphanWithoutGroupOrMarkEndsWithTheTree) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SpawnOptions o = contained_shell("( setsid env -i /bin/sleep 30 & echo $! ); exec sleep 30");
  auto r = spawn(o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ChildPtr child = r.value();
  const pid_t orphan = read_pid_line(child);
  // The contained child's keeper: the one process between it and us.
  auto parent_is_keeper = [&] {
    const int ppid = parent_of(orphan);
    return ppid > 1 && ppid != child->pid() && parent_of(ppid) == ::getpid();
  };
  // Its parent (the subshell) ends at once; the orphan then hangs below the contained child's
  // keeper. On a loaded machine that may take a while: the tree is ended either way.
  for (int i = 0; i < 1000 && !parent_is_keeper(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(parent_is_keeper());
  child->signal_tree(SIGTERM);
  child->signal_tree(SIGKILL);
  bool gone = false;
  for (int i = 0; i < 800 && !gone; ++i) {
    gone = child->tree_gone();
    if (!gone) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(wait_ended(orphan));
}

// As when the program is killed outright: the keeper's parent (here the thread that started it)
// is gone while the agent runs, and what the agent started in a session and environment of its own
// ends with the agent instead of going on below init.
TEST(Contained, AnOrphanWithoutGroupOrMarkEndsWhenTheStarterIsGone) {
  ChildPtr child;  // outlives the thread, as the program's record of an agent would
  pid_t orphan = 0;
  std::thread starter([&] {
    SpawnOptions o = contained_shell("( setsid env -i /bin/sleep 30 & echo $! ); exec sleep 30");
    auto r = spawn(o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    child = r.value();
    orphan = read_pid_line(child);
    // Until its subshell has ended and it hangs below the keeper, the one process between the
    // agent and us.
    for (int i = 0; i < 1000; ++i) {
      const int ppid = parent_of(orphan);
      if (ppid > 1 && ppid != child->pid() && parent_of(ppid) == ::getpid()) break;
      std::this_thread::sleep_for(5ms);
    }
  });
  starter.join();
  ASSERT_GT(orphan, 0);
  const bool ended = wait_ended(orphan);
  if (!ended) (void)::kill(orphan, SIGKILL);
  EXPECT_TRUE(ended) << "the orphan " << orphan << " outlived its starter (its parent now: " << parent_of(orphan)
                     << ")";
}

// A contained child that ends on its own, in the middle of its work: what it started ends with it,
// also a process of its own session with an empty environment (no group, no mark), before the
// child's end is reported; and the child's own exit code or signal is what we see.
TEST(Contained, WhatAChildLeavesEndsWhenTheChildEndsOnItsOwn) {
  struct Case {
    const char* script;
    std::optional<int> code, signal;
  };
  const Case cases[] = {
      {"( setsid env -i /bin/sleep 30 & echo $! ); exit 3", 3, std::nullopt},
      {"setsid env -i /bin/sleep 30 & echo $!; kill -TERM $$", std::nullopt, SIGTERM},
      {"sleep 30 & echo $!; exit 0", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    SpawnOptions o = contained_shell(c.script);
    auto r = spawn(o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ChildPtr child = r.value();
    const pid_t left = read_pid_line(child);
    auto st = child->wait_for(10s);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->code, c.code);
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_TRUE(process_ended(left)) << left << " outlived the child that started it";
    EXPECT_TRUE(child->tree_gone());
  }
}

// At exit, what came to us since the snapshot and lives outside our own group is ended; what was
// there before and our own group's processes are left alone.
TEST(Contained, TheExitSweepEndsWhatCameSinceAndLeavesTheRest) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SpawnOptions keep;
  keep.program = "/bin/sleep";
  keep.args = {"30"};
  keep.pipe_stdin = keep.pipe_stdout = keep.pipe_stderr = false;
  auto kept = spawn(keep);
  ASSERT_TRUE(kept.ok());
  const auto before = own_children();
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "setsid env -i /bin/sleep 30 & echo $!"};
  auto r = spawn(o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ChildPtr opener = r.value();
  const pid_t left = read_pid_line(opener);
  ASSERT_TRUE(opener->wait_for(5s).has_value());
  EXPECT_GE(end_left_behind(before, 2s), 1u);
  EXPECT_TRUE(wait_ended(left));
  EXPECT_FALSE((*kept)->try_wait().value().has_value());  // still running
  (void)(*kept)->signal_group(SIGKILL);
  (void)(*kept)->wait_for(5s);
}

// The program is a subreaper: what it adopts must not pile up as zombies, and what a killed earlier
// run left behind is ended at the next start.
bool process_listed(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

TEST(Subreaper, AdoptedOrphansAreReapedWhileOwnChildrenKeepTheirStatus) {
  become_subreaper();
  SpawnOptions opener;  // as an opener does: starts its handler and exits at once
  opener.program = "/bin/sh";
  opener.args = {"-c", "sleep 0.3 & echo $!"};
  opener.pipe_stdin = opener.pipe_stderr = false;
  auto started = spawn(opener);
  ASSERT_TRUE(started.ok()) << started.error().message;
  UniqueFd out = started.value()->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t orphan = std::stoi(line);
  ASSERT_TRUE(started.value()->wait_for(5s).has_value());

  SpawnOptions own;  // ours, ended, and not yet asked for: its status stays for its owner
  own.program = "/bin/sh";
  own.args = {"-c", "exit 3"};
  own.pipe_stdin = own.pipe_stdout = own.pipe_stderr = false;
  auto mine = spawn(own);
  ASSERT_TRUE(mine.ok());

  bool reaped = false;
  for (int i = 0; i < 200 && !reaped; ++i) {
    reaped = !process_listed(orphan);
    if (!reaped) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(reaped) << "the orphan " << orphan << " is still listed (a zombie of ours)";
  std::this_thread::sleep_for(2500ms);  // more than the reaper's two sweeps
  auto status = mine.value()->try_wait();
  ASSERT_TRUE(status.ok()) << status.error().message;
  ASSERT_TRUE(status.value().has_value());
  EXPECT_EQ(status.value()->code, 3);
}

TEST(Subreaper, TreesOfARunThatIsGoneAreEndedAndLiveOnesAreNot) {
  SpawnOptions quick;
  quick.program = "/bin/true";
  quick.pipe_stdin = quick.pipe_stdout = quick.pipe_stderr = false;
  auto gone = spawn(quick);
  ASSERT_TRUE(gone.ok());
  ASSERT_TRUE(gone.value()->wait_for(5s).has_value());
  const pid_t gone_run = gone.value()->pid();  // a pid no process has now: a run that was killed
  ASSERT_NE(::kill(gone_run, 0), 0);

  auto marked_sleep = [](const std::string& mark) {
    SpawnOptions o;
    o.program = "/bin/sleep";
    o.args = {"30"};
    o.pipe_stdin = o.pipe_stdout = o.pipe_stderr = false;
    o.env = std::vector<std::pair<std::string, std::string>>{{kTreeMarkVariable, mark}};
    return spawn(o);
  };
  const std::string stale_mark = std::to_string(gone_run) + ".1";
  const std::string live_mark = std::to_string(::getpid()) + ".9999";
  auto stale = marked_sleep(stale_mark);
  auto live = marked_sleep(live_mark);
  ASSERT_TRUE(stale.ok() && live.ok());
  for (int i = 0; i < 400 && (processes_marked(stale_mark).empty() || processes_marked(live_mark).empty()); ++i)
    std::this_thread::sleep_for(5ms);

  EXPECT_GE(end_stale_trees(), 1u);
  auto st = stale.value()->wait_for(5s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_FALSE(live.value()->wait_for(300ms).has_value()) << "a tree of a running program was ended";
  (void)live.value()->signal_group(SIGKILL);
  EXPECT_TRUE(live.value()->wait_for(5s).has_value());
}

}  // namespace
}  // namespace corvu::process
