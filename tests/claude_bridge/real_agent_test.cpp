// The bridge against the real command-line agent: the command host's dispatcher and bridge, the
// agent installed by scripts/setup, and the stand-in cloud's scripted model endpoint and tool
// endpoint. The stand-in agent's tests stay for the faults only it can script; these check that
// what the bridge passes and relies on holds for the real thing. Skipped when the agent is not
// installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "real_agent.h"

namespace {
using corvu::Json;
using corvu::testing::HostClient;
using namespace corvu::testing::real_agent;
using namespace std::chrono_literals;

constexpr auto kTurn = std::chrono::milliseconds(90'000);

class RealAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(stack_.failed()) << stack_.why();
    if (!stack_.why().empty()) GTEST_SKIP() << stack_.why();
  }
  void TearDown() override {
    if (HasFailure() && stack_.why().empty())
      for (const auto& q : stack_.model_requests(false)) {
        Json brief = q;
        brief.erase("system");
        brief.erase("notes");
        { auto t = brief["last_user_text"].get<std::string>(); brief["last_user_text"] = t.size() > 300 ? "..." + t.substr(t.size() - 300) : t; }
        brief["tool_names"] = brief["tool_names"].size();
        std::printf("[model request] %s\n", brief.dump().c_str());
      }
  }
  void start(const AgentHomeOptions& o = {}) {
    host_ = stack_.host(stack_.agent_home(o));
    ASSERT_TRUE(host_);
  }
  corvu::testing::HostReply run(const Json& args) { return host_->call("run_prompt", args, kTurn); }
  static Json prompt(const std::string& message_id, const std::string& user, const std::string& helper = "",
                     const std::string& system = "") {
    Json a{{"systemPrompt", system}, {"userContent", user}, {"messageId", message_id}};
    if (!helper.empty()) a["helperId"] = helper;
    return a;
  }
  // The byo_ events of one message, as "name payload-without-message-id".
  std::vector<std::string> stream_of(const std::string& message_id) const {
    std::vector<std::string> out;
    for (const auto& e : host_->events()) {
      if (e.name.rfind("byo_", 0) != 0 || e.payload.value("message_id", "") != message_id) continue;
      Json p = e.payload;
      p.erase("message_id");
      out.push_back(e.name + " " + p.dump());
    }
    return out;
  }
  // Whether any request that reached the model named this text to it.
  bool model_was_told(const std::string& text) const {
    for (const auto& q : stack_.model_requests())
      if (q["last_user_text"].get<std::string>().find(text) != std::string::npos ||
          q["notes"].get<std::string>().find(text) != std::string::npos ||
          q["system"].get<std::string>().find(text) != std::string::npos)
        return true;
    return false;
  }
  // The agent processes the host runs now (the agent's own children included).
  std::vector<pid_t> agents() const {
    std::vector<pid_t> out;
    for (pid_t p : descendants(host_->pid()))
      if (!process_gone(p)) out.push_back(p);
    return out;
  }
  std::vector<pid_t> agent_roots() const {
    std::vector<pid_t> out;
    for (pid_t p : agents())
      if (comm_of(p).rfind("claude", 0) == 0) out.push_back(p);
    return out;
  }

  Stack stack_;
  std::unique_ptr<HostClient> host_;
};

// --------------------------------------------------------------------------------- probes

