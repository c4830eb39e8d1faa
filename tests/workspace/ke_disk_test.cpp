// Entry files on disk: the writer, the reader's path checks, the scan and the KeIndex.

#include <gtest/gtest.h>

#include "temp_workspace.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;
using KeFiles = corvu::testing::TempWorkspace;

// The title becomes the file name in steps: ":", "/" and "?" turn into dashes, giving "Q3-
// plan-draft-", and the trailing dash is trimmed. In the front matter the number 2 is dropped from
// the tags, the string "yes" does not count as pinned, and the missing creator becomes "User".
TEST_F(KeFiles, WriteProducesTheExactTextAndIndexesTheCanonicalPath) {
  auto written = write_note_file("Q3: plan/draft?", "Hello", "",
                                 R"({"id":"k1","tags":["a",2,"b"],"pinned":"yes","wikilinks":["A","B"]})");
  ASSERT_TRUE(written.ok()) << written.error().message;
  const fs::path file = knowledge_ / "Q3- plan-draft.md";
  EXPECT_EQ(*written, file.string());
  EXPECT_EQ(read(file),
            "---\nid: \"k1\"\ntags: [\"a\", \"b\"]\npinned: false\ncreated_by: \"User\"\n---\n"
            "\nHello\n\n---\n\n## Linked\n\n- [[A]]\n- [[B]]\n");
  EXPECT_EQ(KeIndex::instance().path_of("k1"), file.string());
  // The write has to be in the app's log, which is how it can be told from a change made by
  // somebody else.
  EXPECT_TRUE(is_recent_app_write(file));
}

TEST_F(KeFiles, RewritingAScannedEntryThroughAnotherSpellingKeepsTheFile) {
  // The root reached through a link: the scan's path text and the writer's canonical text differ
  // for the same file, so the writer deletes the "old" file and writes it anew.
  fs::create_directory_symlink(root_, top_ / "alias");
  ::setenv("CORVU_WORKSPACE_DIR", (top_ / "alias").c_str(), 1);
  write(knowledge_ / "A.md", "---\nid: k\n---\nold");
  // The scan is what brings the alias spelling into the index; without it the writer would find no
  // earlier path for "k" and the case would not arise.
  const OrderedJson state = get_ke_disk_state();
  EXPECT_EQ(state["k"]["path"], (top_ / "alias/workspace/knowledge/A.md").string());
  // The deletion has to come before the write here. In the other order the new text would be
  // removed, since both spellings name one file.
  auto written = write_note_file("A", "new", "", R"({"id":"k"})");
  ASSERT_TRUE(written.ok()) << written.error().message;
  // Answered in the form the root was given, as the scan and the watcher report it.
  EXPECT_EQ(*written, (top_ / "alias/workspace/knowledge/A.md").string());
  EXPECT_EQ(read(knowledge_ / "A.md"), render_front_matter(R"({"id":"k"})") + "\nnew");
}

// Bad JSON is not an error for the writer: the note is saved with a block that has no fields. With
// no id to be read there is nothing to index.
TEST_F(KeFiles, UnparsableFrontMatterWritesTheBareBlockAndLeavesTheIndex) {
  ASSERT_TRUE(write_note_file("N", "Body", "sub", "{nope").ok());
  EXPECT_EQ(read(knowledge_ / "sub/N.md"), "---\n---\n\nBody");
  EXPECT_EQ(KeIndex::instance().lock().size(), 0u);
}

TEST_F(KeFiles, SameIdUnderANewTitleReplacesTheOldFile) {
  ASSERT_TRUE(write_note_file("A", "one", "", R"({"id":"k"})").ok());
  ASSERT_TRUE(write_note_file("A", "two", "", R"({"id":"k"})").ok());  // same title: nothing deleted
  EXPECT_TRUE(fs::exists(knowledge_ / "A.md"));
  // Title and folder both change. The old file is found through the index entry for "k", removed,
  // and the entry moves on to the new path.
  ASSERT_TRUE(write_note_file("B", "three", "x", R"({"id":"k"})").ok());
  EXPECT_FALSE(fs::exists(knowledge_ / "A.md"));
  EXPECT_EQ(KeIndex::instance().path_of("k"), (knowledge_ / "x/B.md").string());
}

TEST_F(KeFiles, FolderPathOutsideTheKnowledgeFolderWritesNothing) {
  // A path that climbs at once, an absolute one, and one that climbs out after a harmless first
  // step. They may be stopped by different checks, so any of three messages is accepted; what
  // counts is the refusal.
  for (const char* folder : {"../escape", "/tmp", "a/../../b"}) {
    auto r = write_note_file("T", "c", folder, "{}");
    ASSERT_FALSE(r.ok()) << folder;
    EXPECT_TRUE(r.error().message.starts_with("Path escapes workspace: ") ||
                r.error().message == "Path traversal not allowed" || r.error().message == "Invalid path")
        << r.error().message;
  }
  EXPECT_FALSE(fs::exists(root_ / "workspace/escape"));
}

