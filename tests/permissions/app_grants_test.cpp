/*
 * Checks which applications may be driven: the block-list, the JSON form of the grant file, and
 * the granting, checking and revoking built on them. A grant ties an application id to an
 * identity, either a publisher name or the SHA-256 of its executable, and a later check computes
 * that identity again and compares. The fixture supplies made-up windows and processes whose
 * executables are real files in a temporary profile, so a test changes an identity by rewriting a
 * file. The grant file is the state these calls share, and some tests write it directly to set up
 * a case. Refusals are told apart by their error codes.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "permissions/app_grants.h"
#include "permissions/blocklist.h"
#include "platform/windowing/identity.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using testing::TempProfile;

TEST(Blocklist, ListedIdsInAnyCaseAreRefusedNearMissesAreNot) {
  const char* blocked[] = {
      "PowerShell", "WindowsTerminal", "winstore.app", "com.apple.Terminal", "CMD", "keepassxc", "1password7",
      "com.bitwarden.desktop", "KeePass", "com.apple.dt.Xcode.beta", "devenv",
      // Linux counterparts
      "xterm", "Gnome-Terminal", "konsole", "xfce4-terminal", "kitty", "alacritty", "tilix", "terminator",
      "weston-terminal", "gnome-control-center", "systemsettings", "pinentry-gtk-2", "pinentry-qt",
      "polkit-gnome-authentication-agent-1", "ssh-askpass", "seahorse", "bitwarden", "org.keepassxc.KeePassXC",
      "org.gnome.Terminal",
      "\xE2\x84\xAA"
      "eepass",  // KELVIN SIGN lower-cases to k
  };
  // Near misses in both directions: "cmdx" has a letter too many for a whole-name entry, and
  // "com.apple.termina" is one letter short of a listed id.
  const char* allowed[] = {"cmdx", "powershell7", "keepas", "notepad", "firefox",
                           "code", "xterminal",   "kittyx", "stx",     "com.apple.termina"};
  for (const char* id : blocked) EXPECT_TRUE(is_blocklisted_app(id)) << id;
  for (const char* id : allowed) EXPECT_FALSE(is_blocklisted_app(id)) << id;
  // Every listed identifier is refused as listed and upper-cased (prefixes also with more after).
  auto upper = [](std::string_view s) {
    std::string u(s);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  };
  for (auto p : blocklist_prefixes()) {
    EXPECT_TRUE(is_blocklisted_app(p)) << p;
    EXPECT_TRUE(is_blocklisted_app(upper(p) + "X")) << p;
  }
  // No suffix is added here, unlike for the prefixes: executables match as whole names, so "CMD"
  // is refused while "cmdx" is allowed.
  for (auto e : blocklist_executables()) EXPECT_TRUE(is_blocklisted_app(upper(e))) << e;
}

TEST(GrantFileFormat, ReaderIsLenientWhereAllowedAndStrictElsewhere) {
  struct Case {
    const char* text;
    std::optional<std::size_t> count;  // nullopt = not in the expected form
  };
  // Unknown keys are tolerated, even with nested values, and an entry may be a plain array in the
  // order id, identity, name, time. Refused are a missing or repeated key, a value of the wrong
  // type, a short array, text after the list and invalid UTF-8.
  const Case cases[] = {
      {"[]", 0},
      {" [ ] ", 0},
      {R"([{"bundle_id":"a","team_id":"t","display_name":"A","granted_at":"1"}])", 1},
      {R"([{"bundle_id":"a","team_id":"t","display_name":"A","granted_at":"1","x":[1,{"y":2}]}])", 1},
      {R"([["a","t","A","1"]])", 1},
      {R"({})", std::nullopt},
      {R"([{"bundle_id":"a","display_name":"A","granted_at":"1"}])", std::nullopt},
      {R"([{"bundle_id":"a","team_id":"t","team_id":"u","display_name":"A","granted_at":"1"}])", std::nullopt},
      {R"([{"bundle_id":"a","team_id":5,"display_name":"A","granted_at":"1"}])", std::nullopt},
      {R"([["a","t","A"]])", std::nullopt},
      {R"([] [])", std::nullopt},
      {"[\"\xff\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto grants = parse_app_grants(c.text);
    // Keeps an empty list, count 0, apart from a text that could not be parsed, nullopt.
    EXPECT_EQ(grants ? std::optional<std::size_t>(grants->size()) : std::nullopt, c.count) << c.text;
  }
  EXPECT_EQ(format_app_grants({}), "[]");
  // Entries keep their order, and the two bytes of the accented letter are written as they are,
  // not as an escape.
  EXPECT_EQ(
      format_app_grants({AppGrant{"a", "sha256:00", "A \xC3\xA9", "7"}, AppGrant{"b", "t", "B", "8"}}),
      "[\n  {\n    \"bundle_id\": \"a\",\n    \"team_id\": \"sha256:00\",\n    \"display_name\": \"A \xC3\xA9\",\n"
      "    \"granted_at\": \"7\"\n  },\n  {\n    \"bundle_id\": \"b\",\n    \"team_id\": \"t\",\n"
      "    \"display_name\": \"B\",\n    \"granted_at\": \"8\"\n  }\n]");
}

class AppGrantsTest : public TempProfile {
 protected:
  void SetUp() override {
    // Has to come first, since the lines below use the folder and the desktop that the base class
    // provides.
    TempProfile::SetUp();
    exe_ = base() / "bin" / "notepad";
    write(exe_, "#!program one");
    add_window(100, "Untitled - Notepad", exe_.string());
  }
  void TearDown() override {
    // The lookup is global and may hold a lambda that refers to this fixture, so it is cleared
    // before the fixture goes away.
    set_installed_app_lookup(nullptr);
    TempProfile::TearDown();
  }
  // The whole list is handed over again each time, so earlier windows stay. Window ids are ten
  // times the pid: 100 gives 1000.
  void add_window(std::uint32_t pid, std::string title, std::string exe) {
    windows_.push_back(app_window(pid * 10, pid, std::move(title)));
    desktop_->set_windows(windows_);
    desktop_->set_process(pid, std::move(exe));
  }
  fs::path grant_file() const { return roaming_config() / "skiv_apps.json"; }

  fs::path exe_;
  std::vector<windowing::FixtureWindow> windows_;
};

TEST_F(AppGrantsTest, GrantPinsTheDigestAndAChangedByteIsRefused) {
  ASSERT_TRUE(grant_app(*desktop_, "Notepad", "Notepad"));
  auto grants = list_app_grants();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].bundle_id, "Notepad");
  EXPECT_EQ(grants[0].team_id, "sha256:" + windowing::sha256_hex("#!program one"));
  // 7 characters of "sha256:" and 64 hexadecimal digits.
  EXPECT_EQ(grants[0].team_id.size(), 7u + 64u);

  auto allowed = check_app_allowed(*desktop_, "notepad");
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_EQ(allowed.value(), grants[0]);

  // Only the last letter differs and the length stays the same, so a comparison by size would not
  // notice it.
  write(exe_, "#!program onf");
  auto changed = check_app_allowed(*desktop_, "notepad");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code(), 3);
  EXPECT_EQ(changed.error().message, "That application's code signature has changed since you allowed it.");
}

TEST_F(AppGrantsTest, RefusalsInOrder) {
  ASSERT_TRUE(grant_app(*desktop_, "notepad", "Notepad"));
  struct Case {
    const char* id;
    int kind;
  };
  // Neither application has a grant, yet konsole answers 1 and not 2: the block-list is consulted
  // before the grants.
  const Case cases[] = {{"konsole", 1}, {"gedit", 2}};
  for (const auto& c : cases) {
    auto r = check_app_allowed(*desktop_, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().code(), c.kind) << c.id;
  }
  // The one call is the grant's own at the top of the test.
  EXPECT_EQ(desktop_->identity_calls(), 1);  // neither refusal computed an identity

  // The executable can no longer be read: the same sentence as a changed signature.
  fs::remove(exe_);
  auto unreadable = check_app_allowed(*desktop_, "notepad");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), 3);

  // No window of Konsole exists, so this also shows that the block-list comes before the search
  // for an executable.
  auto blocked = grant_app(*desktop_, "Konsole", "Konsole");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "That application is on the safety block-list and can never be driven.");
  auto unknown = grant_app(*desktop_, "gedit", "Text Editor");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), 2);
}

TEST_F(AppGrantsTest, PublisherIdentityComparesWithoutCaseAndIsTrimmed) {
  desktop_->set_publisher(exe_.string(), "  Contoso Ltd ");
  // Trimming removes the outer spaces but keeps the case; case is ignored only when identities are
  // compared.
  EXPECT_EQ(signer_name(*desktop_, "notepad").value(), "publisher:Contoso Ltd");
  write(grant_file(),
        R"([{"bundle_id":"Notepad","team_id":"publisher:contoso ltd","display_name":"N","granted_at":"1"}])");
  EXPECT_TRUE(check_app_allowed(*desktop_, "NOTEPAD"));
  desktop_->set_publisher(exe_.string(), "Fabrikam");
  EXPECT_EQ(check_app_allowed(*desktop_, "notepad").error().code(), 3);
  // A publisher of nothing but white space counts as none, and the identity falls back to the
  // file's digest.
  desktop_->set_publisher(exe_.string(), " \t ");
  EXPECT_EQ(signer_name(*desktop_, "notepad").value(), "sha256:" + windowing::sha256_hex("#!program one"));
}

TEST_F(AppGrantsTest, ExecutableFoundThroughWindowsThenInstalledApps) {
  add_window(200, "", (base() / "bin" / "gedit").string());             // untitled windows are not used
  add_window(300, "Writer", (base() / "win" / "Writer.EXE").string());  // ".EXE" dropped, lower-cased
  write(base() / "win" / "Writer.EXE", "w");
  EXPECT_TRUE(signer_name(*desktop_, "writer"));
  // The only window with this executable has no title and no lookup is set yet, so the id leads to
  // no executable.
  EXPECT_EQ(signer_name(*desktop_, "gedit").error().code(), 2);

  write(base() / "bin" / "gedit", "g");
  set_installed_app_lookup([&](std::string_view id) -> std::optional<InstalledApp> {
    if (id == "gedit") return InstalledApp{"Text Editor", "gedit", (base() / "bin" / "gedit").string()};
    if (id == "other") return InstalledApp{"Other", "other-app", (base() / "bin" / "gedit").string()};
    return std::nullopt;
  });
  // The lookup knows only "gedit" in lower case, so the asked id must have been lower-cased before
  // it got there.
  EXPECT_EQ(signer_name(*desktop_, "GEdit").value(), "sha256:" + windowing::sha256_hex("g"));
  EXPECT_EQ(signer_name(*desktop_, "other").error().code(), 2);  // the answer's id must equal the asked id
}

TEST_F(AppGrantsTest, RegrantMovesToTheEndAndRevokeRewrites) {
  add_window(400, "Code", (base() / "bin" / "code").string());
  write(base() / "bin" / "code", "c");
  ASSERT_TRUE(grant_app(*desktop_, "Code", "Code"));
  ASSERT_TRUE(grant_app(*desktop_, "notepad", "Notepad"));
  // Same application as the first grant in another case: the old entry is dropped and the new one
  // is appended with its new spelling, which leaves notepad, code.
  ASSERT_TRUE(grant_app(*desktop_, "code", "Code"));
  auto grants = list_app_grants();
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[0].bundle_id, "notepad");
  EXPECT_EQ(grants[1].bundle_id, "code");

  ASSERT_TRUE(revoke_app("CODE"));
  EXPECT_EQ(list_app_grants().size(), 1u);
  fs::remove(grant_file());
  // Revoking without a grant file is no error, and it still writes an empty list.
  ASSERT_TRUE(revoke_app("anything"));
  EXPECT_EQ(read(grant_file()), "[]");
}

// Every grant reads the file, adds an entry and writes it back. Without one grant waiting for
// another, two threads could start from the same list and the later write would lose an entry,
// leaving fewer than 6.
TEST_F(AppGrantsTest, ConcurrentGrantsAreAllKept) {
  constexpr int kThreads = 6;
  // All windows are added before the first thread starts, because adding one changes the shared
  // list without a lock.
  for (int i = 0; i < kThreads; ++i) {
    auto exe = base() / "bin" / ("tool" + std::to_string(i));
    write(exe, "tool " + std::to_string(i));
    add_window(500 + static_cast<std::uint32_t>(i), "Tool", exe.string());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([this, i] { EXPECT_TRUE(grant_app(*desktop_, "tool" + std::to_string(i), "Tool")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list_app_grants().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(AppGrantsTest, UnwritableOrUnusableGrantFileIsReported) {
  // An unusable file is never replaced by an update.
  write(grant_file(), R"([{"bundle_id":"x"}])");
  // Listing treats the unusable file as no grants, while both updates below refuse with an error
  // and leave its text byte for byte as it was.
  EXPECT_TRUE(list_app_grants().empty());
  auto granted = grant_app(*desktop_, "notepad", "Notepad");
  ASSERT_FALSE(granted);
  EXPECT_EQ(granted.error().code(), 5);
  auto revoked = revoke_app("x");
  ASSERT_FALSE(revoked);
  EXPECT_EQ(read(grant_file()), R"([{"bundle_id":"x"}])");

  // A configuration folder that cannot hold the file (a plain file stands in its place).
  fs::remove_all(roaming_config());
  // With a plain file at the folder's path, opening anything beneath it fails with ENOTDIR, whose
  // system text appears in the expected message.
  write(roaming_config(), "not a folder");
  auto failed = grant_app(*desktop_, "notepad", "Notepad");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "The app permissions could not be saved (Not a directory), so nothing was changed. Free some disk space or "
            "check the folder, then try again.");
  // Revoking reports the failure too, instead of taking the unreachable file for an empty list.
  EXPECT_EQ(revoke_app("notepad").error().code(), 5);
}

}  // namespace
}  // namespace corvu::permissions
