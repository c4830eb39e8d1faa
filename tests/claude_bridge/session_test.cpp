// Prompt runs, the pool, compaction, session end and the exit clean-up against the stand-in agent.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "bridge_fixture.h"
#include "claude_bridge/commands.h"
#include "claude_bridge/session.h"
#include "common/atomic_file.h"

namespace corvu::claude_bridge::testing {
namespace {

using namespace std::chrono_literals;

std::string reply_json(const Result<PromptResult>& r) {
  return r.ok() ? to_json(r.value()).dump() : "error: " + r.error().message;
}

class RunPromptTest : public BridgeTest {};

class ShortTurns : public BridgeTest {
  void tweak(Timeouts& t) override {
    t.bootstrap = 300ms;
    t.pooled_turn = 300ms;
    t.one_shot_turn = 300ms;
  }
};

TEST_F(RunPromptTest, WarmUpStartsOneSessionThatLaterRunsReuse) {
  auto warm = run(args(""));
  EXPECT_EQ(reply_json(warm), R"({"success":true,"result_text":"","error":null,"compaction_pending":false})");
  EXPECT_EQ(raw_inputs(),
            (std::vector<std::string>{
                R"({"message":{"content":"Session initialized. Respond with: READY","role":"user"},"type":"user"})"}));
  EXPECT_EQ(get_warm_sessions(), std::vector<std::string>{"h"});
  // A second warm-up sends nothing.
  EXPECT_TRUE(run(args("")).ok());
  EXPECT_EQ(raw_inputs().size(), 1u);

  auto first = run(args("hello"));
  auto second = run(args("again"));
  EXPECT_EQ(
      reply_json(first),
      R"({"success":true,"result_text":"Hello from the stand-in agent.","error":null,"compaction_pending":false})");
  EXPECT_TRUE(second.ok() && second->success);
  EXPECT_EQ(session_starts().size(), 1u);
  EXPECT_EQ(turn_texts(), (std::vector<std::string>{"Session initialized. Respond with: READY", "hello", "again"}));
  EXPECT_TRUE(app_.events().size() >= 6u);  // nothing from the bootstrap, three tokens per turn
  EXPECT_EQ(events_for("m1").front().payload.dump(), R"({"token":"Hello from","message_id":"m1"})");

  // The agent saw the filtered environment, the stream arguments and its working folder.
  auto start = session_starts().front();
  EXPECT_EQ(start["cwd"], (home_ / "CorvuOS").string());
  EXPECT_EQ(start["argv"].size(), 6u);
  // Its id went to the process-id list.
  EXPECT_EQ(read_file(home_ / ".corvu-os-claude-pids").value_or(""), std::to_string(start["pid"].get<long>()) + "\n");
}

TEST_F(RunPromptTest, KeysDefaultAndEmptyAreDistinct) {
  ASSERT_TRUE(run(args("", "m", std::nullopt)).ok());
  ASSERT_TRUE(run(args("", "m", std::string())).ok());
  auto keys = get_warm_sessions();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"", "default"}));
}

