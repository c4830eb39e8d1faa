/*
 * Checks the writing of files by replacement, singly and in batches, then the bounded reading of
 * regular files and the depth limit on JSON text. The file tests share a fixture that gives them a
 * folder of their own, and they judge a write from outside: they read the content back, look at
 * the mode and count what lies in the folder. The tests of failing syncs install a function
 * through set_folder_sync_fault before the write and clear it with nullptr straight after, before
 * its captured locals go out of scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include "common/atomic_file.h"
#include "common/json_limits.h"
#include "common/os_error.h"
#include "common/unique_fd.h"

namespace corvu {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Tests within one process reuse the name, which works because TearDown removes the folder
    // after each.
    dir_ = fs::temp_directory_path() / ("corvu-atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFiles) {
  auto target = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  ASSERT_TRUE(write_file_atomic(target, "new content").ok());
  EXPECT_EQ(*read_file(target), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, PrivateFilesAreOwnerOnly) {
  auto target = dir_ / "secret";
  ASSERT_TRUE(write_file_atomic(target, "x", {.private_file = true}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnErrorValue) {
  // The folder "nope" is never created, so there is nowhere to put the file, and the message is
  // the system's own text for ENOENT.
  auto r = write_file_atomic(dir_ / "nope" / "a", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory");
  EXPECT_FALSE(read_file(dir_ / "missing").ok());
}

TEST_F(AtomicFileTest, RewriteKeepsTheModeOfTheFileItReplaces) {
  struct Case {
    mode_t before;
    bool private_file;
    mode_t after;
  };
  // Without private_file the earlier mode survives, so 0640 stays 0640. With it the result is 0600
  // even where the old file was 0644.
  const Case cases[] = {{0600, false, 0600}, {0640, false, 0640}, {0644, true, 0600}, {0600, true, 0600}};
  for (const auto& c : cases) {
    // The trace shows the mode in decimal, so 0600 appears as 384, for the first case and the last
    // alike.
    SCOPED_TRACE(c.before);
    auto target = dir_ / "kept";
    // Without this the first write of a round would replace the file of the round before and take
    // over its mode.
    fs::remove(target);
    ASSERT_TRUE(write_file_atomic(target, "old").ok());
    // chmod sets the exact mode whatever the umask is, which the mode given at creation would
    // depend on.
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    ASSERT_TRUE(write_file_atomic(target, "new", {.private_file = c.private_file}).ok());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.after);
  }
}

TEST_F(AtomicFileTest, TemporaryNamesAreRecognisedAndNothingElseIs) {
  EXPECT_TRUE(is_atomic_temp_name(atomic_temp_name("note.md")));
  EXPECT_TRUE(is_atomic_temp_name(atomic_temp_name(std::string(250, 'a'))));
  // 255 bytes is the usual longest file name on Linux, so a target name that already fills it has
  // to be shortened to make room for the temporary marker.
  EXPECT_LE(atomic_temp_name(std::string(255, 'a')).size(), 255u);
  // The near misses differ in how they fail: no marker, no leading dot, a suffix of only four
  // characters, and a suffix ending in Z, which is no hexadecimal digit.
  for (const char* name :
       {"note.md", ".note.md", "note.md.tmp-0123456789ab", ".x.corvu-tmp-0123", ".x.corvu-tmp-0123456789aZ"})
    EXPECT_FALSE(is_atomic_temp_name(name)) << name;
}

TEST_F(AtomicFileTest, ReadsOnlyRegularFilesWithinTheirLimit) {
  auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto big = dir_ / "big";
  ASSERT_TRUE(write_file_atomic(big, std::string(2000, 'x')).ok());
  // The device is reached through a link and reports a size of 0, so comparing the reported size
  // with the limit would not stop it.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  struct Case {
    fs::path path;
    std::size_t limit;
    bool ok;
  };
  // The limit is inclusive: the file of 2000 bytes is refused at 1999 and read at 2000.
  const Case cases[] = {
      {fifo, 1000, false},           // would block for ever
      {dir_ / "zero", 1000, false},  // never ends
      {dir_, 1000, false},           // a folder
      {big, 1999, false},           {big, 2000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = read_regular_file(c.path, c.limit);
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().message);
  }
}

// The rename is only lasting once its folder is synced: a sync that fails is a failed write, the
// folders that cannot be synced at all count as synced, and a file written without waiting on the
// disk never asks.
TEST_F(AtomicFileTest, AFolderThatCannotBeSyncedFailsTheWrite) {
  const auto target = dir_ / "a.json";
  struct Case {
    int sync_error;
    bool durable;
    bool ok;
  };
  const Case cases[] = {{EIO, true, false}, {ENOSPC, true, false}, {EINVAL, true, true},
                        {EOPNOTSUPP, true, true}, {EIO, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sync_error) + (c.durable ? " durable" : " not durable"));
    int asked = 0;
    // The returned number stands in for the outcome of the folder sync, and the count shows
    // whether a sync was asked for at all.
    set_folder_sync_fault([&](int) {
      ++asked;
      return c.sync_error;
    });
    auto r = write_file_atomic(target, "v", AtomicWriteOptions{.durable = c.durable});
    // Cleared before the checks, because the function refers to locals that end with this round.
    set_folder_sync_fault(nullptr);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, os_error_message(c.sync_error));
    }
    EXPECT_EQ(asked, c.durable ? 1 : 0);
    EXPECT_EQ(*read_file(target), "v");  // in place, only not known to last
  }
  // One entry after five writes shows that the failed ones cleaned up as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A batch waits on the disk once before its renames and once after, whatever its size; a sync
// that fails before the renames leaves every file as it was, one that fails after them fails
// every file; nothing temporary outlives a batch, committed or dropped.
TEST_F(AtomicFileTest, ABatchSyncsTwiceAndLeavesEachFileOldOrNew) {
  fs::create_directories(dir_ / "sub");
  ASSERT_TRUE(write_file_atomic(dir_ / "a.md", "old a").ok());
  ASSERT_TRUE(write_file_atomic(dir_ / "sub" / "b.md", "old b").ok());
  // A batch is given open folders, not paths. Both descriptors are declared ahead of the batches,
  // so they stay open through each stage and commit.
  auto open_dir = [](const fs::path& p) { return UniqueFd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); };
  const UniqueFd top = open_dir(dir_);
  const UniqueFd sub = open_dir(dir_ / "sub");
  // Only regular files count, so the folder "sub" does not add to the expected 3.
  auto count_files = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  };

  struct Case {
    const char* name;
    int fail_on_sync;  // 0: none; 1: the sync before the renames; 2: the one after
    bool replaced;     // the new content is in place afterwards
    std::size_t failed;
  };
  const Case cases[] = {{"synced", 0, true, 0}, {"data not synced", 1, false, 3}, {"renames not synced", 2, true, 3}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // The tag sets the rounds apart: when round 2 fails, a.md still reads "new a 1", which could
    // not be told from a replaced file if the rounds wrote the same text.
    const std::string tag = std::to_string(round);
    int syncs = 0;
    // The count is raised before it is compared, so the first sync is 1 and a fail_on_sync of 0
    // never matches.
    set_folder_sync_fault([&](int) { return ++syncs == c.fail_on_sync ? EIO : 0; });
    AtomicBatch batch;
    ASSERT_FALSE(batch.stage(top.get(), "a.md", "new a " + tag).has_value());
    ASSERT_FALSE(batch.stage(sub.get(), "b.md", "new b " + tag).has_value());
    ASSERT_FALSE(batch.stage(top.get(), "c.md", "new c " + tag).has_value());
    // Three files but two folders: a.md and c.md share the top one, which is held once.
    EXPECT_EQ(batch.folders_held(), 2u);
    const auto failed = batch.commit();
    set_folder_sync_fault(nullptr);
    EXPECT_EQ(syncs, c.fail_on_sync == 1 ? 1 : 2);  // one file system: one sync each side
    EXPECT_EQ(failed.size(), c.failed);
    if (c.replaced) {
      EXPECT_EQ(*read_file(dir_ / "a.md"), "new a " + tag);
      EXPECT_EQ(*read_file(dir_ / "sub" / "b.md"), "new b " + tag);
    } else {
      EXPECT_NE(*read_file(dir_ / "a.md"), "new a " + tag);
      EXPECT_NE(*read_file(dir_ / "sub" / "b.md"), "new b " + tag);
    }
    EXPECT_EQ(count_files(), 3u);  // a, b and c (from the first round), no temporary file
  }
  {
    // The inner scope ends the batch without a commit, so its clean-up has run before the checks
    // below.
    AtomicBatch dropped;
    ASSERT_FALSE(dropped.stage(top.get(), "d.md", "never").has_value());
  }
  EXPECT_FALSE(fs::exists(dir_ / "d.md"));
  EXPECT_EQ(count_files(), 3u);  // no temporary file left by any round
}

TEST(JsonLimits, NestingPastTheLimitIsASentenceNotACrash) {
  const std::size_t depths[] = {1, kMaxJsonDepth, kMaxJsonDepth + 1, 60000};
  for (std::size_t depth : depths) {
    SCOPED_TRACE(depth);
    // A depth of 3 gives "[[[]]]".
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    // A depth of 2 gives {"a":{"a":1}}. The number at the bottom adds no level, so arrays and
    // objects of the same depth must meet the limit together.
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    for (const auto& text : {arrays, objects}) {
      auto r = parse_json_limited(text);
      EXPECT_EQ(r.ok(), depth <= kMaxJsonDepth);
      // The check that only measures depth has to agree with the parser on both sides of the
      // limit.
      EXPECT_EQ(json_depth_within(text), depth <= kMaxJsonDepth);
      if (!r.ok()) {
        EXPECT_EQ(r.error().message, json_too_deep_sentence());
      }
    }
  }
  // Shallow but malformed text must report a syntax error, not the sentence about depth.
  auto bad = parse_json_limited("{\"a\": tru}");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos);
  // The key b stands before a, so a parser that sorted its keys would fail the comparison below.
  auto good = parse_ordered_json_limited(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->dump(), R"({"b":1,"a":[true,null]})");
}

}  // namespace
}  // namespace corvu
