#pragma once
// File-system calls made for a companion run on a thread of their own and are waited for with a
// bound. A folder that never answers (a hung network share or FUSE mount) then costs the command
// its bound and one sentence; the calling thread, the window and the other folders go on. The
// stuck thread stays in the kernel until the folder answers, when its late result is dropped.
//
// Granted folders are resolved one by one, each with its own short bound: a grant whose folder is
// still stuck on an earlier resolution is passed over at once, so one stalled grant never slows
// the questions about the others.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvu::permissions {

// What a companion's file command may wait on the file system in all (a 50 MB read over a slow
// share included), and one granted folder's resolution.
inline constexpr std::chrono::milliseconds kFileCallBound{30'000};
inline constexpr std::chrono::milliseconds kGrantResolveBound{400};
// Bounded calls still stuck in the kernel at once; beyond this, new ones are refused at once
// rather than leave more threads behind.
inline constexpr int kMaxStuckCalls = 32;

inline constexpr std::string_view kStalledFolder =
    "That folder is not answering (its disk or network share seems stuck), so nothing was read or written. "
    "Try again once it answers.";

// The bounds in use; tests shorten them.
std::chrono::milliseconds file_call_bound();
std::chrono::milliseconds grant_resolve_bound();
void set_stall_bounds_for_testing(std::chrono::milliseconds file_call, std::chrono::milliseconds grant_resolve);

namespace stall_detail {
// Counts the bounded calls that have not returned; false when the cap is reached.
bool enter();
void leave();
}  // namespace stall_detail

// Runs `fn` on a thread of its own; nullopt when it has not returned within `bound` (it goes on
// running, and what it returns is dropped) or when too many earlier calls are still stuck (then
// `*started`, when given, is false and `fn` never runs).
template <class T>
std::optional<T> run_bounded(std::chrono::milliseconds bound, std::function<T()> fn, bool* started = nullptr) {
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<T> result;
  };
  if (started) *started = false;
  if (!stall_detail::enter()) return std::nullopt;
  auto state = std::make_shared<State>();
  try {
    std::thread([state, fn = std::move(fn)]() mutable {
      std::optional<T> value;
      try {
        value.emplace(fn());
      } catch (...) {  // NOLINT(bugprone-empty-catch): an escaped exception answers as a stall
      }
      {
        std::lock_guard lock(state->mutex);
        state->result = std::move(value);
      }
      state->done_cv.notify_all();
      stall_detail::leave();
    }).detach();
    if (started) *started = true;
  } catch (...) {
    stall_detail::leave();
    return std::nullopt;
  }
  std::unique_lock lock(state->mutex);
  if (!state->done_cv.wait_for(lock, bound, [&] { return state->result.has_value(); })) return std::nullopt;
  return std::move(state->result);
}

// The canonical form of a granted folder's path text, or nullopt when it does not exist, cannot
// be resolved, or does not answer within the grant bound. While an earlier resolution of the same
// text is still stuck, the answer is nullopt at once.
std::optional<std::filesystem::path> canonical_grant(const std::string& text);

}  // namespace corvu::permissions