TEST_F(RunPromptTest, EventsArriveInOrderWithTheirPayloads) {
  ASSERT_TRUE(run(args("")).ok());
  auto r = run(args("go <<fake:tool=mcp__corvu-tools__search;split=2;reply=abcd>>", "m7"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->result_text, "abcd");
  std::vector<std::string> got;
  for (auto& e : events_for("m7")) got.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(got,
            (std::vector<std::string>{R"(byo_sub_tool_use {"message_id":"m7","tool_name":"mcp__corvu-tools__search"})",
                                      R"(byo_sub_token {"token":"ab","message_id":"m7"})",
                                      R"(byo_sub_token {"token":"cd","message_id":"m7"})"}));
}

TEST_F(RunPromptTest, NoiseLinesAndCrLfAreTolerated) {
  auto r = run(args("x <<fake:noise;crlf;reply=fine>>"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->result_text, "fine");
  EXPECT_EQ(get_warm_sessions().size(), 1u);
}

TEST_F(RunPromptTest, SummaryMarkerEndsTheVisibleReply) {
  auto r = run(args(R"(x <<fake:split=4;reply=Done.\n\n## Session Summary\nnotes>>)", "m2"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->result_text, "Done.");
  auto ev = events_for("m2");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().name, "byo_sub_content_done");
  EXPECT_EQ(ev.back().payload.dump(), R"({"token":"","message_id":"m2"})");
}

TEST_F(RunPromptTest, ContextPartsAndPromptDrift) {
  const std::string p1000(1000, 'a'), p1150(1150, 'b'), p1250(1250, 'c'), p1250b(1250, 'd');
  RunArgs a = args("");
  a.system_prompt = p1000;
  ASSERT_TRUE(run(a).ok());

  struct Turn {
    std::string prompt;
    std::optional<std::string> context, volatile_context;
    std::string user, sent, log;
  };
  const std::string update = "[System update — your instructions and available tools have been updated]\n";
  const Turn turns[] = {
      {p1150, "ctxA", "vol", "U1", "[Context update]\nctxA\n\nvol\n\nU1",
       "Minor prompt drift ignored (diff=150 chars)"},
      {p1250, "ctxA", "vol", "U2", update + p1250 + "\n\nvol\n\nU2", "PROMPT CHANGED — stored=1000 new=1250 diff=250"},
      {p1250b, "ctxB", std::nullopt, "U3", "[Context update]\nctxB\n\nU3", "Minor prompt drift ignored (diff=0 chars)"},
      {"", std::nullopt, std::nullopt, "U4", "U4", ""},
      {"", "", "v", "U5", "v\n\nU5", ""},
  };
  for (const auto& t : turns) {
    RunArgs r = args(t.user);
    r.system_prompt = t.prompt;
    r.turn_context = t.context;
    r.turn_context_volatile = t.volatile_context;
    ASSERT_TRUE(run(r).ok());
    EXPECT_EQ(turn_texts().back(), t.sent) << t.user;
    if (!t.log.empty()) {
      EXPECT_TRUE(logged("[claude-bridge] [h] " + t.log)) << t.log;
    }
  }
  EXPECT_EQ(session_starts().size(), 1u);
  EXPECT_TRUE(logged("[claude-bridge] [h] Turn SEND — user=2ch context_parts=28ch turns_served=0"));
}

TEST_F(RunPromptTest, CompactionSignalHonoursTheGapBetweenRequests) {
  struct Turn {
    std::chrono::seconds after;
    int cache;
    bool pending;
  };
  const Turn turns[] = {
      {0s, 120000, true}, {60s, 130000, false}, {140s, 125000, true}, {10s, 119999, false}, {0s, 160000, false}};
  for (const auto& t : turns) {
    advance_clock(t.after);
    auto r = run(args("q <<fake:cache=" + std::to_string(t.cache) + ">>"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->compaction_pending, t.pending) << t.cache;
  }
  EXPECT_TRUE(logged("COMPACTION already requested — still awaiting handoff (cache_read=130000)"));
  EXPECT_TRUE(
      logged("COMPACTION requested — cache_read=120000 (soft=120000 hard=160000); awaiting server-derived handoff"));
}

TEST_F(RunPromptTest, BackgroundSessionCarriesItsInstructionsAndIsRecycledWhenLarge) {
  RunArgs a = args("job1 <<fake:cache=5>>", "b1", std::string("background-ops"));
  a.system_prompt = "Do background work.";
  ASSERT_TRUE(run(a).ok());
  a.user_content = "job2 <<fake:cache=120000>>";
  auto big = run(a);
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(big->success);
  EXPECT_FALSE(big->compaction_pending);
  EXPECT_TRUE(get_warm_sessions().empty());
  a.user_content = "job3";
  ASSERT_TRUE(run(a).ok());
  EXPECT_EQ(session_starts().size(), 2u);
  auto texts = turn_texts();
  EXPECT_EQ(texts[1], "[Instructions]\nDo background work.\n\njob1 <<fake:cache=5>>");
  EXPECT_EQ(texts[2], "[Instructions]\nDo background work.\n\njob2 <<fake:cache=120000>>");
  EXPECT_FALSE(logged("drift"));
}

TEST_F(RunPromptTest, SecondRunForABusyKeyFailsAfterItsRetries) {
  ASSERT_TRUE(run(args("")).ok());
  auto slow = std::async(std::launch::async, [&] { return run(args("long <<fake:split=3;slow=400>>", "a")); });
  ASSERT_TRUE(wait_for_inputs(2));
  auto busy = run(args("second", "b"));
  EXPECT_EQ(
      reply_json(busy),
      R"j({"success":false,"result_text":"","error":"h session busy (checked out for >6s)","compaction_pending":false})j");
  EXPECT_TRUE(slow.get()->success);
  EXPECT_TRUE(run(args("third", "c"))->success);  // the session came back
}

TEST_F(RunPromptTest, RunWaitingOnAFailedTurnStartsAFreshSession) {
  ASSERT_TRUE(run(args("")).ok());
  auto failing = std::async(std::launch::async, [&] { return run(args("x <<fake:delay=60;exit>>", "a")); });
  ASSERT_TRUE(wait_for_inputs(2));
  auto waiting = run(args("next", "b"));  // waits for the session, which the failure then ends
  EXPECT_EQ(failing.get()->error, "Session closed unexpectedly");
  EXPECT_TRUE(waiting->success) << reply_json(waiting);
  EXPECT_EQ(session_starts().size(), 2u);
}

TEST_F(RunPromptTest, BackgroundRunsQueueBehindTheirLock) {
  RunArgs a = args("one <<fake:slow=150>>", "b1", std::string("background-ops"));
  auto first = std::async(std::launch::async, [&] { return run(a); });
  RunArgs b = a;
  b.user_content = "two";
  auto second = run(b);  // waits for the lock instead of failing busy
  EXPECT_TRUE(first.get()->success);
  EXPECT_TRUE(second->success) << reply_json(second);
  EXPECT_EQ(session_starts().size(), 1u);
}

TEST_F(RunPromptTest, AgentKilledMidTurnAnswersAtOnceAndLeavesNoProcess) {
  ASSERT_TRUE(run(args("")).ok());
  const long pid = session_starts().front()["pid"];
  auto running = std::async(std::launch::async, [&] { return run(args("wait <<fake:silent>>")); });
  ASSERT_TRUE(wait_for_inputs(2));
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  auto r = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(reply_json(r),
            R"({"success":false,"result_text":"","error":"Session closed unexpectedly","compaction_pending":false})");
  EXPECT_TRUE(get_warm_sessions().empty());
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(live_agent_processes().empty());
}

TEST_F(ShortTurns, TurnFailuresEndTheSession) {
  struct Case {
    std::string directive;
    std::string error;
  };
  const Case cases[] = {
      {"exit", "Session closed unexpectedly"},
      {"badutf8", "Session closed unexpectedly"},
      {"silent", "Turn timed out after 600s"},
      {"split=1;reply=Please run /login to continue", "Please run /login to continue"},
  };
  for (const auto& c : cases) {
    auto r = run(args("x <<fake:" + c.directive + ">>", "m-" + c.directive));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, c.error) << c.directive;
    EXPECT_TRUE(get_warm_sessions().empty()) << c.directive;
  }
  EXPECT_EQ(session_starts().size(), 4u);
  EXPECT_TRUE(live_agent_processes().empty());
  // The streamed authentication failure reached the page before the reply.
  auto ev = events_for("m-split=1;reply=Please run /login to continue");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2].name + ev.back().name, "byo_auth_errorbyo_sub_content_done");
}

