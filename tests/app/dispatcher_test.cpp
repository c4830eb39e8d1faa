/*
 * Drives the dispatcher from invocation to reply: a name is looked up, its arguments are checked
 * against the table row, and the bound handler then runs on the thread its mode calls for. Tests
 * bind small handlers that echo their arguments, block on a promise, throw or drop their reply,
 * and then look at the one answer that comes back. Where timing matters, a promise holds the
 * handler still, so that checks made before its release do not depend on luck.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/argument_reader.h"
#include "app/dispatcher.h"
#include "app/test_support.h"
#include "common/runtime.h"
#include "platform/fixture_platform.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::app {
namespace {

using test::PendingCall;
using test::Reply;

// Answers the checked arguments back, so a test sees exactly what a handler would get.
cmd::CommandResult echo(const cmd::Call& call) { return OrderedJson::parse(call.args.raw().dump()); }

// Each test gets a fresh dispatcher with nothing bound, which matters because binding a row twice
// aborts the process.
class DispatcherTest : public ::testing::Test {
 protected:
  // Waits for the answer, so it suits handlers that finish by themselves. Tests that must look at
  // a call while its handler is held use `PendingCall` directly. `raw` carries the original
  // request text for checks that the parsed body cannot support.
  Reply call(std::string name, Json body, std::string raw = {}) {
    PendingCall c(std::move(name), std::move(body), std::move(raw));
    EXPECT_TRUE(dispatcher.invoke(std::move(c.invocation), app));
    return c.get();
  }
  shell::HeadlessApp app;
  Dispatcher dispatcher;
};

struct ArgCase {
  const char* command;
  const char* body;
  const char* expected;  // the error sentence, or the JSON of the checked arguments
  bool ok;
};

// Each case goes through the whole dispatcher, so an accepted case shows what the handler
// receives. Unknown keys are dropped, and a null under an optional key counts as absent, whereas a
// null under a required key is a type error.
TEST_F(DispatcherTest, ArgumentsAreReadByKindWithExactRefusals) {
  for (auto name : {"open_file", "cleanup_ke_duplicates", "local_scroll_at", "local_describe_screen",
                    "chromium_set_viewport", "local_capture_screen", "export_bytes_to_path", "browser_press_keys",
                    "local_click_at", "run_prompt", "set_watcher_paused"})
    dispatcher.bind(name, echo);

  // Integers fail in two ways. A wrong kind is an invalid type, so 1.0 is refused for an i64
  // although it is whole. A right kind out of range is an invalid value: 9223372036854775808 is
  // 2^63, one above the i64 maximum, while -2^63 just fits. The connection record may also come as
  // an array of exactly five values read by position, so "box" at index 3 becomes `ssh_host` and
  // the nulls are left out.
  const ArgCase cases[] = {
      {"open_file", R"({})", "invalid args `path` for command `open_file`: command open_file missing required key path",
       false},
      {"open_file", R"({"path":null})",
       "invalid args `path` for command `open_file`: invalid type: null, expected a string", false},
      {"open_file", R"({"path":7})",
       "invalid args `path` for command `open_file`: invalid type: integer `7`, expected a string", false},
      {"open_file", R"({"path":"a","extra":1})", R"({"path":"a"})", true},
      {"open_file", R"([])", "invalid args `path` for command `open_file`: command open_file missing required key path",
       false},
      {"cleanup_ke_duplicates", R"({"keId":"a","keep_path":"x"})",
       "invalid args `keepPath` for command `cleanup_ke_duplicates`: command cleanup_ke_duplicates missing required "
       "key "
       "keepPath",
       false},
      // With two bad keys the one read first is named.
      {"cleanup_ke_duplicates", R"({"keId":1,"keepPath":2})",
       "invalid args `keId` for command `cleanup_ke_duplicates`: invalid type: integer `1`, expected a string", false},
      {"local_scroll_at", R"({"dy":1})", R"({"dy":1})", true},
      {"local_scroll_at", R"({"dy":1.0})",
       "invalid args `dy` for command `local_scroll_at`: invalid type: floating point `1.0`, expected i64", false},
      {"local_scroll_at", R"({"dy":1.5})",
       "invalid args `dy` for command `local_scroll_at`: invalid type: floating point `1.5`, expected i64", false},
      {"local_scroll_at", R"({"dy":9223372036854775808})",
       "invalid args `dy` for command `local_scroll_at`: invalid value: integer `9223372036854775808`, expected i64",
       false},
      {"local_scroll_at", R"({"dy":-9223372036854775808})", R"({"dy":-9223372036854775808})", true},
      {"local_scroll_at", R"({"dy":"1"})",
       "invalid args `dy` for command `local_scroll_at`: invalid type: string \"1\", expected i64", false},
      {"local_describe_screen", R"({"maxElements":null,"app":null})", R"({})", true},
      {"local_describe_screen", R"({"maxElements":-1})",
       "invalid args `maxElements` for command `local_describe_screen`: invalid value: integer `-1`, expected u64",
       false},
      {"local_describe_screen", R"({"maxElements":2.5})",
       "invalid args `maxElements` for command `local_describe_screen`: invalid type: floating point `2.5`, expected "
       "u64",
       false},
      {"local_describe_screen", R"({"maxElements":18446744073709551615})", R"({"maxElements":18446744073709551615})",
       true},
      {"chromium_set_viewport", R"({"handle":"t","width":4294967296,"height":1})",
       "invalid args `width` for command `chromium_set_viewport`: invalid value: integer `4294967296`, expected u32",
       false},
      {"chromium_set_viewport", R"({"handle":"t","width":1.0,"height":1})",
       "invalid args `width` for command `chromium_set_viewport`: invalid type: floating point `1.0`, expected u32",
       false},
      {"chromium_set_viewport", R"({"handle":"t","width":4294967295,"height":0})",
       R"({"handle":"t","height":0,"width":4294967295})", true},
      // A wrong kind under an optional key is refused, not taken as absent.
      {"local_capture_screen", R"({"monitor":2})",
       "invalid args `monitor` for command `local_capture_screen`: invalid type: integer `2`, expected a string",
       false},
      {"export_bytes_to_path", R"({"bytes":[0,255],"targetPath":"t","token":"k"})",
       R"({"bytes":[0,255],"targetPath":"t","token":"k"})", true},
      {"export_bytes_to_path", R"({"bytes":[256],"targetPath":"t","token":"k"})",
       "invalid args `bytes` for command `export_bytes_to_path`: invalid value: integer `256`, expected u8", false},
      {"export_bytes_to_path", R"({"bytes":"AAE=","targetPath":"t","token":"k"})",
       "invalid args `bytes` for command `export_bytes_to_path`: invalid type: string \"AAE=\", expected a sequence",
       false},
      {"browser_press_keys", R"({"handle":"t","keys":["a",1]})",
       "invalid args `keys` for command `browser_press_keys`: invalid type: integer `1`, expected a string", false},
      {"set_watcher_paused", R"({"paused":1})",
       "invalid args `paused` for command `set_watcher_paused`: invalid type: integer `1`, expected a boolean", false},
      {"run_prompt", R"({"systemPrompt":"s","userContent":"u","messageId":"m"})",
       R"({"messageId":"m","systemPrompt":"s","userContent":"u"})", true},
      {"run_prompt", R"({"connection":null,"systemPrompt":"s","userContent":"u","messageId":"m"})",
       R"({"messageId":"m","systemPrompt":"s","userContent":"u"})", true},
      {"run_prompt", R"({"connection":{"model":"x"},"systemPrompt":"s"})",
       "invalid args `connection` for command `run_prompt`: missing field `mode`", false},
      {"run_prompt", R"({"connection":{"mode":3}})",
       "invalid args `connection` for command `run_prompt`: invalid type: integer `3`, expected a string", false},
      {"run_prompt", R"({"connection":"local"})",
       "invalid args `connection` for command `run_prompt`: invalid type: string \"local\", expected struct "
       "ConnectionConfig",
       false},
      {"run_prompt",
       R"({"connection":["ssh",null,null,"box",null],"systemPrompt":"s","userContent":"u","messageId":"m"})",
       R"({"connection":{"mode":"ssh","ssh_host":"box"},"messageId":"m","systemPrompt":"s","userContent":"u"})", true},
      {"run_prompt", R"({"connection":["ssh"]})",
       "invalid args `connection` for command `run_prompt`: invalid length 1, expected struct ConnectionConfig with 5 "
       "elements",
       false},
  };
  for (const auto& c : cases) {
    // Names the command and body in any failure below, since all the cases share the same few
    // expectations.
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    Reply r = call(c.command, Json::parse(c.body));
    EXPECT_EQ(r.ok, c.ok) << r.value.dump();
    if (c.ok) {
      // Both texts are parsed again so that the values are compared and not their formatting.
      EXPECT_EQ(Json::parse(r.value.dump()), Json::parse(c.expected));
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

// The body gives `nx` as the integer 3, yet the handler must see a floating point value. The
// conversion therefore happens while the arguments are checked and not in each handler. The sum
// 3.25 is exact in binary, so plain equality is fine.
TEST_F(DispatcherTest, NumberArgumentsAreFloatingPoint) {
  dispatcher.bind("local_click_at", [](const cmd::Call& call) -> cmd::CommandResult {
    EXPECT_TRUE(call.args.raw()["nx"].is_number_float());
    return OrderedJson(call.args.number("nx") + call.args.number("ny"));
  });
  Reply r = call("local_click_at", Json::parse(R"({"nx":3,"ny":0.25})"));
  // Stops the test on a refusal, because `get<double>` throws when the value is not a number.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value.get<double>(), 3.25);
}

// A parsed object holds one value per key, so the second `mode` leaves no trace after parsing.
// Only the raw text can show the repeat, which is why it is passed along with the body.
TEST_F(DispatcherTest, AConnectionFieldGivenTwiceIsRefusedWhenTheTextIsKnown) {
  dispatcher.bind("run_prompt", echo);
  const std::string raw =
      R"({"connection":{"mode":"local","binary_path":"/a","mode":"ssh"},"systemPrompt":"s","userContent":"u","messageId":"m"})";
  Reply r = call("run_prompt", Json::parse(raw), raw);
  EXPECT_EQ(r.error(), "invalid args `connection` for command `run_prompt`: duplicate field `mode`");

  // Unknown keys inside the record may repeat: they are ignored like every unknown key.
  const std::string unknown_twice =
      R"({"connection":{"mode":"local","x":1,"x":2},"systemPrompt":"s","userContent":"u","messageId":"m"})";
  EXPECT_TRUE(call("run_prompt", Json::parse(unknown_twice), unknown_twice).ok);
  // A repeated key outside the record is no concern of the record.
  EXPECT_EQ(duplicate_connection_field(R"({"mode":1,"mode":2,"connection":{"mode":"a"}})", "connection"), "");
  // Only fields directly inside the record are compared. The `model` in `nested` belongs to
  // another object and does not count; the later `model` beside it is the one reported.
  EXPECT_EQ(
      duplicate_connection_field(R"({"connection":{"model":"a","nested":{"model":1},"model":"b"}})", "connection"),
      "duplicate field `model`");
}

// A bytes payload has no keys to read, so the error appears when the first key is looked for. A
// command that takes no keys never looks, and runs normally.
TEST_F(DispatcherTest, ARawBytePayloadFailsOnTheFirstKeyOnly) {
  dispatcher.bind("open_file", echo);
  dispatcher.bind("local_watch_stop", [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson("ran"); });
  PendingCall keyed("open_file", Json());
  // The flag has to be set before the invocation is moved into the dispatcher.
  keyed.invocation.raw_bytes = true;
  ASSERT_TRUE(dispatcher.invoke(std::move(keyed.invocation), app));
  EXPECT_EQ(keyed.get().error(),
            "invalid args `path` for command `open_file`: command open_file expected a value for key path but the IPC "
            "call used a bytes payload");

  PendingCall keyless("local_watch_stop", Json());
  keyless.invocation.raw_bytes = true;
  ASSERT_TRUE(dispatcher.invoke(std::move(keyless.invocation), app));
  EXPECT_EQ(keyless.get().value, "ran");
}

// A false return is the only sign of an unknown name. The reply stays unanswered, so the caller
// still has to settle the call.
TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndGetNoReply) {
  for (const char* name : {"Open_file", "open_file ", "open_fil", "plugin:app|version", ""}) {
    PendingCall c(name, Json::object());
    EXPECT_FALSE(dispatcher.invoke(std::move(c.invocation), app)) << name;
    EXPECT_FALSE(c.answered());
  }
}

// A row without a handler still checks its arguments first, so the page sees the same argument
// errors before and after the handler is bound.
TEST_F(DispatcherTest, UnboundRowsCheckTheirKeysThenSayTheyAreNotAvailable) {
  EXPECT_EQ(call("local_open_app", Json::parse(R"({"app":"x"})")).error(),
            "local_open_app is not available in this build yet.");
  EXPECT_EQ(call("local_scroll_at", Json::parse(R"({"dy":1.0})")).error(),
            "invalid args `dy` for command `local_scroll_at`: invalid type: floating point `1.0`, expected i64");
  EXPECT_EQ(call("local_scroll_at", Json::parse(R"({"dy":1})")).error(),
            "local_scroll_at is not available in this build yet.");
  EXPECT_EQ(call("run_prompt", Json::parse(R"({"systemPrompt":"s","userContent":"u","messageId":"m"})")).error(),
            "run_prompt is not available in this build yet.");
  // Nothing was bound in this test, so the list must hold the whole table.
  EXPECT_EQ(dispatcher.unbound_rows().size(), kCommandCount);
}

// Each handler reports from inside whether it runs on the expected thread, so a true reply proves
// where it ran.
TEST_F(DispatcherTest, EachModeRunsWhereItShould) {
  const auto main_thread = std::this_thread::get_id();
  // sync: on the calling thread, answered before invoke returns
  dispatcher.bind("host_platform", [main_thread](const cmd::Call&) -> cmd::CommandResult {
    return OrderedJson(std::this_thread::get_id() == main_thread);
  });
  PendingCall sync("host_platform", Json::object());
  ASSERT_TRUE(dispatcher.invoke(std::move(sync.invocation), app));
  // Asked before `get`, which would wait and so hide a late answer.
  ASSERT_TRUE(sync.answered());
  EXPECT_EQ(sync.get().value, true);

  // async: a task on the async runtime; invoke returns before the handler finishes
  std::promise<void> release;
  // A shared future can be copied into the handler together with its closure, which a plain future
  // cannot.
  auto released = release.get_future().share();
  dispatcher.bind("kill_session", [released](const cmd::Call&) -> cmd::CommandResult {
    // Holds the handler until `release` is set, so the call is certainly unanswered at the check
    // after `invoke`. If the handler ran on the calling thread, `invoke` would never return.
    released.wait();
    // True only on a thread that is currently running the async context.
    return OrderedJson(runtime::async_context().get_executor().running_in_this_thread());
  });
  PendingCall async("kill_session", Json::parse(R"({"helperId":"h"})"));
  ASSERT_TRUE(dispatcher.invoke(std::move(async.invocation), app));
  EXPECT_FALSE(async.answered());
  release.set_value();
  EXPECT_EQ(async.get().value, true);

  // async+blocking: a plain handler runs on the blocking pool
  dispatcher.bind("local_list_apps", [](const cmd::Call&) -> cmd::CommandResult {
    return OrderedJson(runtime::blocking_pool().get_executor().running_in_this_thread());
  });
  EXPECT_EQ(call("local_list_apps", Json::object()).value, true);

  // async with its own reply, from another thread
  dispatcher.bind_async("chromium_pairing_code", [](cmd::Call call, cmd::Reply reply) {
    EXPECT_NE(call.app, nullptr);
    std::thread([reply = std::move(reply)]() mutable { reply(OrderedJson("123456")); }).detach();
  });
  EXPECT_EQ(call("chromium_pairing_code", Json::object()).value, "123456");
}

// If such a row ran on the main thread, it would block the very thread that has to deliver the
// consent. Here `release` plays the consent: it is set only after `invoke` returns, so running the
// handler inline would hang the test.
TEST_F(DispatcherTest, ConsentWaitingRowsRunOffTheMainThread) {
  // These wait for a consent answer that arrives as another command on the main thread.
  std::promise<void> release;
  auto released = release.get_future().share();
  dispatcher.bind("local_write_file", [released](const cmd::Call&) -> cmd::CommandResult {
    released.wait();
    return OrderedJson("Wrote it.");
  });
  dispatcher.bind("local_open_path", echo);
  PendingCall write("local_write_file", Json::parse(R"({"path":"p","content":"c"})"));
  ASSERT_TRUE(dispatcher.invoke(std::move(write.invocation), app));
  EXPECT_FALSE(write.answered());
  release.set_value();
  EXPECT_EQ(write.get().value, "Wrote it.");
  // Their keys are still checked at once.
  PendingCall bad("local_open_path", Json::object());
  ASSERT_TRUE(dispatcher.invoke(std::move(bad.invocation), app));
  // Already answered when `invoke` returns, so the arguments are checked on the calling thread
  // even though the handler would run elsewhere.
  ASSERT_TRUE(bad.answered());
  EXPECT_EQ(bad.get().error(),
            "invalid args `path` for command `local_open_path`: command local_open_path missing required key path");
}

// A caller must never be left waiting. A reply dropped unanswered turns into an error naming the
// command, while a reply that was moved elsewhere stays open until its holder uses it.
TEST_F(DispatcherTest, AHandlerThatNeverAnswersStillSettlesTheCall) {
  dispatcher.bind_async("chromium_pairing_code", [](cmd::Call, cmd::Reply) {});  // drops its reply
  EXPECT_EQ(call("chromium_pairing_code", Json::object()).error(), "chromium_pairing_code ended without an answer.");
  // A reply kept and answered later is answered once, by its owner.
  std::promise<cmd::Reply> kept;
  dispatcher.bind_async("kill_session", [&kept](cmd::Call, cmd::Reply reply) { kept.set_value(std::move(reply)); });
  PendingCall pending("kill_session", Json::parse(R"({"helperId":"h"})"));
  ASSERT_TRUE(dispatcher.invoke(std::move(pending.invocation), app));
  // Waits until the handler has handed its reply over, which may happen after `invoke` has
  // returned.
  cmd::Reply reply = kept.get_future().get();
  EXPECT_TRUE(reply.pending());
  EXPECT_FALSE(pending.answered());
  reply(OrderedJson("done"));
  // Answering uses the reply up, so it no longer counts as pending.
  EXPECT_FALSE(reply.pending());
  EXPECT_EQ(pending.get().value, "done");
}

// The get is held as if by an open prompt. A delete sent after it must wait its turn, while the
// detect probe must get through at once.
TEST_F(DispatcherTest, KeyringRowsRunInOrderOnOneWorkerAndProbesOffTheCallingThread) {
  std::mutex m;
  std::vector<std::string> order;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  const auto caller = std::this_thread::get_id();
  // Builds a handler that notes its name when it finishes and answers whether it ran off the
  // calling thread. `what` and `opened` are copied into it, while the mutex and the list are
  // shared by reference.
  auto record = [&, opened](std::string what) {
    return [&, opened, what](const cmd::Call&) -> cmd::CommandResult {
      // The wait comes before the lock. Waiting with the mutex held would block the detect
      // handler, which needs it to record itself, and the test would hang.
      if (what == "get") opened.wait();  // a Secret Service prompt is open
      std::lock_guard lock(m);
      order.push_back(what);
      return OrderedJson(std::this_thread::get_id() != caller);
    };
  };
  dispatcher.bind("keychain_get", record("get"));
  dispatcher.bind("keychain_delete", record("delete"));
  dispatcher.bind("detect_claude_code", record("detect"));
  PendingCall get("keychain_get", Json::parse(R"({"key":"k"})"));
  PendingCall del("keychain_delete", Json::parse(R"({"key":"k"})"));
  ASSERT_TRUE(dispatcher.invoke(std::move(get.invocation), app));
  ASSERT_TRUE(dispatcher.invoke(std::move(del.invocation), app));
  EXPECT_FALSE(get.answered());  // the caller (the window) is free while the prompt is open
  // This returns while the get is still held, so probes do not share the keyring worker.
  EXPECT_EQ(call("detect_claude_code", Json::object()).value, true);
  gate.set_value();
  EXPECT_EQ(get.get().value, true);
  EXPECT_EQ(del.get().value, true);
  std::lock_guard lock(m);
  // The delete was sent before the detect call but finishes last, because it queued behind the
  // held get.
  EXPECT_EQ(order, (std::vector<std::string>{"detect", "get", "delete"}));
}

// The exception must not escape into the thread that ran the handler. Its `what()` text follows
// the command name in the error.
TEST_F(DispatcherTest, AThrowingHandlerStillGetsOneReply) {
  dispatcher.bind("get_warm_sessions",
                  [](const cmd::Call&) -> cmd::CommandResult { throw std::runtime_error("boom"); });
  dispatcher.bind("local_app_icon", [](const cmd::Call&) -> cmd::CommandResult { throw std::runtime_error("bang"); });
  EXPECT_EQ(call("get_warm_sessions", Json::object()).error(), "get_warm_sessions failed unexpectedly: boom");
  EXPECT_EQ(call("local_app_icon", Json::parse(R"({"app":"a"})")).error(), "local_app_icon failed unexpectedly: bang");
}

// The byte 0xFF never occurs in valid UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, and
// the letter before it is kept.
TEST_F(DispatcherTest, RepliesAreJsonEvenForTextThatIsNotUtf8) {
  dispatcher.bind("get_warm_sessions", [](const cmd::Call&) -> cmd::CommandResult { return OrderedJson("a\xff"); });
  EXPECT_EQ(call("get_warm_sessions", Json::object()).value, "a\xEF\xBF\xBD");
}

using DispatcherDeathTest = DispatcherTest;

TEST_F(DispatcherDeathTest, WiringFaultsAbortAtOnce) {
  // The threadsafe style starts the test program afresh for each death check instead of only
  // forking it, which matters because other tests may have left pool threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dispatcher.bind("no_such_command", echo), "not in the command table");
  // Each statement runs in a child process, so the first bind here does not touch the parent's
  // dispatcher. The next check therefore finds `open_file` unbound and fails on its mode and not
  // as a duplicate.
  EXPECT_DEATH(
      {
        dispatcher.bind("open_file", echo);
        dispatcher.bind("open_file", echo);
      },
      "twice");
  EXPECT_DEATH(dispatcher.bind_async("open_file", [](cmd::Call, cmd::Reply) {}), "sync row");
}

// Uses the program's real binders on fixture services. A name missing from the table or bound
// twice would abort the process here, and a forgotten row fails by name.
TEST(BindAllCommands, BindsTheProgramsOwnRowsWithoutWiringFaults) {
  Dispatcher dispatcher;
  bind_all_commands(dispatcher, platform::fixture_platform());
  // Every owner's binder is wired in: each row of the table is bound, whoever owns it.
  for (const auto& row : command_table())
    EXPECT_TRUE(dispatcher.is_bound(row.name)) << row.name << " (" << owner_name(row.owner) << ")";
}

}  // namespace
}  // namespace corvu::app
