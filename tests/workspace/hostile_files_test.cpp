// Files and paths planted or swapped by someone else: the knowledge, skill and export commands
// never lose the user's file, never loosen its mode, never follow a link out of the folder they
// were given, and answer planted FIFOs, devices, deep nesting and long paths with a sentence.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "common/atomic_file.h"
#include "common/json_limits.h"
#include "platform/shell/headless/headless_app.h"
#include "temp_workspace.h"
#include "workspace/beneath.h"
#include "workspace/export_tokens.h"
#include "workspace/folders.h"
#include "workspace/ke_commands.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/skills.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace {
namespace fs = std::filesystem;

class HostileFiles : public corvu::testing::TempWorkspace {
 protected:
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::string entry_json(const std::string& id) { return R"({"id":")" + id + R"(","tags":[],"pinned":false})"; }
};

// The lost-file and file-mode cases: each must keep the user's file, its mode and its place.
TEST_F(HostileFiles, NoSaveLosesAFileOrLoosensItsMode) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"cleanup with a keepPath that does not exist keeps the only file",
       [this] {
         auto written = write_note_file("Plan", "body", "", entry_json("k1"));
         ASSERT_TRUE(written.ok());
         const auto missing = (knowledge_ / "Gone.md").string();
         EXPECT_EQ(KeIndex::instance().keep_only("k1", missing), 0);
         EXPECT_TRUE(fs::exists(*written));
         EXPECT_EQ(KeIndex::instance().path_of("k1"), *written);
       }},
      {"a 0600 entry stays 0600 when rewritten, one by one and in bulk",
       [this] {
         auto written = write_note_file("Secret", "a", "", entry_json("k2"));
         ASSERT_TRUE(written.ok());
         ASSERT_EQ(::chmod(written->c_str(), 0600), 0);
         ASSERT_TRUE(write_note_file("Secret", "b", "", entry_json("k2")).ok());
         EXPECT_EQ(mode_of(*written), 0600u);
         auto synced = sync_all_kes_to_disk(R"([{"id":"k2","title":"Secret","content":"c"}])", {});
         ASSERT_TRUE(synced.ok());
         EXPECT_EQ(mode_of(*written), 0600u);
         EXPECT_NE(read(*written).find("---\n\nc"), std::string::npos);
       }},
      {"an export onto a picked link writes through it and keeps the link and the mode",
       [this] {
         const auto real = top_ / "outside" / "real.txt";
         write(real, "old");
         ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
         const auto link = top_ / "outside" / "picked.txt";
         fs::create_symlink(real, link);
         ExportTokens tokens;
         const auto token = tokens.issue(link.string(), false);
         ASSERT_TRUE(write_export_file("new", link.string(), token, tokens).ok());
         EXPECT_TRUE(fs::is_symlink(link));
         EXPECT_EQ(read(real), "new");
         EXPECT_EQ(mode_of(real), 0600u);
       }},
      {"a workspace root reached through a link: paths keep the link's form",
       [this] {
         const auto linked = top_ / "linked-root";
         fs::create_directory_symlink(root_, linked);
         ::setenv("CORVU_WORKSPACE_DIR", linked.c_str(), 1);
         auto written = write_note_file("Plan", "body", "sub", entry_json("k3"));
         ASSERT_TRUE(written.ok());
         EXPECT_EQ(*written, (linked / "workspace/knowledge" / "sub" / "Plan.md").string());
         auto state = get_ke_disk_state();
         ASSERT_TRUE(state.contains("k3"));
         EXPECT_EQ(state["k3"]["path"], *written);
         auto record = read_ke_from_disk(*written);
         ASSERT_TRUE(record.ok()) << record.error().message;
         EXPECT_EQ((*record)["folder_path"], "sub");
         EXPECT_EQ(get_ke_id_by_path(*written), "k3");
         ::setenv("CORVU_WORKSPACE_DIR", root_.c_str(), 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeIndex::instance().clear();
    c.run();
  }
}

TEST_F(HostileFiles, WatcherReportsALinkedRootInTheFormItWasGiven) {
  const auto linked = top_ / "linked-root";
  fs::create_directory_symlink(root_, linked);
  const auto knowledge = linked / "workspace/knowledge";
  shell::HeadlessApp app;
  std::mutex m;
  std::condition_variable cv;
  std::vector<shell::RecordedEvent> events;
  app.set_event_listener([&](const shell::RecordedEvent& e) {
    std::lock_guard lock(m);
    events.push_back(e);
    cv.notify_all();
  });
  std::promise<void> started;
  WatcherOptions options;
  options.tick = std::chrono::milliseconds(5);
  options.settle = std::chrono::milliseconds(20);
  options.on_started = [&] { started.set_value(); };
  std::jthread thread([&](std::stop_token stop) {
    run_workspace_watcher(&app, knowledge, linked / "workspace/skills", stop, options);
  });
  started.get_future().wait();
  write(knowledge_ / "n.md", "x");
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
    for (auto& e : events)
      if (e.name == "ke_file_changed" && e.payload["path"] == "n.md") return true;
    return false;
  }));
  for (auto& e : events) {
    if (e.name == "ke_file_changed" && e.payload["path"] == "n.md") {
      EXPECT_EQ(e.payload["abs_path"], (knowledge / "n.md").string());
    }
  }
  lock.unlock();
  thread.request_stop();
}