TEST_F(ShortTurns, BootstrapFailures) {
  struct Case {
    std::string mode;
    std::string error;
  };
  const Case cases[] = {{"silent", "Bootstrap failed: Turn timed out after 120s"},
                        {"exit", "Bootstrap failed: Session closed unexpectedly"},
                        {"auth", "Invalid API key · Please run /login"}};
  for (const auto& c : cases) {
    set_agent_env("FAKE_CLAUDE_BOOTSTRAP", c.mode);
    auto r = run(args("hi", "m-" + c.mode));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error, c.error);
    EXPECT_TRUE(get_warm_sessions().empty());
  }
  auto ev = events_for("m-auth");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name + " " + ev[0].payload.dump(),
            R"(byo_auth_error {"message_id":"m-auth","error":"Invalid API key · Please run /login"})");
  EXPECT_TRUE(live_agent_processes().empty());
}

TEST_F(ShortTurns, AgentThatStopsReadingCannotStallATurn) {
  set_agent_env("FAKE_CLAUDE_NO_READ", "1");
  RunArgs a = args("hi");
  a.system_prompt = std::string(300'000, 'p');  // more than a pipe holds
  auto r = run(a);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error, "Bootstrap failed: stdin write failed: Connection timed out (os error 110)");
  EXPECT_TRUE(live_agent_processes().empty());
}

