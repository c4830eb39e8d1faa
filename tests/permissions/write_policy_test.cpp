/*
 * Runs check_write_path and build_path_policy against real folders and symbolic links in a
 * temporary profile. Each test starts with a workspace and one granted folder, docs_, then adds
 * links, deletes folders or moves the workspace to change what the policy sees. Permitted paths
 * are compared in resolved form, and refusals by their kind or exact sentence.
 */
#include <gtest/gtest.h>

#include "permissions/granted_folders.h"
#include "permissions/write_policy.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

class WritePolicyTest : public TempProfile {
 protected:
  // The base SetUp goes first: ensure_workspace must find HOME already redirected, or it would
  // work in the real user's home.
  void SetUp() override {
    TempProfile::SetUp();
    workspace::ensure_workspace();
    // The temporary directory may itself be reached through a link, and the tests compare against
    // resolved paths.
    docs_ = fs::canonical(outside("Docs"));
    ASSERT_EQ(grant_folder(docs_.string(), "Docs").size(), 1u);
  }
  fs::path docs_;
};

TEST_F(WritePolicyTest, DecidesEachKindWithItsSentence) {
  fs::path croot = fs::canonical(root());
  // The file exists, so the "roaming config" case, which may not create, is refused as
  // configuration and not for being missing.
  write(roaming_config() / "skiv_apps.json", "[]");
  auto gone = outside("gone");
  grant_folder(gone.string(), "");
  // Deleted only after the grant was made, so the case meets a grant whose folder is gone.
  fs::remove_all(gone);

  struct Case {
    const char* name;
    std::string path;
    bool may_create;
    std::optional<fs::path> permitted;  // the answered path, or nullopt for a refusal
    // The expected error code for a refusal, also the index into sentences; ignored when permitted
    // is set.
    int kind;
  };
  // Each refusal pins one rule. In the climbing case, docs_ is outside/Docs, so
  // Docs/missing/../../x comes out as outside/x, above the grant, though its text starts with the
  // granted folder. The .env case shows that a grant does not open credential files.
  const Case cases[] = {
      {"new file in granted folder", (docs_ / "new.txt").string(), true, docs_ / "new.txt", 0},
      {"two missing levels", (docs_ / "a" / "b" / "new.txt").string(), true, docs_ / "a" / "b" / "new.txt", 0},
      {"same without may-create", (docs_ / "new.txt").string(), false, std::nullopt, 0},
      {"credential file in grant", (docs_ / ".env").string(), true, std::nullopt, 4},
      {"credential name under root", (root() / "workspace" / "id_rsa_backup").string(), true, std::nullopt, 4},
      {"knowledge file", (root() / "workspace" / "knowledge" / "x.md").string(), true,
       croot / "workspace" / "knowledge" / "x.md", 0},
      {"own workspace config", (root() / ".config" / "workspace.json").string(), true, std::nullopt, 5},
      {"own access links", (root() / ".access" / "x").string(), true, std::nullopt, 5},
      {"roaming config", (roaming_config() / "skiv_apps.json").string(), false, std::nullopt, 5},
      {"outside", (outside("elsewhere") / "x.txt").string(), true, std::nullopt, 0},
      {"deleted grant", (gone / "x.txt").string(), true, std::nullopt, 0},
      {"empty, may create", "", true, std::nullopt, 0},
      {"empty", "", false, std::nullopt, 0},
      {"climbing name", (docs_ / "missing" / ".." / ".." / "x").string(), true, std::nullopt, 0},
  };
  // Indexed by kind; the empty entries are kinds no case here expects.
  const char* sentences[] = {
      "That path is outside the folders you granted access to.",
      "",
      "",
      "",
      "That path contains sensitive credentials and is blocked.",
      "The companion cannot modify its own permissions or configuration.",
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_write_path(c.path, c.may_create);
    if (c.permitted) {
      // A failed ASSERT leaves the whole test, so later cases don't run; the trace names the case
      // that stopped it.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r.value(), *c.permitted);
    } else {
      ASSERT_FALSE(r) << r.value();
      EXPECT_EQ(r.error().code(), c.kind);
      EXPECT_EQ(r.error().message, sentences[c.kind]);
    }
  }
  EXPECT_FALSE(fs::exists(docs_ / "a"));  // the check creates nothing
}

TEST_F(WritePolicyTest, JudgesWhereLinksLead) {
  // Through the program's own link folder into the granted folder: judged where it lands.
  auto link = fs::read_symlink(root() / ".access" / "Docs");
  EXPECT_EQ(link, docs_);
  auto through = check_write_path((root() / ".access" / "Docs" / "n.txt").string(), true);
  ASSERT_TRUE(through);
  EXPECT_EQ(through.value(), docs_ / "n.txt");
  // A link inside the workspace that leads outside every grant is refused.
  auto secret = outside("private");
  // By its text the path lies in the workspace, so only following the link shows that it ends in a
  // folder nobody granted.
  fs::create_directory_symlink(secret, root() / "workspace" / "escape");
  auto escaped = check_write_path((root() / "workspace" / "escape" / "x").string(), true);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().kind, PolicyKind::outside_grants);
  // A dangling link inside a granted folder would create its target wherever it points.
  fs::create_symlink(base() / "outside" / "planted", docs_ / "trap");
  // An existence test follows links, so a dangling one looks like a free name. The link itself is
  // tried as the file to write, then as a missing parent folder.
  for (auto p : {docs_ / "trap", docs_ / "trap" / "x"}) {
    auto trapped = check_write_path(p.string(), true);
    ASSERT_FALSE(trapped) << p;
    EXPECT_EQ(trapped.error().kind, PolicyKind::outside_grants);
  }
  EXPECT_FALSE(fs::exists(base() / "outside" / "planted"));
}

TEST_F(WritePolicyTest, MissingRootLeavesOnlyGrants) {
  // Takes away everything SetUp made under the root, while the granted folder stands beside it, in
  // outside.
  fs::remove_all(root());
  auto policy = build_path_policy();
  // The policy still names the missing root, yet a path below it is refused further down.
  EXPECT_EQ(policy.root, root());
  EXPECT_EQ(policy.granted, std::vector<fs::path>{docs_});
  EXPECT_FALSE(check_write_path((root() / "workspace" / "x").string(), true));
  EXPECT_TRUE(check_write_path((docs_ / "x").string(), true));
}

TEST_F(WritePolicyTest, ConfigInsideTheRootIsListedOnce) {
  ::setenv("CORVU_WORKSPACE_DIR", (base() / "ws").c_str(), 1);
  // SetUp made the workspace at the default place; this second call makes one where the variable
  // now points.
  workspace::ensure_workspace();
  auto policy = build_path_policy();
  // A configuration folder entered twice, once as the root's own and once as the roaming one,
  // would raise this count.
  EXPECT_EQ(policy.protected_folders.size(), 2u);
  // The file was never written and creating is allowed, so the refusal comes from the folder it
  // would be in.
  auto r = check_write_path((base() / "ws" / ".config" / "skiv_apps.json").string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PolicyKind::own_configuration);
}

}  // namespace
}  // namespace corvu::permissions
