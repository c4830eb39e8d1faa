// End-to-end checks through corvu-host: the real dispatcher, command table and services.

#include <signal.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "host/host_client.h"

namespace corvu::testing {
namespace {

namespace fs = std::filesystem;

// Compared as a whole with the reply, so the dash, the quotes and the › sign have to match byte
// for byte.
const std::string kSafari =
    "Safari only exists on the Mac. On this computer, drive the browser through the Corvu OS extension (engine "
    "\"chromium\") — install it in Edge, Chrome, Brave, Arc or Opera and pair it with the code in Settings › "
    "Permissions.";

// Uses EXPECT_NE because gtest's ASSERT macros need a function returning void. A failed start
// therefore still returns nullptr, and each test checks the pointer before using it.
std::unique_ptr<HostClient> start_host(HostOptions options = {}) {
  std::string why;
  auto host = HostClient::start(std::move(options), &why);
  EXPECT_NE(host, nullptr) << why;
  return host;
}

TEST(CommandHost, AnswersTheAcceptanceCases) {
  auto host = start_host();
  ASSERT_TRUE(host);
  struct Case {
    const char* cmd;
    const char* args;
    std::string error;
  };
  // The two browser_scroll rows fix an order: without a handle the argument error comes back, and
  // only complete arguments reach the Safari sentence. The local_scroll_at row shows that 1.0 is
  // refused for an integer key although it has no fraction.
  const Case cases[] = {
      {"Open_file", "{}", "Command Open_file not found"},
      {"open_file", "{}", "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {"local_scroll_at", R"({"dy":1.0})",
       "invalid args `dy` for command `local_scroll_at`: invalid type: floating point `1.0`, expected i64"},
      {"browser_scroll", R"({"handle":"t","dy":3})", kSafari},
      {"browser_scroll", R"({"dy":3})",
       "invalid args `handle` for command `browser_scroll`: command browser_scroll missing required key handle"},
      {"local_open_calendar_settings", "{}", "This OS has no Calendar permission pane."},
  };
  for (const auto& c : cases) {
    auto r = host->call(c.cmd, Json::parse(c.args));
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.error(), c.error) << c.cmd;
  }
  // Zero means the host ended by itself after its input closed; close gives -1 if it had to be
  // killed.
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, KeepsRecordKeyOrderAndAnswersTheWatchStatus) {
  auto host = start_host();
  ASSERT_TRUE(host);
  auto platform = host->call("host_platform");
  ASSERT_TRUE(platform.ok);
  EXPECT_EQ(platform.value["os"], "linux");
  auto status = host->call("local_watch_status");
  ASSERT_TRUE(status.ok);
  host->close();
  // The raw lines show the declared key order (the client's parsed values are key-sorted).
  bool saw_platform = false, saw_status = false;
  // read_loop stores a line under the same lock as its parsed reply, and before it, so both lines
  // are present once the calls have returned.
  for (const auto& line : host->lines()) {
    // Only the first two keys are fixed here; the value of arch depends on the machine and is left
    // open.
    saw_platform = saw_platform || line.find(R"("ok":{"os":"linux","arch":)") != std::string::npos;
    saw_status = saw_status || line.find(R"("ok":{"active":false,"interval_ms":0,"frames_captured":0,"changes_seen":0,)"
                                         R"("notes_kept":0})") != std::string::npos;
  }
  EXPECT_TRUE(saw_platform);
  EXPECT_TRUE(saw_status);
}

TEST(CommandHost, MalformedLinesGetAnUnmatchedErrorAndTheHostGoesOn) {
  auto host = start_host();
  ASSERT_TRUE(host);
  // Each line breaks another rule: no JSON at all, no id, an id that is text, a command that is a
  // number, a list instead of an object, and a dialog script that is not a list. Some carry the id
  // 1, yet their answer is still expected under a null id.
  for (const char* line : {"not json", R"({"cmd":"host_platform"})", R"({"id":"1","cmd":"host_platform"})",
                           R"({"id":1,"cmd":7})", R"([1,2])", R"({"id":1,"cmd":"open_file","dialog":"x"})"}) {
    host->send_raw(line);
    // Waiting before the next line is sent pairs each answer with its cause. An answer sent under
    // id 1 would land in the client's map of numbered replies, and this wait would time out.
    auto r = host->wait_unmatched_reply();
    EXPECT_FALSE(r.timed_out) << line;
    EXPECT_FALSE(r.ok) << line;
    EXPECT_FALSE(r.error().empty()) << line;
  }
  // Raw lines do not advance the client's counter, so this ordinary request is the first to use it
  // and shows that the host still serves commands.
  EXPECT_TRUE(host->call("local_accessibility_status").ok);
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, ADuplicateConnectionFieldIsRefusedFromTheRawLine) {
  auto host = start_host();
  ASSERT_TRUE(host);
  // The line is written by hand because a Json object holds one value per key: built through call,
  // the second mode would be gone before sending. The id 900 is picked here and stays clear of the
  // client's counter, which starts at 1; wait_reply accepts any id.
  host->send_raw(
      R"({"id":900,"cmd":"run_prompt","args":{"connection":{"mode":"local","mode":"ssh"},"systemPrompt":"s","userContent":"u","messageId":"m"}})");
  auto r = host->wait_reply(900);
  EXPECT_EQ(r.error(), "invalid args `connection` for command `run_prompt`: duplicate field `mode`");
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, AsynchronousRepliesCarryTheirIds) {
  auto host = start_host();
  ASSERT_TRUE(host);
  // Argument errors of asynchronous rows come from their tasks, each under its own id.
  auto a = host->send("local_capture_screen", Json::parse(R"({"monitor":2})"));
  auto b = host->send("chromium_set_viewport", Json::parse(R"({"handle":"t","width":-1,"height":1})"));
  // Waits in the opposite order of sending. Replies are kept by id until asked for, so the test
  // passes whichever of the two tasks finishes first.
  auto rb = host->wait_reply(b);
  auto ra = host->wait_reply(a);
  EXPECT_EQ(ra.error(),
            "invalid args `monitor` for command `local_capture_screen`: invalid type: integer `2`, expected a string");
  EXPECT_EQ(rb.error(),
            "invalid args `width` for command `chromium_set_viewport`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, ReadsTheLogTailFromTheFirstWholeLine) {
  // The host is started without its start-up step, so nothing else writes the log file.
  HostOptions options;
  options.args = {"--no-setup"};
  auto host = start_host(options);
  ASSERT_TRUE(host);
  auto path = host->call("diagnostics_log_path");
  ASSERT_TRUE(path.ok);
  const fs::path log = path.value.get<std::string>();
  // The path lies under the XDG_DATA_HOME that the client sets, so the log in the real home folder
  // is not touched.
  EXPECT_EQ(log, host->home() / ".local" / "share" / "com.corvuos.app" / "logs" / "corvu-os.log");

  // A missing file reads as empty text, not as an error.
  EXPECT_EQ(host->call("read_log_tail").value, "");  // no file yet
  // The stream below is a temporary that closes at the end of its statement, so the whole text is
  // in the file before the next call reads it.
  fs::create_directories(log.parent_path());
  { std::ofstream(log) << "first line\nsecond line\nthird"; }
  // The file has 11 + 12 + 5 = 28 bytes. The last 12 are "d line\nthird"; the part up to the line
  // feed is an incomplete line and is dropped.
  EXPECT_EQ(host->call("read_log_tail", Json::parse(R"({"maxBytes":12})")).value, "third");  // cut inside "second"
  EXPECT_EQ(host->call("read_log_tail", Json::parse(R"({"maxBytes":5})")).value, "third");   // no line feed: whole
  // A limit above the 28 bytes starts at the beginning of the file, where the first line is whole
  // and must be kept.
  EXPECT_EQ(host->call("read_log_tail", Json::parse(R"({"maxBytes":1000})")).value, "first line\nsecond line\nthird");
  EXPECT_EQ(host->call("read_log_tail", Json::parse(R"({"maxBytes":0})")).value, "");
  EXPECT_EQ(host->call("read_log_tail", Json::parse(R"({"maxBytes":-1})")).error(),
            "invalid args `maxBytes` for command `read_log_tail`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, TheCredentialStoreFailsWithoutASecretService) {
  HostOptions options;
  // Points the host at a socket path that is not meant to exist, so the test does not depend on
  // the keyring of the session it runs in.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/corvu-test-bus";
  // An empty value erases the variable, so the host does not see the display of the test's own
  // session.
  options.env["DISPLAY"] = "";
  auto host = start_host(options);
  ASSERT_TRUE(host);
  const std::string lead = "Couldn't access platform secure storage: ";
  auto get = host->call("keychain_get", Json::parse(R"({"key":"corvu_refresh"})"));
  // rfind with position 0 matches only at the start of the text, which makes this a prefix check;
  // the detail after the lead is left open.
  EXPECT_EQ(get.error().rfind("keychain get: " + lead, 0), 0u) << get.value.dump();
  auto set = host->call("keychain_set", Json::parse(R"({"key":"corvu_refresh","value":"secret-value"})"));
  EXPECT_EQ(set.error().rfind("keychain set: " + lead, 0), 0u) << set.value.dump();
  // The error must not repeat the value it failed to store, since error texts may end up in logs.
  EXPECT_EQ(set.error().find("secret-value"), std::string::npos);
  auto del = host->call("keychain_delete", Json::parse(R"({"key":"corvu_refresh"})"));
  EXPECT_EQ(del.error().rfind("keychain delete: " + lead, 0), 0u) << del.value.dump();
  // The limits are checked before the store is reached.
  EXPECT_EQ(host->call("keychain_get", Json{{"key", std::string(514, 'k')}}).error(),
            "Keychain item: Attribute 'user' is longer than platform limit of 513 chars");
  host->close();
  // Nothing was written in the clear anywhere under the home folder.
  for (const auto& e : fs::recursive_directory_iterator(host->home())) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("secret-value"), std::string::npos) << e.path();
  }
}

TEST(CommandHost, AnswersNativeDialogsFromTheRequestsScript) {
  auto host = start_host();
  ASSERT_TRUE(host);
  const fs::path chosen = host->home() / "chosen";
  fs::create_directories(chosen);
  // The script takes the place of the user: one text entry stands for one dialog in which that
  // folder was picked.
  auto picked = host->call_with_dialogs("pick_folder_path", Json::object(), Json::array({chosen.string()}));
  ASSERT_TRUE(picked.ok) << picked.value.dump();
  EXPECT_EQ(picked.value["path"], chosen.string());
  // The list holds one null, which is not the same as an empty list. A cancelled dialog counts as
  // a success with a null value, so ok is true here.
  auto cancelled = host->call_with_dialogs("pick_folder_path", Json::object(), Json::array({nullptr}));
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, ForwardsEventsAsTheyAreEmitted) {
  auto host = start_host();
  ASSERT_TRUE(host);
  // A note written before the watcher runs might cause no event, and the test would then fail only
  // now and then. The wait also gives start-up time to create the knowledge folder, since ofstream
  // does not create folders.
  ASSERT_TRUE(host->wait_stderr("File watcher started")) << host->stderr_text();
  const fs::path note = host->home() / "CorvuOS" / "workspace" / "knowledge" / "hello.md";
  { std::ofstream(note) << "---\nid: ke-1\n---\nhello\n"; }
  auto event = host->wait_event("ke_file_changed");
  ASSERT_TRUE(event.has_value());
  EXPECT_TRUE(event->payload.is_object()) << event->payload.dump();
  EXPECT_EQ(host->close(), 0);
}

TEST(CommandHost, RunsTheStartUpStepAndExitsCleanlyAtEndOfInput) {
  auto host = start_host();
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->call("local_microphone_status").ok);
  EXPECT_EQ(host->close(), 0);
  // The version is part of the searched text, so this line has to change along with it.
  EXPECT_NE(host->stderr_text().find("Corvu OS v2.0.12 starting (linux "), std::string::npos) << host->stderr_text();
  // The test never creates this folder, so its presence shows that the start-up step ran.
  EXPECT_TRUE(fs::is_directory(host->home() / "CorvuOS" / "workspace" / "knowledge"));
}

}  // namespace
}  // namespace corvu::testing

