// The connection record, the environment rule, the agent command line and the agent's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "claude_bridge/connection.h"
#include "common/atomic_file.h"

namespace corvu::claude_bridge {
namespace {
namespace fs = std::filesystem;

// Checks the command that would be started without starting it: the agent here is a small script
// that only has to exist and be executable. The fixed environment puts one secret between two
// harmless variables, so a test can see both the filtering and the kept order.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvu-conn-test-XXXXXX";
    root_ = fs::path(mkdtemp(tmpl));
    home_ = root_ / "home";
    bin_ = root_ / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    BridgeEnv e = default_bridge_env();
    e.profile_dir = [this]() -> std::optional<fs::path> { return home_; };
    e.search_path = [this]() -> std::optional<std::string> { return bin_.string(); };
    e.environment = [] { return EnvPairs{{"PATH", "/bin"}, {"GITHUB_TOKEN", "x"}, {"LANG", "C"}}; };
    set_bridge_env(std::move(e));
  }
  void TearDown() override {
    // The installed callbacks capture this fixture, so the defaults go back before it is
    // destroyed.
    set_bridge_env(default_bridge_env());
    fs::remove_all(root_);
  }
  fs::path make_exe(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the permissions change.
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  // The placeholder makes an absent file compare unequal to any expected JSON instead of looking
  // like an empty one.
  std::string claude_json() { return read_file(home_ / ".claude.json").value_or("<missing>"); }

  fs::path root_, home_, bin_;
};

const std::vector<std::string> kStream = {"--input-format", "stream-json", "--output-format",
                                          "stream-json",    "--verbose",   "--include-partial-messages"};
// Wraps the fixed stream options in what precedes and follows them. Four docker words and a
// two-word model option give 4 + 6 + 2 = 12 arguments, compared in exact order.
std::vector<std::string> with_stream(std::vector<std::string> head, std::vector<std::string> tail = {}) {
  head.insert(head.end(), kStream.begin(), kStream.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Matching ignores case and finds a marker inside a longer name, as with DSN in MY_DSN_CACHE. The
// ß case rests on full Unicode upper-casing, where ß becomes SS and PAßWORD_HINT therefore reads
// as PASSWORD_HINT.
TEST(EnvRule, WithholdsSecretsAndTheAgentsOwnSettings) {
  for (const char* name :
       {"github_token", "Anthropic_Base_Url", "MY_DSN_CACHE", "CLAUDE_CODE_USE_BEDROCK", "claudecode",
        "CLAUDE_CONFIG_DIR", "use_local_oauth", "DB_PASSWD", "aws_secret", "PAßWORD_HINT", "my_apikey", "DATABASE_URL"})
    EXPECT_FALSE(is_inheritable_env_var(name)) << name;
  // The near misses: TOKE is one letter short of TOKEN, and CLAUDE or CLAUDE_HOME show that the
  // bare CLAUDE prefix is not enough to withhold a variable.
  for (const char* name : {"PATH", "CLAUDE", "CLAUDE_HOME", "USERPROFILE", "HOME", "LANG", "TOKE"})
    EXPECT_TRUE(is_inheritable_env_var(name)) << name;
}

TEST(RemoteArg, BlankOrOptionLikeValuesAreRefusedWithTheValueQuoted) {
  struct Case {
    std::string value;
    // Empty means the value is accepted.
    std::optional<std::string> error;
  };
  // Leading white space is skipped when looking for the dash, so " -oX" is refused like "-oX",
  // while " box" passes with its space. The message shows the original value with quotes,
  // backslashes and control characters escaped, so a tab appears as \t.
  const Case cases[] = {
      {"   ", "Invalid ssh_host: \"   \""},
      {" -oX", "Invalid ssh_host: \" -oX\""},
      {"-p 2222", "Invalid ssh_host: \"-p 2222\""},
      {"\t\n", "Invalid ssh_host: \"\\t\\n\""},
      {"-\"q\\", "Invalid ssh_host: \"-\\\"q\\\\\""},
      {"\u3000-x", "Invalid ssh_host: \"\u3000-x\""},  // ideographic space is white space too
      {" box", std::nullopt},
      {"ann@box", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = validate_remote_arg("ssh_host", c.value);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error().message, *c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.value;
    }
  }
}

TEST(ConnectionRecord, ReadsObjectsAndFiveValueArrays) {
  // A null optional field counts as absent and an unknown key is ignored.
  auto obj = ConnectionConfig::from_json(Json{{"mode", "ssh"}, {"ssh_host", "box"}, {"model", nullptr}, {"extra", 5}});
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->mode, "ssh");
  EXPECT_EQ(obj->ssh_host, "box");
  EXPECT_FALSE(obj->model.has_value());
  // The array form goes by position: slot 0 is the mode, slot 2 the container and slot 4 the
  // model. The nulls in slots 1 and 3 still have to be there to hold the places.
  auto arr = ConnectionConfig::from_json(Json::array({"docker", nullptr, "web", nullptr, "m1"}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->docker_container, "web");
  EXPECT_EQ(arr->model, "m1");
  // The mode is the one field that may be neither missing nor null. A wrong type is an error even
  // for an optional field, and an array with fewer values is refused rather than padded.
  for (const Json& bad : {Json::object(), Json{{"mode", nullptr}}, Json{{"mode", 1}},
                          Json{{"mode", "local"}, {"model", 3}}, Json::array({"local"}), Json("local")})
    EXPECT_FALSE(ConnectionConfig::from_json(bad).ok()) << bad.dump();
}

TEST_F(ConnectionTest, DockerAndSshCommandLines) {
  // With no binary path set, the program word inside the container is plain "claude". Docker hands
  // its arguments over as separate words, so unlike ssh they carry no quotes.
  ConnectionConfig docker{.mode = "docker", .docker_container = "web"};
  auto d = build_claude_command(docker, std::nullopt);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->program, "docker");
  EXPECT_EQ(d->args, with_stream({"exec", "-i", "web", "claude"}));
  docker.model = "m1";
  EXPECT_EQ(build_claude_command(docker, std::nullopt)->args,
            with_stream({"exec", "-i", "web", "claude"}, {"--model", "m1"}));

  // Every remote word is quoted for the remote shell, the program word and model included.
  ConnectionConfig ssh{
      .mode = "ssh", .binary_path = "/opt/claude/bin/claude", .ssh_host = " box", .model = "it's; rm -rf ~"};
  auto s = build_claude_command(ssh, std::nullopt);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->program, "ssh");
  // The first two words are read by the local ssh program and stay unquoted, the host with its
  // leading space intact. What follows is joined with spaces by ssh and parsed again by the remote
  // shell.
  std::vector<std::string> want = {"-T", " box", "'/opt/claude/bin/claude'"};
  for (const auto& a : kStream) want.push_back("'" + a + "'");
  want.push_back("'--model'");
  // A single quote cannot be escaped inside single quotes, so the text closes them, adds \' and
  // opens them again: it's becomes 'it'\''s'. The semicolon and tilde then stay plain text.
  want.push_back("'it'\\''s; rm -rf ~'");
  EXPECT_EQ(s->args, want);
}

TEST_F(ConnectionTest, RefusalsAreSentencesAndWriteNothing) {
  struct Case {
    ConnectionConfig config;
    std::string error;
  };
  // Mode names are case-sensitive: "Docker" is not the docker mode, so its container is ignored
  // and the local search runs, which fails here for want of an agent.
  const Case cases[] = {
      {{.mode = "ssh"}, "SSH mode requires ssh_host"},
      {{.mode = "docker"}, "Docker mode requires docker_container"},
      {{.mode = "docker", .docker_container = "-it"}, "Invalid docker_container: \"-it\""},
      {{.mode = "local"}, std::string(kBinaryNotFound)},
      {{.mode = "Docker", .docker_container = "web"}, std::string(kBinaryNotFound)},  // means here
  };
  for (const auto& c : cases) {
    auto r = build_claude_command(c.config, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
  // The working folder and the agent's configuration may only be written once a command can be
  // built; a refusal must leave the home folder untouched.
  EXPECT_FALSE(fs::exists(home_ / "CorvuOS"));
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
}

TEST_F(ConnectionTest, LocalModeUsesTheSearchPathAndTheFilteredEnvironment) {
  auto agent = make_exe(bin_ / "claude");
  // An empty mode means local. An empty model is still a value, so it is passed as "--model" with
  // an empty word after it instead of being dropped.
  auto cmd = build_claude_command({.mode = "", .model = ""}, fs::path("/run/x/.mcp.json"));
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->program, agent);
  EXPECT_EQ(cmd->args, with_stream({}, {"--model", "", "--mcp-config", "/run/x/.mcp.json"}));
  // GITHUB_TOKEN is gone and the remaining pairs keep their order.
  EXPECT_EQ(cmd->env, (EnvPairs{{"PATH", "/bin"}, {"LANG", "C"}}));
  EXPECT_EQ(cmd->cwd, home_ / "CorvuOS");
  // Compared byte for byte, so the indentation, the order of the entries and the missing final
  // newline are all part of the expectation.
  EXPECT_EQ(read_file(home_ / "CorvuOS/.claude/settings.json").value_or(""),
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__corvu-tools__*\",\n"
            "      \"WebSearch\",\n      \"WebFetch\"\n    ]\n  }\n}");
}

TEST_F(ConnectionTest, WithoutAProfileFolderTheWorkingFolderIsPrivateToTheUser) {
  make_exe(bin_ / "claude");
  const fs::path temp = root_ / "tmp";
  fs::create_directories(temp);
  // Starts from the environment SetUp installed, so the search path still finds the agent and just
  // the two folder callbacks change. The temp path is captured by value because the callback stays
  // installed until TearDown, after this function's locals are gone.
  BridgeEnv e = bridge_env();
  e.profile_dir = []() -> std::optional<fs::path> { return std::nullopt; };
  e.temp_dir = [temp] { return temp; };
  set_bridge_env(e);
  // The user id in the name gives each user a separate folder below the shared temp folder.
  const fs::path own = temp / ("corvu-os-" + std::to_string(::getuid()));
  auto cmd = build_claude_command({.mode = "local"}, std::nullopt);
  ASSERT_TRUE(cmd.ok()) << cmd.error().message;
  EXPECT_EQ(cmd->cwd, own / "CorvuOS");
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link would not pass for the folder it points
  // to.
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(own / "CorvuOS/.claude/settings.json"));

  // A name another user could have taken first: opened up, or a link to somewhere else.
  fs::remove_all(own);
  // A folder that is already there with mode 0777 is refused, not tightened to 0700, since others
  // could have put files in it before.
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  auto open_folder = build_claude_command({.mode = "local"}, std::nullopt);
  ASSERT_FALSE(open_folder.ok());
  EXPECT_EQ(open_folder.error().message,
            "The agent's working folder " + own.string() + " is not private to this user.");
  fs::remove_all(own);
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", own);
  EXPECT_FALSE(build_claude_command({.mode = "local"}, std::nullopt).ok());
  // Nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(ConnectionTest, RemoteModesLeaveOutTheLocalToolServerFile) {
  // The tool server file is a path on this machine, which means nothing inside the container, so
  // no --mcp-config option appears even though a path was given.
  auto cmd = build_claude_command({.mode = "docker", .docker_container = "web"}, fs::path("/run/x/.mcp.json"));
  ASSERT_TRUE(cmd.ok());
  EXPECT_EQ(cmd->args, with_stream({"exec", "-i", "web", "claude"}));
}

TEST_F(ConnectionTest, ConfiguredPathIsUsedOnlyWhenItIsARecognisedInstallation) {
  auto on_path = make_exe(bin_ / "claude");
  auto known = make_exe(home_ / ".claude/local/claude");
  auto stray = make_exe(root_ / "elsewhere/claude");
  auto wrong_name = make_exe(home_ / ".local/bin/claude-beta");
  // A recognised path comes back in canonical form. On refusal value_or yields an empty path,
  // which cannot equal the expected one.
  EXPECT_EQ(validate_claude_binary_path(known.string()).value_or({}), fs::canonical(known));
  EXPECT_EQ(validate_claude_binary_path(on_path.string()).value_or({}), fs::canonical(on_path));
  EXPECT_FALSE(validate_claude_binary_path(stray.string()).ok());
  // The right folder does not make up for the wrong file name, just as the right name in a stray
  // folder was refused above.
  EXPECT_FALSE(validate_claude_binary_path(wrong_name.string()).ok());
  EXPECT_FALSE(validate_claude_binary_path((root_ / "missing/claude").string()).ok());
  // A link named claude at an install location, to a file of another name, is recognised.
  auto target = make_exe(home_ / ".local/share/claude/versions/2.1.0");
  // The link's folder exists because claude-beta was created in it earlier. From here on this link
  // is an install candidate too, so the fallback check below also shows that the search path is
  // tried before the install locations.
  fs::create_symlink(target, home_ / ".local/bin/claude");
  EXPECT_EQ(validate_claude_binary_path((home_ / ".local/bin/claude").string()).value_or({}), target);
  // The same file named directly is refused: recognition goes by the path as given, not by the
  // file it leads to.
  EXPECT_FALSE(validate_claude_binary_path(target.string()).ok());
  // A refused path falls back to the search without a word.
  EXPECT_EQ(build_claude_command({.mode = "local", .binary_path = stray.string()}, {})->program, on_path);
  EXPECT_EQ(build_claude_command({.mode = "local", .binary_path = known.string()}, {})->program, fs::canonical(known));
}

TEST_F(ConnectionTest, CandidatesAreTheLinuxInstallLocations) {
  // The prefix line has spaces around the equals sign and a tilde, and must still give
  // home_/npm-prefix; the cache line must be skipped.
  std::ofstream(home_ / ".npmrc") << "cache=/x\nprefix = ~/npm-prefix\n";
  auto c = claude_binary_candidates();
  // The order is the order of preference and is compared as such. The home entries do not exist in
  // this test, so the list is of places to look, not of agents found.
  std::vector<fs::path> want = {"/usr/local/bin/claude",        "/usr/bin/claude",
                                home_ / ".claude/local/claude", home_ / ".claude/local/bin/claude",
                                home_ / ".local/bin/claude",    home_ / "npm-prefix/bin/claude",
                                home_ / ".npm/bin/claude",      home_ / ".nvm/versions/node/current/bin/claude"};
  EXPECT_EQ(c, want);
}

TEST_F(ConnectionTest, TrustFlagInTheAgentsConfiguration) {
  make_exe(bin_ / "claude");
  // The agent's projects are keyed by folder, so this has to be the same path as the command's
  // working folder.
  const std::string key = (home_ / "CorvuOS").string();
  struct Case {
    std::optional<std::string> before;
    std::string after;  // "<same>" when the file must be left byte for byte
  };
  // The file is rewritten only when the flag is not yet the boolean true; the string "true" does
  // not count. A rewrite keeps unrelated keys such as b and z but sorts and indents them. Where
  // the JSON is invalid or a level is not an object, the file is left alone so that no user data
  // is lost.
  const Case cases[] = {
      {std::nullopt,
       "{\n  \"projects\": {\n    \"" + key + "\": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}"},
      {"{\"projects\":{\"" + key + "\":{\"hasTrustDialogAccepted\":true}},\"z\":1}", "<same>"},
      {"{\"z\":1,\"projects\":{\"" + key + "\":{\"hasTrustDialogAccepted\":\"true\",\"b\":2}}}",
       "{\n  \"projects\": {\n    \"" + key +
           "\": {\n      \"b\": 2,\n      \"hasTrustDialogAccepted\": true\n    }\n  },\n  \"z\": 1\n}"},
      {"{\"projects\":[]}", "<same>"},
      {"{\"projects\":{\"" + key + "\":3}}", "<same>"},
      {"not json {", "<same>"},
      {"[1]", "<same>"},
  };
  for (const auto& c : cases) {
    fs::remove(home_ / ".claude.json");
    if (c.before) std::ofstream(home_ / ".claude.json") << *c.before;
    // The command must succeed in every case: a configuration that cannot be updated does not stop
    // the agent from being started.
    ASSERT_TRUE(build_claude_command({.mode = "local"}, {}).ok());
    EXPECT_EQ(claude_json(), c.after == "<same>" ? *c.before : c.after) << c.before.value_or("(none)");
  }
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".claude.json").c_str(), &st), 0);
}

}  // namespace
}  // namespace corvu::claude_bridge