TEST_F(KeFiles, WriteFailuresCarryTheirLeadIn) {
  fs::create_directories(knowledge_ / "T.md");  // a folder where the file should go
  auto r = write_note_file("T", "c", "", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Failed to create file: ")) << r.error().message;
  // The system's own error text, with its number, must follow the lead-in.
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
}

TEST_F(KeFiles, ReadGivesTheSortedRecordOfAFileInside) {
  write(knowledge_ / "P/Plan.md", "---\nid: \"k\"\ntags: [\"t\"]\npinned: \"true\"\n---\nBody\n");
  auto r = read_ke_from_disk((knowledge_ / "P/Plan.md").string());
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  // The order of the keys is compared as well as their names. The creator is listed although the
  // file has none, so a record has the same eight keys whatever the file leaves out.
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "content_hash", "created_by", "folder_path", "id", "pinned",
                                            "tags", "title"}));
  EXPECT_EQ((*r)["folder_path"], "P");
  // The quoted "true" in a file reads as pinned, while the writer takes nothing but a JSON
  // boolean.
  EXPECT_EQ((*r)["pinned"], true);
  EXPECT_EQ((*r)["content"], "Body");
}

// The outside file and the one in the hidden folder both exist, so a reader without the path
// checks would return their text. The links cover both forms, a linked file and a linked folder on
// the way. "Plan.md" is refused because the reader wants an absolute path.
TEST_F(KeFiles, ReadRefusesWhatIsNotAnEntryOfTheKnowledgeFolder) {
  write(top_ / "outside.md", "---\nid: x\n---\nsecret");
  write(knowledge_ / ".ssh/id.md", "key");
  fs::create_symlink(top_ / "outside.md", knowledge_ / "link.md");
  fs::create_directory_symlink(top_, knowledge_ / "up");
  const std::string refusals[] = {
      (top_ / "outside.md").string(),
      (knowledge_ / "../../../outside.md").string(),
      (knowledge_ / "link.md").string(),
      (knowledge_ / "up/outside.md").string(),
      (knowledge_ / ".ssh/id.md").string(),
      "/etc/passwd",
      "Plan.md",
  };
  for (const auto& path : refusals) {
    auto r = read_ke_from_disk(path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_TRUE(r.error().message.starts_with("Path escapes workspace: ") ||
                r.error().message == "Path traversal not allowed")
        << path << " -> " << r.error().message;
  }
  // A missing file inside the folder passes the path checks and fails at the reading step, which
  // is why its lead-in differs from those above.
  auto missing = read_ke_from_disk((knowledge_ / "none.md").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("Failed to read: ")) << missing.error().message;
  // The bytes FF and FE cannot occur in UTF-8, so the text is refused as unreadable and not
  // repaired.
  write(knowledge_ / "bad.md", "\xFF\xFE");
  EXPECT_TRUE(read_ke_from_disk((knowledge_ / "bad.md").string()).error().message.starts_with("Failed to read: "));
}

// Of the eight files only a.md and sub/b.md are listed. The extension must be exactly "md", which
// leaves out Plan.MD and plain.txt, and ".md" is a bare name without an extension. The other three
// give no usable id: one has none, one has an empty one, and with CRLF line ends no front matter
// is recognised.
TEST_F(KeFiles, DiskStateListsEntriesWithIdsAndRefillsTheIndex) {
  write(knowledge_ / "a.md", "---\nid: one\n---\nA");
  write(knowledge_ / "sub/b.md", "---\nid: \"two\"\n---\nB");
  write(knowledge_ / "Plan.MD", "---\nid: upper\n---\n");
  write(knowledge_ / ".md", "---\nid: dotonly\n---\n");
  write(knowledge_ / "noid.md", "---\ntags: []\n---\n");
  write(knowledge_ / "emptyid.md", "---\nid: \"\"\n---\n");
  write(knowledge_ / "crlf.md", "---\r\nid: crlf\r\n---\r\n");
  write(knowledge_ / "plain.txt", "---\nid: txt\n---\n");
  fs::create_directory_symlink(knowledge_, knowledge_ / "sub/loop");  // the scan must end

  const OrderedJson state = get_ke_disk_state();
  std::vector<std::string> ids;
  for (auto& [k, v] : state.items()) ids.push_back(k);
  EXPECT_EQ(ids, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(state["two"]["path"], (knowledge_ / "sub/b.md").string());
  EXPECT_EQ(state["two"]["rel_path"], "sub/b.md");
  EXPECT_GT(state["one"]["mtime"].get<std::uint64_t>(), 1600000000u);
  // No test code put this id into the index; the scan did.
  EXPECT_EQ(KeIndex::instance().path_of("one"), (knowledge_ / "a.md").string());
}

TEST_F(KeFiles, DiskStateWithoutAKnowledgeFolderIsEmptyAndKeepsTheIndex) {
  ASSERT_TRUE(KeIndex::instance().put("kept", (knowledge_ / "x.md").string()));
  fs::remove_all(knowledge_);
  // A missing folder gives an empty object, but it is not taken as proof that every entry was
  // deleted, so the index keeps what it had.
  EXPECT_EQ(get_ke_disk_state().dump(), "{}");
  EXPECT_EQ(KeIndex::instance().path_of("kept"), (knowledge_ / "x.md").string());
}

TEST_F(KeFiles, TwoFilesWithOneIdGiveOneEntry) {
  write(knowledge_ / "a.md", "---\nid: same\n---\n");
  write(knowledge_ / "b.md", "---\nid: same\n---\n");
  const OrderedJson state = get_ke_disk_state();
  // Which file wins is left open. The test asks that the answer and the index name the same one,
  // or a later deletion by id could hit the file the page was not told about.
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(KeIndex::instance().path_of("same"), state["same"]["path"].get<std::string>());
}

// The check works on paths that need not exist yet, since an entry is indexed for files still to
// be written. Links in the existing part of the path must still be followed, or "out/x.md" would
// look like an inside path.
TEST_F(KeFiles, IndexAdmitsOnlyEntriesInsideTheKnowledgeFolder) {
  fs::create_directories(top_ / "elsewhere");
  fs::create_directory_symlink(top_ / "elsewhere", knowledge_ / "out");
  KeIndex& index = KeIndex::instance();
  EXPECT_TRUE(index.put("a", (knowledge_ / "a.md").string()));
  EXPECT_TRUE(index.put("n", (knowledge_ / "new/deeper/n.md").string()));  // missing folders are fine
  const std::string refused[] = {
      (top_ / "x.md").string(),
      (knowledge_ / "../x.md").string(),
      (knowledge_ / "out/x.md").string(),  // through a link leading outside
      knowledge_.string(),                 // the folder itself
      "relative.md",
      "/etc/passwd",
  };
  // All refusals use one id, so the single lookup after the loop covers every path in the list.
  for (const auto& p : refused) EXPECT_FALSE(index.put("bad", p)) << p;
  EXPECT_EQ(index.path_of("bad"), std::nullopt);
}

TEST_F(KeFiles, DeletionChecksThePathAgain) {
  write(top_ / "elsewhere/victim.md", "keep me");
  write(knowledge_ / "box/victim.md", "entry");
  KeIndex& index = KeIndex::instance();
  // Accepted, because "box" is still a real folder at this point. The stored text stays the same
  // afterwards while its meaning changes, so delete_entry cannot rely on the check made here.
  ASSERT_TRUE(index.put("v", (knowledge_ / "box/victim.md").string()));
  // The folder is swapped for a link to the outside after the path entered the index.
  fs::remove_all(knowledge_ / "box");
  fs::create_directory_symlink(top_ / "elsewhere", knowledge_ / "box");
  EXPECT_FALSE(index.delete_entry("v"));
  EXPECT_EQ(read(top_ / "elsewhere/victim.md"), "keep me");
  EXPECT_EQ(index.path_of("v"), std::nullopt);  // the id leaves the index all the same
}

TEST_F(KeFiles, KeepOnlyRemovesAStaleSecondFile) {
  KeIndex& index = KeIndex::instance();
  write(knowledge_ / "old.md", "o");
  write(knowledge_ / "new.md", "n");
  const std::string old_path = (knowledge_ / "old.md").string();
  const std::string new_path = (knowledge_ / "new.md").string();
  ASSERT_TRUE(index.put("k", old_path));
  // The result is the number of files removed. The index held old.md for "k", so that file goes
  // and the entry switches to new.md.
  EXPECT_EQ(index.keep_only("k", new_path), 1);
  EXPECT_FALSE(fs::exists(old_path));
  EXPECT_EQ(index.path_of("k"), new_path);
  EXPECT_EQ(index.keep_only("k", new_path), 0);      // already kept
  EXPECT_EQ(index.keep_only("fresh", new_path), 0);  // unknown id is added
  EXPECT_EQ(index.path_of("fresh"), new_path);
  // The same file spelled differently is never deleted.
  ASSERT_TRUE(index.lock().put("s", new_path));
  // Compared as text the two paths differ, and the stored one would be deleted as stale. That
  // would remove the very file to be kept, so the comparison has to be about the file and not its
  // spelling.
  EXPECT_EQ(index.keep_only("s", knowledge_.string() + "//new.md"), 0);
  EXPECT_TRUE(fs::exists(new_path));
  // A keep path outside the knowledge folder changes nothing.
  EXPECT_EQ(index.keep_only("k", (top_ / "x.md").string()), 0);
  EXPECT_EQ(index.path_of("k"), new_path);
}

}  // namespace
}  // namespace corvu::workspace
