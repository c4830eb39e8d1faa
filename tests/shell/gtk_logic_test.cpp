/*
 * Checks the parts of the GTK shell that can be decided without opening a window: text
 * conversions, address rules, message parsing, script building, environment choices and file
 * permissions. Most tests walk a table and stream the input into the failure message, so a broken
 * row names itself. The environment tests change variables of the whole process, which later code
 * in the same process would see, so they unset what they leave behind. The web data test works on
 * real files and links inside a temporary folder.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shell/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace corvu::shell::gtk {
namespace {

// The last key is translated and the modifiers become bracketed names: "CmdOrCtrl+z" gives
// "<Control>Z" with the letter in upper case, and in "CmdOrCtrl++" the second plus is the key
// itself, not a separator.
TEST(ShellAccelerators, MenuSyntaxBecomesToolkitSyntax) {
  struct Case {
    const char* in;
    // No value means the text was refused: it is empty, has an unknown modifier, or names a key
    // outside the accepted set.
    std::optional<std::string> out;
  } cases[] = {
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+Shift+F", "<Control><Shift>F"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl+z", "<Control>Z"},
      {"Alt+F4", "<Alt>F4"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"", std::nullopt},
      {"Hyper+F", std::nullopt},
      {"CmdOrCtrl+%", std::nullopt},
      {"CmdOrCtrl+F<b>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_gtk_accelerator(c.in), c.out) << c.in;
}

TEST(ShellOrigin, OnlyTheAssetOriginAndItsPathsAreLocal) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"corvu://localhost", true},
      {"corvu://localhost/index.html", true},
      {"corvu://localhost/?x=1", true},
      {"corvu://localhost#a", true},
      {"corvu://localhost.evil.com/index.html", false},
      {"corvu://localhost:8080/index.html", false},
      {"corvu://other/index.html", false},
      {"https://localhost/index.html", false},
      {"https://accounts.example.com/signin", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_asset_origin(c.url, "corvu://localhost"), c.local) << c.url;
}

TEST(ShellSignInWindows, ShowHttpsAnywhereAndHttpOnlyOnThisComputer) {
  struct Case {
    const char* url;
    bool shown;
  } cases[] = {
      {"https://accounts.example.com/signin", true},
      {"http://127.0.0.1:42710/connect/gmail?state=1", true},
      {"http://localhost:8420/connect", true},
      {"http://localhost", true},
      {"http://[::1]:8420/x", true},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://localhost.evil.com:8420/x", false},
      {"http://user:pw@127.0.0.1/x", false},
      {"http://127.0.0.1@evil.com/x", false},
      {"http://127.0.0.1:80x/x", false},
      {"http://10.0.0.5/x", false},
      {"http://accounts.example.com/signin", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_in_address_allowed(c.url), c.shown) << c.url;
}

TEST(ShellPageMessages, OnlyWellFormedCallsAreTaken) {
  auto good = parse_page_message(R"({"id":7,"cmd":"local_list_displays","args":{"a":1}})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->id, 7u);
  EXPECT_EQ(good->cmd, "local_list_displays");
  // Arguments are kept as parsed JSON, so the number 1 is still a number here.
  EXPECT_EQ(good->args["a"], 1);
  auto no_args = parse_page_message(R"({"id":1,"cmd":"x"})");
  ASSERT_TRUE(no_args.ok());
  // A call without args still carries an object rather than null, so a command can look up fields
  // in it.
  EXPECT_TRUE(no_args->args.is_object());
  EXPECT_TRUE(parse_page_message(R"({"id":1,"cmd":"x","args":[1,2]})").ok()) << "any JSON value is an argument body";

  // An id must be a positive whole JSON number: zero, negatives, fractions and quoted digits are
  // all refused. The last row is the largest unsigned 64-bit value, refused although it would fit
  // the id's type. The command must be a string that is not empty.
  for (const char* bad : {"", "null", "[]", "{", R"({"cmd":"x"})", R"({"id":0,"cmd":"x"})", R"({"id":-1,"cmd":"x"})",
                          R"({"id":1.5,"cmd":"x"})", R"({"id":"1","cmd":"x"})", R"({"id":1})", R"({"id":1,"cmd":""})",
                          R"({"id":1,"cmd":5})", R"({"id":18446744073709551615,"cmd":"x"})"}) {
    EXPECT_FALSE(parse_page_message(bad).ok()) << bad;
  }
}

// A reply is addressed by id, so reading the id from a message that failed to parse still allows
// the refusal to be matched to its call.
TEST(PageMessage, ARefusedMessageStillYieldsItsIdWhenItCanBeRead) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  // Half of a surrogate pair makes the text fail as a whole, so the id cannot come from the parsed
  // result and has to be found separately. It is found before or after the command, but an id
  // nested inside args does not count, and the rules for a valid id stay the same.
  const Case cases[] = {
      {R"({"id":9,"cmd":"host_platform","args":{"t":"\ud800"}})", 9},  // lone surrogate after the id
      {R"({"cmd":"x","id":3,"args":"\udc00 tail"})", 3},
      {R"({"args":{"id":5},"cmd":"\ud800"})", std::nullopt},  // only the top level names the call
      {R"({"id":0,"cmd":"x"})", std::nullopt},
      {R"({"id":"4","cmd":"x"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both functions get the same text, which shows that the id is recovered from a message the
    // parser really refuses.
    EXPECT_FALSE(parse_page_message(c.text).ok()) << c.text;
    EXPECT_EQ(page_message_id(c.text), c.id) << c.text;
  }
}

TEST(ShellScripts, RepliesAndEventsCannotBreakOutOfTheirCall) {
  // The leading check makes the script do nothing in a page where the bridge object is absent,
  // instead of raising an error there.
  EXPECT_EQ(reply_script(3, true, "null"), "window.__CORVU_IPC__&&window.__CORVU_IPC__.__reply(3,true,null);");
  // The reply body goes into the script exactly as given, so the caller must pass complete JSON
  // text, quotes included. Only the event name below is quoted by the function itself.
  EXPECT_EQ(reply_script(4, false, R"("Command x not found")"),
            R"(window.__CORVU_IPC__&&window.__CORVU_IPC__.__reply(4,false,"Command x not found");)");
  // The event name is quoted as a JSON string, whatever it holds.
  EXPECT_EQ(event_script("a\");alert(1);(\"", "1"),
            R"(window.__CORVU_IPC__&&window.__CORVU_IPC__.__event("a\");alert(1);(\"",1);)");
  // The quote inside the label must come out escaped, or it would end the string literal early;
  // the rest of the label passes through unchanged.
  const std::string script = bridge_script("oauth-\"x</script>");
  EXPECT_NE(script.find(R"(windowLabel: "oauth-\"x</script>")"), std::string::npos);
  // In a browser location.protocol includes the trailing colon, so the scheme is compared with a
  // colon added.
  EXPECT_NE(script.find("location.protocol !== \"corvu\" + ':'"), std::string::npos);
  EXPECT_NE(script.find("'_blank'"), std::string::npos);
  EXPECT_NE(script.find("plugin:shell|open"), std::string::npos);
}

// A path gets exactly one slash after the origin whether or not it starts with one, and an empty
// path gives the root. "about:blank" shows that an address is recognised without needing two
// slashes after its scheme.
TEST(ShellWindowUrls, AssetPathsResolveUnderTheOriginAndAddressesStay) {
  struct Case {
    const char* url;
    const char* out;
  } cases[] = {
      {"index.html", "corvu://localhost/index.html"},
      {"/index.html#/chat", "corvu://localhost/index.html#/chat"},
      {"", "corvu://localhost/"},
      {"https://accounts.example.com/o", "https://accounts.example.com/o"},
      {"about:blank", "about:blank"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_window_url(c.url, "corvu://localhost"), c.out) << c.url;
}

}  // namespace
}  // namespace corvu::shell::gtk

namespace corvu::shell::gtk {
namespace {

TEST(ShellAccess, RemotePagesCallNothingAndLocalOnesFollowTheCapability) {
  ShellContext ctx;
  // The third argument is left unnamed because this rule looks only at the command and the window
  // label. Commands without the "plugin:" prefix pass here for every label.
  ctx.check_access = [](std::string_view wire, std::string_view label, std::string_view) -> Result<void> {
    // A stand-in capability: built-in commands only from "main".
    if (wire.rfind("plugin:", 0) == 0 && label != "main")
      return Error("Command " + std::string(wire) + " not allowed by ACL");
    return ok();
  };
  struct Case {
    const char* cmd;
    const char* label;
    const char* url;
    // No value means the call may go ahead; otherwise this is the text of the refusal. The
    // "run_prompt" row for "oauth-google" would pass the callback above, so its refusal comes from
    // the origin rule. Both sources word it alike.
    std::optional<std::string> refusal;
  } cases[] = {
      {"run_prompt", "main", "corvu://localhost/index.html", std::nullopt},
      {"plugin:window|set_title", "main", "corvu://localhost/index.html", std::nullopt},
      {"plugin:window|set_title", "other", "corvu://localhost/", "Command plugin:window|set_title not allowed by ACL"},
      {"run_prompt", "other", "corvu://localhost/", std::nullopt},
      {"run_prompt", "oauth-google", "https://accounts.example.com/signin", "Command run_prompt not allowed by ACL"},
      {"plugin:event|emit", "oauth-google", "https://accounts.example.com/",
       "Command plugin:event|emit not allowed by ACL"},
      {"local_read_file", "main", "corvu://localhost.evil.com/", "Command local_read_file not allowed by ACL"},
      {"local_read_file", "main", "", "Command local_read_file not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_call(ctx, c.cmd, c.label, c.url), c.refusal) << c.cmd << " " << c.url;

  ShellContext no_capability;  // without a capability the origin rule still holds
  // A value here is a refusal, so true means the remote page was turned away and false below means
  // the local page was let through.
  EXPECT_TRUE(refuse_call(no_capability, "run_prompt", "oauth-x", "https://example.com/").has_value());
  EXPECT_FALSE(refuse_call(no_capability, "run_prompt", "main", "corvu://localhost/index.html").has_value());
}

// What a dropped file or address, a link without a target or a script's location change may put
// in place of a window's page.
TEST(ShellNavigation, TheProgramsWindowsNeverLeaveTheirOriginAndSignInWindowsLeaveOnlyForTheWeb) {
  struct Case {
    // The label decides which rule applies. "main" and "detached-chat-1" stay on the asset origin,
    // while an "oauth-" window may also load https anywhere and http on this computer.
    const char* label;
    const char* uri;
    bool loads;
  } cases[] = {
      {"main", "corvu://localhost/index.html", true},
      {"main", "corvu://localhost/login?next=%2F", true},
      {"main", "about:blank", true},
      {"main", "blob:corvu://localhost/4f1c6e4a-8a2f-4c1e-9a38-5a2f0b8c1d20", true},
      {"main", "file:///tmp/evil.html", false},
      {"main", "https://example.com/", false},
      {"main", "http://127.0.0.1:8420/", false},
      {"main", "data:text/html,<script>alert(1)</script>", false},
      {"main", "javascript:alert(1)", false},
      {"main", "blob:https://example.com/4f1c6e4a", false},
      {"main", "blob:corvu://localhost", false},
      {"main", "corvu://localhost.evil.com/index.html", false},
      {"main", "", false},
      {"detached-chat-1", "corvu://localhost/detached/chat/1", true},
      {"detached-chat-1", "https://example.com/", false},
      {"detached-chat-1", "file:///etc/passwd", false},
      {"oauth-google", "https://accounts.example.com/authorize?x=1", true},
      {"oauth-google", "http://localhost:8420/oauth/callback", true},
      {"oauth-google", "corvu://localhost/index.html", true},
      {"oauth-google", "http://example.com/", false},
      {"oauth-google", "file:///tmp/evil.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_may_load(c.label, c.uri, "corvu://localhost"), c.loads) << c.label << " " << c.uri;
}

// The names are judged from their beginning, so "MY_WEBKIT_INSPECTOR_SERVER" stays although it
// contains a removed name. Sharing the WEBKIT_ prefix is not enough either, as the compositing and
// sandbox rows show.
TEST(ShellEnvironment, DebuggingChannelsIntoTheWebViewAreRemovedAndNothingElse) {
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {"WEBKIT_INSPECTOR_SERVER", true},
      {"WEBKIT_INSPECTOR_HTTP_SERVER", true},
      {"WEBKIT_INJECTED_BUNDLE_PATH", true},
      {"WEBKIT_WEB_PROCESS_CMD_PREFIX", true},
      {"WEBKIT_NETWORK_PROCESS_CMD_PREFIX", true},
      {"WEBKIT_EXEC_PATH", true},
      {"WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX", true},
      {"WEBKIT_DEBUG", true},
      {"JSC_useDollarVM", true},
      {"JSC_SIGNAL_FOR_GC", true},
      {"GTK_DEBUG", true},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", false},
      {"WEBKIT_FORCE_SANDBOX", false},
      // Weakens the web process's isolation but opens no way in; containers without user
      // namespaces need it to start at all.
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", false},
      {"GTK_THEME", false},
      {"GDK_BACKEND", false},
      {"LP_NUM_THREADS", false},
      {"DISPLAY", false},
      {"XDG_RUNTIME_DIR", false},
      {"MY_WEBKIT_INSPECTOR_SERVER", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_debugging_channel_variable(c.name), c.removed) << c.name;

  ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9222", 1);
  ::setenv("JSC_useDollarVM", "1", 1);
  ::setenv("GTK_THEME", "Adwaita:dark", 1);
  // The call returns the names it removed. They are sorted before comparing because their order is
  // not being tested. The exact comparison also requires that the test was started without other
  // variables of this kind, since those would be listed as well.
  auto removed = remove_debugging_channel_variables();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"JSC_useDollarVM", "WEBKIT_INSPECTOR_HTTP_SERVER"}));
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("JSC_useDollarVM"), nullptr);
  // The harmless variable must survive with its value intact, which shows that the environment is
  // not simply cleared.
  ASSERT_NE(std::getenv("GTK_THEME"), nullptr);
  EXPECT_STREQ(std::getenv("GTK_THEME"), "Adwaita:dark");
  ::unsetenv("GTK_THEME");
}

// A machine without a GPU has no render node (or no /dev/dri at all): there the web processes paint
// on the CPU, unless the user's environment says otherwise; with a render node GPU painting stays.
TEST(ShellEnvironment, WebPaintingIsOnTheProcessorOnlyWithoutARenderNode) {
  // Each row uses a subfolder named after itself, so entries written for one row cannot be seen by
  // the next.
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::vector<const char*> entries;  // what the DRI folder holds; none: the folder is missing
    bool render_node;
    const char* preset;  // WEBKIT_SKIA_ENABLE_CPU_RENDERING before the choice
    // Tells whether painting ends up on the CPU, not whether the function changed anything: a
    // preset of "1" gives true even with a render node, and a preset of "0" gives false without
    // one.
    bool cpu;
    // The variable's value after the choice; null means it must still be unset, as with a render
    // node and no preset.
    const char* after;
  } cases[] = {
      {"no folder", {}, false, nullptr, true, "1"},
      {"a display card only", {"card0", "by-path/pci-0000:00:02.0-card"}, false, nullptr, true, "1"},
      {"a render node", {"card0", "renderD128"}, true, nullptr, false, nullptr},
      {"the user's own choice", {}, false, "0", false, "0"},
      {"the user's own choice with a GPU", {"renderD129"}, true, "1", true, "1"},
  };
  for (const auto& c : cases) {
    const auto dri = dir.path() / c.name;
    // Writing a file also creates the folders above it. The rows without entries write nothing, so
    // their folder does not exist and the functions must cope with a missing path.
    for (const char* e : c.entries) dir.write(std::string(c.name) + "/" + e, "");
    if (c.preset)
      ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", c.preset, 1);
    else
      ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    // Asked before the choice is made, because the next call may set the variable that is read
    // afterwards.
    EXPECT_EQ(has_render_node(dri), c.render_node) << c.name;
    EXPECT_EQ(choose_web_painting(dri), c.cpu) << c.name;
    const char* now = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
    // Null is turned into an empty optional and text into a string, so the contents are compared
    // rather than the pointers, and unset stays different from an empty value.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.after ? std::optional<std::string>(c.after) : std::nullopt)
        << c.name;
  }
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

// The web processes' malloc keeps its threshold for mapping large blocks fixed, unless the user set one.
TEST(ShellEnvironment, WebProcessesKeepTheMmapThresholdUnlessTheUserSetOne) {
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // not compile in this loop.
  for (const char* preset : {static_cast<const char*>(nullptr), "1048576"}) {
    if (preset)
      ::setenv("MALLOC_MMAP_THRESHOLD_", preset, 1);
    else
      ::unsetenv("MALLOC_MMAP_THRESHOLD_");
    keep_web_mmap_threshold();
    ASSERT_NE(std::getenv("MALLOC_MMAP_THRESHOLD_"), nullptr);
    // In glibc an explicit threshold switches off the automatic adjustment, so setting 131072 has
    // an effect even where that is already the starting value. A preset of 1048576 must come back
    // untouched.
    EXPECT_STREQ(std::getenv("MALLOC_MMAP_THRESHOLD_"), preset ? preset : "131072");
  }
  ::unsetenv("MALLOC_MMAP_THRESHOLD_");
}

// Reads the mode of the entry itself, since lstat does not follow a link. The mask drops the file
// type bits, so a folder with mode 0755 reads as "755", without a leading zero.
std::string mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
  return buf;
}

// The web view's stores as an earlier run left them (folders 0755, the local storage 0644): made
// the user's alone, without following a link out of the folder.
TEST(ShellWebData, StoresBecomePrivateAndLinksAreNotFollowed) {
  // Everything lives below this folder, including the file and the parent folder that must keep
  // their modes, so one tree shows both what changes and what does not.
  testing::TempDir dir;
  const auto data = dir.path() / "corvu-os";
  dir.write("corvu-os/localstorage/corvu_localhost_0.localstorage", "token");
  dir.write("corvu-os/storage/a/b/c/IndexedDB.sqlite3", "x");
  dir.write("corvu-os/hsts-storage.sqlite", "x");
  dir.write("outside.txt", "the user's own file");
  ::chmod(dir.path().c_str(), 0755);
  // Modes are set explicitly because those given at creation depend on the umask of whoever runs
  // the test.
  for (const char* f : {"corvu-os", "corvu-os/localstorage", "corvu-os/storage", "corvu-os/storage/a",
                        "corvu-os/storage/a/b", "corvu-os/storage/a/b/c"})
    ::chmod((dir.path() / f).c_str(), 0755);
  for (const char* f : {"corvu-os/localstorage/corvu_localhost_0.localstorage",
                        "corvu-os/storage/a/b/c/IndexedDB.sqlite3", "corvu-os/hsts-storage.sqlite", "outside.txt"})
    ::chmod((dir.path() / f).c_str(), 0644);
  std::filesystem::create_symlink(dir.path() / "outside.txt", data / "link-out");
  // This link points at the parent of the data folder, so following it would change the parent's
  // mode and lead back into the same tree.
  std::filesystem::create_directory_symlink(dir.path(), data / "folder-link-out");

  // Nine entries change: the six folders corvu-os, localstorage, storage, a, b and c, plus three
  // files. The two links are not counted.
  EXPECT_EQ(make_private_tree(data), 9u);
  EXPECT_EQ(mode_of(data), "700");
  EXPECT_EQ(mode_of(data / "localstorage"), "700");
  EXPECT_EQ(mode_of(data / "localstorage/corvu_localhost_0.localstorage"), "600");
  EXPECT_EQ(mode_of(data / "storage/a/b/c"), "700");
  EXPECT_EQ(mode_of(data / "storage/a/b/c/IndexedDB.sqlite3"), "600");
  EXPECT_EQ(mode_of(data / "hsts-storage.sqlite"), "600");
  // The link targets keep the modes set above, which a chmod through either link would have
  // changed.
  EXPECT_EQ(mode_of(dir.path() / "outside.txt"), "644");
  EXPECT_EQ(mode_of(dir.path()), "755");
  // Already private: nothing more to do. A missing folder is made private from the start.
  EXPECT_EQ(make_private_tree(data), 0u);
  // The parent "cache" does not exist either, so the whole path is created. A new folder is not
  // counted as a change, hence zero.
  EXPECT_EQ(make_private_tree(dir.path() / "cache/corvu-os"), 0u);
  EXPECT_EQ(mode_of(dir.path() / "cache/corvu-os"), "700");
}

}  // namespace
}  // namespace corvu::shell::gtk
