#pragma once
// The action gate every driving command passes first: the user's stop switch, at most three
// admissions in any one second, and no input while a password field has the keyboard. Also the
// driving indicator ("corvu-driving") and the two switch commands behind the banner.
//
// The stop switch and the throttle are process-wide: they count and halt every companion and
// command together. Any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::actions {

class DesktopView;

inline constexpr std::string_view kStopSentence =
    "The user hit STOP \xE2\x80\x94 no more actions run on this Mac until they resume from the driving indicator.";
inline constexpr std::string_view kThrottleUnavailable = "Action throttle unavailable.";
inline constexpr std::string_view kSlowDown = "Slow down \xE2\x80\x94 at most 3 actions per second run on this Mac.";
inline constexpr std::string_view kSecureInputGate =
    "A password prompt has secure keyboard input right now \xE2\x80\x94 nothing is driven until it closes.";

inline constexpr std::size_t kActionsPerWindow = 3;
inline constexpr std::chrono::nanoseconds kThrottleWindow = std::chrono::seconds(1);

// A sliding one-second window of admissions. An instant exactly one second old still counts.
class ActionThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ActionThrottle(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Steps of the gate after the stop switch: prune, count, append. Once the critical section
  // has failed, every later call answers "Action throttle unavailable.".
  Result<void> admit();
  std::size_t size() const;
  // Makes the next critical section fail, as a failed allocation or lock would.
  void fail_next_for_testing();
  // Replaces the clock and forgets the admissions so far (tests of commands that pass the gate).
  void reset_for_testing(Clock clock);

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  std::deque<std::chrono::steady_clock::time_point> times_;
  bool broken_ = false;
  bool fail_next_ = false;
};

// The process-wide throttle.
ActionThrottle& action_throttle();

bool stop_requested();
void set_stop_requested(bool stopped);
// The switch itself, for readers elsewhere that must see it without a call into this module
// (the screen watch).
const std::atomic<bool>& stop_switch();

// The gate: stop switch, throttle, secure input (the view's test, or `focused_is_password`). A
// refusal because of the stop switch re-announces the stopped state to the page (a reloaded page
// learns of it and offers Resume again).
Result<void> gate_machine_action(DesktopView& view);
Result<void> gate_machine_action(ActionThrottle& throttle, const std::function<bool()>& focused_is_password,
                                 shell::AppHandle* app);

// {"active","action","stopped","actor"?} with `stopped` read now.
OrderedJson driving_state(bool active, std::string_view action, const std::optional<std::string>& actor);
// Emits "corvu-driving" to every web view; a failure is dropped. Null `app`: the stored handle.
void emit_driving_state(shell::AppHandle* app, bool active, std::string_view action,
                        const std::optional<std::string>& actor);

// The indicator around one action: on at construction, off (empty action, same actor) when the
// scope ends, whatever happened.
class DrivingScope {
 public:
  DrivingScope(shell::AppHandle* app, const std::string& action, std::optional<std::string> actor);
  ~DrivingScope();
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;

 private:
  shell::AppHandle* app_;
  std::optional<std::string> actor_;
};

// local_panic_stop and local_driving_resume. Stop waits until input already being sent has been
// delivered, so nothing reaches the screen after it returns.
void panic_stop(shell::AppHandle* app);
void driving_resume(shell::AppHandle* app);

// Input leaves the program only under this guard, with the stop switch checked inside it.
// Answers the stop sentence when the switch is set; otherwise runs `send` while holding it.
Result<void> send_unless_stopped(const std::function<Result<void>()>& send);

}  // namespace corvu::actions