TEST_F(RealAgentTest, ProbesAnswerForTheInstalledAgentWithAndWithoutAKey) {
  std::string version;
  {
    FILE* p = ::popen((agent_bin_dir() / "claude").string().append(" --version 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, p) != nullptr) version = buf;
    ::pclose(p);
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  }
  ASSERT_FALSE(version.empty());
  const std::string binary = (agent_bin_dir() / "claude").string();

  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "with a key" : "without a key");
    start({.with_key = with_key});
    auto test = host_->call("test_claude_connection", Json::object(), kTurn);
    ASSERT_TRUE(test.ok) << test.error();
    EXPECT_EQ(test.value["success"], true);
    EXPECT_EQ(test.value["version"], version);
    EXPECT_TRUE(test.value["error"].is_null());

    auto detect = host_->call("detect_claude_code", Json::object(), kTurn);
    EXPECT_EQ(detect.value["found"], true);
    EXPECT_EQ(detect.value["binary_path"], binary);
    EXPECT_EQ(detect.value["version"], version);

    auto auth = host_->call("get_claude_auth", Json::object(), kTurn);
    // With an API key the agent reports no subscription, tier or e-mail.
    EXPECT_EQ(auth.value, (Json{{"authenticated", with_key},
                                {"subscription_type", nullptr},
                                {"rate_limit_tier", nullptr},
                                {"account_email", nullptr},
                                {"expires_at", nullptr},
                                {"token_valid", with_key}}));

    auto billing = host_->call("get_billing_mode", Json::object(), kTurn);
    EXPECT_EQ(billing.value, (Json{{"billing_mode", "unknown"},
                                   {"inference_mode", "unknown"},
                                   {"show_claude_code_settings", true},
                                   {"local_claude_available", true}}));
    EXPECT_EQ(host_->close(), 0);
  }
  EXPECT_TRUE(stack_.model_requests(false).empty()) << "a probe reached the model";
}

// --------------------------------------------------------------------------- pooled turns

TEST_F(RealAgentTest, PooledSessionSendsPromptAndContextOnlyWhenTheyChange) {
  start();
  const std::string sys(600, 's');
  auto warm = run(prompt("m0", "", "h1", sys));
  ASSERT_TRUE(warm.ok) << warm.error();
  EXPECT_EQ(warm.value.dump(), R"({"compaction_pending":false,"error":null,"result_text":"","success":true})");
  ASSERT_EQ(agent_roots().size(), 1u);
  const pid_t agent = agent_roots().front();
  auto boot = stack_.model_requests();
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_NE(boot[0]["last_user_text"].get<std::string>().find(sys + "\n\nThis is a session bootstrap"), std::string::npos);

  stack_.script(Json::array({{{"text", "first answer"}, {"pieces", 3}}}));
  Json a = prompt("m1", "question one", "h1", sys);
  a["turnContext"] = "CTX-A";
  a["turnContextVolatile"] = "VOL-1";
  auto r1 = run(a);
  ASSERT_TRUE(r1.ok) << r1.error();
  EXPECT_EQ(r1.value["success"], true);
  EXPECT_EQ(r1.value["result_text"], "first answer");
  EXPECT_EQ(stream_of("m1"), (std::vector<std::string>{R"(byo_sub_token {"token":"firs"})",
                                                      R"(byo_sub_token {"token":"t an"})",
                                                      R"(byo_sub_token {"token":"swer"})"}));

  // Same context again, a small prompt edit (ignored), then a changed context and a prompt
  // grown by more than 200 bytes.
  a["userContent"] = "question two";
  a["turnContextVolatile"] = "VOL-2";
  a["systemPrompt"] = sys + std::string(150, 'e');
  ASSERT_TRUE(run(a).ok);
  a["userContent"] = "question three";
  a["turnContext"] = "CTX-B";
  a["systemPrompt"] = sys + std::string(250, 'g');
  a["messageId"] = "m3";
  ASSERT_TRUE(run(a).ok);

  auto reqs = stack_.model_requests();
  ASSERT_EQ(reqs.size(), 4u);
  auto text = [&](std::size_t i) { return reqs[i]["last_user_text"].get<std::string>(); };
  EXPECT_NE(text(1).find("[Context update]\nCTX-A\n\nVOL-1\n\nquestion one"), std::string::npos) << text(1);
  EXPECT_EQ(text(1).find("[System update"), std::string::npos);
  EXPECT_NE(text(2).find("VOL-2\n\nquestion two"), std::string::npos) << text(2);
  EXPECT_EQ(text(2).find("[Context update]"), std::string::npos);
  EXPECT_EQ(text(2).find("[System update"), std::string::npos);
  EXPECT_NE(text(3).find("[System update — your instructions and available tools have been updated]\n" + sys +
                         std::string(250, 'g') + "\n\n[Context update]\nCTX-B\n\nVOL-2\n\nquestion three"),
            std::string::npos)
      << text(3);
  // The agent keeps the conversation: the last request carries every earlier turn.
  EXPECT_GE(reqs[3]["messages"].get<int>(), 7);

  EXPECT_EQ(agent_roots(), std::vector<pid_t>{agent}) << "one process serves every turn";
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"h1"}));
}

