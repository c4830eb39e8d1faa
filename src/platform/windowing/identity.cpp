// Code identity on Linux: executables carry no publisher signature, so an executable is known by
// the SHA-256 digest of its whole content. A process is known by the file it runs: its executable,
// or the script an interpreter runs, so every Python program is not one application.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/bounded_read.h"
#include "common/os_error.h"
#include "common/sha256.h"
#include "common/unique_fd.h"
#include "platform/windowing/identity.h"

namespace corvu::windowing {
namespace {

std::string_view file_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "python3.11" is "python" with a version: the base followed by digits and dots only.
bool versioned(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  for (char c : name.substr(base.size()))
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  return true;
}

enum class Family { python, perl, ruby, node, java, shell, other };

struct InterpreterRow {
  std::string_view base;
  Family family;
};

constexpr InterpreterRow kInterpreters[] = {
    {"python", Family::python}, {"pypy", Family::python}, {"perl", Family::perl}, {"ruby", Family::ruby},
    {"node", Family::node},     {"nodejs", Family::node}, {"java", Family::java}, {"sh", Family::shell},
    {"bash", Family::shell},    {"dash", Family::shell},  {"zsh", Family::shell}, {"ksh", Family::shell},
    {"gjs", Family::other},     {"lua", Family::other},   {"php", Family::other}, {"tclsh", Family::other},
    {"wish", Family::other},    {"deno", Family::other},  {"bun", Family::other}, {"guile", Family::other},
};

std::optional<Family> family_of(std::string_view path) {
  const std::string_view name = file_name(path);
  for (const auto& row : kInterpreters)
    if (versioned(name, row.base)) return row.family;
  return std::nullopt;
}

// The options of each family that take the next argument as their value, and those that say
// the program comes from the command line itself (no script names it).
bool takes_value(Family f, std::string_view opt) {
  switch (f) {
    case Family::python:
      return opt == "-W" || opt == "-X" || opt == "-Q";
    case Family::node:
      return opt == "-r" || opt == "--require" || opt == "--import" || opt == "--loader";
    case Family::java:
      return opt == "-cp" || opt == "-classpath" || opt == "--class-path" || opt == "-p" || opt == "--module-path" ||
             opt == "--add-modules";
    case Family::shell:
      return opt == "-o" || opt == "+o" || opt == "-O" || opt == "+O";
    case Family::perl:
    case Family::ruby:
    case Family::other:
      return false;
  }
  return false;
}

bool inline_program(Family f, std::string_view opt) {
  if (opt == "-e" || opt == "-c" || opt == "-E" || opt == "-") return true;
  if (f == Family::python && (opt == "-m" || opt.starts_with("-c"))) return true;
  if (f == Family::node && (opt == "-p" || opt == "--eval" || opt == "--print")) return true;
  if (f == Family::java && (opt == "-m" || opt == "--module")) return true;
  return false;
}

// The script (or jar) an interpreter's command line names, resolved against the process's
// working folder; none when the program is given inline or no such file exists.
std::optional<std::string> script_of(std::uint32_t pid, Family family) {
  const auto args = command_line(pid);
  std::optional<std::string> script;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (family == Family::java && a == "-jar") {
      if (i + 1 < args.size()) script = args[i + 1];
      break;
    }
    if (a == "--") {
      if (i + 1 < args.size()) script = args[i + 1];
      break;
    }
    if (a.size() > 1 && (a[0] == '-' || (family == Family::shell && a[0] == '+'))) {
      if (inline_program(family, a)) return std::nullopt;
      if (takes_value(family, a)) ++i;
      continue;
    }
    if (family == Family::java) return std::nullopt;  // a main class, not a file
    script = a;
    break;
  }
  if (!script || script->empty()) return std::nullopt;
  std::filesystem::path p(*script);
  std::error_code ec;
  if (p.is_relative()) {
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (ec) return std::nullopt;
    p = cwd / p;
  }
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p.lexically_normal().string();
}

}  // namespace

std::vector<std::string> command_line(std::uint32_t pid) {
  // The process may end between the open and the read (which then fails with ESRCH): it has no
  // command line then. 8 MiB is above any argument list the kernel takes.
  auto read = read_regular_file("/proc/" + std::to_string(pid) + "/cmdline", 8u << 20);
  const std::string all = read.ok() ? std::move(read).value() : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<std::string> running_program_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec || target.empty()) return std::nullopt;
  // An image replaced on disk while the process runs reads "<path> (deleted)"; the name is
  // still the program's.
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  if (auto family = family_of(text))
    if (auto script = script_of(pid, *family)) return script;
  return text;
}

bool is_interpreter(std::string_view path) { return family_of(path).has_value(); }

namespace {

std::mutex g_own_mutex;
// The executables besides this process's own that are this program (see add_own_program_image).
std::vector<std::string> g_other_images;
// Whether a process's executable (by device, inode, size and change time) is one of the program's.
std::map<std::tuple<dev_t, ino_t, off_t, std::int64_t>, bool> g_known;
// Each image's digest, read once.
std::map<std::string, std::string> g_image_digests;

}  // namespace

void add_own_program_image(std::string path) {
  std::lock_guard lock(g_own_mutex);
  g_other_images.push_back(std::move(path));
  g_known.clear();
}

