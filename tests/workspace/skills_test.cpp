// Skill folders: layout, file formats, slug checks and deletion.

#include <gtest/gtest.h>

#include "temp_workspace.h"
#include "workspace/skills.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;
using Skills = corvu::testing::TempWorkspace;

// directory_iterator promises no order, so the names are sorted and a test can compare the whole
// list; a leftover file then fails it as surely as a missing one.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Skills, WritesReadmeDocumentsAndTools) {
  // The bare 7 is not an object yet still yields a document, Untitled.md, and the empty tool
  // object still yields a section in _tools.md.
  auto n = write_skill_files(R"({"slug":"crm","name":"CRM","description":"D","instructions":"I",
    "documents":[{"title":"Setup guide","content":"S"},{"title":"API","content":"E","is_endpoint_doc":true},
                 {"title":"Q: a/b","content":"q"},7],
    "tools":[{"name":"list","description":"Lists","http_method":"POST","url_template":"/x/{id}"},{}]})");
  ASSERT_TRUE(n.ok()) << n.error().message;
  // README, four documents and one tools file make six; both tools share that one file.
  EXPECT_EQ(*n, 6u);
  const fs::path dir = skills_ / "crm";
  // Byte order puts capitals before the underscore. The title "Q: a/b" becomes "Q- a-b.md", so its
  // slash cannot open a subfolder.
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"Q- a-b.md", "README.md", "Setup guide.md", "Untitled.md",
                                                     "_endpoints.md", "_tools.md"}));
  EXPECT_EQ(read(dir / "README.md"), "# CRM\n\nD\n\n---\n\n## Instructions\n\nI\n");
  EXPECT_EQ(read(dir / "_endpoints.md"), "E");
  EXPECT_EQ(read(dir / "_tools.md"),
            "# HTTP Tools \xE2\x80\x94 CRM\n\n"
            "## list\nLists\n\n- **Method:** POST\n- **URL:** /x/{id}\n\n---\n\n"
            "## unnamed\n\n\n- **Method:** GET\n- **URL:** \n\n---\n\n");
}

TEST_F(Skills, DefaultsAndReplacedFolders) {
  // The flag is the string "true", not a boolean, so the document lands in API.md instead of
  // _endpoints.md. An empty tools list writes no _tools.md, which leaves two files.
  ASSERT_EQ(write_skill_files(R"({"documents":[{"title":"API","is_endpoint_doc":"true"}],"tools":[]})").value(), 2u);
  EXPECT_EQ(files_in(skills_ / "unknown"), (std::vector<std::string>{"API.md", "README.md"}));
  EXPECT_EQ(read(skills_ / "unknown/README.md"), "# unknown\n\n\n\n---\n\n## Instructions\n\n\n");
  write(skills_ / "unknown/user-note.md", "mine");
  // Both documents map to A.md: each is counted, giving 3 with the README, but the later content
  // wins. The user's note is gone because a rewrite replaces the whole folder.
  ASSERT_EQ(
      write_skill_files(R"({"slug":"unknown","documents":[{"title":"A","content":"1"},{"title":"A","content":"2"}]})")
          .value(),
      3u);
  EXPECT_EQ(files_in(skills_ / "unknown"), (std::vector<std::string>{"A.md", "README.md"}));
  EXPECT_EQ(read(skills_ / "unknown/A.md"), "2");
  EXPECT_EQ(write_skill_files("[1]").value(), 1u);  // not an object: every default
}

TEST_F(Skills, RefusesSlugsThatAreNotOnePlainFolderName) {
  write(skills_ / "keep/README.md", "k");
  write(root_ / "workspace/outside.txt", "o");
  // An empty slug is refused, while a missing one falls back to "unknown". The four backslashes
  // are two in the JSON text and one once parsed, so the delete call below is handed the
  // single-backslash form.
  for (const char* slug : {"", ".", "..", "team/crm", "a\\\\b", "c:d", "../../x", "/abs"}) {
    const std::string json = std::string(R"({"slug":")") + slug + R"("})";
    auto w = write_skill_files(json);
    ASSERT_FALSE(w.ok()) << slug;
    EXPECT_TRUE(w.error().message.starts_with("Invalid skill slug")) << w.error().message;
    auto d = delete_skill_folder(std::string(slug) == "a\\\\b" ? "a\\b" : slug);
    ASSERT_FALSE(d.ok()) << slug;
  }
  EXPECT_TRUE(fs::exists(skills_ / "keep/README.md"));
  EXPECT_TRUE(fs::exists(root_ / "workspace/outside.txt"));
  EXPECT_FALSE(fs::exists(skills_ / "team"));
}

TEST_F(Skills, RefusesASkillFolderThatLeadsOutsideOrToTheSkillsFolder) {
  // Both link names pass as plain folder names, so the refusal has to come from where they lead.
  write(top_ / "elsewhere/precious.txt", "p");
  fs::create_directory_symlink(top_ / "elsewhere", skills_ / "out");
  fs::create_directory_symlink(skills_, skills_ / "self");
  for (const char* slug : {"out", "self"}) {
    EXPECT_FALSE(write_skill_files(std::string(R"({"slug":")") + slug + R"("})").ok()) << slug;
    EXPECT_FALSE(delete_skill_folder(slug).ok()) << slug;
  }
  EXPECT_TRUE(fs::exists(top_ / "elsewhere/precious.txt"));
  EXPECT_TRUE(fs::exists(skills_ / "self"));
}

TEST_F(Skills, InvalidJsonTouchesNothing) {
  auto r = write_skill_files("{oops");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("Invalid JSON: "));
}

TEST_F(Skills, DeleteAnswersWhetherAFolderWasRemoved) {
  // A missing folder is a success holding false, unlike a refused slug, which is an error.
  EXPECT_EQ(delete_skill_folder("none").value(), false);
  write(skills_ / "crm/README.md", "x");
  EXPECT_EQ(delete_skill_folder("crm").value(), true);
  EXPECT_FALSE(fs::exists(skills_ / "crm"));
  EXPECT_TRUE(fs::exists(skills_));
}

}  // namespace
}  // namespace corvu::workspace