TEST_F(RunPromptTest, StartFailuresAreErrorReplies) {
  fs::remove(bin_ / "claude");
  struct Case {
    ConnectionConfig c;
    std::string error;
  };
  const Case cases[] = {
      {{.mode = "local"}, std::string(kBinaryNotFound)},
      {{.mode = "ssh"}, "SSH mode requires ssh_host"},
      {{.mode = "docker", .docker_container = " -x"}, "Invalid docker_container: \" -x\""},
  };
  for (const auto& c : cases) {
    for (bool ephemeral : {false, true}) {
      RunArgs a = args("hi");
      a.connection = c.c;
      a.ephemeral = ephemeral;
      a.api_base_url = "http://127.0.0.1:8420";
      a.jwt_token = "tok";
      auto r = run(a);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  fs::remove(bin_ / "docker");
  RunArgs a = args("hi");
  a.connection = ConnectionConfig{.mode = "docker", .docker_container = "web"};
  auto r = run(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to spawn claude (mode=docker): No such file or directory (os error 2)");
  // No tool-server folder outlives a failed start.
  EXPECT_TRUE(fs::is_empty(run_dir_));
}

TEST_F(RunPromptTest, OneShotRunStreamsOnlyTheUsersTurnAndEndsItsProcess) {
  ASSERT_TRUE(run(args("")).ok());  // a pooled session of the same companion stays untouched
  RunArgs a = args("question", "e1");
  a.ephemeral = true;
  a.system_prompt = "Be brief.";
  a.turn_context = "ctx";
  a.turn_context_volatile = "ignored";
  auto r = run(a);
  EXPECT_EQ(
      reply_json(r),
      R"({"success":true,"result_text":"Hello from the stand-in agent.","error":null,"compaction_pending":false})");
  auto texts = turn_texts();
  EXPECT_EQ(texts[1], "Be brief.\n\nAcknowledge with one word: READY");
  EXPECT_EQ(texts[2], "[Context update]\nctx\n\nquestion");
  // The bootstrap's READY is not part of the user's reply.
  auto ev = events_for("e1");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().payload.dump(), R"({"token":"Hello from","message_id":"e1"})");
  for (const auto& e : ev) EXPECT_EQ(e.payload.dump().find("READY"), std::string::npos);
  EXPECT_EQ(get_warm_sessions(), std::vector<std::string>{"h"});
  EXPECT_EQ(live_agent_processes().size(), 1u);  // only the pooled one
  EXPECT_TRUE(logged(R"([claude-bridge] Ephemeral session closed for Some("h"))"));
}

TEST_F(RunPromptTest, OneShotRunWithoutContentStillSendsItsTurn) {
  RunArgs a = args("", "e2", std::nullopt);
  a.ephemeral = true;
  auto r = run(a);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(turn_texts(), (std::vector<std::string>{"Session initialized. Respond with: READY", ""}));
  EXPECT_TRUE(get_warm_sessions().empty());
  EXPECT_TRUE(live_agent_processes().empty());
}

TEST_F(RunPromptTest, ToolServerFileIsPrivateAndGoesWithItsSession) {
  RunArgs a = args("");
  a.api_base_url = "http://127.0.0.1:8420/";
  a.jwt_token = "secret-token-value";
  a.helper_id = "h&1 x";
  a.conversation_id = "c9";
  ASSERT_TRUE(run(a).ok());
  auto start = session_starts().front();
  auto argv = start["argv"];
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[6], "--mcp-config");
  fs::path file = argv[7].get<std::string>();
  EXPECT_EQ(file.parent_path().parent_path(), run_dir_);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(file).value_or(""),
            "{\n  \"mcpServers\": {\n    \"corvu-tools\": {\n      \"headers\": {\n"
            "        \"Authorization\": \"Bearer secret-token-value\"\n      },\n      \"type\": \"http\",\n"
            "      \"url\": \"http://127.0.0.1:8420//api/mcp/message?helper_id=h%261%20x&conversation_id=c9\"\n"
            "    }\n  }\n}");
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("secret-token-value"), std::string::npos) << line;
  EXPECT_TRUE(logged("jwt=present"));
  EXPECT_TRUE(run_on_runtime(kill_session("h& 1 x")) == false);
  EXPECT_TRUE(run_on_runtime(kill_session("h&1 x")));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(McpEndpoint, QueryPartsInOrderAndEncoded) {
  struct Case {
    std::optional<std::string> helper, conversation;
    std::string url;
  };
  const Case cases[] = {
      {"h1", std::nullopt, "B/api/mcp/message?helper_id=h1"},
      {std::nullopt, "c9", "B/api/mcp/message?conversation_id=c9"},
      {"h1", "c9", "B/api/mcp/message?helper_id=h1&conversation_id=c9"},
      {std::nullopt, std::nullopt, "B/api/mcp/message"},
      {"", std::nullopt, "B/api/mcp/message?helper_id="},
      {"a/b?c=d", "é", "B/api/mcp/message?helper_id=a%2Fb%3Fc%3Dd&conversation_id=%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp_endpoint("B", c.helper, c.conversation), c.url);
}

TEST_F(RunPromptTest, StaleToolServerFoldersOfAnEarlierRunAreRemoved) {
  fs::create_directories(run_dir_ / "corvu-mcp-old");
  std::ofstream(run_dir_ / "corvu-mcp-old/.mcp.json") << "{}";
  fs::create_directories(run_dir_ / "unrelated");
  auto dir = write_mcp_config("http://x", "t", std::nullopt, std::nullopt);
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE(fs::exists(run_dir_ / "corvu-mcp-old"));
  EXPECT_TRUE(fs::exists(run_dir_ / "unrelated"));
  EXPECT_TRUE(fs::exists(*dir / ".mcp.json"));
  auto second = write_mcp_config("http://x", "t", std::nullopt, std::nullopt);
  EXPECT_NE(second.value(), dir.value());
  EXPECT_TRUE(fs::exists(*dir));  // only folders of an earlier run go
}

TEST_F(RunPromptTest, DockerAndSshModesRunTheAgentThroughTheirClients) {
  set_agent_env("FAKE_DOCKER_LOG", (root_ / "docker.log").string());
  set_agent_env("FAKE_SSH_LOG", (root_ / "ssh.log").string());
  RunArgs d = args("via docker", "d1", std::string("hd"));
  d.connection = ConnectionConfig{.mode = "docker", .docker_container = "web", .model = "m1"};
  d.api_base_url = "http://x";
  d.jwt_token = "t";
  EXPECT_TRUE(run(d)->success);
  EXPECT_EQ(read_file(root_ / "docker.log").value_or(""), "web\n");
  EXPECT_TRUE(logged("MCP config not passed in docker mode"));
  // Nothing reads a tool-server file there, so none holding the token is written.
  EXPECT_TRUE(fs::is_empty(run_dir_));
  d.ephemeral = true;
  EXPECT_TRUE(run(d)->success);
  EXPECT_TRUE(fs::is_empty(run_dir_));

  RunArgs s = args("via ssh", "s1", std::string("hs"));
  s.connection = ConnectionConfig{.mode = "ssh", .ssh_host = "box", .model = "m 1; touch PWNED $(id)"};
  EXPECT_TRUE(run(s)->success);
  auto starts = session_starts();
  ASSERT_EQ(starts.size(), 3u);  // docker pooled, docker one-shot, ssh
  EXPECT_EQ(starts[0]["argv"].back(), "m1");
  EXPECT_EQ(starts[1]["argv"].back(), "m1");
  EXPECT_EQ(starts[2]["argv"].back(), "m 1; touch PWNED $(id)");  // one inert word on the far side
  EXPECT_FALSE(fs::exists(home_ / "CorvuOS/PWNED"));
}

TEST_F(RunPromptTest, ConcurrentFirstPromptsForOneCompanionStartOneAgent) {
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "slow=200");
  std::vector<std::future<Result<PromptResult>>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async,
                              [this, i] { return run(args("q" + std::to_string(i), "m" + std::to_string(i))); }));
  for (auto& r : runs) {
    auto got = r.get();
    EXPECT_TRUE(got.ok() && got->success) << reply_json(got);
  }
  EXPECT_EQ(session_starts().size(), 1u);
  EXPECT_FALSE(logged("displaced"));
  EXPECT_EQ(turn_texts().size(), 5u);  // one bootstrap, four turns
}

