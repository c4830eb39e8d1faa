#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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

}  // namespace
}  // namespace corvu::shell