TEST_F(RealAgentTest, CompactionReplacesTheGrownSessionSeededWithTheSummary) {
  start();
  const std::string sys = "You are the compaction test companion.";
  stack_.script(Json::array({{{"text", "big answer"}, {"cache_read", 130000}}}));
  auto r = run(prompt("m1", "grow", "hc", sys));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["result_text"], "big answer");
  EXPECT_EQ(r.value["compaction_pending"], true);
  const auto before = agent_roots();
  ASSERT_EQ(before.size(), 1u);

  auto c = host_->call("compact_session", {{"helperId", "hc"}, {"summary", "  the user asked to grow  "}}, kTurn);
  ASSERT_TRUE(c.ok) << c.error();
  EXPECT_EQ(c.value, true);
  EXPECT_TRUE(eventually([&] { return process_gone(before.front()); }));
  auto seeding = stack_.model_requests().back()["last_user_text"].get<std::string>();
  EXPECT_NE(seeding.find(sys + "\n\n---\n\n[PRIOR SESSION SUMMARY]\nthe user asked to grow\n[END PRIOR SESSION SUMMARY]"
                               "\n\nThis is a session restart after compaction — stand by for the user's next "
                               "message. Do NOT use any tools or take any actions. Respond with only: READY"),
            std::string::npos)
      << seeding;
  const auto after = agent_roots();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front(), before.front());

  // The fresh session starts small: the next turn is served there and asks for nothing.
  stack_.script(Json::array({{{"text", "after"}}}));
  auto next = run(prompt("m2", "go on", "hc", sys));
  EXPECT_EQ(next.value["result_text"], "after");
  EXPECT_EQ(next.value["compaction_pending"], false);
  auto reqs = stack_.model_requests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs.back()["messages"], reqs[1]["messages"]) << "the turn after the seeding one, as after a bootstrap";
}

TEST_F(RealAgentTest, KillSessionAndExitLeaveNoAgentBehind) {
  start();
  for (const char* h : {"ka", "kb"}) ASSERT_TRUE(run(prompt("w", "", h)).ok);
  ASSERT_EQ(agent_roots().size(), 2u);
  const auto all = agents();

  EXPECT_EQ(host_->call("kill_session", {{"helperId", "ka"}}).value, true);
  EXPECT_EQ(host_->call("kill_session", {{"helperId", "ka"}}).value, false);
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"kb"}));
  EXPECT_EQ(agent_roots().size(), 1u);

  EXPECT_EQ(host_->close(), 0);
  for (pid_t p : all) EXPECT_TRUE(eventually([&] { return process_gone(p); }, 5s)) << p << " " << comm_of(p);
}

TEST_F(RealAgentTest, OneShotTurnStreamsOnlyItsReplyAndEndsItsAgent) {
  start();
  stack_.script(Json::array({{{"text", "one shot"}, {"pieces", 2}}}));
  Json a = prompt("e1", "once", "he", "Be brief.");
  a["ephemeral"] = true;
  auto r = run(a);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["result_text"], "one shot");
  // The bootstrap's READY is not part of the reply and never reaches the page.
  EXPECT_NE(stack_.model_requests()[0]["last_user_text"].get<std::string>().find("Be brief.\n\nAcknowledge with one word: READY"),
            std::string::npos);
  EXPECT_EQ(stream_of("e1"), (std::vector<std::string>{R"(byo_sub_token {"token":"one "})",
                                                      R"(byo_sub_token {"token":"shot"})"}));
  EXPECT_TRUE(eventually([&] { return agent_roots().empty(); }, 10s));
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());
}

