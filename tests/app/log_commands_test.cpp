#include <fstream>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/test_support.h"
#include "common/json.h"
#include "diagnostics/log_commands.h"
#include "diagnostics/log_file.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::diagnostics {
namespace {
namespace fs = std::filesystem;

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class LogTail : public ::testing::Test {
 protected:
  fs::path write(const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  test::TempHome home;
  fs::path file = home.root() / "corvu-os.log";
};

TEST_F(LogTail, ReadsTheWindowAndStartsOnAWholeLine) {
  const std::string line = repeat("x", 99) + "\n";  // 100 bytes per record
  struct Case {
    std::string content;
    std::optional<std::uint64_t> max;
    std::string expected;
  };
  const std::string big = repeat(line, 3000);  // 300,000 bytes
  const Case cases[] = {
      {"one\ntwo\n", std::nullopt, "one\ntwo\n"},  // shorter than the window: whole, first line kept
      {repeat(line, 655) + "abcdef", std::nullopt, repeat(line, 655) + "abcdef"},  // 65,506 bytes: whole
      {"first\nsecond\nthird", 12, "third"},
      {"0123456789", 4, "6789"},  // no line feed in the window: whole window
      {"abc", 0, ""},
      {"ab\ncd", 5, "ab\ncd"},                 // exactly the window's length: whole
      {big, 1'000'000, repeat(line, 2621)},    // at most 262,144 bytes, from the next whole line
      {big, std::nullopt, repeat(line, 655)},  // default 65,536 bytes
  };
  for (const auto& c : cases) {
    auto r = read_log_tail(write(c.content), c.max);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value(), c.expected) << c.content.substr(0, 20) << " max=" << c.max.value_or(-1);
  }
}

TEST_F(LogTail, ReplacesACutCharacterAndAnswersEmptyForAMissingFile) {
  // "é" is two bytes; a window of 3 starts inside it.
  EXPECT_EQ(read_log_tail(write("abé12"), 3).value(),
            "\xEF\xBF\xBD"
            "12");
  EXPECT_EQ(read_log_tail(home.root() / "missing.log", std::nullopt).value(), "");
  EXPECT_EQ(decode_utf8_lossy("a\xF0\x9F\x98"
                              "b\xC0\xAF"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(LogScope, IsBoundedLoweredAndFiltered) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"My-Panel/Chat", "my-panelchat"},
      {"✓✓✓", "app"},
      {"", "app"},
      {std::string(40, 'A'), std::string(32, 'a')},
      {"ÄBC.d_e", "bc.d_e"},
      {repeat("é", 32) + "abc", "app"},  // only the first 32 characters count
  };
  for (const auto& c : cases) EXPECT_EQ(clean_scope(c.in), c.out) << c.in;
}

TEST(LogMessage, IsBlankedCutAndRedacted) {
  const std::string tok20 = "sk-" + std::string(17, 'a');
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"two\nlines\tand\r\x7f"
       "end",
       "two lines and  end"},
      {"\xC2\x85"
       "x",
       " x"},  // U+0085 is a control character
      {repeat("é", 2000), repeat("é", 2000)},
      {repeat("é", 2001), repeat("é", 2000) + " …[truncated]"},
      {"Authorization: Bearer abc", "Authorization: Bearer [redacted]"},
      {"BEARER: xyz", "BEARER: [redacted]"},
      {"bearer  two-blanks next", "bearer  [redacted] next"},
      {"bearers abc", "bearers abc"},
      {"key " + tok20.substr(0, 19), "key " + tok20.substr(0, 19)},  // 19 bytes stay
      {"key " + tok20, "key [redacted]"},
      {"(" + tok20 + "),", "[redacted]"},
      {"ghp_" + std::string(16, 'Z') + " xoxb-" + std::string(15, '1'), "[redacted] [redacted]"},
      {"Sk-" + std::string(17, 'a'), "Sk-" + std::string(17, 'a')},  // prefixes are case-sensitive
      // Secrets after "=", ":" or a quote inside one word.
      // A secret-named key keeps its name: the log says which value was hidden.
      {"token=" + jwt, "token=[redacted]"},
      {"password=[redacted]", "password=[redacted]"},
      {"login password=hunter2 ok", "login password=[redacted] ok"},
      {"user=ann,password=hunter2", "user=ann,password=[redacted]"},
      {tok20 + ",password=hunter2", "[redacted]"},  // the words before the value hold a token
      {"url?key=" + tok20 + "&x=1", "[redacted]"},
      {R"({"access_token":")" + jwt + R"("})", R"({"access_token":[redacted])"},
      {"id:" + tok20, "[redacted]"},
      {"note=short:words", "note=short:words"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_message(c.in), c.out) << c.in;
}

