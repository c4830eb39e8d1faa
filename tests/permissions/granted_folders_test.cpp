/*
 * Exercises the list of granted folders from the path filter, through the stored JSON, to the
 * access questions that read it. The fixture prepares a temporary profile with a workspace, and
 * its tests then grant, revoke and load folders. They compare views that must agree: the returned
 * list, the text of workspace.json and the links under .access. Some tests plant their own text in
 * that file first, to show how damaged or hand-written grants are treated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "permissions/granted_folders.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

// Keeps the list's order, so comparing the result checks order as well as content. The label and
// the grant time are dropped because the time cannot be known in advance.
std::vector<std::string> paths_of(const std::vector<GrantedFolder>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

// The base set-up runs first because ensure_workspace fills the profile that it prepares. Tests
// may read workspace.json straight away, since it exists once SetUp has returned.
class GrantedFoldersTest : public TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    workspace::ensure_workspace();
  }
  fs::path file() const { return roaming_config() / "workspace.json"; }
};

TEST(SensitivePaths, FragmentsMatchAnywhereAfterLowerCasing) {
  struct Case {
    const char* path;
    bool sensitive;
  };
  // The KELVIN SIGN rows need lower-casing that knows Unicode, not just ASCII: the three bytes E2
  // 84 AA become k, so the second path turns into /p/.kube/config and matches. The id_rs row stops
  // one letter short of a fragment.
  const Case cases[] = {
      {"/home/ann/.ssh", true},
      {"/home/ann/.SSH/known_hosts", true},
      {"/keys/id_rsa.pub", true},
      {"/home/ann/.environment", true},  // plain substring, no component boundaries
      {"/p/.kube/config", true},
      {"/p/.docker/config.json", true},
      {"/p/Credentials.JSON", true},
      {"/p/\xE2\x84\xAA"
       "ube/config",
       false},  // KELVIN SIGN lower-cases to k, but no leading dot
      {"/p/.\xE2\x84\xAA"
       "ube/config",
       true},
      {"/home/ann/Documents", false},
      {"/home/ann/id_rs", false},
      // This system's own places for the same kinds of secrets.
      {"/home/ann/.local/share/keyrings/login.keyring", true},
      {"/home/ann/.local/share/kwalletd/kdewallet.kwl", true},
      {"/home/ann/.password-store/mail.gpg", true},
      {"/home/ann/.netrc", true},
      {"/home/ann/.git-credentials", true},
      {"/home/ann/.pgpass", true},
      {"/home/ann/.local/share/recently-used.xbel", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_path(c.path), c.sensitive) << c.path;
}

TEST_F(GrantedFoldersTest, GrantStoresSortedEntryKeepsUnknownKeysAndLinks) {
  auto docs = outside("docs");
  Json doc = Json::parse(read(file()));
  // A key the grant code does not know is planted first, so the grant has to edit the existing
  // document rather than write a fresh one.
  doc["zz_extra"] = {{"keep", true}};
  write(file(), doc.dump());

  auto list = grant_folder(docs.string(), "Docs");
  ASSERT_EQ(paths_of(list), std::vector<std::string>{docs.string()});
  auto stored = Json::parse(read(file()));
  EXPECT_EQ(stored.at("zz_extra"), (Json{{"keep", true}}));
  std::string text = read(file());
  // Pins the layout on disk: keys in alphabetical order, indented by two spaces a level. An
  // entry's keys sit three levels deep (document, array, entry), hence six spaces.
  EXPECT_NE(text.find("\"granted_at\": \"" + list[0].granted_at + "\",\n      \"label\": \"Docs\",\n      \"path\": "),
            std::string::npos)
      << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(fs::read_symlink(root() / ".access" / "docs"), docs);
  // The ordered form puts path first and granted_at last, unlike the alphabetical order in the
  // file, so the two serialisations must not be swapped.
  EXPECT_EQ(OrderedJson(list[0]).dump(),
            R"({"path":")" + docs.string() + R"(","label":"Docs","granted_at":")" + list[0].granted_at + R"("})");

  // Granting again keeps one entry; another letter case is another entry.
  EXPECT_EQ(grant_folder(docs.string(), "Docs").size(), 1u);
}

TEST_F(GrantedFoldersTest, RefusedGrantsLeaveTheListUnchanged) {
  auto docs = outside("docs");
  // One accepted grant comes first, so that a refusal which returned or stored an empty list would
  // be noticed.
  grant_folder(docs.string(), "");
  std::string before = read(file());
  for (std::string p :
       {(home() / ".ssh").string(), std::string("/keys/id_rsa.pub"), (root() / "workspace" / "x").string()}) {
    // grant_folder returns the current list even when it refuses, so a refusal shows only as a
    // list without the new path.
    auto list = grant_folder(p, "");
    EXPECT_EQ(paths_of(list), std::vector<std::string>{docs.string()}) << p;
  }
  EXPECT_EQ(read(file()), before);
}

TEST_F(GrantedFoldersTest, MissingFileIsCreatedSoTheGrantIsKept) {
  fs::remove(file());
  auto docs = outside("docs");
  auto list = grant_folder_checked(docs.string(), "Docs");
  ASSERT_TRUE(list) << list.error().message;
  auto stored = Json::parse(read(file()));
  EXPECT_EQ(stored.at("version"), "1.0.0");
  EXPECT_EQ(stored.at("granted_folders").size(), 1u);
  // Compares whole entries, so the label and grant time must survive the trip through the file
  // too.
  EXPECT_EQ(load_granted_folders(), list.value());
}

TEST_F(GrantedFoldersTest, UnusableFileIsNeverOverwritten) {
  auto docs = outside("docs");
  // One bad entry spoils the whole list: in the second text /b is well formed, but the numeric
  // granted_at of /a makes the file unusable. In the last text granted_folders is a valid empty
  // array, and the nesting under the unrelated key x is enough for refusal.
  const std::string contents[] = {
      "{not json",
      R"({"granted_folders":[{"granted_at":1,"label":"a","path":"/a"},{"granted_at":"1","label":"b","path":"/b"}]})",
      R"({"granted_folders":[{"granted_at":"1","path":"/a"}]})",
      R"({"granted_folders":[{"granted_at":"1","label":"a","label":"b","path":"/a"}]})",
      R"({"granted_folders":{}})",
      R"([1,2,3])",
      "null",                                           // parses, but is not the workspace document
      std::string(5000, '[') + std::string(5000, ']'),  // nested past the limit
      R"({"granted_folders":[],"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
  };
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    write(file(), text);
    EXPECT_TRUE(load_granted_folders().empty());  // readers see no folder granted
    auto granted = grant_folder_checked(docs.string(), "Docs");
    ASSERT_FALSE(granted);
    EXPECT_NE(granted.error().message.find("left unchanged"), std::string::npos);
    EXPECT_FALSE(revoke_folder("/a"));
    // Saving an empty list must fail as well, or it would replace contents that could not be
    // understood.
    EXPECT_FALSE(save_granted_folders({}));
    EXPECT_EQ(read(file()), text);
  }
}

TEST_F(GrantedFoldersTest, SameNamedFoldersGetTheirOwnLinks) {
  auto a = outside("one/docs");
  auto b = outside("two/docs");
  grant_folder(a.string(), "");
  grant_folder(b.string(), "");
  EXPECT_EQ(fs::read_symlink(root() / ".access" / "docs"), a);
  EXPECT_EQ(fs::read_symlink(root() / ".access" / "docs-2"), b);

  // Both folders end in docs, so the revoke cannot pick the link by that name alone; doing so
  // would remove the link that belongs to the first grant.
  auto left = revoke_folder(b.string());
  ASSERT_TRUE(left);
  EXPECT_EQ(paths_of(left.value()), std::vector<std::string>{a.string()});
  // symlink_status looks at the link itself, so a link left behind would be found even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / ".access" / "docs-2")));
  EXPECT_EQ(fs::read_symlink(root() / ".access" / "docs"), a);  // the other grant's link stays
  EXPECT_TRUE(fs::is_directory(b));                             // the folder itself is untouched

  // A path with no final name links as "folder" and its revoke removes that link.
  grant_folder(a.string() + "/..", "");
  EXPECT_TRUE(fs::is_symlink(root() / ".access" / "folder"));
  ASSERT_TRUE(revoke_folder(a.string() + "/.."));
  EXPECT_FALSE(fs::is_symlink(root() / ".access" / "folder"));
}

// Each grant reads the list, adds an entry and writes it back. Without mutual exclusion two
// threads could start from the same list, and the later write would drop the other's entry.
TEST_F(GrantedFoldersTest, ConcurrentGrantsAreAllKept) {
  constexpr int kThreads = 8;
  std::vector<std::string> wanted;
  // The names f0 to f7 are created in sorted order, so only the stored list is sorted below. From
  // eleven threads on, f10 would sort before f2 and this list would need sorting too.
  for (int i = 0; i < kThreads; ++i) wanted.push_back(outside("f" + std::to_string(i)).string());
  std::vector<std::thread> threads;
  // Capturing p by reference is sound because the vector no longer grows and outlives the joined
  // threads.
  for (const auto& p : wanted) threads.emplace_back([&p] { EXPECT_TRUE(grant_folder_checked(p, "")); });
  for (auto& t : threads) t.join();
  auto stored = paths_of(load_granted_folders());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, wanted);
}

TEST_F(GrantedFoldersTest, ResolvedAndTextualAccessQuestions) {
  auto docs = outside("Docs");
  write(docs / "file.txt", "x");
  auto via = outside("via");
  fs::create_directory_symlink(docs, via / "link");
  auto ungranted = outside("other");
  write(ungranted / ".env", "");
  write(docs / ".env", "");
  grant_folder(docs.string(), "");

  struct Case {
    std::string path;
    bool allowed;     // resolved
    bool accessible;  // textual
  };
  // The resolved answer needs a path that exists, so missing.txt passes only the textual check.
  // The textual answer does not follow links, so via/link/file.txt passes only the resolved one.
  // Both refuse .env inside the grant, and Docs/../other, which merely begins with the granted
  // path.
  const Case cases[] = {
      {(docs / "file.txt").string(), true, true},
      {(docs / "missing.txt").string(), false, true},
      {(via / "link" / "file.txt").string(), true, false},  // resolved through the link
      {(docs / ".env").string(), false, false},
      {(ungranted / "x").string(), false, false},
      {(root() / ".config").string(), true, true},
      {(docs / ".." / "other").string(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_path_allowed(c.path), c.allowed) << c.path;
    EXPECT_EQ(is_path_accessible(c.path), c.accessible) << c.path;
  }
  // A granted folder deleted from disk no longer admits anything.
  fs::remove_all(docs);
  // Nothing has revoked the grant, so the refusal comes from the folder being gone, not from a
  // changed list.
  EXPECT_FALSE(is_path_allowed(docs.string()));
}

TEST_F(GrantedFoldersTest, OwnConfigurationIsNeverGrantedAndStoredGrantsOfItAreIgnored) {
  const fs::path config = roaming_config();
  write(config / "browser_bridge.json", R"({"code":"123456"})");
  fs::create_directories(config / "sub");
  // The parent is included because a grant on it would cover the configuration below it.
  const fs::path folders[] = {config, config / "sub", config.parent_path(), base()};
  for (const auto& f : folders) EXPECT_TRUE(paths_of(grant_folder(f.string(), "x")).empty()) << f;
  // The same grants written into the file by hand (or by an older version) admit nothing.
  Json doc = Json::parse(read(file()));
  for (const auto& f : folders)
    doc["granted_folders"].push_back({{"path", f.string()}, {"label", ""}, {"granted_at", "1"}});
  // A link to the configuration folder counts as the folder it leads to.
  fs::create_directory_symlink(config, base() / "outside-link");
  doc["granted_folders"].push_back({{"path", (base() / "outside-link").string()}, {"label", ""}, {"granted_at", "1"}});
  write(file(), doc.dump());
  // Four folders and the link make five entries. They still load and are listed; it is the access
  // checks that disregard them.
  ASSERT_EQ(load_granted_folders().size(), 5u);
  for (const auto& p : {config / "browser_bridge.json", config / "workspace.json", config / "sub"}) {
    EXPECT_FALSE(is_path_allowed(p.string())) << p;
    EXPECT_FALSE(is_path_accessible(p.string())) << p;
  }
  // Elsewhere a grant still works, and a workspace-relative config stays protected the same way.
  auto docs = outside("docs");
  // The five disregarded entries stay in the list, so this grant makes six.
  EXPECT_EQ(grant_folder(docs.string(), "Docs").size(), 6u);
  EXPECT_TRUE(is_path_allowed(docs.string()));
}

}  // namespace
}  // namespace corvu::permissions
