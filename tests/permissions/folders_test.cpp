/*
 * Checks where the workspace and its configuration live on disk, what gets created there, and the
 * text rules for paths and folder names. Tests that touch the environment or the disk run on a
 * TempProfile fixture, while the plain path and name rules need no profile. The environment tests
 * change variables first and then read back the resolved folders; the layout tests call
 * ensure_workspace() and inspect the files it leaves. The remaining ones pass paths and names
 * through the guards, and the last opens folders on a headless app and compares the recorded URLs.
 */
#include <gtest/gtest.h>

#include "platform/shell/headless/headless_app.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::workspace {
using namespace ::corvu::permissions;
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

class FoldersTest : public TempProfile {};

TEST_F(FoldersTest, RootAndConfigFollowTheEnvironmentVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> value;  // nullopt = unset
    std::string root;                  // relative to HOME unless absolute
    std::string config;                // "" = the roaming folder
  };
  // An absolute value has to come back unchanged, without HOME in front, so the row uses this
  // string both as its input and as the expected root.
  std::string abs = (base() / "data" / "W").string();
  const Case cases[] = {
      {"unset", std::nullopt, "CorvuOS", ""},
      {"absolute", abs, abs, abs + "/.config"},
      {"relative", "W", "W", "W/.config"},
      {"empty makes the profile the root", "", "", ".config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Unset and empty are different inputs: unset gives CorvuOS under HOME, empty gives HOME
    // itself. The variable therefore has to be removed for the first row, not set to "".
    if (c.value)
      ::setenv("CORVU_WORKSPACE_DIR", c.value->c_str(), 1);
    else
      ::unsetenv("CORVU_WORKSPACE_DIR");
    // Joining "" to home() adds a trailing separator, and fs::path treats "/h/" and "/h" as
    // unequal, so the empty row must be built with this join too.
    fs::path want_root = fs::path(c.root).is_absolute() ? fs::path(c.root) : home() / c.root;
    EXPECT_EQ(workspace_root(), want_root);
    // Without the variable the configuration stays in the roaming folder. With it, the folder
    // moves to .config below the root, so "W" gives home()/W/.config.
    fs::path want_config = c.config.empty()                   ? roaming_config()
                           : fs::path(c.config).is_absolute() ? fs::path(c.config)
                                                              : home() / c.config;
    EXPECT_EQ(config_dir(), want_config);
  }
  // The empty value keeps the join's trailing separator, as the root's text shows.
  ::setenv("CORVU_WORKSPACE_DIR", "", 1);
  EXPECT_EQ(workspace_root().string(), home().string() + "/");
}

TEST_F(FoldersTest, FallbacksWhenKnownFoldersAreMissing) {
  ::setenv("CORVU_WORKSPACE_DIR", "\xff\xfe", 1);  // not UTF-8: treated as unset
  EXPECT_EQ(workspace_root(), home() / "CorvuOS");
  ::unsetenv("CORVU_WORKSPACE_DIR");
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // With HOME gone there is no profile to join to, so the root falls back to /tmp. The roaming
  // folder is missing as well, which puts the configuration inside that root.
  EXPECT_EQ(workspace_root(), fs::path("/tmp/CorvuOS"));
  EXPECT_EQ(config_dir(), fs::path("/tmp/CorvuOS/.config"));
}

TEST_F(FoldersTest, EnsureWorkspaceCreatesLayoutAndDefaultFileOnce) {
  auto first = ensure_workspace();
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.root_path, root().string());
  // Compares the dumped text, so the key order counts too. Pasting root() in unescaped works as
  // long as the path has no character that JSON would escape.
  EXPECT_EQ(OrderedJson(first).dump(), R"({"created":true,"root_path":")" + root().string() + R"("})");
  for (const char* rel : {"workspace", "workspace/knowledge", "workspace/skills", ".config", ".access"})
    EXPECT_TRUE(fs::is_directory(root() / rel)) << rel;

  std::string text = read(roaming_config() / "workspace.json");
  auto doc = Json::parse(text);
  std::string created_at = doc.at("created_at").get<std::string>();
  EXPECT_FALSE(created_at.empty());
  // The value of created_at is not known in advance, so it is read from the file and put back into
  // the expected text. The rest must match byte for byte: two-space indent, key order, no newline
  // at the end.
  EXPECT_EQ(text,
            "{\n  \"created_at\": \"" + created_at + "\",\n  \"granted_folders\": [],\n  \"version\": \"1.0.0\"\n}");

  // Second call: not created, and a missing file stays missing.
  fs::remove(roaming_config() / "workspace.json");
  auto second = ensure_workspace();
  EXPECT_FALSE(second.created);
  EXPECT_FALSE(fs::exists(roaming_config() / "workspace.json"));
}

TEST_F(FoldersTest, MissingRootResetsTheWorkspaceFile) {
  write(roaming_config() / "workspace.json",
        R"({"created_at":"1","granted_folders":[{"granted_at":"1","label":"","path":"/x"}],"version":"1.0.0"})");
  // The file is there but the root folder is not, and the root decides: the call counts as a
  // creation and the old grant for /x is dropped.
  EXPECT_TRUE(ensure_workspace().created);
  EXPECT_EQ(Json::parse(read(roaming_config() / "workspace.json")).at("granted_folders"), Json::array());
}

