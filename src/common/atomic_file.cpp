#include "common/atomic_file.h"
#include "common/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <variant>

namespace corvu {
namespace {

constexpr std::string_view kTempMarker = ".corvu-tmp-";
constexpr std::string_view kAsideMarker = ".corvu-old-";
constexpr std::size_t kTempHexDigits = 12;
// Longest target name that still fits beside the marker inside one file-name component.
constexpr std::size_t kTempNameRoom = 200;

}  // namespace

std::string atomic_temp_name(std::string_view name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = ".";
  if (name.size() <= kTempNameRoom) s += name;
  s += kTempMarker;
  for (std::size_t i = 0; i < kTempHexDigits; ++i) s += kHex[rng() % 16];
  return s;
}

std::string atomic_aside_name(std::string_view name) {
  std::string s = atomic_temp_name(name);
  // The same shape with the other marker: ".{name}.corvu-old-{12 hex}".
  s.replace(s.size() - kTempHexDigits - kTempMarker.size(), kTempMarker.size(), kAsideMarker);
  return s;
}

std::optional<std::string> aside_original_name(std::string_view aside) {
  if (aside.size() < 2 + kAsideMarker.size() + kTempHexDigits || aside.front() != '.') return std::nullopt;
  const std::size_t marker = aside.size() - kTempHexDigits - kAsideMarker.size();
  if (aside.substr(marker, kAsideMarker.size()) != kAsideMarker) return std::nullopt;
  for (char c : aside.substr(aside.size() - kTempHexDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  std::string original(aside.substr(1, marker - 1));
  if (original.empty() || original == "." || original == ".." || original.find('/') != std::string::npos)
    return std::nullopt;
  return original;
}

namespace {
std::mutex g_sync_fault_mutex;
FolderSyncFault g_sync_fault;
}  // namespace

void set_folder_sync_fault(FolderSyncFault fault) {
  std::lock_guard lock(g_sync_fault_mutex);
  g_sync_fault = std::move(fault);
}

int sync_folder(int dirfd) {
  FolderSyncFault fault;
  {
    std::lock_guard lock(g_sync_fault_mutex);
    fault = g_sync_fault;
  }
  const int e = fault ? fault(dirfd) : (::fsync(dirfd) == 0 ? 0 : errno);
  if (e == 0) return 0;
  return (e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP) ? 0 : e;
}

bool is_atomic_temp_name(std::string_view name) {
  if (name.size() < 1 + kTempMarker.size() + kTempHexDigits || name.front() != '.') return false;
  const std::size_t marker = name.size() - kTempHexDigits - kTempMarker.size();
  if (name.substr(marker, kTempMarker.size()) != kTempMarker) return false;
  for (char c : name.substr(name.size() - kTempHexDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace {

// The new content in a temporary file beside `name`, written and closed, not yet renamed. The new
// file takes the mode and owner of the file it replaces, so a private file stays private; a new
// file gets 0644 (0600 when asked). With `sync_data` the data is on the disk before it returns.
std::variant<std::string, AtomicWriteFailure> write_temp_at(int dirfd, const std::string& name, std::string_view bytes,
                                                            AtomicWriteOptions options, bool sync_data) {
  mode_t mode = options.private_file ? 0600 : 0644;
  struct stat old {};
  const bool replacing = ::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  if (replacing) mode = old.st_mode & 07777 & (options.private_file ? 0700 : 07777);
  std::string tmp = atomic_temp_name(name);
  int fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return AtomicWriteFailure{AtomicWriteStage::create, errno};
  auto fail = [&](AtomicWriteStage stage, int e) {
    ::close(fd);
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return AtomicWriteFailure{stage, e};
  };
  if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(fd, old.st_uid, old.st_gid);  // permitted only for some; the mode still holds
  if (::fchmod(fd, mode) != 0) return fail(AtomicWriteStage::create, errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AtomicWriteStage::write, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (sync_data && ::fsync(fd) != 0) return fail(AtomicWriteStage::write, errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return AtomicWriteFailure{AtomicWriteStage::write, e};
  }
  return tmp;
}

std::optional<AtomicWriteFailure> rename_temp_at(int dirfd, const std::string& tmp, const std::string& name) {
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    const int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return AtomicWriteFailure{AtomicWriteStage::replace, e};
  }
  return std::nullopt;
}

// syncfs of the file system that holds `fd`, through the same fault seam as a folder's sync.
int sync_file_system(int fd) {
  FolderSyncFault fault;
  {
    std::lock_guard lock(g_sync_fault_mutex);
    fault = g_sync_fault;
  }
  return fault ? fault(fd) : (::syncfs(fd) == 0 ? 0 : errno);
}

}  // namespace

std::optional<AtomicWriteFailure> replace_file_at(int dirfd, const std::string& name, std::string_view bytes,
                                                  AtomicWriteOptions options) {
  auto written = write_temp_at(dirfd, name, bytes, options, options.durable);
  if (auto* failure = std::get_if<AtomicWriteFailure>(&written)) return *failure;
  if (auto failure = rename_temp_at(dirfd, std::get<std::string>(written), name)) return failure;
  // The rename lives in the folder: sync it too, so the new file survives a power loss. A sync
  // that fails is a failed write: the caller must not report a save that may not last.
  if (options.durable) {
    if (const int e = sync_folder(dirfd); e != 0) return AtomicWriteFailure{AtomicWriteStage::replace, e};
  }
  return std::nullopt;
}

AtomicBatch::~AtomicBatch() {
  for (const Staged& s : staged_) ::unlinkat(folders_[s.folder].fd.get(), s.tmp.c_str(), 0);
}

std::optional<AtomicWriteFailure> AtomicBatch::stage(int dirfd, const std::string& name, std::string_view bytes,
                                                     AtomicWriteOptions options) {
  struct stat st {};
  if (::fstat(dirfd, &st) != 0) return AtomicWriteFailure{AtomicWriteStage::create, errno};
  std::size_t folder = folders_.size();
  for (std::size_t i = 0; i < folders_.size(); ++i)
    if (folders_[i].dev == st.st_dev && folders_[i].ino == st.st_ino) folder = i;
  if (folder == folders_.size()) {
    UniqueFd own(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (!own.valid()) return AtomicWriteFailure{AtomicWriteStage::create, errno};
    folders_.push_back(Folder{std::move(own), st.st_dev, st.st_ino});
  }
  auto written = write_temp_at(folders_[folder].fd.get(), name, bytes, options, /*sync_data=*/false);
  if (auto* failure = std::get_if<AtomicWriteFailure>(&written)) return *failure;
  staged_.push_back(Staged{folder, std::get<std::string>(std::move(written)), name});
  return std::nullopt;
}

std::vector<AtomicBatch::Failed> AtomicBatch::commit() {
  std::vector<Failed> failed;
  std::vector<Staged> staged = std::exchange(staged_, {});
  std::vector<Folder> folders = std::exchange(folders_, {});
  if (staged.empty()) return failed;
  // One sync per file system, before any rename (every temporary file's data is then on the
  // disk, so no rename can put a half-written file in place) and one after the renames (so they
  // last): two syncs for the whole batch instead of two for each file.
  std::vector<int> devices;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    bool known = false;
    for (int d : devices) known = known || folders[static_cast<std::size_t>(d)].dev == folders[i].dev;
    if (!known) devices.push_back(static_cast<int>(i));
  }
  auto sync_all = [&] {
    int first_error = 0;
    for (int d : devices)
      if (const int e = sync_file_system(folders[static_cast<std::size_t>(d)].fd.get()); e != 0 && first_error == 0)
        first_error = e;
    return first_error;
  };
  if (const int e = sync_all(); e != 0) {
    // The data may not be on the disk: every file keeps its old content.
    for (std::size_t i = 0; i < staged.size(); ++i) {
      ::unlinkat(folders[staged[i].folder].fd.get(), staged[i].tmp.c_str(), 0);
      failed.push_back(Failed{i, AtomicWriteFailure{AtomicWriteStage::write, e}});
    }
    return failed;
  }
  for (std::size_t i = 0; i < staged.size(); ++i)
    if (auto failure = rename_temp_at(folders[staged[i].folder].fd.get(), staged[i].tmp, staged[i].name))
      failed.push_back(Failed{i, *failure});
  if (const int e = sync_all(); e != 0) {
    // A rename that may not last is a failed write for every file not already counted failed.
    std::vector<Failed> all;
    std::size_t next = 0;
    for (std::size_t i = 0; i < staged.size(); ++i) {
      if (next < failed.size() && failed[next].index == i) {
        all.push_back(failed[next++]);
        continue;
      }
      all.push_back(Failed{i, AtomicWriteFailure{AtomicWriteStage::replace, e}});
    }
    failed = std::move(all);
  }
  return failed;
}

std::optional<AtomicWriteFailure> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                      AtomicWriteOptions options) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return AtomicWriteFailure{AtomicWriteStage::create, EISDIR};
  int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return AtomicWriteFailure{AtomicWriteStage::create, errno};
  auto failure = replace_file_at(dirfd, name, bytes, options);
  ::close(dirfd);
  return failure;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               AtomicWriteOptions options) {
  if (auto failure = replace_file_atomic(target, bytes, options)) return Error(os_error_message(failure->os_error));
  return ok();
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_regular_file(path, max_bytes);
}

}  // namespace corvu
