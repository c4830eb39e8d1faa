#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "common/atomic_file.h"

namespace corvu {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnErrorValue) {
  auto r = write_file_atomic(dir_ / "nope" / "a", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory");
  EXPECT_FALSE(read_file(dir_ / "missing").ok());
}

}  // namespace
}  // namespace corvu