bool runs_own_program(std::uint32_t pid) {
  if (pid == 0) return false;
  if (pid == static_cast<std::uint32_t>(::getpid())) return true;
  struct stat other {};
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  // stat follows the kernel's link to the running file, replaced on disk or not.
  if (::stat(exe.c_str(), &other) != 0) return false;
  std::lock_guard lock(g_own_mutex);
  std::vector<std::pair<std::string, struct stat>> images;
  std::vector<std::string> paths{"/proc/self/exe"};
  paths.insert(paths.end(), g_other_images.begin(), g_other_images.end());
  for (const std::string& path : paths) {
    struct stat own {};
    if (::stat(path.c_str(), &own) != 0) continue;
    if (own.st_dev == other.st_dev && own.st_ino == other.st_ino) return true;
    if (own.st_size == other.st_size) images.emplace_back(path, own);
  }
  if (images.empty()) return false;
  // A copy elsewhere: the digests decide, each file hashed once while it stays unchanged.
  using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t>;
  const Key key{other.st_dev, other.st_ino, other.st_size, static_cast<std::int64_t>(other.st_mtime)};
  if (auto it = g_known.find(key); it != g_known.end()) return it->second;
  auto d = file_sha256_identity(exe);
  if (!d) return false;
  bool same = false;
  for (const auto& [path, st] : images) {
    auto known = g_image_digests.find(path);
    if (known == g_image_digests.end()) {
      auto own = file_sha256_identity(path);
      if (!own) continue;
      known = g_image_digests.emplace(path, std::move(own).value()).first;
    }
    if (known->second == d.value()) {
      same = true;
      break;
    }
  }
  if (g_known.size() > 256) g_known.clear();
  g_known.emplace(key, same);
  return same;
}

std::string program_stem(std::string_view path) {
  std::string name(file_name(path));
  static constexpr std::array<std::string_view, 9> kDropped = {".exe", ".EXE", ".py",  ".pl", ".rb",
                                                               ".js",  ".mjs", ".jar", ".sh"};
  for (auto ext : kDropped)
    if (name.ends_with(ext)) {
      name.resize(name.size() - ext.size());
      break;
    }
  return name;
}

namespace {

// A file's digest while the file stays as it was hashed. A browser's executable is some 300 MB,
// and every browser command checks its grant: hashing it each time cost a quarter of a second a
// command. The key holds the change time, which every write and rename into place moves and no
// program but the kernel sets, so a file changed in place or replaced is hashed again.
using DigestKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
constexpr std::size_t kDigestsKept = 256;
std::mutex g_digest_mutex;
std::map<DigestKey, std::string> g_digests;

// Only a file this program's user cannot write has its digest kept. A shared mapping made writable
// by the owner takes writes without the times moving again while its page stays dirty, so a file
// its user can write could change under a kept digest. Group write is refused too: it also stands
// for any access list that grants writing. Run as root, every file is the user's, and a program
// with root's rights is beyond what an identity check can stop, so root keeps every digest.
bool kept_digest_safe(const struct stat& st) {
  const uid_t us = ::geteuid();
  return us == 0 || (st.st_uid != us && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

DigestKey digest_key(const struct stat& st) {
  return {st.st_dev,          st.st_ino,           st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

Result<std::string> file_sha256_identity(const std::filesystem::path& file) {
  UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return Error(os_error_message(errno));
  struct stat before {};
  const bool keepable = ::fstat(in.get(), &before) == 0 && S_ISREG(before.st_mode) && kept_digest_safe(before);
  if (keepable) {
    std::lock_guard lock(g_digest_mutex);
    if (auto it = g_digests.find(digest_key(before)); it != g_digests.end()) return it->second;
  }
  Sha256 digest;
  if (!digest.ok()) return Error("The digest could not be started.");
  // Streamed, so a large executable is never held in memory whole.
  static constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_message(errno));
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  std::string hex = digest.hex_digest();
  if (hex.empty()) return Error("The digest could not be finished.");
  std::string identity = "sha256:" + hex;
  // Kept only when the file did not change while it was read, and when its last change is a
  // second old: the kernel's clock for change times is coarse, so a write in the same tick as
  // the one before the read would leave the key as it was.
  struct stat after {};
  struct timespec now {};
  if (keepable && ::fstat(in.get(), &after) == 0 && digest_key(after) == digest_key(before) &&
      ::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec > before.st_ctim.tv_sec + 1) {
    std::lock_guard lock(g_digest_mutex);
    if (g_digests.size() >= kDigestsKept) g_digests.clear();
    g_digests.emplace(digest_key(before), identity);
  }
  return identity;
}

Result<std::string> running_file_identity(std::uint32_t pid, const std::filesystem::path& image) {
  // The kernel's link reaches the running code even when its file was replaced or removed. An
  // interpreted program is its script, which is read from the file.
  if (pid != 0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    const bool script = !ec && is_interpreter(exe.string()) && !exe.string().starts_with(image.string());
    if (!ec && !script) {
      auto running = file_sha256_identity("/proc/" + std::to_string(pid) + "/exe");
      if (running) return running;
    }
  }
  return file_sha256_identity(image);
}

}  // namespace corvu::windowing
