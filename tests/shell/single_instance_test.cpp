#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell/single_instance.h"
#include "support/temp_dir.h"

namespace corvu::shell {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kId = "com.corvuos.app";

// Starts another instance on its own thread. The future yields "handed over", "runs" or the error.
// (Returning the Result itself through std::async trips a GCC 12 -Wfree-nonheap-object false
// positive at -O2.)
std::future<std::string> start_in_background(std::filesystem::path dir, Handover handover) {
  return std::async(std::launch::async, [dir = std::move(dir), handover = std::move(handover)] {
    auto r = acquire_instance(dir, kId, handover, 5s);
    if (!r.ok()) return r.error().message;
    return std::string(r->get() == nullptr ? "handed over" : "runs");
  });
}

std::optional<Handover> wait_and_accept(InstanceLock& lock) {
  pollfd p{lock.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return std::nullopt;
  return lock.accept_one();
}

TEST(SingleInstance, SecondStartHandsItsArgsAndCwdToTheFirst) {
  testing::TempDir dir;
  auto first = acquire_instance(dir.path(), kId, {});
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_NE(first->get(), nullptr);

  Handover mine{{"corvu-os", "https://example.com", "--flag"}, "/home/user/somewhere"};
  auto second = start_in_background(dir.path(), mine);
  auto got = wait_and_accept(**first);
  EXPECT_EQ(second.get(), "handed over") << "the second start must end, not run";
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, mine.args);
  EXPECT_EQ(got->cwd, mine.cwd);

  // The first instance still owns the lock: a third start hands over as well.
  auto third = start_in_background(dir.path(), {});
  EXPECT_TRUE(wait_and_accept(**first).has_value());
  EXPECT_EQ(third.get(), "handed over");
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsReplaced) {
  testing::TempDir dir;
  const auto sock = dir.path() / (std::string(kId) + "-" + std::to_string(::getuid()) + ".sock");
  {
    // A bound socket file nobody listens on, as a crash leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(sock));
  auto lock = acquire_instance(dir.path(), kId, {}, 200ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  ASSERT_NE(lock->get(), nullptr);
  EXPECT_EQ((*lock)->socket_path(), sock);

  // Ending the instance removes its socket; the next start is the running one again.
  lock->reset();
  EXPECT_FALSE(std::filesystem::exists(sock));
  auto again = acquire_instance(dir.path(), kId, {}, 200ms);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->get(), nullptr);
}

TEST(SingleInstance, ARunningInstanceThatNeverAnswersEndsTheWaitWithAnError) {
  testing::TempDir dir;
  const auto lock_path = dir.path() / (std::string(kId) + "-" + std::to_string(::getuid()) + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = std::chrono::steady_clock::now();
  auto r = acquire_instance(dir.path(), kId, {}, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Corvu OS is already running but does not answer.");
  ::close(fd);
}

TEST(SingleInstance, FolderTooDeepForASocketAddressIsAnError) {
  testing::TempDir dir;
  auto deep = dir.path() / std::string(120, 'd');
  auto r = acquire_instance(deep, kId, {}, 50ms);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("too long"), std::string::npos);
}

TEST(SingleInstance, MalformedHandOversAreRefusedAndTheListenerKeepsWorking) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {R"({"args":["a"],"cwd":"/"})", true},
      {R"({"args":[],"cwd":""})", true},
      {R"({"args":"a","cwd":"/"})", false},
      {R"({"args":[1],"cwd":"/"})", false},
      {R"({"args":["a"]})", false},
      {R"(["a"])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_handover(c.line).ok(), c.ok) << c.line;
  Handover round{{"x", "\xC3\xA9", "quote\"d"}, "/tmp/a b"};
  auto line = encode_handover(round);
  ASSERT_EQ(line.back(), '\n');
  auto back = decode_handover(line.substr(0, line.size() - 1));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->args, round.args);

  testing::TempDir dir;
  auto lock = acquire_instance(dir.path(), kId, {});
  ASSERT_TRUE(lock.ok());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (*lock)->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char junk[] = "{oops\n";
  ASSERT_GT(::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL), 0);
  EXPECT_FALSE(wait_and_accept(**lock).has_value());
  ::close(fd);
  auto next = start_in_background(dir.path(), {{"y"}, "/"});
  auto got = wait_and_accept(**lock);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, std::vector<std::string>{"y"});
  EXPECT_EQ(next.get(), "handed over");
}

std::string mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
  return buf;
}

// Another user of the machine, for the tests that need two: root can become "nobody".
constexpr uid_t kOtherUid = 65534;
bool can_be_another_user() { return ::geteuid() == 0; }

