#pragma once
// Export tokens: the page may write only where the user pointed in a native dialog. A save-dialog
// token serves one use at exactly the picked path; a folder-picker token serves any number of
// uses at the folder or under it; both lapse 300 seconds after issue. Held only in memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::workspace {

// Whether `target` is `picked` or lies under it, component by component ("/" separates;
// repeated separators, a trailing one and "." components other than a leading one are ignored;
// names compare exactly). A target holding a ".." component never matches.
bool export_target_matches(std::string_view target, std::string_view picked);

class ExportTokens {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::int64_t kLifetimeSeconds = 300;

  explicit ExportTokens(Clock now = [] { return std::chrono::steady_clock::now(); });
  static ExportTokens& instance();

  // Prunes every expired entry, then records a new token for `path`.
  std::string issue(std::string path, bool reusable);
  // "Invalid or expired export token" for an unknown token; "Export token expired or path
  // mismatch" (and the token is removed) when it is 300 s old or the target does not match;
  // a single-use token is removed by its successful check.
  Result<void> verify(std::string_view token, std::string_view target);
  // The same, answering what the token was issued for.
  struct Pick {
    std::string path;
    bool reusable = false;
  };
  Result<Pick> verify_pick(std::string_view token, std::string_view target);
  std::size_t size() const;

 private:
  struct Entry {
    std::string path;
    std::chrono::steady_clock::time_point issued;
    bool reusable = false;
  };
  std::int64_t age_seconds(const Entry& e, std::chrono::steady_clock::time_point now) const;

  Clock now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// pick_save_path / pick_folder_path: null when cancelled, else {path, token}.
Result<OrderedJson> pick_save_path(shell::AppHandle& app, std::string_view default_name,
                                   ExportTokens& tokens = ExportTokens::instance());
Result<OrderedJson> pick_folder_path(shell::AppHandle& app, ExportTokens& tokens = ExportTokens::instance());

// export_to_path / export_bytes_to_path: the token is checked before anything is written; the
// file at `target` is replaced whole; its folder must exist.
Result<void> write_export_file(std::string_view bytes, std::string_view target, std::string_view token,
                               ExportTokens& tokens = ExportTokens::instance());
// ensure_folder_at_path.
Result<void> ensure_export_folder(std::string_view path, std::string_view token,
                                  ExportTokens& tokens = ExportTokens::instance());

}  // namespace corvu::workspace
