// The page's commands over the knowledge mirror: folders, moves, deletions, the bulk write.

#include <gtest/gtest.h>

#include "temp_workspace.h"
#include "workspace/ke_commands.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;
using KeCommands = corvu::testing::TempWorkspace;
using std::chrono::milliseconds;

// Every bad name is tried as the delete target, as the rename source and as the rename target,
// since all three must pass the same name check. The two checks at the end show that the refusals
// came without a change on disk: the kept file is still there and no "ok" folder appeared.
TEST_F(KeCommands, FolderCommandsRefuseBadNamesAndTouchNothing) {
  write(knowledge_ / "keep/a.md", "a");
  // "a..b" is refused although it climbs nowhere, so the rule is stricter than looking for a whole
  // ".." component. The empty name, "." and "./" would mean the knowledge folder itself, and
  // "keep/.." leads back to it by a detour.
  const char* bad[] = {"..", "../x", "a..b", "/x", "\\x", "C:x", "", ".", "./", "keep/.."};
  for (const char* name : bad) {
    auto d = delete_ke_folder(name);
    ASSERT_FALSE(d.ok()) << name;
    EXPECT_EQ(d.error().message, "Invalid folder name") << name;
    auto r1 = rename_ke_folder(name, "ok");
    ASSERT_FALSE(r1.ok()) << name;
    EXPECT_EQ(r1.error().message, "Invalid folder name");
    // "keep" exists and is a good name, so this refusal can come from the new name alone.
    auto r2 = rename_ke_folder("keep", name);
    ASSERT_FALSE(r2.ok()) << name;
    EXPECT_EQ(r2.error().message, "Invalid folder name");
  }
  EXPECT_TRUE(fs::exists(knowledge_ / "keep/a.md"));
  EXPECT_FALSE(fs::exists(knowledge_ / "ok"));
}

// Three ways through a link: "out" leads outside, "self" leads back to the knowledge folder, and
// "out/sub" is a real folder reached by way of a link. All three names are well formed, so the
// text check of the names would let them pass and the refusal has to come from looking at the
// disk.
TEST_F(KeCommands, FolderCommandsNeverLeaveTheKnowledgeFolderThroughALink) {
  write(top_ / "outside/precious.txt", "p");
  fs::create_directory_symlink(top_ / "outside", knowledge_ / "out");
  fs::create_directory_symlink(knowledge_, knowledge_ / "self");
  for (const char* name : {"out", "self", "out/sub"}) {
    // Written again in every round so that the target of "out/sub" exists when its turn comes; a
    // missing folder would test something else, because deleting one counts as success.
    write(top_ / "outside/sub/x.txt", "x");
    EXPECT_FALSE(delete_ke_folder(name).ok()) << name;
    EXPECT_FALSE(rename_ke_folder(name, "moved").ok()) << name;
  }
  // Renaming a missing folder normally creates the target, so this call would make "new" in the
  // outside folder if the target's parents were not checked for links too.
  EXPECT_FALSE(rename_ke_folder("nothing-here", "out/new").ok());
  EXPECT_TRUE(fs::exists(top_ / "outside/precious.txt"));
  EXPECT_FALSE(fs::exists(top_ / "outside/new"));
  // fs::exists follows links, so a true result means that both the link and the folder it points
  // to are still there.
  EXPECT_TRUE(fs::exists(knowledge_ / "self"));
  EXPECT_FALSE(fs::exists(knowledge_ / "moved"));
}

TEST_F(KeCommands, DeleteAndRenameFolders) {
  // Deleting a folder that is not there is a success and creates nothing.
  EXPECT_TRUE(delete_ke_folder("missing").ok());
  EXPECT_FALSE(fs::exists(knowledge_ / "missing"));

  write(knowledge_ / "p/q/a.md", "a");
  write(top_ / "outside/precious.txt", "p");
  fs::create_directory_symlink(top_ / "outside", knowledge_ / "p/link");
  ASSERT_TRUE(delete_ke_folder("p").ok());
  EXPECT_FALSE(fs::exists(knowledge_ / "p"));
  EXPECT_TRUE(fs::exists(top_ / "outside/precious.txt"));  // the link went, not its target

  // A missing source is no error: the target is created instead, with its parent folders, as
  // "two/levels" shows.
  ASSERT_TRUE(rename_ke_folder("none", "two/levels").ok());
  EXPECT_TRUE(fs::is_directory(knowledge_ / "two/levels"));
  write(knowledge_ / "two/levels/e.md", "e");
  ASSERT_TRUE(rename_ke_folder("two", "renamed").ok());
  EXPECT_EQ(read(knowledge_ / "renamed/levels/e.md"), "e");
  // The file inside matters. A POSIX rename may replace an empty folder, but not one with content,
  // so "full" makes the system call fail and its error comes back behind the lead-in.
  write(knowledge_ / "full/f.md", "f");
  auto clash = rename_ke_folder("renamed", "full");
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(clash.error().message.starts_with("Failed to rename folder: ")) << clash.error().message;
}

