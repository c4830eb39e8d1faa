// Export tokens and the export commands, with an injected clock and scripted dialogs.

#include <gtest/gtest.h>

#include "platform/shell/headless/headless_app.h"
#include "temp_workspace.h"
#include "workspace/export_tokens.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Checks how export tokens are issued, matched against paths, used up and expired, then how the
// pickers and export commands rely on them. Time stands still unless a test moves `now`, so the
// exact second of expiry can be tested without sleeping. The function from `fn()` holds a pointer
// to this object and reads `now` at each call, so the clock must stay in place and outlive the
// table using it; each test therefore declares it before its `ExportTokens`.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ExportTokens::Clock fn() {
    return [this] { return now; };
  }
};

TEST(ExportTargets, MatchComponentByComponent) {
  struct Case {
    const char* target;
    const char* picked;
    bool matches;
  };
  // The target to be written comes first and the picked path second. The order matters:
  // "/out/a/x.txt" lies under "/out/a", but "/out" does not match a picked "/out/a".
  const Case cases[] = {
      {"/out/a", "/out/a", true},         {"/out/a/x.txt", "/out/a", true}, {"/out//a/./x.txt", "/out/a/", true},
      {"/out/a/", "/out/a", true},        {"/out/ab", "/out/a", false},    // a sibling whose name begins with the
                                                                           // folder's
      {"/out", "/out/a", false},          {"/out/a/../x", "/out", false},  // ".." never matches, even leading back
                                                                           // inside
      {"/out/a/../a/x", "/out/a", false}, {"/OUT/a", "/out/a", false},     // letter case counts
      {"out/a", "/out/a", false},                                          // relative is not the picked absolute path
      {"/out/a\\x", "/out/a", false},                                      // a backslash is part of a name here
  };
  for (const auto& c : cases) EXPECT_EQ(export_target_matches(c.target, c.picked), c.matches) << c.target;
}

TEST(ExportTokensTable, SingleUseAndReusableLifetimes) {
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  const std::string once = tokens.issue("/out/file.txt", false);
  // The token has the text form of a version 4 UUID: 8-4-4-4-12 digits with four hyphens make 36
  // characters, and index 14, after "8-4-", holds the version digit.
  EXPECT_EQ(once.size(), 36u);
  EXPECT_EQ(once[14], '4');
  EXPECT_TRUE(tokens.verify(once, "/out/file.txt").ok());
  EXPECT_EQ(tokens.verify(once, "/out/file.txt").error().message, "Invalid or expired export token");

  const std::string folder = tokens.issue("/out", true);
  EXPECT_TRUE(tokens.verify(folder, "/out").ok());
  EXPECT_TRUE(tokens.verify(folder, "/out/x/y.bin").ok());
  // The lifetime counts from issue and is not renewed by use: the check at 299 seconds passes, yet
  // one second later, at exactly 300, the token has expired.
  clock.now += seconds(299);
  EXPECT_TRUE(tokens.verify(folder, "/out/z").ok());
  clock.now += seconds(1);
  // The two messages differ because the failed check removes the entry: the first call finds it
  // expired, the second finds no entry at all.
  EXPECT_EQ(tokens.verify(folder, "/out/z").error().message, "Export token expired or path mismatch");
  EXPECT_EQ(tokens.verify(folder, "/out/z").error().message, "Invalid or expired export token");
}

// One wrong path ends even a reusable token, so the later check of "/out/a/x" fails although that
// path lies under the picked folder.
TEST(ExportTokensTable, AMismatchUsesTheTokenUp) {
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  const std::string folder = tokens.issue("/out/a", true);
  EXPECT_EQ(tokens.verify(folder, "/out/ab").error().message, "Export token expired or path mismatch");
  EXPECT_EQ(tokens.verify(folder, "/out/a/x").error().message, "Invalid or expired export token");
  const std::string once = tokens.issue("/out/f", false);
  EXPECT_EQ(tokens.verify(once, "/out/a/../x").error().message, "Export token expired or path mismatch");
  EXPECT_EQ(tokens.verify("never-issued", "/out/f").error().message, "Invalid or expired export token");
}

TEST(ExportTokensTable, IssuingPrunesExpiredEntries) {
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  (void)tokens.issue("/a", true);
  (void)tokens.issue("/b", false);
  // Both entries are exactly 300 seconds old when "/c" is issued, so issuing drops them and the
  // size counts the new token alone.
  clock.now += seconds(300);
  const std::string fresh = tokens.issue("/c", true);
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(tokens.verify(fresh, "/c").ok());
}