TEST_F(HostileFiles, PlantedFifosDevicesAndLongPathsAnswerASentence) {
  ASSERT_EQ(::mkfifo((knowledge_ / "fifo.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", knowledge_ / "zero.md");
  write(knowledge_ / "ok.md", "---\nid: \"ok\"\n---\nbody");

  // A FIFO is refused as unreadable; a link to a device leads out of the knowledge folder.
  for (auto [name, lead] :
       {std::pair{"fifo.md", "Failed to read: "}, std::pair{"zero.md", "Path escapes workspace: "}}) {
    SCOPED_TRACE(name);
    auto r = read_ke_from_disk((knowledge_ / name).string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind(lead, 0), 0u) << r.error().message;
  }
  auto state = get_ke_disk_state();  // returns, and lists only the real entry
  EXPECT_EQ(state.size(), 1u);

  const std::string long_rel = [] {
    std::string s;
    while (s.size() < 64 * 1024) s += "a/";
    return s;
  }();
  auto too_long = [](const auto& r) { return !r.ok() && r.error().message.rfind("Path is too long", 0) == 0; };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(too_long(delete_ke_from_disk(long_rel)));
  EXPECT_TRUE(too_long(ensure_ke_folder(long_rel)));
  EXPECT_TRUE(too_long(write_note_file("x", "", long_rel, "{}")));
  EXPECT_TRUE(too_long(move_ke_on_disk(long_rel, "a.md")));
  EXPECT_FALSE(read_ke_from_disk((knowledge_ / long_rel).string()).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  auto skills = sync_all_kes_to_disk(deep, {});
  ASSERT_FALSE(skills.ok());
  EXPECT_EQ(skills.error().message, "Invalid JSON: " + json_too_deep_sentence());
  auto skill = write_skill_files(R"({"slug":"s","x":)" + deep + "}");
  ASSERT_FALSE(skill.ok());
  // Front matter past the limit counts as unparsable: the entry is written without it.
  EXPECT_TRUE(write_note_file("t", "", "", R"({"id":"d","tags":)" + deep + "}").ok());
}

TEST_F(HostileFiles, TheScanDoesNotFollowFolderLinksOutOfTheKnowledgeFolder) {
  write(top_ / "outside/secret.md", "---\nid: \"outside\"\n---\nx");
  fs::create_directory_symlink(top_ / "outside", knowledge_ / "out");
  fs::create_directory_symlink("/", knowledge_ / "root");
  fs::create_symlink(top_ / "outside/secret.md", knowledge_ / "file-out.md");
  write(knowledge_ / "in/a.md", "---\nid: \"a\"\n---\nx");
  fs::create_directory_symlink(knowledge_ / "in", knowledge_ / "in-again");
  auto state = get_ke_disk_state();
  EXPECT_FALSE(state.contains("outside"));
  EXPECT_TRUE(state.contains("a"));
}

TEST_F(HostileFiles, CommandsActOnWhatWasCheckedEvenWhenAFolderIsSwappedForALink) {
  // A folder inside the knowledge folder is exchanged for a link to an outside folder in a loop;
  // no read may return outside content and no delete or write may land outside.
  const auto outside = top_ / "outside";
  write(outside / "x.md", "OUTSIDE");
  write(outside / "listed.md", "---\nid: \"outside-id\"\n---\nx");
  write(outside / "victim/keep.md", "keep");
  write(knowledge_ / "sub/x.md", "inside");
  fs::create_directories(knowledge_ / "sub/victim");
  fs::create_directory_symlink(outside, knowledge_ / "swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop)
      ::renameat2(AT_FDCWD, (knowledge_ / "sub").c_str(), AT_FDCWD, (knowledge_ / "swap").c_str(), RENAME_EXCHANGE);
  });
  int escapes = 0;
  for (int i = 0; i < 2000; ++i) {
    auto r = read_ke_from_disk((knowledge_ / "sub/x.md").string());
    if (r.ok() && (*r)["content"] == "OUTSIDE") ++escapes;
    (void)write_note_file("w", "written", "sub", "{}");
    (void)delete_ke_from_disk("sub/w.md");
    (void)delete_ke_folder("sub/victim");
    (void)ensure_ke_folder("sub/victim");
    if (i % 5 == 0) escapes += get_ke_disk_state().contains("outside-id");
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0);
  EXPECT_FALSE(fs::exists(outside / "w.md"));
  EXPECT_TRUE(fs::exists(outside / "victim/keep.md"));
  EXPECT_EQ(read(outside / "x.md"), "OUTSIDE");
}

TEST_F(HostileFiles, ExportsThroughALinkOutOfThePickedFolderAreRefused) {
  const auto picked = top_ / "picked";
  fs::create_directories(picked / "inner");
  write(top_ / "config/workspace.json", "precious");
  fs::create_directory_symlink(top_ / "config", picked / "link-cfg");
  fs::create_symlink(top_ / "config/workspace.json", picked / "file-link.json");
  fs::create_symlink("inner", picked / "inner-link");  // a relative link that stays inside
  ExportTokens tokens;
  const auto token = tokens.issue(picked.string(), true);
  for (const char* rel : {"link-cfg/workspace.json", "file-link.json"}) {
    SCOPED_TRACE(rel);
    auto r = write_export_file("pwned", (picked / rel).string(), token, tokens);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("out of the folder you picked"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(ensure_export_folder((picked / "link-cfg/sub").string(), token, tokens).ok());
  EXPECT_FALSE(fs::exists(top_ / "config/sub"));
  EXPECT_EQ(read(top_ / "config/workspace.json"), "precious");
  ASSERT_TRUE(write_export_file("fine", (picked / "inner-link/a.txt").string(), token, tokens).ok());
  EXPECT_EQ(read(picked / "inner/a.txt"), "fine");
}

TEST_F(HostileFiles, ASkillSaveThatFailsKeepsTheOldSkill) {
  ASSERT_TRUE(write_skill_files(R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v1"}]})").ok());
  const auto folder = skills_ / "crm";
  // No room for new entries in the skills folder: the staging folder cannot be made.
  ASSERT_EQ(::chmod(skills_.c_str(), 0555), 0);
  auto r = write_skill_files(R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v2"}]})");
  ::chmod(skills_.c_str(), 0755);
  if (::geteuid() != 0) {  // root writes anyway
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, kSkillNotSaved);
    EXPECT_EQ(read(folder / "Guide.md"), "v1");
  }
  // A later save replaces it whole and leaves no staging folder behind.
  auto again = write_skill_files(R"({"slug":"crm","name":"CRM"})");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1u);
  EXPECT_FALSE(fs::exists(folder / "Guide.md"));
  for (const auto& e : fs::directory_iterator(skills_)) EXPECT_FALSE(is_atomic_temp_name(e.path().filename().native()));
}

// A file system without RENAME_EXCHANGE / RENAME_NOREPLACE (FUSE, NFS) answers EINVAL to both:
// skills are still saved, by two plain renames, and nothing of the swap is left behind.
TEST_F(HostileFiles, SkillsAreSavedWhereTheRenameFlagsAreMissing) {
  beneath::set_rename_fault([](unsigned flags, const std::string&, const std::string&) { return flags ? EINVAL : 0; });
  auto first = write_skill_files(R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v1"}]})");
  auto second = write_skill_files(R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v2"}]})");
  beneath::set_rename_fault(nullptr);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(read(skills_ / "crm" / "Guide.md"), "v2");
  for (const auto& e : fs::directory_iterator(skills_)) EXPECT_EQ(e.path().filename(), "crm");
}

// Killed before each rename of that swap (and with the second rename failing): after the
// start-up sweep the old skill or the new one is there whole, and no staging or set-aside folder.
TEST_F(HostileFiles, AKilledTwoRenameSwapLeavesTheOldOrTheNewSkillWhole) {
  const std::string v1 = R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v1"},{"title":"B","content":"v1"}]})";
  const std::string v2 = R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v2"},{"title":"B","content":"v2"}]})";
  // Renames of one save: 1 the exchange (refused), 2 old aside, 3 new in; step 4 fails the third
  // and dies before the old folder goes back, step 5 dies after the swap, at the folder's sync,
  // before the old folder is removed.
  for (int step = 2; step <= 5; ++step) {
    SCOPED_TRACE(step);
    fs::remove_all(skills_);
    fs::create_directories(skills_);
    ASSERT_TRUE(write_skill_files(v1).ok());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int calls = 0;
      beneath::set_rename_fault([&](unsigned flags, const std::string&, const std::string&) {
        ++calls;
        if (step == 4 && calls == 3) return EIO;  // the new one cannot go in: the old goes back
        if (calls == step) ::_exit(0);            // killed before this rename
        return flags ? EINVAL : 0;
      });
      set_folder_sync_fault([&](int) {
        if (step == 5 && calls >= 3) ::_exit(0);
        return 0;
      });
      (void)write_skill_files(v2);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    (void)sweep_stale_temp_files({root_ / "workspace"});
    const std::string guide = read(skills_ / "crm" / "Guide.md");
    EXPECT_TRUE(guide == "v1" || guide == "v2") << guide;
    if (step == 5) {
      EXPECT_EQ(guide, "v2");  // the swap was done: the sweep finishes it
    }
    EXPECT_EQ(read(skills_ / "crm" / "B.md"), guide);
    for (const auto& e : fs::directory_iterator(skills_)) EXPECT_EQ(e.path().filename(), "crm");
  }
}

// A folder that cannot be synced after the rename that put a file in it: the save may not survive a
// power loss, so it is answered like a failed write, never as saved.
TEST_F(HostileFiles, AFolderSyncThatFailsIsAFailedSave) {
  auto is_folder = [](int fd, const fs::path& folder) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  const auto outside = top_ / "outside";
  fs::create_directories(outside);
  ExportTokens tokens;
  const std::string skill = R"({"slug":"crm","name":"CRM","documents":[{"title":"Guide","content":"v"}]})";
  struct Case {
    const char* name;
    fs::path folder;  // the one folder whose sync fails
    std::function<Result<void>()> save;
  };
  auto as_void = [](auto r) -> Result<void> {
    if (!r.ok()) return Error(r.error().message);
    return {};
  };
  const Case cases[] = {
      {"a new skill", skills_, [&] { return as_void(write_skill_files(skill)); }},
      {"a skill replacing its folder", skills_, [&] { return as_void(write_skill_files(skill)); }},
      {"a file of a skill", skills_, [&] { return as_void(write_skill_files(skill)); }},  // the staging folder
      {"an entry", knowledge_ / "notes", [&] { return as_void(write_note_file("Plan", "b", "notes", entry_json("s1"))); }},
      {"an export", outside,
       [&] {
         const auto target = (outside / "out.txt").string();
         return write_export_file("x", target, tokens.issue(target, false), tokens);
       }},
  };
  fs::create_directories(knowledge_ / "notes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool staging = std::string(c.name) == "a file of a skill";
    set_folder_sync_fault([&](int fd) {
      // The staging folder of a skill is the one folder below the skills folder with our temp name.
      if (staging) {
        for (const auto& e : fs::directory_iterator(skills_))
          if (is_atomic_temp_name(e.path().filename().native()) && is_folder(fd, e.path())) return EIO;
        return 0;
      }
      return is_folder(fd, c.folder) ? EIO : 0;
    });
    auto r = c.save();
    set_folder_sync_fault(nullptr);
    ASSERT_FALSE(r.ok()) << "answered as saved";
    EXPECT_NE(r.error().message.find("Input/output error (os error 5)"), std::string::npos) << r.error().message;
    // Once the disk answers again the same save goes through.
    EXPECT_TRUE(c.save().ok());
  }
  EXPECT_EQ(read(skills_ / "crm" / "Guide.md"), "v");
  for (const auto& e : fs::directory_iterator(skills_)) EXPECT_EQ(e.path().filename(), "crm");
}

TEST_F(HostileFiles, StaleTemporaryFilesAreSweptAtStart) {
  const auto tmp_file = knowledge_ / "sub" / atomic_temp_name("a.md");
  write(tmp_file, "half");
  const auto staging = skills_ / atomic_temp_name("crm");
  write(staging / "README.md", "half");
  write(knowledge_ / "sub/keep.md.tmp-notours", "user file");
  EXPECT_EQ(sweep_stale_temp_files({root_ / "workspace"}), 2u);
  EXPECT_FALSE(fs::exists(tmp_file));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(knowledge_ / "sub/keep.md.tmp-notours"));
}

}  // namespace
}  // namespace corvu::workspace