namespace corvu::testing {
namespace {

// A value of another kind than the row's, for every kind of key.
Json wrong_kind(app::ArgKind kind) {
  // Numbers stand in for texts, lists and connections, and a text stands in for the rest. There is
  // no default case, so a compiler that checks enum switches can point out a kind added later;
  // until it is listed, such a kind gets the null below.
  switch (kind) {
    case app::ArgKind::text:
    case app::ArgKind::texts:
    case app::ArgKind::connection:
      return 7;
    case app::ArgKind::bytes:
    case app::ArgKind::number:
    case app::ArgKind::integer:
    case app::ArgKind::uint:
    case app::ArgKind::uint32:
    case app::ArgKind::boolean:
      return "not this kind";
  }
  return nullptr;
}

TEST(CommandHost, EveryRowAnswersABadKeyWithExactlyOneErrorCarryingItsId) {
  auto host = start_host();
  ASSERT_TRUE(host);
  std::map<std::int64_t, std::string> sent;  // id -> what was wrong
  for (const auto& row : app::command_table()) {
    // A row without arguments has nothing to refuse and would run its command.
    if (row.args.empty()) continue;
    Json wrong = Json::object();
    Json missing = Json::object();
    bool any_required = false;
    for (const auto& arg : row.args) {
      // Every key of the row is wrong at once, yet one error is expected for the whole request.
      wrong[std::string(arg.key)] = wrong_kind(arg.kind);
      any_required = any_required || arg.presence == corvu::cmd::Presence::required;
    }
    sent[host->send(row.name, wrong)] = std::string(row.name) + " with wrong kinds";
    // Sent only if a key is required: a row with optional keys alone would accept the empty object
    // and really run.
    if (any_required) sent[host->send(row.name, missing)] = std::string(row.name) + " with no keys";
  }
  // All requests are already out at this point, so the replies may arrive in any order and are
  // collected by id.
  for (const auto& [id, what] : sent) {
    auto reply = host->wait_reply(id, std::chrono::seconds(20));
    EXPECT_FALSE(reply.ok) << what;
    EXPECT_TRUE(reply.error().starts_with("invalid args `")) << what << ": " << reply.value.dump();
  }
  EXPECT_EQ(host->close(), 0);
  // Exactly one line per id, nothing else.
  std::map<std::int64_t, int> lines_per_id;
  // The raw lines are counted because a second reply under the same id would not show in
  // wait_reply. Such a duplicate gives a count of 2 here.
  for (const auto& line : host->lines()) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) ++lines_per_id[j["id"].get<std::int64_t>()];
  }
  // The lookup creates a zero for an id that had no line, so a missing answer fails as clearly as
  // a double one.
  for (const auto& [id, what] : sent) EXPECT_EQ(lines_per_id[id], 1) << what;
}