// Runs `work` in a child process as the other user and waits for it to say it is ready (it
// writes one byte); the child lives until the returned pid is killed.
pid_t as_other_user(const std::function<bool()>& work) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (::setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
      ::_exit(1);
    if (!work()) ::_exit(2);
    char b = 1;
    (void)!::write(ready[1], &b, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char b = 0;
  const bool ok = ::read(ready[0], &b, 1) == 1;
  ::close(ready[0]);
  if (!ok) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Listens on `socket_path` and counts nothing: what connects is never answered.
bool listen_at(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0;
}

TEST(InstanceFolder, TheRuntimeFolderServesOnlyWhenItIsTheUsersPrivateFolder) {
  testing::TempDir dir;
  const auto run = dir.path() / "run";
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directories(run);
  std::filesystem::create_directories(tmp);
  std::filesystem::permissions(tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const auto own_tmp = tmp / (std::string(kId) + "-" + std::to_string(::getuid()));

  struct Case {
    const char* what;
    std::filesystem::perms run_mode;
    bool link;
    std::filesystem::path expected;
  } cases[] = {
      {"private runtime folder", std::filesystem::perms::owner_all, false, run},
      {"runtime folder others may enter",
       std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
           std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
       false, own_tmp},
      {"runtime folder given as a link", std::filesystem::perms::owner_all, true, own_tmp},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(run, c.run_mode);
    const auto given = c.link ? dir.path() / "run-link" : run;
    if (c.link) {
      std::error_code ec;
      std::filesystem::remove(given, ec);
      std::filesystem::create_directory_symlink(run, given);
    }
    auto folder = instance_folder(kId, {given, tmp, dir.path() / "home"});
    ASSERT_TRUE(folder.ok()) << c.what << ": " << folder.error().message;
    EXPECT_EQ(*folder, c.expected) << c.what;
  }
  // No runtime folder at all: the private folder in the temporary folder, made 0700.
  auto folder = instance_folder(kId, {std::nullopt, tmp, dir.path() / "home"});
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, own_tmp);
  EXPECT_EQ(mode_of(own_tmp), "700");

  // A folder of the user's own that others could enter is made private again.
  std::filesystem::permissions(own_tmp, std::filesystem::perms::all);
  ASSERT_TRUE(instance_folder(kId, {std::nullopt, tmp, dir.path() / "home"}).ok());
  EXPECT_EQ(mode_of(own_tmp), "700");

  // The name taken by a link (even to a folder of the user's) is not used: the home holds it.
  std::filesystem::remove(own_tmp);
  std::filesystem::create_directory_symlink(run, own_tmp);
  folder = instance_folder(kId, {std::nullopt, tmp, dir.path() / "home"});
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, dir.path() / "home/.cache" / std::string(kId) / "instance");
  EXPECT_EQ(mode_of(*folder), "700");
}

// The attack: another user makes the temporary folder's name (and the lock and socket inside and
// beside it) first, and listens. The start neither hands its arguments to that user's process
// nor ends: it runs, in a private folder in the user's home.
TEST(InstanceFolder, AnotherUsersSquatInTheTemporaryFolderIsNeitherUsedNorHandedAnything) {
  if (!can_be_another_user()) GTEST_SKIP() << "needs root to act as a second user";
  testing::TempDir dir;
  const auto tmp = dir.path() / "tmp";
  std::filesystem::create_directories(tmp);
  std::filesystem::permissions(std::filesystem::path(dir.path()),
                               std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(tmp, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const std::string stem = std::string(kId) + "-" + std::to_string(::getuid());
  const auto squat = tmp / stem;
  pid_t squatter = as_other_user([&] {
    if (::mkdir(squat.c_str(), 0777) != 0) return false;
    ::chmod(squat.c_str(), 0777);
    // The names of the old layout, beside the folder, and inside it.
    int lock = ::open((tmp / (stem + ".lock")).c_str(), O_RDWR | O_CREAT, 0666);
    int inner = ::open((squat / (stem + ".lock")).c_str(), O_RDWR | O_CREAT, 0666);
    return lock >= 0 && inner >= 0 && ::flock(lock, LOCK_EX) == 0 && ::flock(inner, LOCK_EX) == 0 &&
           listen_at(tmp / (stem + ".sock")) && listen_at(squat / (stem + ".sock"));
  });
  ASSERT_GT(squatter, 0) << "the second user could not set up its squat";

  auto folder = instance_folder(kId, {std::nullopt, tmp, dir.path() / "home"});
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, dir.path() / "home/.cache" / std::string(kId) / "instance");
  auto lock = acquire_instance(*folder, kId, {{"corvu-os"}, "/secret/cwd"}, 500ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message;
  EXPECT_NE(lock->get(), nullptr) << "the start handed over instead of running";
  end_child(squatter);
}

// Both ends check the other's user: a start does not hand over to another user's listener that
// holds the lock, and the running instance takes nothing from another user's process.
TEST(InstanceFolder, NeitherEndTalksToAnotherUsersProcess) {
  if (!can_be_another_user()) GTEST_SKIP() << "needs root to act as a second user";
  testing::TempDir dir;
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directories(shared);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  const std::string stem = std::string(kId) + "-" + std::to_string(::getuid());
  pid_t other = as_other_user([&] {
    int lock = ::open((shared / (stem + ".lock")).c_str(), O_RDWR | O_CREAT, 0666);
    return lock >= 0 && ::flock(lock, LOCK_EX) == 0 && listen_at(shared / (stem + ".sock"));
  });
  ASSERT_GT(other, 0);
  auto r = acquire_instance(shared, kId, {{"corvu-os"}, "/secret/cwd"}, 500ms);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("belongs to another user's program"), std::string::npos) << r.error().message;
  end_child(other);

  // The other way round: the running instance refuses another user's hand-over.
  testing::TempDir mine;
  std::filesystem::permissions(mine.path(), std::filesystem::perms::all);
  auto lock = acquire_instance(mine.path(), kId, {});
  ASSERT_TRUE(lock.ok());
  const auto sock = (*lock)->socket_path();
  ::chmod(sock.c_str(), 0777);
  pid_t sender = as_other_user([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    const std::string line = encode_handover({{"corvu-os", "--from-another-user"}, "/"});
    return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  });
  ASSERT_GT(sender, 0);
  EXPECT_FALSE(wait_and_accept(**lock).has_value());
  end_child(sender);
  // And it still takes its own user's.
  auto second = start_in_background(mine.path(), {{"corvu-os"}, "/"});
  EXPECT_TRUE(wait_and_accept(**lock).has_value());
  EXPECT_EQ(second.get(), "handed over");
}

}  // namespace
}  // namespace corvu::shell
