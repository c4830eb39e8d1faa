// The workspace watcher: its tick logic with an injected clock, the own-write log, and the
// inotify backend end to end.

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "platform/fswatch/fswatch.h"
#include "platform/shell/headless/headless_app.h"
#include "temp_workspace.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace {

namespace fs = std::filesystem;
using fswatch::Kind;
using fswatch::Notification;
using std::chrono::milliseconds;

// Drives WatcherCore by hand: tests pass in notifications and times, so settling and expiry are
// checked without sleeping.
class Watcher : public corvu::testing::TempWorkspace {
 protected:
  // The base SetUp must run first, since knowledge_ and skills_ are empty paths until it fills
  // them.
  void SetUp() override {
    TempWorkspace::SetUp();
    core_ = std::make_unique<WatcherCore>(knowledge_, skills_, writes_);
  }
  Notification note(Kind kind, const fs::path& p) { return Notification{kind, {p}, std::nullopt}; }

  SteadyClock::time_point t0_ = SteadyClock::time_point{} + std::chrono::hours(1);
  // A log of the test's own, apart from AppWriteLog::instance(). The core sees entries recorded
  // after it was built, so the log is declared before core_ and outlives it.
  AppWriteLog writes_;
  std::unique_ptr<WatcherCore> core_;
};

TEST_F(Watcher, OwnWritesAreSkippedForThreeWholeSeconds) {
  const fs::path file = knowledge_ / "mine.md";
  write(file, "x");
  writes_.record(file, t0_);
  // At 2900 ms the write still counts as the app's own; at exactly 3000 ms it no longer does. A
  // match does not use up the entry, so further notifications for the same write are skipped too.
  core_->handle(note(Kind::created, file), t0_ + milliseconds(2900));
  EXPECT_EQ(core_->pending(), 0u);
  EXPECT_EQ(writes_.size(), 1u);
  core_->handle(note(Kind::created, file), t0_ + milliseconds(3000));
  EXPECT_EQ(core_->pending(), 1u);
  EXPECT_EQ(writes_.size(), 0u);  // the stale entry was dropped
}

