// run_prompt and the probes end to end: the command host's dispatcher, the bridge and the
// stand-in agent as separate processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "host/host_client.h"
#include "support/proc.h"

namespace {
namespace fs = std::filesystem;
using corvu::Json;
using corvu::testing::HostClient;
using corvu::testing::HostOptions;

// Watches the bridge from outside the process, through command answers, events, stderr, process
// ids and the agent's log. The host is started by each test rather than in SetUp, because tests
// differ in whether an agent is installed and in the extra variables they pass.
class HostBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvu-bridge-e2e-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    agent_log_ = root_ / "agent.log";
  }
  void TearDown() override {
    // The host client is released before its folder is removed, because the host's search path and
    // the agent's log both lie inside it.
    host_.reset();
    fs::remove_all(root_);
  }
  void start(bool with_agent) {
    if (with_agent) fs::create_symlink(fs::path(FAKE_CLAUDE_DIR) / "claude", bin_ / "claude");
    HostOptions o;
    o.env["PATH"] = bin_.string() + ":/usr/bin:/bin";
    o.env["FAKE_CLAUDE_LOG"] = agent_log_.string();
    // Applied last, so a test can override the values above. Entries added after start() have no
    // effect on the host.
    for (const auto& [k, v] : extra_env_) o.env[k] = v;
    std::string why;
    host_ = HostClient::start(o, &why);
    ASSERT_TRUE(host_) << why;
  }
  std::vector<Json> agent_records() const {
    std::vector<Json> out;
    std::ifstream in(agent_log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<long> session_pids() const {
    std::vector<long> out;
    // The log is a history: pids appear in start order and stay listed after the process has
    // ended, so the size counts starts and not live agents. Checking the first option leaves out
    // agents run for other purposes.
    for (const auto& r : agent_records())
      if (r.contains("argv") && !r["argv"].empty() && r["argv"][0] == "--input-format") out.push_back(r["pid"]);
    return out;
  }
  std::vector<long> orphans() const {
    std::vector<long> out;
    // An agent that starts a descendant logs its pid under this key, so that a test can follow a
    // process the host did not start itself.
    for (const auto& r : agent_records())
      if (r.contains("orphan")) out.push_back(r["orphan"]);
    return out;
  }
  // Gone, or a zombie that no longer runs.
  static bool gone(long pid) {
    return corvu::testing::process_ended(static_cast<pid_t>(pid));
  }
  std::size_t input_lines() const {
    std::size_t n = 0;
    for (const auto& r : agent_records()) n += r.contains("in");
    return n;
  }

  fs::path root_, bin_, agent_log_;
  // Has to be filled before start(), which copies it.
  std::map<std::string, std::string> extra_env_;
  std::unique_ptr<HostClient> host_;
};

TEST_F(HostBridgeTest, WarmUpThenStreamedTurnsOnOneProcess) {
  start(true);
  // Empty user content is a warm-up: the agent still receives one input line, as the count below
  // shows, but the answer carries no text.
  auto warm = host_->call("run_prompt", {{"systemPrompt", ""}, {"userContent", ""}, {"messageId", "m0"}});
  ASSERT_TRUE(warm.ok) << warm.error();
  EXPECT_EQ(warm.value.dump(), R"({"compaction_pending":false,"error":null,"result_text":"","success":true})");
  EXPECT_EQ(input_lines(), 1u);

  auto turn = host_->call("run_prompt", {{"systemPrompt", ""},
                                         {"userContent", "hi <<fake:tool=Read;split=2;reply=abcd>>"},
                                         {"messageId", "m1"},
                                         {"connection", {{"mode", "local"}}}});
  ASSERT_TRUE(turn.ok) << turn.error();
  EXPECT_EQ(turn.value["result_text"], "abcd");
  std::vector<std::string> got;
  // rfind with position 0 is a prefix test; events from other parts of the host are skipped so
  // that the list can be compared exactly, order included.
  for (const auto& e : host_->events())
    if (e.name.rfind("byo_", 0) == 0) got.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(got, (std::vector<std::string>{R"(byo_sub_tool_use {"message_id":"m1","tool_name":"Read"})",
                                           R"(byo_sub_token {"message_id":"m1","token":"ab"})",
                                           R"(byo_sub_token {"message_id":"m1","token":"cd"})"}));

  auto big = host_->call("run_prompt",
                         {{"systemPrompt", ""}, {"userContent", "x <<fake:cache=120000>>"}, {"messageId", "m2"}});
  // The cache figure of 120000 is enough to set the flag, which was false after the warm-up.
  EXPECT_EQ(big.value["compaction_pending"], true);
  EXPECT_EQ(session_pids().size(), 1u);
  // No helper id was given in any of the calls, so the session is kept under "default".
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"default"}));

  // Exit ends and reaps the agent.
  const long pid = session_pids().front();
  EXPECT_EQ(host_->close(), 0);
  // kill with signal 0 only asks whether the pid exists. A zombie would still answer, so ESRCH
  // proves that the host also reaped the agent.
  EXPECT_TRUE(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

TEST_F(HostBridgeTest, StreamedAuthFailureReachesThePageBeforeTheReply) {
  start(true);
  // With split=1 the failure text arrives one character at a time, so it can only be recognised
  // once the pieces are joined.
  auto r = host_->call("run_prompt", {{"systemPrompt", "S"},
                                      {"userContent", "x <<fake:split=1;reply=OAuth session expired. Run /login>>"},
                                      {"messageId", "m9"},
                                      {"helperId", "h"}});
  ASSERT_TRUE(r.ok) << r.error();
  // The command itself succeeds and the failure travels inside its value, so both levels have to
  // be checked.
  EXPECT_EQ(r.value["success"], false);
  EXPECT_EQ(r.value["error"], "OAuth session expired. Run /login");
  auto auth = host_->wait_event("byo_auth_error");
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->payload, (Json{{"message_id", "m9"}, {"error", "OAuth session expired. Run /login"}}));
  auto done = host_->wait_event("byo_sub_content_done");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->payload, (Json{{"message_id", "m9"}, {"token", ""}}));
  // After an auth failure the agent is not kept warm, so there is nothing left to kill either.
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());
  EXPECT_EQ(host_->call("kill_session", {{"helperId", "h"}}).value, false);
}

