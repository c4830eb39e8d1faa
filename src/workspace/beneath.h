#pragma once
// Acting on paths below a trusted folder without a window between check and use. A folder is
// opened once; every later step opens, creates, renames or removes relative to that descriptor,
// resolving with RESOLVE_BENEATH, so a link (or a folder swapped for one meanwhile) that leads
// out of the folder is refused instead of followed. Links that stay inside are followed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace corvu::workspace::beneath {

// Error kinds of this file; other failures carry the error number as their kind.
inline constexpr int kEscapes = -1;  // the path leads out of the folder

// An open folder. Move-only; closes its descriptor.
class Dir {
 public:
  // Opens `folder` itself, links in it followed: the caller trusts this path.
  static Result<Dir> open(const std::filesystem::path& folder);

  int fd() const { return fd_.get(); }

  // The folder `rel` below this one (empty: this folder again).
  Result<Dir> sub(const std::filesystem::path& rel) const;
  // The same, creating every missing folder on the way (mode 0755 before the umask).
  Result<Dir> make_subs(const std::filesystem::path& rel) const;

 private:
  explicit Dir(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

// A relative path cut into its folder part and final name; none when the path has no final name
// or holds "." or ".." (callers check names before; this keeps the descriptors honest).
struct Split {
  std::filesystem::path folder;
  std::string name;
};
std::optional<Split> split(const std::filesystem::path& rel);

// The path of `p` below `base`, component by component; none when it does not lie below.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& p, const std::filesystem::path& base);

// Opens a file below `dir` for reading (never blocking on a FIFO) and answers its descriptor.
Result<int> open_file(const Dir& dir, const std::filesystem::path& rel);
// Where `rel` below `dir` leads, links inside followed: the absolute path of what it names (it
// must exist). Refused with kEscapes when it leads out.
Result<std::filesystem::path> open_path(const Dir& dir, const std::filesystem::path& rel);
// Reads a regular file below `dir`, at most `max_bytes`.
Result<std::string> read_file(const Dir& dir, const std::filesystem::path& rel, std::size_t max_bytes);
// Whether something (file, folder, link) exists at `name` directly in `dir`; links not followed.
bool has_entry(const Dir& dir, const std::string& name);
// Removes the file (or link) `name` directly in `dir`; a folder fails.
Result<void> remove_file(const Dir& dir, const std::string& name);
// Removes the entry `name` in `dir` with everything inside; links are removed as links, never
// entered. A missing entry is success.
Result<void> remove_tree(const Dir& dir, const std::string& name);
// renameat within or across two open folders; `flags` as renameat2 (RENAME_EXCHANGE, ...).
Result<void> rename(const Dir& from_dir, const std::string& from, const Dir& to_dir, const std::string& to,
                    unsigned flags = 0);
// The seam for scripted faults of the file system: when set, it is asked before every rename of
// this file with the rename's flags and names; a non-zero answer fails that rename with it as the
// error number (EINVAL: a file system without RENAME_EXCHANGE / RENAME_NOREPLACE). Empty: none.
using RenameFault = std::function<int(unsigned flags, const std::string& from, const std::string& to)>;
void set_rename_fault(RenameFault fault);

// A checked target below a base folder: the base opened, and the target's path below it.
struct Target {
  Dir base;
  std::filesystem::path rel;  // empty: the base itself
};
// Resolves `target` below `base` for a later act through descriptors. A target written below the
// base's own text is taken as it is (the descriptors refuse links out); anything else passes the
// workspace containment check first. Answers the check's sentences, "Workspace root not found: {}"
// when the base cannot be opened, and "Path is too long: ..." for a target beyond the system's
// limit.
Result<Target> resolve_target(const std::filesystem::path& base, const std::filesystem::path& target);
// The sentence for a target that a descriptor found leading out of its folder.
std::string escapes_sentence(const std::filesystem::path& target);
// The text of a failure from this file: os_error_text, or the escape sentence for `target`.
std::string describe(const Error& error, const std::filesystem::path& target);
// `base` joined with `rel`, without a trailing separator when `rel` is empty.
std::filesystem::path join(const std::filesystem::path& base, const std::filesystem::path& rel);

}  // namespace corvu::workspace::beneath
