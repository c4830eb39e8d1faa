#include <fstream>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/test_support.h"
#include "perception/commands.h"
#include "permissions/grant_commands.h"
#include "platform/fixture_platform.h"
#include "platform/shell/headless/headless_app.h"
#include "workspace/folders.h"
#include "workspace/ke_index.h"
#include "workspace/knowledge_commands.h"
#include "workspace/workspace_commands.h"

namespace corvu::app {
namespace {
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class OwnCommands : public ::testing::Test {
 protected:
  OwnCommands() {
    (void)workspace::ensure_workspace();
    // The rows the dispatcher once answered itself, bound by the subsystems that now own them.
    permissions::bind_grant_commands(dispatcher, record.screen);
    workspace::bind_workspace_commands(dispatcher);
    workspace::bind_knowledge_commands(dispatcher);
    perception::bind_commands(dispatcher, {record.screen, record.accessibility});
  }
  test::Reply call(const char* name, Json args) {
    test::PendingCall c(name, std::move(args));
    EXPECT_TRUE(dispatcher.invoke(std::move(c.invocation), app));
    return c.get();
  }
  test::TempHome home;
  shell::HeadlessApp app;
  const platform::Platform record = platform::fixture_platform();
  Dispatcher dispatcher;
};

TEST_F(OwnCommands, OpenFileRefusesAddressesNetworkPathsAndOutsidePaths) {
  const std::string scheme = "URLs and custom schemes are not allowed";
  const std::string unc = "UNC paths are not allowed";
  const std::string outside = "Path is outside the workspace and granted folders";
  put(home.root() / "elsewhere.txt");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {"https://example.com", scheme},
      {home.workspace_root().string() + "/a://b", scheme},
      {"javascript:alert(1)", scheme},
      {"javascript", outside},  // shorter than the prefix test
      {"data:", scheme},
      {"data", outside},
      {"\\\\server\\share", unc},
      {"\\\\?\\C:\\file", unc},
      {"//server/share", unc},
      {"x", outside},
      {(home.workspace_root() / "workspace" / "missing.md").string(), outside},
      {(home.root() / "elsewhere.txt").string(), outside},
      {(home.knowledge() / ".." / ".." / ".." / "elsewhere.txt").string(), outside},
  };
  for (const auto& c : cases) EXPECT_EQ(call("open_file", {{"path", c.path}}).error(), c.error) << c.path;
  EXPECT_TRUE(app.opened().empty());
}

TEST_F(OwnCommands, OpenFileOpensTheCheckedCanonicalPathAsAFileAddress) {
  const fs::path note = home.knowledge() / "my notes" / "a&b.md";
  put(note);
  put(home.knowledge() / "-rf");
  fs::create_symlink(note, home.knowledge() / "link.md");
  const std::string spelled_differently = (home.knowledge() / "my notes" / ".." / "my notes" / "a&b.md").string();
  for (const std::string& path : {note.string(), spelled_differently, (home.knowledge() / "link.md").string()})
    EXPECT_TRUE(call("open_file", {{"path", path}}).value.is_null()) << path;
  // A name beginning with "-", given relative to the working folder.
  fs::path cwd = fs::current_path();
  fs::current_path(home.knowledge());
  EXPECT_TRUE(call("open_file", {{"path", "-rf"}}).value.is_null());
  fs::current_path(cwd);

  const std::string uri = paths::file_uri(note.string());
  EXPECT_EQ(uri.find("file:///"), 0u);
  EXPECT_NE(uri.find("my%20notes/a%26b.md"), std::string::npos);
  EXPECT_EQ(app.opened(),
            (std::vector<std::string>{uri, uri, uri, paths::file_uri((home.knowledge() / "-rf").string())}));

  app.fail_opens(true);
  EXPECT_EQ(call("open_file", {{"path", note.string()}}).error(), "Failed to open file: IO error");
}

TEST_F(OwnCommands, GrantAndRevokeAnswerTheStoredList) {
  const fs::path folder = home.root() / "projects";
  fs::create_directories(folder);
  auto granted = call("grant_folder_access", {{"path", folder.string()}, {"label", "Projects"}});
  ASSERT_TRUE(granted.ok) << granted.value.dump();
  ASSERT_EQ(granted.value.size(), 1u);
  const auto& entry = granted.value[0];
  EXPECT_EQ(entry.begin().key(), "path");  // records keep their declared key order
  EXPECT_EQ(entry["path"], folder.string());
  EXPECT_EQ(entry["label"], "Projects");
  EXPECT_TRUE(entry["granted_at"].is_string());
  // A second grant of the same text, a sensitive path and a folder inside the workspace change nothing.
  EXPECT_EQ(call("grant_folder_access", {{"path", folder.string()}, {"label", "Again"}}).value, granted.value);
  EXPECT_EQ(call("grant_folder_access", {{"path", (home.root() / ".ssh").string()}, {"label", "keys"}}).value,
            granted.value);
  EXPECT_EQ(call("grant_folder_access", {{"path", home.knowledge().string()}, {"label", "in"}}).value, granted.value);
  // Revoking another spelling removes nothing; the exact text does.
  EXPECT_EQ(call("revoke_folder_access", {{"path", folder.string() + "/"}}).value, granted.value);
  EXPECT_EQ(call("revoke_folder_access", {{"path", folder.string()}}).value.dump(), "[]");
}

TEST_F(OwnCommands, CleanupKeepsTheFileItMustKeepHoweverItIsSpelled) {
  auto& index = workspace::KeIndex::instance();
  index.clear();
  const fs::path keep = home.knowledge() / "notes" / "entry.md";
  const fs::path stale = home.knowledge() / "old" / "entry.md";
  put(keep);
  put(stale);
  // The same file reached through a linked folder: another text for one file.
  fs::create_directory_symlink(home.knowledge() / "notes", home.knowledge() / "alias");
  const std::string keep_other_spelling = (home.knowledge() / "alias" / "entry.md").string();

  // The index holds the very file to keep, under another spelling: nothing may be deleted.
  ASSERT_TRUE(index.put("ke-1", keep_other_spelling));
  EXPECT_EQ(call("cleanup_ke_duplicates", {{"keId", "ke-1"}, {"keepPath", keep.string()}}).value, 0);
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_EQ(index.path_of("ke-1"), keep.string());

  // A real stale copy is deleted and the index moves to the kept path.
  ASSERT_TRUE(index.put("ke-1", stale.string()));
  EXPECT_EQ(call("cleanup_ke_duplicates", {{"keId", "ke-1"}, {"keepPath", keep.string()}}).value, 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(keep));

  // Unknown ids are mapped; a keepPath outside the knowledge folder changes nothing.
  EXPECT_EQ(call("cleanup_ke_duplicates", {{"keId", "ke-2"}, {"keepPath", keep.string()}}).value, 0);
  EXPECT_EQ(index.path_of("ke-2"), keep.string());
  put(home.root() / "outside.md");
  EXPECT_EQ(
      call("cleanup_ke_duplicates", {{"keId", "ke-2"}, {"keepPath", (home.root() / "outside.md").string()}}).value, 0);
  EXPECT_EQ(index.path_of("ke-2"), keep.string());
  index.clear();
}

TEST_F(OwnCommands, SkillsMirrorWritesTheListAndRemovesOtherFolders) {
  const fs::path outside_target = home.root() / "keep-me";
  fs::create_directories(outside_target);
  put(outside_target / "file.txt");
  fs::create_directories(home.skills() / "stale");
  fs::create_directory_symlink(outside_target, home.skills() / "linked");
  put(home.skills() / "loose-file.md");

  auto r = call("sync_all_skills_to_disk",
                {{"skillsJson", R"([{"slug":"writer","name":"Writer","description":"d"},{"name":"no slug"}])"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_GT(r.value.get<int>(), 0);
  EXPECT_TRUE(fs::is_directory(home.skills() / "writer"));
  EXPECT_TRUE(fs::is_directory(home.skills() / "unknown"));
  EXPECT_FALSE(fs::exists(home.skills() / "stale"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.skills() / "linked")));
  EXPECT_TRUE(fs::exists(outside_target / "file.txt"));  // a link is removed, never its target
  EXPECT_TRUE(fs::exists(home.skills() / "loose-file.md"));

  for (const char* bad : {"{}", "not json", "[1] trailing"}) {
    auto e = call("sync_all_skills_to_disk", {{"skillsJson", bad}});
    EXPECT_EQ(e.error().rfind("Invalid JSON: ", 0), 0u) << bad;
  }
  EXPECT_TRUE(fs::is_directory(home.skills() / "writer"));
  EXPECT_EQ(call("sync_all_skills_to_disk", {{"skillsJson", "[]"}}).value, 0);
  EXPECT_FALSE(fs::exists(home.skills() / "writer"));
}

TEST_F(OwnCommands, WatchStatusIsTheInactiveRecordBeforeAnyWatch) {
  EXPECT_EQ(call("local_watch_status", Json::object()).value.dump(),
            R"({"active":false,"interval_ms":0,"frames_captured":0,"changes_seen":0,"notes_kept":0})");
}

}  // namespace
}  // namespace corvu::app
