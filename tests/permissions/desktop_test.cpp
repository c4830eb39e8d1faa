#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "common/unique_fd.h"
#include "platform/windowing/fixture/fixture_screen.h"
#include "platform/windowing/identity.h"
#include "platform/windowing/x11/x11_screen.h"

extern char** environ;

namespace corvu::windowing {
namespace {

namespace fs = std::filesystem;

TEST(CodeIdentity, Sha256OfTheWholeFile) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto file = fs::temp_directory_path() / ("corvu-identity-" + std::to_string(::getpid()));
  std::string big(200000, 'a');  // larger than one read chunk
  std::ofstream(file, std::ios::binary) << big;
  EXPECT_EQ(file_sha256_identity(file).value(), "sha256:" + sha256_hex(big));
  fs::remove(file);
  auto missing = file_sha256_identity(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// Digests are kept while a file stays as it was hashed, so a 300 MB browser is not read again for
// every command; a file changed in any way a user or a program can is read again.
TEST(CodeIdentity, AKeptDigestNeverOutlivesAChangeOfItsFile) {
  const auto dir = fs::temp_directory_path() / ("corvu-identity-kept-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto file = dir / "program";
  const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  write(file, "version one");
  ASSERT_EQ(file_sha256_identity(file).value(), "sha256:" + sha256_hex("version one"));

  struct Case {
    const char* what;
    std::function<void()> change;
    std::string now;
  };
  struct stat st {};
  const std::vector<Case> cases{
      {"rewritten in place, same size, its times put back",
       [&] {
         ::stat(file.c_str(), &st);
         write(file, "version two");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       },
       "version two"},
      {"replaced by a rename",
       [&] {
         write(dir / "next", "version three");
         fs::rename(dir / "next", file);
       },
       "version three"},
      {"grown", [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "!"; }, "version three!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a file whose last change is a while back has its digest kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(file_sha256_identity(file).value(), file_sha256_identity(file).value());
    c.change();
    EXPECT_EQ(file_sha256_identity(file).value(), "sha256:" + sha256_hex(c.now));
  }
  fs::remove_all(dir);
}

// What the process has read so far, as the kernel counts it.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Runs `check` as an unprivileged user: in a child that drops to nobody when the tests run as
// root. Answers what failed, or nothing.
std::string as_unprivileged_user(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // A change of user makes the process undumpable, which hides its /proc files from itself.
    const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0;
    std::string failure = dropped ? check() : "could not become nobody";
    if (!failure.empty() && ::write(out[1], failure.data(), failure.size()) < 0) ::_exit(2);
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(out[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (failure.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failure = "the child failed";
  return failure;
}

// A digest is kept only for a file its user cannot write: a system program is read once, the
// user's own file every time. A page of a shared mapping that is already dirty takes further
// writes without the kernel stamping the file's times again, so a digest kept for the user's own
// file would outlive a change made through it.
TEST(CodeIdentity, AFileItsUserCanWriteIsReadEveryTime) {
  const std::string found = as_unprivileged_user([]() -> std::string {
    const fs::path system_program = "/usr/bin/bash";
    struct stat st {};
    if (::stat(system_program.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return "no system program to read";
    char dir_template[] = "/tmp/corvu-identity-own-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return "no folder";
    const fs::path own = fs::path(dir_template) / "program";
    std::ofstream(own, std::ios::binary) << "version one" << std::string(st.st_size, 'x');
    UniqueFd fd(::open(own.c_str(), O_RDWR | O_CLOEXEC));
    void* m = ::mmap(nullptr, 11, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (m == MAP_FAILED) return "no mapping";
    auto* mapped = static_cast<char*>(m);
    mapped[0] = 'v';  // the same byte: the page is dirty now, and the times stamped
    // Its last change must be a while back, or it would be read again whatever its owner.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    std::string failure;
    for (const auto& [file, kept] : {std::pair{system_program, true}, std::pair{own, false}}) {
      const auto first = file_sha256_identity(file);
      const auto before = bytes_read();
      if (before == 0) return "what the process read is not known";
      const auto again = file_sha256_identity(file);
      const auto read = bytes_read() - before;
      if (!first || !again || first.value() != again.value()) failure += file.string() + ": two digests differ; ";
      if (kept != (read < static_cast<std::uint64_t>(st.st_size) / 2))
        failure += file.string() + (kept ? ": read again; " : ": not read again; ");
    }
    std::memcpy(mapped, "VERSION", 7);
    ::munmap(mapped, 11);
    const auto now = file_sha256_identity(own);
    if (!now || now.value() != "sha256:" + sha256_hex("VERSION one" + std::string(st.st_size, 'x')))
      failure += "a change through the mapping was not seen";
    fs::remove_all(dir_template);
    return failure;
  });
  EXPECT_EQ(found, "");
}

TEST(SystemScreen, ProcessImagePathFromProc) {
  auto desk = make_x11_screen();
  auto self = desk->process_image_path(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, fs::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(desk->process_image_path(0));
  EXPECT_FALSE(desk->process_image_path(0x7ffffff0));
}

TEST(FixtureScreenTest, PublishersCanBeGivenAndChanged) {
  FixtureScreen desk;
  auto file = fs::temp_directory_path() / ("corvu-fixture-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  desk.set_publisher(file.string(), "Contoso");
  EXPECT_EQ(desk.code_identity(file).value(), "publisher:Contoso");
  desk.set_publisher(file.string(), "");
  EXPECT_EQ(desk.code_identity(file).value(), "sha256:" + sha256_hex("x"));
  EXPECT_EQ(desk.running_code_identity(1, file).value(), "sha256:" + sha256_hex("x"));  // made-up pids: the file
  fs::remove(file);
}

// Starts a program with an environment override; returns its pid (0 on failure).
pid_t spawn(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("DISPLAY=", 0) != 0) env_store.emplace_back(*e);
  env_store.push_back("DISPLAY=" + display);
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return 0;
  return pid;
}

struct Child {
  pid_t pid = 0;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The X11 backend against a private Xvfb with a window manager; skipped where they are missing.
TEST(X11Screen, ListsManagedWindowsWithPidsAndTheActiveOne) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xmessage", "/usr/bin/xprop"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  // A display number of our own (not the first free one, which parallel tests race for); Xvfb
  // writes it to the pipe once it accepts clients, or exits when the number is taken.
  Child xvfb;
  std::string number;
  for (int attempt = 0; attempt < 8 && number.empty(); ++attempt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string wanted(1, ':');
    wanted += std::to_string(200 + (::getpid() * 7 + attempt * 131) % 700);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", wanted,      "-displayfd", fd, "-screen", "0",
                                     "800x600x24",    "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(spawned, 0);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      ::waitpid(pid, nullptr, 0);
    } else {
      xvfb.pid = pid;
    }
  }
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  std::string display(1, ':');
  display += number;
  ::setenv("DISPLAY", display.c_str(), 1);

  // Waits for outside processes to come up; bounded, and done as soon as each is ready. The bound
  // is for a loaded two-core machine, where the probe once had not shown within 20 s.
  auto desk = make_x11_screen();
  Child wm{spawn({"/usr/bin/openbox"}, display)};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  ASSERT_NE(desk->root_window(), 0u) << "the display did not answer";
  // A window mapped while the window manager starts may stay unmanaged: the probe waits for it.
  const std::string wm_check =
      "/usr/bin/xprop -display " + display + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
  // Each check starts a shell, xprop and grep: a few a second, so the checks do not slow the start.
  while (std::system(wm_check.c_str()) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Child probe{spawn({"/usr/bin/xmessage", "-title", "corvu-probe", "hello"}, display)};
  ASSERT_GT(probe.pid, 0);

  std::optional<WindowFacts> found;
  bool front = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    const auto windows = desk->windows();
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (windows[i].title == "corvu-probe" && windows[i].viewable) {  // managed a moment before it is mapped
        found = windows[i];
        front = i == 0;
      }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!found) {
    std::string seen;
    for (const auto& w : desk->windows()) seen += " [" + w.title + (w.viewable ? "" : " hidden") + "]";
    FAIL() << "the probe window never appeared on " << display << ":" << seen;
  }
  ASSERT_TRUE(found->frame);
  EXPECT_GT(found->frame->width, 0);
  EXPECT_TRUE(front);
  EXPECT_TRUE(is_application_window(*found));
  if (found->pid != 0) {
    EXPECT_EQ(found->pid, static_cast<std::uint32_t>(probe.pid));
    EXPECT_EQ(desk->process_image_path(found->pid), std::optional<std::string>("/usr/bin/xmessage"));
  }
  // xmessage takes no focus of its own: the root stays active unless the window manager gave it.
  auto fg = desk->active_window();
  if (fg && *fg != desk->root_window()) {
    EXPECT_EQ(*fg, found->id);
  }
}

}  // namespace
}  // namespace corvu::windowing
