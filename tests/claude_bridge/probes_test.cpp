// Detection, connection test, sign-in state and billing mode against the stand-in agent.
#include "claude_bridge/probes.h"
#include "bridge_fixture.h"
#include "claude_bridge/connection.h"

namespace corvu::claude_bridge::testing {
namespace {

using namespace std::chrono_literals;

class ProbeTest : public BridgeTest {
  void tweak(Timeouts& t) override { t.probe = 500ms; }
};

TEST_F(ProbeTest, NothingInstalled) {
  fs::remove(bin_ / "claude");
  EXPECT_EQ(to_json(test_claude_binary(std::nullopt)).dump(),
            R"({"success":false,"version":null,"error":"Claude Code binary not found","latency_ms":0})");
  EXPECT_EQ(
      to_json(claude_binary_available()).dump(),
      R"({"billing_mode":"unknown","inference_mode":"unknown","show_claude_code_settings":false,"local_claude_available":false})");
  EXPECT_EQ(
      to_json(probe_claude_auth()).dump(),
      R"({"authenticated":false,"subscription_type":null,"rate_limit_tier":null,"account_email":null,"expires_at":null,"token_valid":false})");
  auto d = detect_claude_binary();
  EXPECT_FALSE(d.found);
  std::vector<std::string> want;
  for (const auto& c : claude_binary_candidates()) want.push_back(c.string());
  EXPECT_EQ(d.checked_paths, want);
  EXPECT_EQ(to_json(d)["binary_path"], nullptr);
}

TEST_F(ProbeTest, InstalledAgentIsFoundVersionedAndSignedIn) {
  auto d = detect_claude_binary();
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.binary_path, (bin_ / "claude").string());
  EXPECT_EQ(d.version, "2.1.0 (Claude Code)");
  auto t = test_claude_binary(std::nullopt);
  EXPECT_TRUE(t.success);
  EXPECT_EQ(t.version, "2.1.0 (Claude Code)");
  EXPECT_FALSE(t.error.has_value());
  EXPECT_EQ(
      to_json(probe_claude_auth()).dump(),
      R"({"authenticated":true,"subscription_type":"max","rate_limit_tier":"default","account_email":"ann@example.com","expires_at":null,"token_valid":true})");
  EXPECT_TRUE(claude_binary_available().local_claude_available);
}

TEST_F(ProbeTest, SignInStateOfAnAgentAtAnInstallLocationOffThePath) {
  fs::remove(bin_ / "claude");
  fs::create_directories(home_ / ".claude/local");
  fs::create_symlink(fs::path(FAKE_CLAUDE_DIR) / "claude", home_ / ".claude/local/claude");
  EXPECT_TRUE(test_claude_binary(std::nullopt).success);
  // The sign-in probe searches where the connection test does, not only the search path.
  EXPECT_TRUE(probe_claude_auth().authenticated);
}

TEST_F(ProbeTest, ConnectionTestOutcomes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
    bool success;
    std::optional<std::string> version, error;
  };
  const Case cases[] = {
      {{{"FAKE_CLAUDE_VERSION_EXIT", "1"}}, std::nullopt, false, std::nullopt, ""},
      {{{"FAKE_CLAUDE_VERSION_EXIT", "2"}, {"FAKE_CLAUDE_VERSION_STDERR", "  boom\n"}},
       std::nullopt,
       false,
       std::nullopt,
       "boom"},
      {{{"FAKE_CLAUDE_VERSION", "3.0.0\n\n"}}, "/nowhere/claude", true, "3.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& [k, v] : c.env) set_agent_env(k, v);
    auto r = test_claude_binary(c.path);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.version, c.version);
    EXPECT_EQ(r.error, c.error);
    for (const auto& [k, v] : c.env) set_agent_env(k, "");
  }
}

TEST_F(ProbeTest, HungAgentIsKilledAtTheTimeLimit) {
  set_agent_env("FAKE_CLAUDE_HANG", "1");
  const auto t0 = std::chrono::steady_clock::now();
  auto r = test_claude_binary(std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error->rfind("Failed to run " + (bin_ / "claude").string() + ": no answer within", 0), 0u);
  EXPECT_FALSE(probe_claude_auth().authenticated);
  EXPECT_FALSE(detect_claude_binary().version.has_value());
}

TEST_F(ProbeTest, SignInStateIsReadStrictly) {
  struct Case {
    std::string out;
    std::string exit;
    bool authenticated;
    std::optional<std::string> email;
  };
  const Case cases[] = {
      {R"({"loggedIn":false,"email":"a@b"})", "0", false, std::nullopt},
      {R"({"loggedIn":true,"email":7})", "0", true, std::nullopt},
      {R"({"loggedIn":"true"})", "0", false, std::nullopt},
      {R"(  {"loggedIn":true,"email":"a@b"}  )", "0", true, "a@b"},
      {R"({"loggedIn":true})", "1", false, std::nullopt},
      {"not json", "0", false, std::nullopt},
      {"[true]", "0", false, std::nullopt},
  };
  for (const auto& c : cases) {
    set_agent_env("FAKE_CLAUDE_AUTH", c.out);
    set_agent_env("FAKE_CLAUDE_AUTH_EXIT", c.exit);
    auto a = probe_claude_auth();
    EXPECT_EQ(a.authenticated, c.authenticated) << c.out;
    EXPECT_EQ(a.token_valid, c.authenticated) << c.out;
    EXPECT_EQ(a.account_email, c.email) << c.out;
    EXPECT_FALSE(a.expires_at.has_value());
  }
}

TEST_F(ProbeTest, AFolderAtAnInstallLocationCountsAsFoundButIsNeverRun) {
  fs::remove(bin_ / "claude");
  fs::create_directories(home_ / ".claude/local/claude");
  auto d = detect_claude_binary();
  EXPECT_TRUE(d.found);
  EXPECT_EQ(d.binary_path, (home_ / ".claude/local/claude").string());
  EXPECT_FALSE(d.version.has_value());
  EXPECT_TRUE(claude_binary_available().show_claude_code_settings);
  EXPECT_TRUE(agent_records().empty());
}

}  // namespace
}  // namespace corvu::claude_bridge::testing