TEST_F(RunPromptTest, AnAgentGoneBeforeReadingTheTurnIsReplacedAndTheTurnSentOnce) {
  ASSERT_TRUE(run(args("")).ok());
  // The agent exits shortly after a good result: the next turn finds it still running, writes
  // its line, and the agent is gone without having read it.
  ASSERT_TRUE(run(args("first <<fake:exit_after=150>>"))->success);
  auto next = run(args("second", "m2"));
  EXPECT_EQ(
      reply_json(next),
      R"({"success":true,"result_text":"Hello from the stand-in agent.","error":null,"compaction_pending":false})");
  EXPECT_EQ(session_starts().size(), 2u);
  EXPECT_TRUE(logged("gone before answering"));
  EXPECT_EQ(turn_texts(),
            (std::vector<std::string>{"Session initialized. Respond with: READY", "first <<fake:exit_after=150>>",
                                      "Session initialized. Respond with: READY", "second"}));
  // Once only: when the fresh agent is gone too, the turn fails.
  ASSERT_TRUE(run(args("third <<fake:exit_after=150>>"))->success);
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "exit_after=150");
  auto twice = run(args("fourth", "m4"));
  EXPECT_EQ(twice->error, "Session closed unexpectedly");
  EXPECT_EQ(session_starts().size(), 3u);
}

TEST_F(RunPromptTest, AnOverlongAgentLineFailsTheTurnWithASentence) {
  ASSERT_TRUE(run(args("")).ok());
  auto r = run(args("x <<fake:long=" + std::to_string(kMaxAgentLineBytes + 100) + ">>"));
  EXPECT_EQ(r->error, std::string(kAgentLineTooLong));
  EXPECT_TRUE(get_warm_sessions().empty());
  EXPECT_TRUE(live_agent_processes().empty());
  EXPECT_TRUE(run(args("after"))->success);
}