TEST_F(RealAgentTest, FirstPromptsOfTwoCompanionsRunSideBySide) {
  start();
  // Each answer is slow to start, so the two turns overlap; each reply goes to its own question.
  stack_.script(Json::array({{{"match", "alpha question"}, {"text", "alpha answer"}, {"first_delay_ms", 3000}},
                             {{"match", "beta question"}, {"text", "beta answer"}, {"first_delay_ms", 3000}}}));
  auto ia = host_->send("run_prompt", prompt("ma", "alpha question", "alpha", "Alpha."));
  auto ib = host_->send("run_prompt", prompt("mb", "beta question", "beta", "Beta."));
  auto ra = host_->wait_reply(ia, kTurn);
  auto rb = host_->wait_reply(ib, kTurn);
  ASSERT_TRUE(ra.ok && rb.ok) << ra.error() << rb.error();
  EXPECT_EQ(ra.value["result_text"], "alpha answer");
  EXPECT_EQ(rb.value["result_text"], "beta answer");
  EXPECT_EQ(stream_of("ma"), std::vector<std::string>{R"(byo_sub_token {"token":"alpha answer"})"});
  EXPECT_EQ(stream_of("mb"), std::vector<std::string>{R"(byo_sub_token {"token":"beta answer"})"});
  // Both slow answers were asked for before either came back.
  auto reqs = stack_.model_requests();
  std::vector<long long> asked;
  for (const auto& q : reqs)
    if (q["replied"] == "script") asked.push_back(q["at_ms"].get<long long>());
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_LT(std::llabs(asked[0] - asked[1]), 3000);
  auto warm = host_->call("get_warm_sessions").value;
  std::sort(warm.begin(), warm.end());
  EXPECT_EQ(warm, Json::array({"alpha", "beta"}));
}

// ------------------------------------------------------------------------------ tool use

TEST_F(RealAgentTest, ToolCallTravelsToTheToolEndpointWithTheBearerToken) {
  const std::string jwt = stack_.sign_in();
  ASSERT_FALSE(jwt.empty());
  auto helpers = stack_.companions(jwt);
  ASSERT_TRUE(helpers.is_array() && !helpers.empty());
  const std::string helper = helpers[0]["id"];
  const std::string name = helpers[0]["name"];
  start();
  stack_.script(Json::array({{{"text", "Checking."}, {"tool", "mcp__corvu-tools__get_session_context"}},
                             {{"text", "You are talking to the right companion."}, {"pieces", 2}}}));
  Json a = prompt("t1", "who are you?", helper, "You help.");
  a["apiBaseUrl"] = stack_.url();
  a["jwtToken"] = jwt;
  a["conversationId"] = "conv_real_1";
  auto r = run(a);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["success"], true);
  EXPECT_EQ(r.value["result_text"], "You are talking to the right companion.");
  EXPECT_EQ(stream_of("t1"), (std::vector<std::string>{R"(byo_sub_token {"token":"Checking."})",
                                                      R"(byo_sub_tool_use {"tool_name":"mcp__corvu-tools__get_session_context"})",
                                                      R"(byo_sub_token {"token":"You are talking to t"})",
                                                      R"(byo_sub_token {"token":"he right companion."})"}));

  // The agent offered the endpoint's tools to the model under the tool server's prefix.
  for (const char* tool : {"list_companions", "read_knowledge_entry", "search_knowledge", "get_session_context"})
    EXPECT_TRUE(model_was_told(std::string("mcp__corvu-tools__") + tool)) << tool;
  // The tool ran for the signed-in user, the companion and the conversation of the address.
  std::vector<Json> runs;
  for (const auto& c : stack_.tool_calls())
    if (c["method"] == "tools/call") runs.push_back(c);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["tool"], "get_session_context");
  EXPECT_EQ(runs[0]["helper_id"], helper);
  EXPECT_EQ(runs[0]["conversation_id"], "conv_real_1");
  EXPECT_FALSE(runs[0]["user_id"].is_null());
  for (const auto& q : stack_.logged_requests("/api/mcp/message")) {
    EXPECT_EQ(q["has_bearer"], true);
    EXPECT_NE(q["status"], 401);
  }
  // Its answer reached the model as the tool's result.
  auto reqs = stack_.model_requests();
  ASSERT_GE(reqs.size(), 2u);
  ASSERT_EQ(reqs.back()["tool_results"].size(), 1u);
  const std::string result = reqs.back()["tool_results"][0]["text"];
  EXPECT_EQ(Json::parse(result), (Json{{"helper_id", helper}, {"helper_name", name}, {"conversation_id", "conv_real_1"}}));
}

