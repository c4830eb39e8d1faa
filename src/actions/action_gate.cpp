/*
 * Decides whether a driving action may start and whether its input may still leave. An action
 * first passes gate_machine_action, which asks the stop switch, the throttle and the password test
 * in that order, and later sends through send_unless_stopped, which reads the switch again under a
 * mutex. The second reading matters because a stop can arrive between the two. The switch, the
 * send mutex and the default throttle are shared by the whole process, while DrivingScope only
 * reports to the page and blocks nothing.
 */
#include "actions/action_gate.h"

#include <atomic>
#include <stdexcept>

#include "actions/desktop_view.h"
#include "diagnostics/log.h"
#include "platform/shell/app_handle.h"

namespace corvu::actions {
namespace {

std::atomic<bool> g_stop_requested{false};

// Held while input is delivered; panic_stop takes it after setting the switch, so an action that
// passed the gate before the stop either finished sending or sends nothing.
std::mutex& send_guard() {
  static std::mutex m;
  return m;
}

shell::AppHandle* handle_or_stored(shell::AppHandle* app) { return app ? app : shell::stored_app_handle(); }

}  // namespace

ActionThrottle::ActionThrottle(Clock clock) : clock_(std::move(clock)) {}

Result<void> ActionThrottle::admit() {
  // Locking is deferred into the try block so that a throwing lock() also becomes an error result;
  // owns_lock() then tells the handler whether the state was being changed.
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    lock.lock();
    if (broken_) return Error(std::string(kThrottleUnavailable));
    if (fail_next_) {
      // Cleared before the throw, so one request causes one failure; the handler then sets
      // broken_, which lasts until reset_for_testing.
      fail_next_ = false;
      throw std::runtime_error("injected failure");
    }
    const auto now = clock_();
    while (!times_.empty()) {
      const auto front = times_.front();
      const auto age = front > now ? std::chrono::nanoseconds(0) : now - front;
      // With admissions at 0.0, 0.4 and 0.8 s, a call at 1.0 s finds the oldest exactly one second
      // old, keeps it and is refused; at 1.1 s it is dropped, two remain and the call is admitted.
      if (age > kThrottleWindow) {
        times_.pop_front();
      } else {
        break;
      }
    }
    // A refused call is not recorded, so retrying doesn't lengthen the wait.
    if (times_.size() >= kActionsPerWindow) return Error(std::string(kSlowDown));
    times_.push_back(now);
    return ok();
  } catch (...) {
    // The section was left half-done; like a poisoned lock it is never trusted again.
    if (lock.owns_lock()) broken_ = true;
    return Error(std::string(kThrottleUnavailable));
  }
}

std::size_t ActionThrottle::size() const {
  std::lock_guard lock(mutex_);
  return times_.size();
}

void ActionThrottle::fail_next_for_testing() {
  std::lock_guard lock(mutex_);
  fail_next_ = true;
}

void ActionThrottle::reset_for_testing(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  times_.clear();
  broken_ = false;
  fail_next_ = false;
}

ActionThrottle& action_throttle() {
  static ActionThrottle throttle;
  return throttle;
}

bool stop_requested() { return g_stop_requested.load(); }
void set_stop_requested(bool stopped) { g_stop_requested.exchange(stopped); }
const std::atomic<bool>& stop_switch() { return g_stop_requested; }

Result<void> gate_machine_action(DesktopView& view) {
  return gate_machine_action(
      action_throttle(), [&view] { return view.focused_field_is_password(); }, nullptr);
}

Result<void> gate_machine_action(ActionThrottle& throttle, const std::function<bool()>& focused_is_password,
                                 shell::AppHandle* app) {
  // A refusal comes before the first notice, so it sends none: a companion retrying while
  // stopped must not flood the page with notices.
  (void)app;
  if (stop_requested()) return Error(std::string(kStopSentence));
  CORVU_TRY_VOID(throttle.admit());
  // Runs after admit(), so a refusal for a password field has already used one of the slots. An
  // empty function skips the test.
  if (focused_is_password && focused_is_password()) return Error(std::string(kSecureInputGate));
  return ok();
}

OrderedJson driving_state(bool active, std::string_view action, const std::optional<std::string>& actor) {
  OrderedJson j = OrderedJson::object();
  j["active"] = active;
  j["action"] = std::string(action);
  j["stopped"] = stop_requested();
  if (actor) j["actor"] = *actor;
  return j;
}

void emit_driving_state(shell::AppHandle* app, bool active, std::string_view action,
                        const std::optional<std::string>& actor) {
  auto* target = handle_or_stored(app);
  if (!target) return;
  try {
    // The payload is built inside the try as well: ~DrivingScope calls this, and an exception
    // leaving a destructor would end the program.
    target->emit("corvu-driving", driving_state(active, action, actor));
  } catch (...) {
    // The indicator is a courtesy: a failed notice never stops the action.
  }
}

DrivingScope::DrivingScope(shell::AppHandle* app, const std::string& action, std::optional<std::string> actor)
    : app_(app), actor_(std::move(actor)) {
  emit_driving_state(app_, true, action, actor_);
}

DrivingScope::~DrivingScope() { emit_driving_state(app_, false, "", actor_); }

void panic_stop(shell::AppHandle* app) {
  set_stop_requested(true);
  { std::lock_guard wait_for_in_flight(send_guard()); }
  log::write(log::Level::info, "corvu_os::local::act", "[machine] panic stop \xE2\x80\x94 the user halted all driving");
  emit_driving_state(app, false, "stopped", std::nullopt);
}

void driving_resume(shell::AppHandle* app) {
  // The throttle keeps its history, so admissions from just before the stop still count after
  // resuming.
  set_stop_requested(false);
  emit_driving_state(app, false, "resumed", std::nullopt);
}

// The mutex is not recursive: a `send` that calls this function, send_inputs or panic_stop on the
// same thread would deadlock.
Result<void> send_unless_stopped(const std::function<Result<void>()>& send) {
  std::lock_guard lock(send_guard());
  if (stop_requested()) return Error(std::string(kStopSentence));
  return send();
}

}  // namespace corvu::actions