class AgentTreeTest : public BridgeTest {
 protected:
  std::vector<long> orphans() const {
    std::vector<long> out;
    for (const auto& r : agent_records())
      if (r.contains("orphan")) out.push_back(r["orphan"]);
    return out;
  }
  static bool gone_within(long pid, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (process_gone(pid)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return process_gone(pid);
  }
};

// The agent starts a process of its own session that keeps the output open, then dies in the
// middle of the turn; the process comes to this program. Marked, or with an empty environment
// that carries no mark, it is ended with the session and cannot stall the turn.
TEST_F(AgentTreeTest, AGrandchildHoldingTheOutputCannotStallTheTurnAndEndsWithTheSession) {
  for (const char* orphan : {"orphan", "orphan=bare"}) {
    SCOPED_TRACE(orphan);
    const std::size_t before = orphans().size();
    ASSERT_TRUE(run(args("")).ok());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(args(std::string("x <<fake:") + orphan + ";exit>>"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // not the 3 s turn time-out
    EXPECT_EQ(r->error, "Session closed unexpectedly");
    auto left = orphans();
    ASSERT_EQ(left.size(), before + 1);
    EXPECT_TRUE(gone_within(left.back(), 2s)) << left.back();
    EXPECT_TRUE(live_agent_processes().empty());
  }
}

TEST_F(AgentTreeTest, ExitCleanUpEndsDescendantsThatLeftTheGroup) {
  ASSERT_TRUE(run(args("x <<fake:orphan>>"))->success);
  ASSERT_TRUE(run(args("y <<fake:orphan=bare>>", "m2", std::string("other")))->success);
  std::vector<long> pids = orphans();
  ASSERT_EQ(pids.size(), 2u);
  for (const auto& s : session_starts()) pids.push_back(s["pid"]);
  cleanup_all_sessions();
  for (long pid : pids) EXPECT_TRUE(gone_within(pid, 2s)) << pid;
  EXPECT_TRUE(live_agent_processes().empty());
}

class CompactionTest : public BridgeTest {};

TEST_F(CompactionTest, ReplacesTheSessionWithOneSeededByTheSummary) {
  RunArgs a = args("");
  a.system_prompt = "SP";
  ASSERT_TRUE(run(a).ok());
  advance_clock(1s);
  ASSERT_TRUE(run(args("t1 <<fake:cache=130000>>"))->compaction_pending);
  const long old_pid = session_starts().front()["pid"];
  const auto events_before = app_.events().size();

  EXPECT_TRUE(run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = "  we talked  \n"})));
  EXPECT_TRUE(process_gone(old_pid));
  EXPECT_EQ(app_.events().size(), events_before);  // the seeding turn streams nothing
  EXPECT_EQ(turn_texts().back(),
            "SP\n\n---\n\n[PRIOR SESSION SUMMARY]\nwe talked\n[END PRIOR SESSION SUMMARY]\n\nThis is a session "
            "restart after compaction — stand by for the user's next message. Do NOT use any tools or take "
            "any actions. Respond with only: READY");
  // The replacement starts afresh: no request recorded, so a large turn asks again at once.
  auto next = run(args("t2 <<fake:cache=130000>>"));
  EXPECT_TRUE(next->compaction_pending);
  EXPECT_TRUE(logged("[claude-bridge] [h] Turn SEND — user=24ch context_parts=0ch turns_served=0"));
  EXPECT_TRUE(logged("[claude-bridge] [h] COMPACTION DONE — replacement session pooled"));
}

TEST_F(CompactionTest, RefusalsKeepTheLiveSession) {
  EXPECT_FALSE(run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = "x"})));
  EXPECT_TRUE(logged("[claude-bridge] [h] COMPACTION skipped — no pooled session"));
  ASSERT_TRUE(run(args("")).ok());
  EXPECT_FALSE(run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = " \n\t "})));
  EXPECT_TRUE(logged("COMPACTION refused — empty server summary, keeping live session"));
  EXPECT_EQ(session_starts().size(), 1u);
  EXPECT_TRUE(run(args("still here"))->success);
}

class ShortCompaction : public BridgeTest {
  void tweak(Timeouts& t) override { t.bootstrap = 300ms; }
};

TEST_F(ShortCompaction, FailedSeedingPutsTheOldSessionBackWithoutARequest) {
  ASSERT_TRUE(run(args("")).ok());
  ASSERT_TRUE(run(args("big <<fake:cache=150000>>"))->compaction_pending);
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "silent");
  EXPECT_FALSE(run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = "s"})));
  EXPECT_TRUE(logged("COMPACTION bootstrap FAILED: Turn timed out after 120s — keeping live session"));
  auto again = run(args("big <<fake:cache=150000>>"));  // same process, and it may ask at once
  EXPECT_TRUE(again->compaction_pending);
  EXPECT_EQ(live_agent_processes().size(), 1u);
}

TEST_F(ShortCompaction, RunsForACompactingKeyWaitForTheReplacement) {
  ASSERT_TRUE(run(args("")).ok());
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "slow=150");
  auto compaction = std::async(
      std::launch::async, [&] { return run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = "s"})); });
  ASSERT_TRUE(wait_for_inputs(2));  // the seeding turn is under way
  auto r = run(args("after"));
  EXPECT_TRUE(compaction.get());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(turn_texts().back(), "after");
  EXPECT_EQ(session_starts().size(), 2u);
  EXPECT_EQ(live_agent_processes().size(), 1u);
}