TEST_F(KeCommands, EnsureFolder) {
  EXPECT_TRUE(ensure_ke_folder("a/b").ok());
  EXPECT_TRUE(fs::is_directory(knowledge_ / "a/b"));
  // Asking for an existing folder succeeds again, so callers need not check first.
  EXPECT_TRUE(ensure_ke_folder("a/b").ok());
  EXPECT_FALSE(ensure_ke_folder("../x").ok());
  // With the knowledge folder itself gone the command must fail and not bring it back; the last
  // check would catch a plain create_directories on the full path.
  fs::remove_all(knowledge_);
  auto r = ensure_ke_folder("y");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Workspace root not found: ")) << r.error().message;
  EXPECT_FALSE(fs::exists(knowledge_));
}

TEST_F(KeCommands, MoveCreatesFoldersReplacesAndRecordsBothPaths) {
  write(knowledge_ / "a.md", "A");
  write(knowledge_ / "d/e/b.md", "old");
  // The target exists with the text "old", and the move replaces it without an error.
  ASSERT_TRUE(move_ke_on_disk("a.md", "d/e/b.md").ok());
  EXPECT_EQ(read(knowledge_ / "d/e/b.md"), "A");
  write(knowledge_ / "c.md", "C");
  ASSERT_TRUE(move_ke_on_disk("c.md", "new/deep/c.md").ok());
  EXPECT_EQ(read(knowledge_ / "new/deep/c.md"), "C");

  // The log is one instance for the whole process. Emptying it here lets the checks below speak
  // for the failing move and not for the writes before it.
  AppWriteLog::instance().clear();
  auto missing = move_ke_on_disk("gone.md", "g.md");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("Failed to move: "));
  // Both ends are in the log although the move failed, so recording does not depend on the
  // outcome.
  EXPECT_TRUE(is_recent_app_write(knowledge_ / "gone.md"));
  EXPECT_TRUE(is_recent_app_write(knowledge_ / "g.md"));
  EXPECT_FALSE(move_ke_on_disk("new/deep/c.md", "../c.md").ok());
  EXPECT_TRUE(fs::exists(knowledge_ / "new/deep/c.md"));
}

TEST_F(KeCommands, DeleteFromDisk) {
  // The value tells whether a file was removed. An empty or unknown path is a success with false,
  // which callers must keep apart from an error.
  EXPECT_EQ(delete_ke_from_disk("").value(), false);
  EXPECT_EQ(delete_ke_from_disk("none.md").value(), false);
  write(knowledge_ / "s/x.md", "x");
  EXPECT_EQ(delete_ke_from_disk("s/x.md").value(), true);
  EXPECT_FALSE(fs::exists(knowledge_ / "s/x.md"));
  // The victim lies directly above the knowledge folder, exactly where "../victim.md" leads, so a
  // missing check would delete a real file.
  write(root_ / "workspace/victim.md", "v");
  auto out = delete_ke_from_disk("../victim.md");
  ASSERT_FALSE(out.ok());
  // The message carries the joined path as text, with its ".." unresolved.
  EXPECT_EQ(out.error().message, "Path escapes workspace: " + (knowledge_ / "../victim.md").string());
  EXPECT_TRUE(fs::exists(root_ / "workspace/victim.md"));
  // "s" is empty by now because its one file was deleted above, so the failure is about it being a
  // folder and not about its content.
  auto folder = delete_ke_from_disk("s");
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().message.starts_with("Failed to delete: "));
}