TEST_F(RealAgentTest, ToolEndpointRefusesAWrongToken) {
  start();
  stack_.script(Json::array({{{"tool", "mcp__corvu-tools__list_companions"}}, {{"text", "No tools today."}}}));
  Json a = prompt("t2", "list them", "hw", "You help.");
  a["apiBaseUrl"] = stack_.url();
  a["jwtToken"] = "not-a-session";
  auto r = run(a);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["result_text"], "No tools today.");
  auto logged = stack_.logged_requests("/api/mcp/message");
  ASSERT_FALSE(logged.empty());
  for (const auto& q : logged) EXPECT_EQ(q["status"], 401);
  EXPECT_TRUE(stack_.tool_calls().empty());
  EXPECT_FALSE(model_was_told("mcp__corvu-tools__list_companions"));
  // The agent had no such tool, and said so in the tool's result.
  auto reqs = stack_.model_requests();
  ASSERT_EQ(reqs.back()["tool_results"].size(), 1u);
  EXPECT_EQ(reqs.back()["tool_results"][0]["is_error"], true);
}

// -------------------------------------------------------------------------- authentication

// The agent retries a refused key before it gives up (ten tries over about three minutes); the
// retries are cut to one here so the case stays short. CORVU_REAL_AGENT_DEFAULT_RETRIES=1 runs it
// with the agent's own count and prints how long the user waits: longer than the bootstrap's
// 120 s time-out, so a first prompt then ends in that time-out instead of the agent's line.
TEST_F(RealAgentTest, RefusedKeyReachesThePageAsTheAgentsLine) {
  const bool full = std::getenv("CORVU_REAL_AGENT_DEFAULT_RETRIES") != nullptr;
  const auto limit = full ? std::chrono::milliseconds(700'000) : kTurn;
  AgentHomeOptions o;
  if (!full) o.extra_env["CLAUDE_CODE_MAX_RETRIES"] = "1";
  start(o);
  auto timed = [&](const Json& args) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = host_->call("run_prompt", args, limit);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    return std::make_pair(r, static_cast<long long>(ms.count()));
  };

  // A first prompt: the bootstrap meets the refusal.
  stack_.script(Json::array({{{"status", 401}, {"times", 100}, {"match", "READY"}}}));
  auto [r, first_ms] = timed(prompt("a1", "hello", "ha", "S"));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["success"], false);
  const std::string line = r.value["error"];
  std::printf("[real agent] refused key at the first prompt: the user sees \"%s\" after %lld ms (%s retries)\n",
              line.c_str(), first_ms, full ? "the agent's own" : "1");
  RecordProperty("first_prompt_auth_error_ms", std::to_string(first_ms));
  if (full) {
    EXPECT_EQ(line, "Bootstrap failed: Turn timed out after 120s");
  } else {
    EXPECT_NE(line.find("Invalid API key"), std::string::npos) << line;
    const Json shown{{"error", line}};
    EXPECT_EQ(stream_of("a1"), std::vector<std::string>{"byo_auth_error " + shown.dump()});
    std::size_t refused = 0;
    for (const auto& q : stack_.model_requests()) refused += q["replied"] == "error 401";
    EXPECT_EQ(refused, 2u) << "one try and one retry";
  }
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());

  // A warm session whose key is refused later: the turn fails with the line, the session ends.
  ASSERT_EQ(http(stack_.port(), "DELETE", "/__test/model/script").status, 204);
  ASSERT_TRUE(run(prompt("w", "", "hb")).ok);
  stack_.script(Json::array({{{"status", 401}, {"times", 100}}}));
  auto [later, warm_ms] = timed(prompt("a2", "again", "hb"));
  EXPECT_EQ(later.value["success"], false);
  const std::string warm_line = later.value["error"];
  EXPECT_NE(warm_line.find("Invalid API key"), std::string::npos) << warm_line;
  std::printf("[real agent] refused key on a warm session: the user sees \"%s\" after %lld ms\n", warm_line.c_str(),
              warm_ms);
  RecordProperty("warm_turn_auth_error_ms", std::to_string(warm_ms));
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());
}