TEST_F(ShortCompaction, ARunGivesUpWaitingForACompactionAfterItsLimit) {
  ASSERT_TRUE(run(args("")).ok());
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "silent");
  auto compaction = std::async(
      std::launch::async, [&] { return run_on_runtime(compact_session(&app_, {.helper_id = "h", .summary = "s"})); });
  ASSERT_TRUE(wait_for_inputs(2));
  set_agent_env("FAKE_CLAUDE_BOOTSTRAP", "ok");
  auto waiting = std::async(std::launch::async, [&] { return run(args("go")); });
  // The clock jumps until the run has noticed, whenever it began to wait.
  while (waiting.wait_for(10ms) != std::future_status::ready) advance_clock(151s);
  EXPECT_TRUE(waiting.get()->success);
  EXPECT_TRUE(logged("[claude-bridge] [h] compaction wait exceeded 150s — proceeding"));
  EXPECT_FALSE(compaction.get());
  EXPECT_TRUE(logged("pool_put displaced a concurrent session — killing it"));
  EXPECT_EQ(get_warm_sessions(), std::vector<std::string>{"h"});
  EXPECT_EQ(live_agent_processes().size(), 1u);
}

class SessionEndTest : public BridgeTest {};

TEST_F(SessionEndTest, KillSessionAndWarmSessions) {
  EXPECT_FALSE(run_on_runtime(kill_session("h")));
  ASSERT_TRUE(run(args("", "m", std::string("a"))).ok());
  ASSERT_TRUE(run(args("", "m", std::string("b"))).ok());
  auto keys = get_warm_sessions();
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(run_on_runtime(kill_session("a")));
  EXPECT_FALSE(run_on_runtime(kill_session("a")));
  EXPECT_EQ(get_warm_sessions(), std::vector<std::string>{"b"});
  EXPECT_TRUE(logged("[claude-bridge] Killed session for deleted companion: a"));
  EXPECT_EQ(live_agent_processes().size(), 1u);
}

TEST_F(SessionEndTest, KillDuringATurnLeavesThatSessionRunning) {
  ASSERT_TRUE(run(args("")).ok());
  auto running = std::async(std::launch::async, [&] { return run(args("slow <<fake:slow=100>>")); });
  ASSERT_TRUE(wait_for_inputs(2));
  EXPECT_FALSE(run_on_runtime(kill_session("h")));
  EXPECT_TRUE(running.get()->success);
  EXPECT_EQ(get_warm_sessions(), std::vector<std::string>{"h"});
}

TEST_F(SessionEndTest, ExitCleanUpEndsEveryProcessInBoundedTimeAndInOrder) {
  set_agent_env("FAKE_CLAUDE_IGNORE_TERM", "1");  // none of them goes quietly
  ASSERT_TRUE(run(args("", "m", std::string("a"))).ok());
  ASSERT_TRUE(run(args("", "m", std::string("b"))).ok());
  auto busy = std::async(std::launch::async, [&] { return run(args("wait <<fake:silent>>", "m", std::string("c"))); });
  ASSERT_TRUE(wait_for_inputs(4));
  std::vector<long> pids;
  for (const auto& s : session_starts()) pids.push_back(s["pid"]);
  const auto t0 = std::chrono::steady_clock::now();
  cleanup_all_sessions();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // three processes, 2 x 300 ms grace each
  for (long pid : pids) EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_EQ(busy.get()->error, "Session closed unexpectedly");
  std::vector<std::string> cleanup;
  for (const auto& l : log_lines())
    if (l.find("Cleaned up") != std::string::npos || l.find("sessions cleaned up") != std::string::npos)
      cleanup.push_back(l);
  EXPECT_EQ(cleanup,
            (std::vector<std::string>{"[claude-bridge] Cleaned up session: a", "[claude-bridge] Cleaned up session: b",
                                      "[claude-bridge] All 2 sessions cleaned up"}));
}

TEST_F(SessionEndTest, AgentsThatIgnoreSigtermEndTogether) {
  set_agent_env("FAKE_CLAUDE_IGNORE_TERM", "1");
  for (const char* key : {"a", "b", "c", "d"}) ASSERT_TRUE(run(args("", "m", std::string(key))).ok());
  const auto t0 = std::chrono::steady_clock::now();
  cleanup_all_sessions();
  // One grace period and one kill for all four, not four of each (300 ms grace here).
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
  for (const auto& s : session_starts()) EXPECT_TRUE(process_gone(s["pid"])) << s["pid"];
}

TEST_F(SessionEndTest, CleanUpOfAnEmptyPoolLogsOnlyTheTotal) {
  cleanup_all_sessions();
  EXPECT_EQ(log_lines(), std::vector<std::string>{"[claude-bridge] All 0 sessions cleaned up"});
}