TEST(CommandHost, EndSignalsRunTheExitStepsAsTheEndOfInputDoes) {
  // Each signal ends its host, so every round starts a new one.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    auto host = start_host();
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->call("host_platform").ok);
    // The call before this has been answered, so the host is already serving requests when the
    // signal arrives.
    ASSERT_EQ(::kill(host->pid(), sig), 0);
    EXPECT_TRUE(host->wait_stderr("App exiting", std::chrono::seconds(20))) << sig << "\n" << host->stderr_text();
    // Checked without a second wait, so the host has to log the signal before "App exiting". For
    // SIGTERM, which is 15 on Linux, the text is "Ending on signal 15".
    EXPECT_NE(host->stderr_text().find("Ending on signal " + std::to_string(sig)), std::string::npos);
    // A host that died of the signal itself would give -1, so 0 shows that it caught the signal
    // and ended normally.
    EXPECT_EQ(host->close(), 0) << sig;
  }
}

}  // namespace
}  // namespace corvu::testing

namespace corvu::testing {
namespace {

TEST(CommandHost, TheShellsOwnCommandsCheckTheirArgumentKinds) {
  auto host = start_host();
  ASSERT_TRUE(host);
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // "" = answers without error
  };
  // The errors name the command by the part after the bar: "plugin:dialog|open" is reported as
  // `open`. Nested keys appear with their path, as in `options.directory`. The last three rows are
  // accepted and have to answer without error.
  const Case cases[] = {
      // Today's window would throw a JSON type error through WebKit's C frames here and abort.
      {"plugin:dialog|open", R"({"options":{"directory":"yes"}})",
       "invalid args `options.directory` for command `open`: expected a boolean"},
      {"plugin:dialog|save", R"({"options":{"filters":[{"name":"Text","extensions":[1]}]}})",
       "invalid args `options.filters` for command `save`: expected a list of filters ({name: text, extensions: "
       "[text]})"},
      {"plugin:dialog|open", R"({"options":"nope"})", "invalid args `options` for command `open`: expected an object"},
      {"plugin:window|set_size", R"({"value":{"width":"wide"}})",
       "invalid args `value` for command `set_size`: expected {width, height}"},
      {"plugin:webview|set_webview_zoom", R"({"value":0})",
       "invalid args `value` for command `set_webview_zoom`: expected a positive number"},
      {"plugin:event|emit", R"({})", "invalid args `event` for command `emit`: missing"},
      {"plugin:window|set_title", R"({"value":["t"]})", "invalid args `value` for command `set_title`: expected text"},
      {"plugin:dialog|open", R"({"options":{"directory":true}})", ""},
      {"plugin:window|is_maximized", R"({})", ""},
      {"plugin:path|resolve", R"({"anything":1})", ""},  // granted names without behaviour answer null
  };
  for (const auto& c : cases) {
    auto r = host->call(c.cmd, Json::parse(c.args));
    EXPECT_EQ(r.error(), c.error) << c.cmd << " " << c.args;
    // Needed beside the text check, because error() is also empty for a failed reply whose value
    // is not a text.
    EXPECT_EQ(r.ok, std::string(c.error).empty()) << c.cmd << " " << c.args;
  }
  EXPECT_EQ(host->close(), 0);
}

}  // namespace
}  // namespace corvu::testing