TEST(LogMessage, CommonCredentialFormsNeverReachTheLog) {
  // Each form with the secret it carries; none of the secrets may survive.
  struct Case {
    std::string in, secret;
  };
  const Case cases[] = {
      {"Authorization: Bearer\u00A0opaque.token.value", "opaque.token.value"},
      {"Authorization: Bearer\xC2\xA0opaque-nbsp-value", "opaque-nbsp-value"},
      {"header bearer=opaque-eq-value", "opaque-eq-value"},
      {R"(reply {"access_token": "opaque-json-value", "expires_in": 3600})", "opaque-json-value"},
      {R"({"refresh_token":"r-opaque-value"})", "r-opaque-value"},
      {"client_secret=cs-opaque-value&grant=x", "cs-opaque-value"},
      {"password: hunter2hunter2", "hunter2hunter2"},
      {"apiKey='ak-opaque-value'", "ak-opaque-value"},
      {"using AKIAIOSFODNN7EXAMPLE for upload", "AKIAIOSFODNN7EXAMPLE"},
      {"aws_secret_access_key=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "wJalrXUtnFEMI"},
      {"key -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bq\nXk2Zq9\n-----END RSA PRIVATE KEY----- done",
       "MIIEowIBAAKCAQEA7bq"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjE\n-----END OPENSSH PRIVATE KEY-----",
       "b3BlbnNzaC1rZXktdjE"},
  };
  for (const auto& c : cases) {
    const std::string out = clean_message(c.in);
    EXPECT_EQ(out.find(c.secret), std::string::npos) << c.in << " -> " << out;
    EXPECT_NE(out.find("[redacted]"), std::string::npos) << out;
  }
  // The words around a key stay readable, and ordinary counts are not secrets.
  EXPECT_EQ(
      clean_message("key -----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY----- done"),
      "key [redacted] [redacted] [redacted] [redacted] [redacted] [redacted] [redacted] [redacted] [redacted] done");
  EXPECT_EQ(clean_message("max_tokens=100 tokens_used: 5"), "max_tokens=100 tokens_used: 5");
}

TEST(LogMessage, AddressesLoseTheirUserInfo) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://ann:hunter2@api.example.test/v1", "https://api.example.test/v1"},
      {"https://ann@host:8443", "https://host:8443"},
      {"GET http://a:b@h/p?q=1 and ssh://git@h2/x", "GET http://h/p?q=1 and ssh://h2/x"},
      {"https://host/path@not-userinfo", "https://host/path@not-userinfo"},
      {"mail ann@example.test", "mail ann@example.test"},
      {"x://", "x://"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_userinfo(in), out) << in;
  EXPECT_EQ(clean_outside_line("url https://ann:pw@h/\tBearer abc"), "url https://h/ Bearer [redacted]");
}

TEST(LogMessage, EveryPrefixOfTheSharedListIsRedacted) {
  // The page cleans its forwarded lines from the same file; a prefix added there reaches both.
  std::ifstream in(CORVU_TOKEN_PREFIX_FILE);
  const Json list = Json::parse(in, nullptr, false);
  ASSERT_TRUE(list.is_array() && !list.empty());
  for (const auto& p : list) {
    const std::string token = p.get<std::string>() + std::string(20, 'a');
    EXPECT_EQ(clean_message("got " + token + " ok"), "got [redacted] ok") << token;
  }
}

TEST(LogFromWebview, WritesOneRecordUnderTheWebviewTarget) {
  struct Record {
    log::Level level;
    std::string target, message;
  };
  std::vector<Record> records;
  log::set_record_observer([&](log::Level level, std::string_view target, std::string_view message) {
    records.push_back({level, std::string(target), std::string(message)});
  });
  shell::HeadlessApp app;
  app::Dispatcher dispatcher;
  bind_log_commands(dispatcher);
  for (const char* level : {"warn", "error", "info", "Warn", "debug", ""}) {
    test::PendingCall c("log_from_webview", {{"level", level}, {"scope", "Chat/View"}, {"message", "hi\nthere"}});
    ASSERT_TRUE(dispatcher.invoke(std::move(c.invocation), app));
    EXPECT_TRUE(c.get().value.is_null());
  }
  log::set_record_observer(nullptr);
  ASSERT_EQ(records.size(), 6u);
  const log::Level expected[] = {log::Level::warn, log::Level::error, log::Level::info,
                                 log::Level::info, log::Level::info,  log::Level::info};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, expected[i]) << i;
    EXPECT_EQ(records[i].target, "webview");
    EXPECT_EQ(records[i].message, "[chatview] hi there");
  }
}

class RevealLog : public ::testing::Test {
 protected:
  Result<void> reveal(Result<void> file_manager) {
    return reveal_log_file(app, file, [&](const std::vector<std::string>& argv) {
      runs.push_back(argv);
      return file_manager;
    });
  }
  test::TempHome home;
  fs::path file = home.root() / "data" / "logs" / "corvu-os.log";
  shell::HeadlessApp app;
  std::vector<std::vector<std::string>> runs;
};

TEST_F(RevealLog, ShowsAnExistingFileInTheFileManager) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x\n";
  ASSERT_TRUE(reveal(ok()).ok());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0], "gdbus");
  EXPECT_EQ(runs[0].at(runs[0].size() - 2), "['file://" + file.string() + "']");
  EXPECT_TRUE(app.opened().empty());
  // Without a file manager the folder is opened instead.
  ASSERT_TRUE(reveal(Error("ServiceUnknown")).ok());
  EXPECT_EQ(app.opened(), std::vector<std::string>{"file://" + file.parent_path().string()});
  app.fail_opens(true);
  EXPECT_EQ(reveal(Error("ServiceUnknown")).error().message,
            "Could not reveal the log: No application is registered for this address.");
}

TEST_F(RevealLog, CreatesAndOpensTheFolderWhenThereIsNoFileYet) {
  ASSERT_TRUE(reveal(ok()).ok());
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
  EXPECT_EQ(app.opened(), std::vector<std::string>{"file://" + file.parent_path().string()});
  app.fail_opens(true);
  EXPECT_EQ(reveal(ok()).error().message,
            "Could not open the log folder: No application is registered for this address.");
  EXPECT_EQ(reveal_log_file(app, "corvu-os.log", default_program_runner()).error().message,
            "No log folder on this platform");
}

TEST(LogPath, FollowsTheLocalDataFolder) {
  test::TempHome home;
  EXPECT_EQ(log_file_path().value(),
            home.root() / "home" / ".local" / "share" / "com.corvuos.app" / "logs" / "corvu-os.log");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(log_file_path().error().message, "No log folder on this platform: unknown path");
}

}  // namespace
}  // namespace corvu::diagnostics
