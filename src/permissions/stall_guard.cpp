#include "permissions/stall_guard.h"

#include <atomic>
#include <set>

#include "common/paths.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

std::atomic<int> g_stuck{0};
std::atomic<std::int64_t> g_file_call_ms{kFileCallBound.count()};
std::atomic<std::int64_t> g_grant_ms{kGrantResolveBound.count()};

// Resolutions of granted folders still running, by path text.
std::mutex& pending_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& pending() {
  static std::set<std::string> m;
  return m;
}

}  // namespace

namespace stall_detail {
bool enter() {
  int now = g_stuck.load();
  do {
    if (now >= kMaxStuckCalls) return false;
  } while (!g_stuck.compare_exchange_weak(now, now + 1));
  return true;
}
void leave() { g_stuck.fetch_sub(1); }
}  // namespace stall_detail

std::chrono::milliseconds file_call_bound() { return std::chrono::milliseconds(g_file_call_ms.load()); }
std::chrono::milliseconds grant_resolve_bound() { return std::chrono::milliseconds(g_grant_ms.load()); }

void set_stall_bounds_for_testing(std::chrono::milliseconds file_call, std::chrono::milliseconds grant_resolve) {
  g_file_call_ms.store(file_call.count());
  g_grant_ms.store(grant_resolve.count());
}

std::optional<fs::path> canonical_grant(const std::string& text) {
  if (text.empty()) return std::nullopt;
  {
    std::lock_guard lock(pending_mutex());
    if (pending().contains(text)) return std::nullopt;  // still stuck on an earlier question
    pending().insert(text);
  }
  bool started = false;
  auto resolved = run_bounded<std::optional<fs::path>>(
      grant_resolve_bound(),
      [text]() -> std::optional<fs::path> {
        auto c = paths::canonical(text);
        std::optional<fs::path> out;
        if (c) out = std::move(c).value();
        // Only now is the folder free to be asked again: a resolution that outlived its bound keeps
        // its entry until the system answers it.
        std::lock_guard lock(pending_mutex());
        pending().erase(text);
        return out;
      },
      &started);
  if (!started) {
    // Refused at once (too many stuck calls): no thread runs to clear the entry. A thread that
    // outlived its bound clears it itself when the system answers.
    std::lock_guard lock(pending_mutex());
    pending().erase(text);
  }
  return resolved ? *resolved : std::nullopt;
}

}  // namespace corvu::permissions