TEST_F(Watcher, OwnWriteSpelledThroughALinkStillMatches) {
  fs::create_directory_symlink(knowledge_, top_ / "alias");
  write(knowledge_ / "a.md", "x");
  writes_.record(top_ / "alias/a.md", t0_);
  EXPECT_TRUE(writes_.is_recent(knowledge_ / "a.md", t0_ + milliseconds(10)));
  // A bulk write's key, made from the open folder it wrote into (opened through the link), is
  // the same key as the path's: the watcher skips those files too.
  fs::create_directories(knowledge_ / "deep/er");
  // With both links resolved, alias/short/er is knowledge/deep/er, the spelling looked up below.
  fs::create_directory_symlink(knowledge_ / "deep", knowledge_ / "short");
  const int dirfd = ::open((top_ / "alias/short/er").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  // The key needs the folder's descriptor still open, but not the file: b.md is never created
  // here.
  writes_.record_key(app_write_key_in(dirfd, top_ / "alias/short/er/b.md"), t0_);
  ::close(dirfd);
  EXPECT_TRUE(writes_.is_recent(knowledge_ / "deep/er/b.md", t0_ + milliseconds(10)));
  EXPECT_TRUE(writes_.is_recent(top_ / "alias/short/er/b.md", t0_ + milliseconds(10)));
}

TEST_F(Watcher, NotificationsSettleIntoOneEventWithTheLastAction) {
  const fs::path file = knowledge_ / "sub/note.md";
  write(file, "v1");
  // The removal at 300 ms restarts the wait, so at 800 ms only 500 ms have passed and the event is
  // held; at 801 ms it is due. The file is still on disk, which shows that the action comes from
  // the last notification.
  core_->handle(note(Kind::created, file), t0_);
  core_->handle(note(Kind::removed, file), t0_ + milliseconds(300));
  EXPECT_TRUE(core_->take_due(t0_ + milliseconds(800)).empty());  // exactly 500 ms: one more tick
  auto events = core_->take_due(t0_ + milliseconds(801));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ke_file_changed");
  EXPECT_EQ(events[0].payload.dump(),
            OrderedJson({{"abs_path", file.string()}, {"action", "removed"}, {"path", "sub/note.md"}}).dump());
  EXPECT_EQ(core_->pending(), 0u);
}

TEST_F(Watcher, OnlyFoldersAndMarkdownFilesCount) {
  write(knowledge_ / "Plan.MD", "x");
  write(knowledge_ / ".md", "x");
  write(knowledge_ / "notes.txt", "x");
  write(knowledge_ / "two.dots.md", "x");
  fs::create_directories(knowledge_ / "folder");
  // The extension match is case-sensitive, and ".md" alone is a name without an extension.
  // "removed-folder" is not on disk, so nothing tells that it was a folder, and it is dropped.
  for (const char* name : {"Plan.MD", ".md", "notes.txt", "two.dots.md", "folder", "removed-folder"})
    core_->handle(note(Kind::created, knowledge_ / name), t0_);
  auto events = core_->take_due(t0_ + milliseconds(501));
  std::vector<std::string> paths;
  for (auto& e : events) paths.push_back(e.payload["path"]);
  // Events come out in path order, not arrival order: two.dots.md was handed in before folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"folder", "two.dots.md"}));
}

TEST_F(Watcher, UnchangedContentIsNotReportedAgain) {
  const fs::path file = knowledge_ / "n.md";
  write(file, "same");
  core_->handle(note(Kind::created, file), t0_);  // created records no digest
  // This notification stores the digest of "same", so the next one, with equal content, queues
  // nothing.
  core_->handle(note(Kind::modified_data, file), t0_ + milliseconds(100));
  ASSERT_EQ(core_->take_due(t0_ + milliseconds(700)).at(0).payload["action"], "modified");
  core_->handle(note(Kind::modified_data, file), t0_ + milliseconds(800));
  EXPECT_EQ(core_->pending(), 0u);
  write(file, "changed");
  // A rename notification goes through the same content check; it is queued because the digest now
  // differs.
  core_->handle(note(Kind::modified_name, file), t0_ + milliseconds(900));
  EXPECT_EQ(core_->pending(), 1u);
  // The old name of a rename cannot be read: still reported.
  core_->handle(note(Kind::modified_name, knowledge_ / "old-name.md"), t0_ + milliseconds(900));
  EXPECT_EQ(core_->take_due(t0_ + milliseconds(1500)).size(), 2u);
}

// Over a long session the watcher's tables hold what is live, not every name ever seen: paths
// written once and never reported back leave the own-write log once expired, and a removed
// file's digest goes with it (another program making and removing files by the thousand).
TEST_F(Watcher, ItsTablesDoNotGrowWithEveryNameEverSeen) {
  // A hundred writes share each second, so about 300 are younger than three seconds at the end.
  // The bound is looser than that, so expired entries may linger for a while before they are
  // dropped.
  for (int i = 0; i < 10'000; ++i)
    writes_.record(knowledge_ / ("once-" + std::to_string(i) + ".md"), t0_ + std::chrono::seconds(i / 100));
  EXPECT_LT(writes_.size(), 2'500u);  // ~ the last few seconds' writes, not 10,000
  EXPECT_TRUE(writes_.is_recent(knowledge_ / "once-9999.md", t0_ + std::chrono::seconds(100)));

  for (int i = 0; i < 200; ++i) {
    const fs::path file = knowledge_ / ("tmp-" + std::to_string(i) + ".md");
    // The file must exist when the modification is handled, as its digest is taken from the
    // content; the removal then has a digest to drop.
    write(file, "v" + std::to_string(i));
    core_->handle(note(Kind::modified_data, file), t0_);
    fs::remove(file);
    core_->handle(note(Kind::removed, file), t0_ + milliseconds(10));
  }
  EXPECT_EQ(core_->known_digests(), 0u);
  EXPECT_EQ(core_->take_due(t0_ + milliseconds(600)).size(), 200u);  // each still reported, removed
}

TEST_F(Watcher, KindsWithoutAnActionAndErrorsAreIgnored) {
  const fs::path file = knowledge_ / "n.md";
  write(file, "x");
  core_->handle(note(Kind::modified_metadata, file), t0_);
  core_->handle(note(Kind::other, file), t0_);
  // The kind and path alone would queue an event; the error text makes the core drop the whole
  // notification.
  core_->handle(Notification{Kind::created, {file}, std::string("overflow")}, t0_);
  EXPECT_EQ(core_->pending(), 0u);
}

TEST_F(Watcher, SkillsAndForeignPathsAreClassifiedByPrefix) {
  write(skills_ / "crm/README.md", "x");
  write(top_ / "elsewhere.md", "x");
  core_->handle(note(Kind::created, skills_ / "crm/README.md"), t0_);
  // This file has the right extension but lies under neither watched folder, so only the skill
  // file yields an event.
  core_->handle(note(Kind::created, top_ / "elsewhere.md"), t0_);
  auto events = core_->take_due(t0_ + milliseconds(501));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "skill_file_changed");
  EXPECT_EQ(events[0].payload["path"], "crm/README.md");
  EXPECT_EQ(core_->pending(), 0u);
}

// ---- Real inotify ------------------------------------------------------------------------------

// Polls `take_all` until a notification carries `path` — of `kind`, when given — or a few
// seconds pass. (Events of an earlier step may still be arriving, so a step waits for its own.)
bool wait_for_path(fswatch::Watcher& w, const fs::path& path, std::vector<Notification>& seen,
                   std::optional<Kind> kind = std::nullopt) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
  while (SteadyClock::now() < deadline) {
    for (auto& n : w.take_all()) {
      // Notifications of another kind are kept in seen as well, so a caller can later check
      // everything that was looked at.
      seen.push_back(n);
      if (kind && n.kind != *kind) continue;
      for (auto& p : n.paths)
        if (p == path) return true;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return false;
}

TEST_F(Watcher, InotifyFollowsNewAndRenamedFolders) {
  auto created = fswatch::create_watcher();
  ASSERT_TRUE(created.ok()) << created.error().message;
  auto& w = **created;
  ASSERT_TRUE(w.watch_recursive(knowledge_).ok());
  EXPECT_FALSE(w.watch_recursive(knowledge_ / "missing").ok());

  std::vector<Notification> seen;
  // An inotify watch covers one folder, not its subfolders, so a and b each need a watch after
  // they appear. A file written before that watch is in place must still be reported.
  fs::create_directories(knowledge_ / "a/b");
  write(knowledge_ / "a/b/early.md", "written right after the folder appeared");
  ASSERT_TRUE(wait_for_path(w, knowledge_ / "a/b/early.md", seen));

  // An inotify watch stays with the folder itself, not its name, so the backend has to report
  // later files under the new path.
  fs::rename(knowledge_ / "a", knowledge_ / "renamed");
  ASSERT_TRUE(wait_for_path(w, knowledge_ / "renamed", seen));
  write(knowledge_ / "renamed/b/later.md", "x");
  ASSERT_TRUE(wait_for_path(w, knowledge_ / "renamed/b/later.md", seen));

  fs::remove(knowledge_ / "renamed/b/later.md");
  // Creating and writing this file gave notifications with the same path, so the kind is needed to
  // recognise the removal.
  EXPECT_TRUE(wait_for_path(w, knowledge_ / "renamed/b/later.md", seen, Kind::removed));
}

TEST_F(Watcher, InotifyForgetsAFolderMovedOutOfTheTree) {
  auto created = fswatch::create_watcher();
  ASSERT_TRUE(created.ok());
  auto& w = **created;
  // The folder exists before watching starts, so it has a watch of its own when it is moved away.
  fs::create_directories(knowledge_ / "leaving");
  ASSERT_TRUE(w.watch_recursive(knowledge_).ok());
  std::vector<Notification> seen;
  fs::rename(knowledge_ / "leaving", top_ / "gone");
  ASSERT_TRUE(wait_for_path(w, knowledge_ / "leaving", seen));
  write(top_ / "gone/after.md", "x");
  // The marker is written after after.md, so once it is seen, a notification still naming the old
  // folder would have had its chance to arrive.
  write(knowledge_ / "marker.md", "x");
  ASSERT_TRUE(wait_for_path(w, knowledge_ / "marker.md", seen));
  for (const auto& n : seen)
    for (const auto& p : n.paths) EXPECT_NE(p, knowledge_ / "leaving/after.md");
}

TEST_F(Watcher, ThreadEmitsEventsAndStops) {
  shell::HeadlessApp app;
  std::mutex m;
  std::condition_variable cv;
  std::vector<shell::RecordedEvent> events;
  app.set_event_listener([&](const shell::RecordedEvent& e) {
    std::lock_guard lock(m);
    events.push_back(e);
    cv.notify_all();
  });
  // The test writes its files only after on_started has fired; anything written before the watches
  // exist could go unnoticed.
  std::promise<void> started;
  WatcherOptions options;
  options.tick = milliseconds(5);
  options.settle = milliseconds(20);
  options.writes = &writes_;
  options.on_started = [&] { started.set_value(); };
  // The thread is declared after all it refers to, so its destructor stops and joins it while the
  // app, mutex and options still exist, even when an assertion returns early.
  std::jthread thread([&](std::stop_token stop) { run_workspace_watcher(&app, knowledge_, skills_, stop, options); });
  started.get_future().wait();

  write(skills_ / "crm/README.md", "x");
  write(knowledge_ / "n.md", "x");
  std::unique_lock lock(m);
  // The two events may arrive in either order, or before the wait begins, so each wake-up scans
  // the whole list again.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] {
    bool ke = false, skill = false;
    for (auto& e : events) {
      ke |= e.name == "ke_file_changed" && e.payload["path"] == "n.md";
      skill |= e.name == "skill_file_changed" && e.payload["path"] == "crm/README.md";
    }
    return ke && skill;
  }));
  // The listener takes this mutex on every event; holding it while the thread is joined could
  // block both sides forever.
  lock.unlock();
  thread.request_stop();
}

}  // namespace
}  // namespace corvu::workspace
