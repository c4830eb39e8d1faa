#include "workspace/beneath.h"
#include "common/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_openat2
#define SYS_openat2 __NR_openat2
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/bounded_read.h"
#include "common/paths.h"
#include "workspace/folders.h"

namespace corvu::workspace::beneath {
namespace fs = std::filesystem;

namespace {

Error os_failure(int e) { return Error(os_error_message(e), e); }

// EXDEV: the resolution would have left the folder; ELOOP under RESOLVE_BENEATH means the same
// for a chain of links that keeps leaving.
Error resolve_failure(int e) {
  if (e == EXDEV) return Error("the path leads out of its folder", kEscapes);
  return os_failure(e);
}

int openat2_beneath(int dirfd, const fs::path& rel, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* p = rel.empty() ? "." : rel.c_str();
  // EAGAIN: a rename somewhere raced the resolution; tried again a bounded number of times.
  constexpr int kRaceRetries = 64;
  for (int tries = 0;; ++tries) {
    long fd = ::syscall(SYS_openat2, dirfd, p, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && tries < kRaceRetries)) continue;
    return -1;
  }
}

// Where `rel` below the open folder `dirfd` leads now, written below that folder: none when it
// leads out, cannot be resolved, or is where `rel` already says. A missing final name (a file
// about to be made) is resolved through its folder.
std::optional<fs::path> resolved_below(int dirfd, const fs::path& rel) {
  std::error_code ec;
  const fs::path base = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
  if (ec || rel.empty()) return std::nullopt;
  fs::path whole = base / rel;
  auto resolved = paths::canonical(whole);
  if (!resolved && whole.has_parent_path() && whole.has_filename()) {
    if (auto folder = paths::canonical(whole.parent_path())) resolved = *folder / whole.filename();
  }
  if (!resolved) return std::nullopt;
  auto below = relative_below(*resolved, base);
  if (!below || below->empty() || *below == rel.lexically_normal()) return std::nullopt;
  return below;
}

// RESOLVE_BENEATH refuses every absolute link, also one that names a place inside the folder (a
// link the user's own tools wrote with its full path). Such a link is resolved once more by its
// target and opened again beneath the folder by the path it leads to, so the open stays bound to
// the descriptor: a swap in between makes the second open fail the same way.
int openat_beneath(int dirfd, const fs::path& rel, int flags, mode_t mode = 0) {
  int fd = openat2_beneath(dirfd, rel, flags, mode);
  if (fd >= 0 || errno != EXDEV) return fd;
  auto inside = resolved_below(dirfd, rel);
  if (!inside) {
    errno = EXDEV;
    return -1;
  }
  return openat2_beneath(dirfd, *inside, flags, mode);
}

bool plain_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

Result<void> remove_tree_in(int dirfd, const std::string& name, int depth) {
  // Bounded so that a tree nested without end cannot exhaust the stack.
  constexpr int kMaxDepth = 256;
  if (::unlinkat(dirfd, name.c_str(), 0) == 0) return {};
  if (errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return os_failure(errno);
  if (depth > kMaxDepth) return os_failure(ELOOP);
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int e = errno;
    ::close(fd);
    return os_failure(e);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (plain_name(n)) names.emplace_back(n);
  }
  Result<void> outcome;
  for (const auto& n : names) {
    auto r = remove_tree_in(::dirfd(d), n, depth + 1);
    if (!r && outcome.ok()) outcome = std::move(r);
  }
  ::closedir(d);
  if (!outcome) return outcome;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

}  // namespace

Result<Dir> Dir::open(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  return Dir(fd);
}

Result<Dir> Dir::sub(const fs::path& rel) const {
  int fd = openat_beneath(fd_.get(), rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return resolve_failure(errno);
  return Dir(fd);
}

Result<Dir> Dir::make_subs(const fs::path& rel) const {
  int current = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (current < 0) return os_failure(errno);
  Dir dir(current);
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return Error("the path leads out of its folder", kEscapes);
    if (::mkdirat(dir.fd(), name.c_str(), 0755) != 0 && errno != EEXIST) return os_failure(errno);
    // Opened beneath the folder just reached: a link put in its place must stay inside.
    int next = openat_beneath(dir.fd(), name, O_RDONLY | O_DIRECTORY);
    if (next < 0) return resolve_failure(errno);
    dir = Dir(next);
  }
  return dir;
}

std::optional<Split> split(const fs::path& rel) {
  Split out;
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/") return std::nullopt;
    parts.push_back(name);
  }
  if (parts.empty()) return std::nullopt;
  out.name = parts.back();
  parts.pop_back();
  for (const auto& p : parts) out.folder /= p;
  return out;
}