TEST_F(SessionEndTest, DeadPooledProcessIsReplacedInTheSameRun) {
  ASSERT_TRUE(run(args("")).ok());
  const long pid = session_starts().front()["pid"];
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // Until the pooled child reports its end: the agent's keeper ends a moment after the agent.
  for (int i = 0; i < 400; ++i) {
    auto s = live_agent_processes();
    if (s.empty()) break;
    auto status = s.front()->try_wait();
    if (!status || status->has_value()) break;
    std::this_thread::sleep_for(5ms);
  }
  auto r = run(args("hello"));
  EXPECT_TRUE(r->success);
  EXPECT_EQ(session_starts().size(), 2u);
  EXPECT_TRUE(logged("Pooled process already exited before this turn — status=signal 9 turns_served=0") ||
              logged("try_wait() errored, treating as dead"));
}

TEST_F(SessionEndTest, AgentStandardErrorGoesToTheLog) {
  set_agent_env("FAKE_CLAUDE_STDERR", "warming up|second line");
  ASSERT_TRUE(run(args("")).ok());
  const long pid = session_starts().front()["pid"];
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = logged("[claude-bridge] [stderr pid=" + std::to_string(pid) + "] second line");
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(logged("[claude-bridge] [stderr pid=" + std::to_string(pid) + "] warming up"));
}

// Secrets the agent prints on its standard error, and a name and password written into the tool
// address, never reach the log.
TEST_F(SessionEndTest, SecretsFromTheAgentAndTheAddressNeverReachTheLog) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"ANTHROPIC_API_KEY=sk-ant-api03-AAAAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAA"},
      {"using key sk-ant-api03-BBBBBBBBBBBBBBBBBBBBBBBBBB now", "BBBBBBBBBBBBBBBB"},
      {"Authorization: Bearer abc.def.ghi", "abc.def.ghi"},
      {"login password=hunter2secret failed", "hunter2secret"},
      {"token: eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "eyJhbGciOiJIUzI1NiJ9"},
      {"gh ghp_CCCCCCCCCCCCCCCCCCCCCCCCCCCC", "ghp_CCCCCCCCCCCC"},
      {"slack xoxb-1111111111-2222222222-DDDDDDDD", "xoxb-1111111111"},
      {"GET https://ann:hunter3pass@api.example.test/v1 503", "hunter3pass"},
      {"--api-key sk-EEEEEEEEEEEEEEEEEEEEEEEE", "sk-EEEEEEEEEEEE"},
      {"config secret=\"s3cr3tvalue\"", "s3cr3tvalue"},
  };
  std::string lines;
  for (const auto& [line, secret] : forms) lines += (lines.empty() ? "" : "|") + line;
  set_agent_env("FAKE_CLAUDE_STDERR", lines + "|last line");
  RunArgs a = args("");
  a.api_base_url = "https://ann:hunter4pass@127.0.0.1:8420/";
  a.jwt_token = "jwt-value";
  ASSERT_TRUE(run(a).ok());
  const long pid = session_starts().front()["pid"];
  bool seen = false;
  for (int i = 0; i < 400 && !seen; ++i) {
    seen = logged("[claude-bridge] [stderr pid=" + std::to_string(pid) + "] last line");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_TRUE(logged("api_base=https://127.0.0.1:8420/"));
  for (const auto& line : log_lines()) {
    for (const auto& [form, secret] : forms) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter4pass"), std::string::npos) << line;
  }
}

// A run that finds its companion's session starting or in a turn is answered as soon as that
// session is free, not at its next look after a pause far longer than the wait itself.
class LongCheckoutPause : public BridgeTest {
  void tweak(Timeouts& t) override {
    t.bootstrap = 10s;
    t.checkout_wait = 10s;
  }
};

TEST_F(LongCheckoutPause, APromptBehindAWarmUpOrATurnMeetsTheSessionAtOnce) {
  struct Case {
    const char* what;
    const char* bootstrap;  // the stand-in's bootstrap behaviour
    bool warm_first;        // a warm session exists, held by a slow turn
  };
  for (const Case& c : {Case{"behind a starting warm-up", "slow=300", false},
                        Case{"behind a turn in progress", "ok", true}}) {
    SCOPED_TRACE(c.what);
    (void)run_on_runtime(kill_session("h"));
    set_agent_env("FAKE_CLAUDE_BOOTSTRAP", c.bootstrap);
    if (c.warm_first) {
      ASSERT_TRUE(run(args("")).ok());
    }
    const std::size_t inputs = turn_texts().size();
    auto ahead = std::async(std::launch::async, [&] {
      return c.warm_first ? run(args("slow <<fake:delay=300>>", "a")) : run(args("", "pre-spawn-h"));
    });
    ASSERT_TRUE(wait_for_inputs(inputs + 1));  // the warm-up's bootstrap or the slow turn is under way
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(args("first", "u"));
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(ahead.get()->success);
    EXPECT_TRUE(r.ok() && r->success) << reply_json(r);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(turn_texts().back(), "first");
  }
  EXPECT_EQ(session_starts().size(), 2u);  // one per case: the waiting prompt started none
}

}  // namespace
}  // namespace corvu::claude_bridge::testing
