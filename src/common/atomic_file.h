#pragma once
// Files with user data are written whole to a temporary file in the same folder, flushed and
// renamed over the target, and the folder is synced, so a crash or a power loss leaves either the
// old or the new content, never a mix. A rewrite keeps the replaced file's mode (and owner where
// permitted): a private file stays private.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_read.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace corvu {

struct AtomicWriteOptions {
  bool private_file = false;  // 0600 instead of 0644 (secrets, tokens)
  // Off only for a file of fixed content that is written again before every use: it is still
  // replaced whole, but a power loss may take the new copy with it, and nothing waits on the disk.
  bool durable = true;
};

// Which step of an atomic write failed, and the system's error number.
enum class AtomicWriteStage { create, write, replace };
struct AtomicWriteFailure {
  AtomicWriteStage stage;
  int os_error;
};
// The write itself; nullopt on success. The temporary file never outlives a failure. A link at
// `target` is replaced, not written through.
std::optional<AtomicWriteFailure> replace_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                      AtomicWriteOptions options = {});

// The same inside an open folder: `name` is one file name in the folder `dirfd`.
std::optional<AtomicWriteFailure> replace_file_at(int dirfd, const std::string& name, std::string_view bytes,
                                                  AtomicWriteOptions options = {});

// Many files written as one durable batch: each is staged in a temporary file beside its target,
// and `commit` syncs the file system once, renames each into place and syncs once more. A crash
// leaves every file whole, old or new, as a single write does; what is saved is two syncs for the
// whole batch instead of two for each file. Staged files that are never committed are removed.
// Not thread-safe; one batch belongs to one caller.
class AtomicBatch {
 public:
  AtomicBatch() = default;
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;
  ~AtomicBatch();

  // `name` is one file name in the open folder `dirfd` (the batch keeps its own handle of it).
  std::optional<AtomicWriteFailure> stage(int dirfd, const std::string& name, std::string_view bytes,
                                          AtomicWriteOptions options = {});
  std::size_t size() const { return staged_.size(); }
  // Open folder handles the batch holds, one for each distinct folder staged into; a caller with
  // files in very many folders commits in parts to stay far from the descriptor limit.
  std::size_t folders_held() const { return folders_.size(); }

  // Which staged files (by the order they were staged) did not reach their place, and why.
  struct Failed {
    std::size_t index;
    AtomicWriteFailure failure;
  };
  std::vector<Failed> commit();

 private:
  struct Folder {
    UniqueFd fd;
    dev_t dev;
    ino_t ino;
  };
  struct Staged {
    std::size_t folder;
    std::string tmp;
    std::string name;
  };
  std::vector<Folder> folders_;
  std::vector<Staged> staged_;
};

// The name of a new temporary entry beside `name` (hidden, with a random tail), and whether a
// name is one of ours: what a kill left behind is recognised and removed at the next start.
std::string atomic_temp_name(std::string_view name);
bool is_atomic_temp_name(std::string_view name);
// Where a folder being replaced waits while a file system without an exchanging rename swaps in
// its successor by two renames; and the name it was set aside from. The start-up sweep puts such
// a folder back when its name is free (the swap stopped halfway) and removes it otherwise.
std::string atomic_aside_name(std::string_view name);
std::optional<std::string> aside_original_name(std::string_view aside);
// fsync of a folder after a rename in it. File systems that cannot sync a folder (EINVAL,
// ENOTSUP) count as synced; any other failure is the error number.
int sync_folder(int dirfd);
// The seam for scripted faults of the file system: when set, it answers in place of the fsync of
// every folder synced here (0: synced, else the error number fsync would leave). Empty: the real
// fsync.
using FolderSyncFault = std::function<int(int dirfd)>;
void set_folder_sync_fault(FolderSyncFault fault);

// Error message is the system's description ("No such file or directory").
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               AtomicWriteOptions options = {});

// Reads a whole regular file of at most `max_bytes` (common/bounded_read.h); error message is the
// system's description or the refusal.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes = kConfigFileLimit);

}  // namespace corvu
