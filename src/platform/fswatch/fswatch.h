#pragma once
// File-system change watching in the program's own words. A Watcher watches folders recursively
// (sub-folders created later included) and queues one Notification per change, with a kind and
// the full paths concerned; the owner takes them without blocking. Backend: inotify/.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvu::fswatch {

enum class Kind {
  created,            // a file or folder appeared (also: found inside a folder that just appeared)
  modified_data,      // a file's content was written
  modified_name,      // one side of a rename (old or new name)
  modified_metadata,  // permissions, times, ownership
  removed,            // a file or folder was removed
  other,              // anything else the backend reports
};

struct Notification {
  Kind kind = Kind::other;
  std::vector<std::filesystem::path> paths;
  std::optional<std::string> error;  // set for an error report of the watcher (no paths)
};

// Folders nested deeper than this below a watched folder are not watched: far beyond any real
// tree, and it keeps what a hostile tree costs linear in its depth.
inline constexpr int kMaxWatchDepth = 256;

class Watcher {
 public:
  virtual ~Watcher() = default;
  // Watches `folder` and every folder below it (to kMaxWatchDepth levels), now and as they
  // appear. Links are not followed.
  virtual Result<void> watch_recursive(const std::filesystem::path& folder) = 0;
  // Moves out every notification queued so far, in order; never blocks.
  virtual std::vector<Notification> take_all() = 0;
};

// The platform's native watcher; its reader runs on a thread of its own until it is destroyed.
Result<std::unique_ptr<Watcher>> create_watcher();

}  // namespace corvu::fswatch