// A busy or rate-limited model endpoint is retried by the agent itself; the user gets the answer.
TEST_F(RealAgentTest, OverloadAndRateLimitAreRetriedByTheAgent) {
  start();
  ASSERT_TRUE(run(prompt("w", "", "hr")).ok);
  int turn = 0;
  for (int status : {429, 529}) {
    SCOPED_TRACE(status);
    const std::string id = "r" + std::to_string(++turn);
    stack_.script(Json::array({{{"status", status}}, {{"text", "after the retry"}}}));
    auto r = run(prompt(id, "try", "hr"));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value["success"], true);
    EXPECT_EQ(r.value["result_text"], "after the retry");
    EXPECT_EQ(stream_of(id), std::vector<std::string>{R"(byo_sub_token {"token":"after the retry"})"});
  }
  std::vector<std::string> replied;
  for (const auto& q : stack_.model_requests()) replied.push_back(q["replied"]);
  EXPECT_EQ(replied, (std::vector<std::string>{"default", "error 429", "script", "error 529", "script"}));
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"hr"}));
}

// A reply far longer than the reader's buffer: streamed in many pieces, and its result line is
// one line of more than 200 KB.
TEST_F(RealAgentTest, LongAnswerArrivesWhole) {
  start();
  stack_.script(Json::array({{{"long", 200000}}}));
  auto r = run(prompt("l1", "tell me everything", "hl"));
  ASSERT_TRUE(r.ok) << r.error();
  const std::string text = r.value["result_text"];
  EXPECT_EQ(text.size(), 200000u);
  EXPECT_EQ(text.rfind("lorem ipsum dolor sit amet", 0), 0u);
  std::string streamed;
  std::size_t pieces = 0;
  for (const auto& e : host_->events())
    if (e.name == "byo_sub_token" && e.payload.value("message_id", "") == "l1") {
      streamed += e.payload.value("token", "");
      ++pieces;
    }
  EXPECT_EQ(streamed, text);
  EXPECT_GT(pieces, 100u);
}

// ----------------------------------------------------------------------------- faults

TEST_F(RealAgentTest, AgentKilledMidStreamFailsTheTurnAndTheNextStartsFresh) {
  start();
  ASSERT_TRUE(run(prompt("w", "", "hk")).ok);
  const auto roots = agent_roots();
  ASSERT_EQ(roots.size(), 1u);
  stack_.script(Json::array({{{"text", "a long and slow reply"}, {"pieces", 10}, {"piece_delay_ms", 400}}}));
  auto id = host_->send("run_prompt", prompt("k1", "talk slowly", "hk"));
  ASSERT_TRUE(host_->wait_event("byo_sub_token", 30s));
  ::kill(roots.front(), SIGKILL);
  auto r = host_->wait_reply(id, kTurn);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value.dump(),
            R"({"compaction_pending":false,"error":"Session closed unexpectedly","result_text":"","success":false})");
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array());

  stack_.script(Json::array({{{"text", "fresh"}}}));
  auto next = run(prompt("k2", "again", "hk"));
  EXPECT_EQ(next.value["result_text"], "fresh");
  ASSERT_EQ(agent_roots().size(), 1u);
  EXPECT_NE(agent_roots().front(), roots.front());
}

TEST_F(RealAgentTest, ModelStreamClosedMidAnswer) {
  start();
  ASSERT_TRUE(run(prompt("w", "", "hs")).ok);
  // The first answer breaks off after two pieces; the agent asks again and gets the second.
  stack_.script(Json::array({{{"text", "broken answer here"}, {"pieces", 6}, {"cut_after", 2}},
                             {{"text", "whole answer"}, {"pieces", 2}}}));
  auto r = run(prompt("c1", "answer me", "hs"));
  ASSERT_TRUE(r.ok) << r.error();
  std::vector<std::string> replied;
  for (const auto& q : stack_.model_requests()) replied.push_back(q["replied"]);
  EXPECT_EQ(replied, (std::vector<std::string>{"default", "cut", "script"}));
  EXPECT_EQ(r.value["success"], true);
  EXPECT_EQ(r.value["result_text"], "whole answer");
  // The pieces of the broken answer have already gone to the page; the retried answer follows
  // them under the same message, and only the result holds the retried answer alone.
  EXPECT_EQ(stream_of("c1"), (std::vector<std::string>{R"(byo_sub_token {"token":"bro"})",
                                                      R"(byo_sub_token {"token":"ken"})",
                                                      R"(byo_sub_token {"token":"whole "})",
                                                      R"(byo_sub_token {"token":"answer"})"}));
  EXPECT_EQ(host_->call("get_warm_sessions").value, Json::array({"hs"}));
}

}  // namespace