TEST_F(KeCommands, DeleteByIdAndLookUpByExactPath) {
  write(knowledge_ / "a.md", "a");
  const std::string path = (knowledge_ / "a.md").string();
  ASSERT_TRUE(KeIndex::instance().put("k", path));
  EXPECT_EQ(get_ke_id_by_path(path), "k");
  // The lookup compares path text: another letter case or a doubled slash finds nothing, even
  // where the file system would reach the same file.
  EXPECT_EQ(get_ke_id_by_path((knowledge_ / "A.md").string()), std::nullopt);
  EXPECT_EQ(get_ke_id_by_path(knowledge_.string() + "//a.md"), std::nullopt);
  EXPECT_TRUE(delete_ke_by_id("k"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(delete_ke_by_id("k"));

  // This file was never created, yet the index accepts the path. The deletion reports false
  // because no file went, but the stale id is dropped all the same.
  ASSERT_TRUE(KeIndex::instance().put("gone", (knowledge_ / "by-hand.md").string()));
  EXPECT_FALSE(delete_ke_by_id("gone"));
  EXPECT_EQ(KeIndex::instance().path_of("gone"), std::nullopt);
}

// Five entries go in and four are counted. The number 7 is written as an untitled entry with
// default values, both "Same" entries count although the second overwrites the first, "Out" is
// left out for its folder, and "Deep" is written.
TEST_F(KeCommands, BulkWriteWritesEveryGoodEntry) {
  const std::string entries = R"([
    7,
    {"title":"Same","content":"first","id":"s1"},
    {"title":"Same","content":"second"},
    {"title":"Out","folder_path":"../escape","id":"o"},
    {"title":"Deep","folder_path":"a/b","id":"d","tags":["x",1],"pinned":true,"created_by":"",
     "wikilinks":["L1","L2",3]}
  ])";
  auto count = sync_all_kes_to_disk(entries, milliseconds(0));
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(read(knowledge_ / "Untitled.md"), "---\nid: \"\"\ntags: []\npinned: false\ncreated_by: \"User\"\n---\n\n");
  EXPECT_EQ(read(knowledge_ / "Same.md"),
            "---\nid: \"\"\ntags: []\npinned: false\ncreated_by: \"User\"\n---\n\nsecond");
  // The empty creator stays empty, because "User" stands in for a missing key and not for an empty
  // value. The number 1 among the tags and the 3 among the links are dropped.
  EXPECT_EQ(read(knowledge_ / "a/b/Deep.md"),
            "---\nid: \"d\"\ntags: [\"x\"]\npinned: true\ncreated_by: \"\"\n---\n\n"
            "\n\n---\n\n## Linked\n\n- [[L1]]\n- [[L2]]\n");
  EXPECT_FALSE(fs::exists(root_ / "workspace/escape"));
  EXPECT_EQ(KeIndex::instance().path_of("d"), (knowledge_ / "a/b/Deep.md").string());
  // An entry refused for its folder does not enter the index either, and it does not stop the
  // entries after it.
  EXPECT_EQ(KeIndex::instance().path_of("o"), std::nullopt);
  EXPECT_TRUE(is_recent_app_write(knowledge_ / "a/b/Deep.md"));
  EXPECT_FALSE(watcher_paused());
}

// Unlike write_note_file, the bulk write leaves the earlier file of an id in place and just points
// the index at the new one.
TEST_F(KeCommands, BulkWriteKeepsAnOldFileOfTheSameIdAndCountsOnlyWrittenFiles) {
  write(knowledge_ / "Old.md", "---\nid: k\n---\n");
  ASSERT_TRUE(KeIndex::instance().put("k", (knowledge_ / "Old.md").string()));
  // A folder in the place of the file makes this write fail. The count is therefore 1, while the
  // index still takes the path for "b", so an index entry does not prove that a file exists.
  fs::create_directories(knowledge_ / "Blocked.md");
  auto count = sync_all_kes_to_disk(R"([{"title":"New","id":"k"},{"title":"Blocked","id":"b"}])", milliseconds(0));
  EXPECT_EQ(count.value(), 1u);
  EXPECT_TRUE(fs::exists(knowledge_ / "Old.md"));
  EXPECT_EQ(KeIndex::instance().path_of("k"), (knowledge_ / "New.md").string());
  EXPECT_EQ(KeIndex::instance().path_of("b"), (knowledge_ / "Blocked.md").string());
}

TEST_F(KeCommands, BulkWriteRefusesAnythingButAnArrayAndLeavesThePauseFlag) {
  set_watcher_paused(true);
  // "[1] x" begins with a valid array; the text after it is enough for a refusal.
  for (const char* bad : {"{}", "not json", "[1] x", ""}) {
    auto r = sync_all_kes_to_disk(bad, milliseconds(0));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("Invalid JSON: ")) << r.error().message;
  }
  // Refused input returns before the pause flag is touched, so a pause set earlier survives it.
  EXPECT_TRUE(watcher_paused());
  EXPECT_EQ(sync_all_kes_to_disk(" [ ] ", milliseconds(0)).value(), 0u);
  EXPECT_FALSE(watcher_paused());  // cleared at the end whatever it was before
}

}  // namespace
}  // namespace corvu::workspace