std::optional<fs::path> relative_below(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (const auto& b : base) {
    if (b.empty() || b == ".") continue;
    while (pi != p.end() && (pi->empty() || *pi == ".")) ++pi;
    if (pi == p.end() || *pi != b) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) {
    if (pi->empty() || *pi == ".") continue;
    if (*pi == "..") return std::nullopt;
    rest /= *pi;
  }
  return rest;
}

Result<int> open_file(const Dir& dir, const fs::path& rel) {
  int fd = openat_beneath(dir.fd(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return resolve_failure(errno);
  return fd;
}

Result<fs::path> open_path(const Dir& dir, const fs::path& rel) {
  int fd = openat_beneath(dir.fd(), rel, O_PATH);
  if (fd < 0) return resolve_failure(errno);
  std::error_code ec;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  ::close(fd);
  if (ec) return os_failure(ec.value());
  return real;
}

Result<std::string> read_file(const Dir& dir, const fs::path& rel, std::size_t max_bytes) {
  CORVU_TRY(int fd, open_file(dir, rel));
  auto out = read_regular_fd(fd, max_bytes);
  ::close(fd);
  return out;
}

bool has_entry(const Dir& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> remove_file(const Dir& dir, const std::string& name) {
  if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) return os_failure(errno);
  return {};
}

Result<void> remove_tree(const Dir& dir, const std::string& name) {
  if (!plain_name(name) || name.find('/') != std::string::npos) return os_failure(EINVAL);
  return remove_tree_in(dir.fd(), name, 0);
}

namespace {
std::mutex g_fault_mutex;
RenameFault g_rename_fault;
}  // namespace

void set_rename_fault(RenameFault fault) {
  std::lock_guard lock(g_fault_mutex);
  g_rename_fault = std::move(fault);
}

Result<void> rename(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to,
                    unsigned flags) {
  RenameFault fault;
  {
    std::lock_guard lock(g_fault_mutex);
    fault = g_rename_fault;
  }
  if (fault)
    if (const int e = fault(flags, from, to); e != 0) return os_failure(e);
  if (::renameat2(from_dir.fd(), from.c_str(), to_dir.fd(), to.c_str(), flags) != 0) return os_failure(errno);
  return {};
}

std::string escapes_sentence(const fs::path& target) {
  return "Path escapes workspace: " + paths::display_text(target);
}

std::string describe(const Error& error, const fs::path& target) {
  if (error.kind == kEscapes) return escapes_sentence(target);
  if (error.kind > 0) return os_error_text(error.kind);
  return error.message;
}

fs::path join(const fs::path& base, const fs::path& rel) { return rel.empty() ? base : base / rel; }

Result<Target> resolve_target(const fs::path& base, const fs::path& target) {
  CORVU_TRY_VOID(check_path_length(target));
  if (auto rel = relative_below(target, base)) {
    auto dir = Dir::open(base);
    if (!dir) return Error("Workspace root not found: " + os_error_text(dir.error().kind));
    return Target{std::move(dir).value(), std::move(*rel)};
  }
  CORVU_TRY(fs::path resolved, check_workspace_path(base, target));
  auto canonical_base = paths::canonical(base);
  if (!canonical_base) return Error("Workspace root not found: " + canonical_base.error().message);
  auto rel = relative_below(resolved, *canonical_base);
  if (!rel) return Error(escapes_sentence(target));
  auto dir = Dir::open(*canonical_base);
  if (!dir) return Error("Workspace root not found: " + os_error_text(dir.error().kind));
  return Target{std::move(dir).value(), std::move(*rel)};
}

}  // namespace corvu::workspace::beneath
