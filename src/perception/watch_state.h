#pragma once
// The screen watch: one process-wide record under one lock, the five watch commands, the
// "corvu-watching" event, stopping with a reason, reuse of fresh frames by the capture command,
// and the loop that captures at the watch's interval and notes what changed.
//
// The lock is never held across a capture, a pause, an event or a look-up of the front app.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "perception/capture.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::perception {

inline constexpr std::uint64_t kDefaultIntervalMs = 1000;
inline constexpr std::uint64_t kShortestIntervalMs = 250;
inline constexpr std::uint64_t kLongestIntervalMs = 10000;
inline constexpr std::size_t kNotesKept = 400;
inline constexpr std::uint64_t kWatchLimitMs = 1'799'999;  // a tick later than this ends the watch
inline constexpr std::uint64_t kFrameReuseMs = 600;
inline constexpr std::uint32_t kFailuresTolerated = 4;  // the fifth failure in a row ends it

struct WatchNote {
  std::uint64_t at_ms = 0;
  std::uint64_t monitor = 0;
  std::optional<std::string> app;
  bool operator==(const WatchNote&) const = default;
};

struct WatchFrame {
  CapturedFrame frame;
  std::uint64_t captured_at_ms = 0;
  std::uint64_t change_seq = 0;
  std::uint64_t signature = 0;
};

struct WatchStatus {
  bool active = false;
  std::uint64_t interval_ms = 0;
  std::optional<std::string> monitor;
  std::optional<std::string> actor;
  std::optional<std::uint64_t> started_at_ms;
  std::uint64_t frames_captured = 0;
  std::uint64_t changes_seen = 0;
  std::optional<std::uint64_t> last_frame_at_ms;
  std::optional<std::uint64_t> last_change_at_ms;
  std::optional<std::string> ended_reason;
  std::optional<WatchNote> last_note;
  std::uint64_t notes_kept = 0;
};

// Keys in their fixed order; absent optional fields are left out.
OrderedJson to_json(const WatchStatus& status);
OrderedJson to_json(const WatchNote& note);
OrderedJson to_json(const WatchFrame& frame);

// What the watch needs of the world; tests replace every part (no sleeps, no screen).
struct WatchEnvironment {
  std::function<std::uint64_t()> now_ms;
  std::function<Result<std::vector<CapturedFrame>>(const std::optional<std::string>& monitor)> capture;
  std::function<bool()> stop_requested;                   // the driving stop switch
  std::function<std::int64_t()> foreground_pid;           // 0 when there is no foreground window; -1 the desktop
  std::function<std::optional<std::string>()> front_app;  // name of the front app that is not ours
  std::function<void(std::uint64_t ms)> short_wait;       // the 120 ms second look
  // Runs `job` off the calling thread (the blocking pool), and runs `next` after `ms`.
  std::function<void(std::function<void()> job)> run_blocking;
  std::function<void(std::uint64_t ms, std::function<void()> next)> after;
};
// The real world: the system clock, the capture routine and the foreground of `desktop` (a copy
// of its handles stays with the loop), the runtimes.
WatchEnvironment system_watch_environment(const Desktop& desktop);
// Replaces the environment of every watch (tests); none restores the real one.
// reset_watch_for_tests also clears the record.
void set_watch_environment(std::optional<WatchEnvironment> env);
void reset_watch_for_tests();

// The stop switch the desktop actions own; the watch only reads it.
void set_stop_switch(const std::atomic<bool>* flag);

std::uint64_t clamp_interval(std::optional<std::uint64_t> requested);

// Commands.
// Watches `desktop`; the loop keeps a copy of its handles.
Result<WatchStatus> watch_start(const Desktop& desktop, std::optional<std::uint64_t> interval_ms,
                                const std::optional<std::string>& monitor, const std::optional<std::string>& actor,
                                shell::AppHandle* app);
WatchStatus stop_watch(shell::AppHandle* app);
WatchStatus watch_status();
std::vector<WatchNote> watch_notes();
std::optional<std::vector<WatchFrame>> watch_latest_frames();

// Operations.
void stop_watch_with_reason(std::string_view reason);
std::optional<std::vector<WatchFrame>> watch_cached_frames(std::uint64_t max_age_ms);
std::pair<bool, std::uint64_t> watch_is_running();
void emit_watching(shell::AppHandle* app, bool active, const std::optional<std::string>& actor);
// The capture command's reuse of fresh watch frames for a monitor text (absent/blank: all).
std::optional<CaptureResult> cached_capture_for_monitor(const Desktop& desktop, std::vector<WatchFrame> frames,
                                                        const std::optional<std::string>& monitor);

// The loop's pieces, public so tests can drive one tick at a time.
std::uint64_t frame_signature(const std::optional<std::string>& image, const std::optional<std::string>& refused);
std::uint64_t siphash13(const std::uint8_t* data, std::size_t size);
std::vector<WatchFrame> to_watch_frames(std::vector<CapturedFrame> frames, std::uint64_t at_ms);
bool update_watch_frames(std::vector<WatchFrame>& stored, std::vector<WatchFrame> fresh);
void push_watch_note(std::vector<WatchNote>& notes, WatchNote note);

struct WatchLoop {
  Desktop desktop;  // what it watches
  shell::AppHandle* app = nullptr;
  std::optional<std::string> actor;
  std::optional<std::string> monitor;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::uint64_t interval_ms = kDefaultIntervalMs;
  std::uint32_t failures = 0;
};
enum class TickOutcome { again, ended };
// One tick; blocking (it captures). `again`: pause for the interval and tick once more.
TickOutcome run_tick(WatchLoop& loop);
// Launches the loop: ticks on the blocking pool, pauses on the async runtime's timer.
void launch_watch_loop(const std::shared_ptr<WatchLoop>& loop);

}  // namespace corvu::perception