TEST_F(FoldersTest, WorkspaceInfoReportsSizeWithoutFollowingLinks) {
  ensure_workspace();
  write(root() / "workspace" / "knowledge" / "a.md", "0123456789");
  // The blob sits outside the workspace and is reached only through the link. A walk that followed
  // it would report 10 + 4096 = 4106 bytes instead of 10.
  auto big = outside("big");
  write(big / "blob", std::string(4096, 'x'));
  fs::create_directory_symlink(big, root() / "workspace" / "link");
  auto info = workspace_info();
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.storage_bytes, 10u);
  EXPECT_EQ(info.workspace_path, (root() / "workspace").string());
  auto j = OrderedJson(info);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"root_path", "workspace_path", "exists", "granted_folders", "storage_bytes"}));
  // A folder that does not exist counts as zero bytes, not as an error.
  EXPECT_EQ(workspace_storage_bytes(base() / "nope"), 0u);
}

// Doubled and trailing separators and "." components are dropped, but ".." is not resolved:
// "/a/.." has no final name and its parent is "/a". No parent at all (for "/" and "") differs from
// an empty parent (for "x").
TEST(PathRules, FinalNameAndParent) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a//b/.", "b", "/a"},
      {"/a/..", std::nullopt, "/a"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"x", "x", ""},
      {"/a", "a", "/"},
      {"a/./b", "b", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::final_name(c.path), c.name);
    auto p = paths::parent(c.path);
    EXPECT_EQ(p ? std::optional<std::string>(p->string()) : std::nullopt, c.parent);
  }
}

// Whole components are compared, so /a/bc is not under /a/b although the text begins the same. A
// folder lies under itself, case matters, and a relative path is not under an absolute folder.
TEST(PathRules, LiesUnderComparesComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/b//c/", "/a/b/", true},  {"/a/bc", "/a/b", false},
      {"/A/b", "/a/b", false},  {"a/b", "/a", false},     {"/a/b/../c", "/a/b", false},  // climbs back out
      {"/a/./b", "/a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::lies_under(c.path, c.folder), c.under) << c.path << " in " << c.folder;
}

TEST_F(FoldersTest, CheckWorkspacePath) {
  fs::path base = root() / "workspace" / "knowledge";
  fs::create_directories(base / "sub");
  // Accepted paths come back resolved, so the expected values start from the canonical base. The
  // plain one would differ wherever the temporary folder is itself reached through a link.
  fs::path canon = fs::canonical(base);
  auto escape = outside("elsewhere");
  fs::create_directory_symlink(escape, base / "out");

  auto same = check_workspace_path(base, base);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same.value(), canon);
  // Only sub exists. The missing tail x/y/z.md is kept behind the resolved part, so a path can be
  // checked before its file is made.
  auto deep = check_workspace_path(base, base / "sub" / "x" / "y" / "z.md");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep.value(), canon / "sub" / "x" / "y" / "z.md");

  struct Case {
    fs::path target;
    std::string error_prefix;
  };
  // A dangling link: planted.md does not exist, yet a write through trap.md would create it
  // outside the base. The check may not treat the name as merely missing.
  fs::create_symlink(escape / "planted.md", base / "trap.md");
  // The third row goes up from a folder that does not exist and is invalid. The fourth climbs
  // through folders that do exist, from knowledge to workspace to the root to the root's parent,
  // and so counts as an escape.
  const Case cases[] = {
      {base / "out" / "new.md", "Path escapes workspace: " + (base / "out" / "new.md").string()},
      {base / "trap.md", "Path escapes workspace: " + (base / "trap.md").string()},
      {base / "missing" / ".." / ".." / "x", "Invalid path"},
      {base / ".." / ".." / ".." / "etc", "Path escapes workspace: "},
  };
  for (const auto& c : cases) {
    auto r = check_workspace_path(base, c.target);
    ASSERT_FALSE(r) << c.target;
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.error().message.rfind(c.error_prefix, 0), 0u) << r.error().message;
  }
  // The base has to exist even when the target does.
  auto no_base = check_workspace_path(base / "nope", base);
  ASSERT_FALSE(no_base);
  EXPECT_EQ(no_base.error().message.rfind("Workspace root not found: No such file or directory (os error 2)", 0), 0u);
}

TEST(PathRules, DisplayTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(paths::display_text("/a/caf\xC3\xA9"), "/a/caf\xC3\xA9");
  // The literal is split after \xFF because "b" is a hex digit and would be read as part of the
  // escape.
  EXPECT_EQ(paths::display_text("/a/\xFF"
                                "b/\xC3"),
            "/a/\xEF\xBF\xBD"
            "b/\xEF\xBF\xBD");
  // A0 may not follow ED in UTF-8, so the three bytes form no character and each gets its own
  // replacement mark.
  EXPECT_EQ(paths::display_text("/\xED\xA0\x80"), "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(FolderNames, Guard) {
  // Two dots in a row are refused anywhere, even in "a..b", which climbs nowhere. The empty name
  // passes and means the workspace folder itself.
  for (const char* ok_name : {"", "a/b", "projects/2024", "a.b"}) EXPECT_TRUE(validate_folder_name(ok_name)) << ok_name;
  for (const char* bad : {"../x", "a..b", "/x", "\\x", "C:x", ".."}) {
    auto r = validate_folder_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Invalid folder name");
  }
}

TEST_F(FoldersTest, OpenWorkspaceFolderUsesTheDefaultHandler) {
  shell::HeadlessApp app;
  ASSERT_TRUE(open_workspace_folder(app, ""));
  ASSERT_TRUE(open_workspace_folder(app, "my notes/2024"));
  auto bad = open_workspace_folder(app, "../etc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid folder name");
  // Three calls but two entries: the refused name never reaches the app. The space is
  // percent-encoded while the slash between folders stays.
  EXPECT_EQ(app.opened(), (std::vector<std::string>{"file://" + (root() / "workspace").string(),
                                                    "file://" + (root() / "workspace").string() + "/my%20notes/2024"}));
  app.fail_opens(true);
  auto failed = open_workspace_folder(app, "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Failed to open folder: ", 0), 0u);
}

}  // namespace
}  // namespace corvu::workspace