// A kill that finds a warm agent ends its process before it answers; a second finds none.
TEST_F(HostBridgeTest, KillSessionEndsTheWarmAgentThenFindsNone) {
  start(true);
  ASSERT_TRUE(
      host_->call("run_prompt", {{"systemPrompt", ""}, {"userContent", ""}, {"messageId", "w"}, {"helperId", "k"}}).ok);
  ASSERT_EQ(session_pids().size(), 1u);
  const long pid = session_pids().front();
  EXPECT_EQ(host_->call("kill_session", {{"helperId", "k"}}).value, true);
  // No polling here: the process must already be gone and reaped when kill_session answers.
  EXPECT_TRUE(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());
  EXPECT_EQ(host_->call("kill_session", {{"helperId", "k"}}).value, false);
  EXPECT_EQ(host_->close(), 0);
}

// Through the command: with nothing to replace the answer is false and the line saying why
// still reaches the log; with a warm agent a fresh one takes its place and the answer is true.
TEST_F(HostBridgeTest, CompactSessionAnswersWhetherItReplacedTheWarmAgent) {
  start(true);
  EXPECT_EQ(host_->call("compact_session", {{"helperId", "c"}, {"summary", "we talked"}}).value, false);
  EXPECT_TRUE(host_->wait_stderr("[claude-bridge] [c] COMPACTION skipped — no pooled session"));
  // There is still no pooled session, yet the reason logged is the empty summary: a summary of
  // white space alone is refused before the pool is looked at.
  EXPECT_EQ(host_->call("compact_session", {{"helperId", "c"}, {"summary", " \n "}}).value, false);
  EXPECT_TRUE(host_->wait_stderr("[claude-bridge] [c] COMPACTION refused — empty server summary"));
  ASSERT_TRUE(
      host_->call("run_prompt", {{"systemPrompt", ""}, {"userContent", ""}, {"messageId", "w"}, {"helperId", "c"}}).ok);
  ASSERT_EQ(session_pids().size(), 1u);
  const long old_pid = session_pids().front();
  EXPECT_EQ(host_->call("compact_session", {{"helperId", "c"}, {"summary", "we talked"}}).value, true);
  // Two starts in all, the old agent and its replacement; the old one is checked separately
  // because its record stays in the log.
  ASSERT_EQ(session_pids().size(), 2u);
  EXPECT_TRUE(gone(old_pid));
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"c"}));
  EXPECT_TRUE(host_->wait_stderr("[claude-bridge] [c] COMPACTION DONE — replacement session pooled"));
  EXPECT_EQ(host_->close(), 0);
}