using ExportCommands = corvu::testing::TempWorkspace;

TEST_F(ExportCommands, PickersIssueTokensOnlyForAChosenLocalPath) {
  shell::HeadlessApp app;
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  // An empty answer stands for a dismissed dialog. The command then succeeds with a JSON null
  // rather than an error, and no token is stored.
  app.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(pick_save_path(app, "notes.md", tokens).value(), OrderedJson(nullptr));
  app.queue_dialog_answer(std::nullopt);
  EXPECT_EQ(pick_folder_path(app, tokens).value(), OrderedJson(nullptr));
  EXPECT_EQ(tokens.size(), 0u);

  app.queue_dialog_answer("relative/place");
  EXPECT_EQ(pick_save_path(app, "n", tokens).error().message, "URL is not a valid path");

  const std::string target = (top_ / "notes.md").string();
  app.queue_dialog_answer(target);
  auto picked = pick_save_path(app, "notes.md", tokens);
  ASSERT_TRUE(picked.ok());
  // `OrderedJson` keeps insertion order, so this pins "path" as the first key of the answer.
  EXPECT_EQ(picked->begin().key(), "path");
  EXPECT_EQ((*picked)["path"], target);
  EXPECT_EQ(app.dialog_requests().back(), "save:notes.md");

  const std::string token = (*picked)["token"];
  // The token is bound to notes.md, and the check comes before any write, so the refused else.md
  // is never created.
  EXPECT_EQ(write_export_file("other", (top_ / "else.md").string(), token, tokens).error().message,
            "Export token expired or path mismatch");
  EXPECT_FALSE(fs::exists(top_ / "else.md"));
}

TEST_F(ExportCommands, ExportWritesTheTargetWhole) {
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  const fs::path target = top_ / "out.txt";
  // The old content is longer than the new, so a write that failed to truncate would leave a
  // visible tail.
  write(target, "previous longer content");
  const std::string once = tokens.issue(target.string(), false);
  ASSERT_TRUE(write_export_file("new", target.string(), once, tokens).ok());
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(write_export_file("again", target.string(), once, tokens).error().message,
            "Invalid or expired export token");

  const std::string folder = tokens.issue(top_.string(), true);
  // Zero bytes are still a valid export: the file must be created, not skipped.
  ASSERT_TRUE(write_export_file(std::string_view("", 0), (top_ / "empty.bin").string(), folder, tokens).ok());
  EXPECT_TRUE(fs::exists(top_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(top_ / "empty.bin"), 0u);
  // The token covers this path, so the check passes and the failure comes from the write itself:
  // an export doesn't create missing parent folders.
  auto missing = write_export_file("x", (top_ / "no/such/x.txt").string(), folder, tokens);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("Failed to export: ")) << missing.error().message;

  // A single-use token is spent by the check, not by a finished write, so a retry after a failed
  // export needs a new token.
  const std::string single_into_missing = tokens.issue((top_ / "gone/f.txt").string(), false);
  EXPECT_FALSE(write_export_file("x", (top_ / "gone/f.txt").string(), single_into_missing, tokens).ok());
  EXPECT_EQ(write_export_file("x", (top_ / "gone/f.txt").string(), single_into_missing, tokens).error().message,
            "Invalid or expired export token");  // used up by its successful check
}

TEST_F(ExportCommands, EnsureFolderUnderAPickedFolder) {
  FakeClock clock;
  ExportTokens tokens(clock.fn());
  const std::string folder = tokens.issue(top_.string(), true);
  // The picked folder itself is accepted, and a folder that already exists counts as success, as
  // the repeated "a/b" call below also shows.
  EXPECT_TRUE(ensure_export_folder(top_.string(), folder, tokens).ok());
  EXPECT_TRUE(ensure_export_folder((top_ / "a/b").string(), folder, tokens).ok());
  EXPECT_TRUE(fs::is_directory(top_ / "a/b"));
  EXPECT_TRUE(ensure_export_folder((top_ / "a/b").string(), folder, tokens).ok());
  // A regular file where a parent folder is needed makes the creation fail after the token check
  // has passed.
  write(top_ / "file", "f");
  auto r = ensure_export_folder((top_ / "file/sub").string(), folder, tokens);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Failed to create folder: "));
}

}  // namespace
}  // namespace corvu::workspace