TEST_F(HostBridgeTest, AgentsBusyInATurnEndWhenTheProgramIsKilled) {
  start(true);
  for (const char* helper : {"a", "b"})
    ASSERT_TRUE(
        host_->call("run_prompt", {{"systemPrompt", ""}, {"userContent", ""}, {"messageId", "w"}, {"helperId", helper}})
            .ok);
  // send does not wait for an answer, which a silent agent would never give; call would block
  // here.
  for (const char* helper : {"a", "b"})
    host_->send(
        "run_prompt",
        {{"systemPrompt", ""}, {"userContent", "wait <<fake:silent>>"}, {"messageId", "m"}, {"helperId", helper}});
  // Two warm-ups and two silent turns make four lines. Waiting for all of them, for at most about
  // 2 s, makes sure that both agents are in the middle of a turn when the host is killed.
  for (int i = 0; i < 400 && input_lines() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(input_lines(), 4u);
  ::kill(host_->pid(), SIGKILL);  // no exit steps at all
  for (long pid : session_pids()) {
    // Hides the fixture's gone() and is stricter: a zombie does not count as ended. It polls
    // because the agents end on their own time after the host has died.
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
      gone = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << pid;
  }
}

// Three agents that ignore SIGTERM, one with a descendant of its own session and an empty
// environment: the program still ends within one grace period (5 s) and one kill, and leaves
// nothing running.
TEST_F(HostBridgeTest, ThreeAgentsThatIgnoreSigtermEndWithinTheExitBound) {
  // Set before start() so that the host, and through it each agent, inherits it.
  extra_env_["FAKE_CLAUDE_IGNORE_TERM"] = "1";
  start(true);
  for (const char* helper : {"a", "b", "c"}) {
    // Only the third agent gets a real turn, which makes it start the descendant; the other two
    // are just warmed up.
    const std::string text = std::string(helper) == "c" ? "x <<fake:orphan=bare>>" : "";
    auto r = host_->call("run_prompt",
                         {{"systemPrompt", ""}, {"userContent", text}, {"messageId", "w"}, {"helperId", helper}});
    ASSERT_TRUE(r.ok && r.value["success"] == true) << r.error() << r.value.dump();
  }
  std::vector<long> pids = session_pids();
  ASSERT_EQ(pids.size(), 3u);
  const auto left = orphans();
  ASSERT_EQ(left.size(), 1u);
  // Four processes must be gone in the end: three agents and one descendant.
  pids.insert(pids.end(), left.begin(), left.end());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->close(), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  // The 5 s grace period plus 2.5 s of margin. Ending the three agents one after another would
  // take about 15 s, so this bound holds only if they share one grace period.
  EXPECT_LT(took, std::chrono::milliseconds(7500)) << "the exit took longer than one grace period and a kill";
  for (long pid : pids) EXPECT_TRUE(gone(pid)) << pid;
}

// An agent that dies in the middle of a turn: what it started comes to the program, which ends it
// with the session, not only at its own exit.
TEST_F(HostBridgeTest, AnAgentThatEndsMidRunLeavesNoOrphans) {
  start(true);
  for (const char* orphan : {"orphan", "orphan=bare"}) {
    SCOPED_TRACE(orphan);
    // The log keeps the descendants of earlier rounds, so each round must add exactly one to this
    // count, and the newest is the last.
    const std::size_t before = orphans().size();
    auto r = host_->call("run_prompt", {{"systemPrompt", ""},
                                        {"userContent", std::string("x <<fake:") + orphan + ";exit>>"},
                                        {"messageId", "m"},
                                        {"helperId", "h"}});
    ASSERT_TRUE(r.ok) << r.error();
    // The lost agent is reported inside a successful answer, not as a failed command.
    EXPECT_EQ(r.value["error"], "Session closed unexpectedly");
    const auto left = orphans();
    ASSERT_EQ(left.size(), before + 1);
    bool ended = false;
    // The inner assignment ends the loop as soon as the process is gone, after about 2 s at the
    // latest. The host is still running at this point, so its exit steps cannot be what ended the
    // descendant.
    for (int i = 0; i < 400 && !(ended = gone(left.back())); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended) << left.back() << " still runs while the program does";
  }
  EXPECT_EQ(host_->close(), 0);
}

TEST_F(HostBridgeTest, NothingInstalled) {
  start(false);
  // The probes answer normally and describe the missing agent in their value, whereas run_prompt
  // below fails as a command and adds advice for the user.
  EXPECT_EQ(host_->call("test_claude_connection").value.dump(),
            R"({"error":"Claude Code binary not found","latency_ms":0,"success":false,"version":null})");
  EXPECT_EQ(
      host_->call("get_billing_mode").value.dump(),
      R"({"billing_mode":"unknown","inference_mode":"unknown","local_claude_available":false,"show_claude_code_settings":false})");
  auto r = host_->call("run_prompt", {{"systemPrompt", ""}, {"userContent", "hi"}, {"messageId", "m"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Claude Code binary not found. Install Claude Code or set the path in Settings > Advanced.");
}

TEST_F(HostBridgeTest, ConnectionRecordIsChecked) {
  start(true);
  // A record without a mode is rejected while the arguments are read, so the error names the
  // argument and the command. The ssh record below is well formed and fails only when its command
  // line is built, with the plain sentence.
  auto no_mode =
      host_->call("run_prompt",
                  {{"systemPrompt", ""}, {"userContent", "hi"}, {"messageId", "m"}, {"connection", {{"model", "x"}}}});
  EXPECT_FALSE(no_mode.ok);
  EXPECT_EQ(no_mode.error().rfind("invalid args `connection` for command `run_prompt`", 0), 0u) << no_mode.error();
  auto ssh =
      host_->call("run_prompt",
                  {{"systemPrompt", ""}, {"userContent", "hi"}, {"messageId", "m"}, {"connection", {{"mode", "ssh"}}}});
  EXPECT_EQ(ssh.error(), "SSH mode requires ssh_host");
  // An agent is installed, so the zero shows that both calls were refused before any input reached
  // it.
  EXPECT_EQ(input_lines(), 0u);
}

}  // namespace
