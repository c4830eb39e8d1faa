#include "perception/watch_state.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "common/runtime.h"
#include "common/utf8.h"
#include "diagnostics/log.h"
#include "perception/text.h"
#include "perception/windows.h"
#include "platform/shell/app_handle.h"

namespace corvu::perception {
namespace {

struct WatchState {
  std::uint64_t interval_ms = 0;
  std::optional<std::string> monitor;
  std::optional<std::string> actor;
  std::uint64_t started_at_ms = 0;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::vector<WatchFrame> frames;
  std::vector<WatchNote> notes;
  std::uint64_t frames_captured = 0;
  std::uint64_t changes_seen = 0;
  std::optional<std::uint64_t> last_frame_at_ms;
  std::optional<std::uint64_t> last_change_at_ms;
  std::optional<std::string> ended_reason;
};

std::mutex g_watch_mutex;
std::optional<WatchState> g_watch;           // WATCH_STATE
std::atomic<std::uint64_t> g_change_seq{0};  // CHANGE_SEQ, never reset

std::atomic<bool> g_never_stopped{false};
std::atomic<const std::atomic<bool>*> g_stop_switch{&g_never_stopped};

std::mutex g_env_mutex;
std::optional<WatchEnvironment> g_env;  // the tests' world, when one is set

// The world of a watch of `desktop`.
WatchEnvironment env(const Desktop& desktop) {
  {
    std::lock_guard lock(g_env_mutex);
    if (g_env) return *g_env;
  }
  return system_watch_environment(desktop);
}

std::uint64_t system_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
}

// The watch's clock alone, for the readers of its record that have no desktop at hand.
std::uint64_t now_ms() {
  std::function<std::uint64_t()> clock;
  {
    std::lock_guard lock(g_env_mutex);
    if (g_env) clock = g_env->now_ms;
  }
  return clock ? clock() : system_now_ms();
}

WatchStatus status_of(const std::optional<WatchState>& s) {
  WatchStatus st;
  if (!s) return st;
  st.active = !s->ended_reason;
  st.interval_ms = s->interval_ms;
  st.monitor = s->monitor;
  st.actor = s->actor;
  st.started_at_ms = s->started_at_ms;
  st.frames_captured = s->frames_captured;
  st.changes_seen = s->changes_seen;
  st.last_frame_at_ms = s->last_frame_at_ms;
  st.last_change_at_ms = s->last_change_at_ms;
  st.ended_reason = s->ended_reason;
  if (!s->notes.empty()) st.last_note = s->notes.back();
  st.notes_kept = s->notes.size();
  return st;
}

// Ends the record when it is the one `flag` belongs to (any record when `flag` is null).
void stop_record(const std::shared_ptr<std::atomic<bool>>& flag, std::string_view reason) {
  std::lock_guard lock(g_watch_mutex);
  if (!g_watch || (flag && g_watch->stop_flag != flag)) return;
  g_watch->stop_flag->store(true);
  if (!g_watch->ended_reason) {
    g_watch->ended_reason = std::string(reason);
    log::info("corvu_os::local::watch", "[machine] watch stopped \u2014 {}", reason);
  }
  g_watch->frames.clear();
}

void end_with_reason(WatchLoop& loop, std::string_view reason) {
  stop_record(loop.stop_flag, reason);
  emit_watching(loop.app, false, loop.actor);
}

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

OrderedJson to_json(const WatchNote& note) {
  OrderedJson j = OrderedJson::object();
  j["at_ms"] = note.at_ms;
  j["monitor"] = note.monitor;
  if (note.app) j["app"] = *note.app;
  return j;
}

OrderedJson to_json(const WatchStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["active"] = s.active;
  j["interval_ms"] = s.interval_ms;
  if (s.monitor) j["monitor"] = *s.monitor;
  if (s.actor) j["actor"] = *s.actor;
  if (s.started_at_ms) j["started_at_ms"] = *s.started_at_ms;
  j["frames_captured"] = s.frames_captured;
  j["changes_seen"] = s.changes_seen;
  if (s.last_frame_at_ms) j["last_frame_at_ms"] = *s.last_frame_at_ms;
  if (s.last_change_at_ms) j["last_change_at_ms"] = *s.last_change_at_ms;
  if (s.ended_reason) j["ended_reason"] = *s.ended_reason;
  if (s.last_note) j["last_note"] = to_json(*s.last_note);
  j["notes_kept"] = s.notes_kept;
  return j;
}

OrderedJson to_json(const WatchFrame& f) {
  OrderedJson j = to_json(f.frame);
  j["captured_at_ms"] = f.captured_at_ms;
  j["change_seq"] = f.change_seq;
  return j;
}

WatchEnvironment system_watch_environment(const Desktop& desktop) {
  WatchEnvironment e;
  e.now_ms = system_now_ms;
  e.capture = [desktop](const std::optional<std::string>& monitor) -> Result<std::vector<CapturedFrame>> {
    auto r = capture_screen_blocking(desktop, monitor);
    if (!r) return std::move(r).error();
    return std::move(r->displays);
  };
  e.stop_requested = [] { return g_stop_switch.load()->load(); };
  e.foreground_pid = [desktop]() -> std::int64_t {
    // The desktop is a foreground window too; it has no process, so it reads as -1.
    const auto fg = current_foreground(desktop);
    if (fg.kind == Foreground::Kind::desktop) return -1;
    return fg.kind == Foreground::Kind::app ? fg.pid : 0;
  };
  e.front_app = [desktop]() -> std::optional<std::string> {
    auto a = front_app_name(desktop, own_process_id());
    return a ? std::optional<std::string>(a->name) : std::nullopt;
  };
  e.short_wait = [](std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  e.run_blocking = [](std::function<void()> job) { boost::asio::post(runtime::blocking_pool(), std::move(job)); };
  e.after = [](std::uint64_t ms, std::function<void()> next) {
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime::async_context(), std::chrono::milliseconds(ms));
    timer->async_wait([timer, next = std::move(next)](const boost::system::error_code& ec) {
      if (!ec) next();
    });
  };
  return e;
}

void set_watch_environment(std::optional<WatchEnvironment> e) {
  std::lock_guard lock(g_env_mutex);
  g_env = std::move(e);
}

void reset_watch_for_tests() {
  std::lock_guard lock(g_watch_mutex);
  if (g_watch) g_watch->stop_flag->store(true);
  g_watch.reset();
}

void set_stop_switch(const std::atomic<bool>* flag) { g_stop_switch.store(flag ? flag : &g_never_stopped); }

std::uint64_t clamp_interval(std::optional<std::uint64_t> requested) {
  if (!requested) return kDefaultIntervalMs;
  return std::clamp(*requested, kShortestIntervalMs, kLongestIntervalMs);
}

void emit_watching(shell::AppHandle* app, bool active, const std::optional<std::string>& actor) {
  if (!app) app = shell::stored_app_handle();
  if (!app) return;
  OrderedJson payload = OrderedJson::object();
  payload["active"] = active;
  if (actor) payload["actor"] = *actor;
  app->emit("corvu-watching", payload);
}

Result<WatchStatus> watch_start(const Desktop& desktop, std::optional<std::uint64_t> interval_ms,
                                const std::optional<std::string>& monitor, const std::optional<std::string>& actor,
                                shell::AppHandle* app) {
  // Linux has no watching permission to ask for; the check passes.
  auto e = env(desktop);
  if (e.stop_requested())
    return Error(
        "The user hit STOP \u2014 Skiv is not watching this Mac until they resume from the driving indicator.");
  const std::uint64_t interval = clamp_interval(interval_ms);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(g_watch_mutex);
    if (g_watch) g_watch->stop_flag->store(true);
    WatchState s;
    s.interval_ms = interval;
    s.monitor = monitor;
    s.actor = actor;
    s.started_at_ms = e.now_ms();
    s.stop_flag = flag;
    g_watch = std::move(s);
  }
  auto loop = std::make_shared<WatchLoop>();
  loop->desktop = desktop;
  loop->app = app;
  loop->actor = actor;
  loop->monitor = monitor;
  loop->stop_flag = flag;
  loop->interval_ms = interval;
  launch_watch_loop(loop);
  emit_watching(app, true, actor);
  std::lock_guard lock(g_watch_mutex);
  return status_of(g_watch);
}

WatchStatus stop_watch(shell::AppHandle* app) {
  std::optional<std::string> actor;
  std::shared_ptr<std::atomic<bool>> mine;
  {
    std::lock_guard lock(g_watch_mutex);
    if (g_watch) {
      actor = g_watch->actor;
      mine = g_watch->stop_flag;
    }
  }
  if (mine) stop_record(mine, "the watch was stopped");
  emit_watching(app, false, actor);
  std::lock_guard lock(g_watch_mutex);
  // A watch started between these steps has its own flag: it is neither reported nor discarded.
  if (!mine || !g_watch || g_watch->stop_flag != mine) return WatchStatus{};
  WatchStatus status = status_of(g_watch);
  g_watch.reset();
  return status;
}

WatchStatus watch_status() {
  std::lock_guard lock(g_watch_mutex);
  return status_of(g_watch);
}

std::vector<WatchNote> watch_notes() {
  std::lock_guard lock(g_watch_mutex);
  return g_watch ? g_watch->notes : std::vector<WatchNote>{};
}

std::optional<std::vector<WatchFrame>> watch_latest_frames() {
  std::lock_guard lock(g_watch_mutex);
  if (!g_watch || g_watch->ended_reason || g_watch->frames.empty()) return std::nullopt;
  return g_watch->frames;
}

void stop_watch_with_reason(std::string_view reason) { stop_record(nullptr, reason); }

std::optional<std::vector<WatchFrame>> watch_cached_frames(std::uint64_t max_age_ms) {
  std::vector<WatchFrame> frames;
  {
    std::lock_guard lock(g_watch_mutex);
    if (!g_watch || g_watch->ended_reason || g_watch->frames.empty()) return std::nullopt;
    frames = g_watch->frames;
  }
  std::uint64_t newest = 0;
  for (const auto& f : frames) newest = std::max(newest, f.captured_at_ms);
  std::uint64_t now = now_ms();
  if (now != 0) {
    std::uint64_t age = now > newest ? now - newest : 0;
    if (age > max_age_ms) return std::nullopt;
  }
  return frames;
}

std::pair<bool, std::uint64_t> watch_is_running() {
  std::lock_guard lock(g_watch_mutex);
  if (!g_watch || g_watch->ended_reason) return {false, 0};
  return {true, g_watch->started_at_ms};
}

std::optional<CaptureResult> cached_capture_for_monitor(const Desktop& desktop, std::vector<WatchFrame> frames,
                                                        const std::optional<std::string>& monitor) {
  std::vector<CapturedFrame> kept;
  kept.reserve(frames.size());
  for (auto& f : frames) kept.push_back(std::move(f.frame));
  std::string wanted = monitor ? std::string(utf8::trim(*monitor)) : std::string();
  if (!wanted.empty()) {
    auto number = resolve_monitor(wanted, list_displays(desktop));
    if (!number) return std::nullopt;
    std::erase_if(kept, [&](const CapturedFrame& f) { return f.monitor != *number; });
    if (kept.empty()) return std::nullopt;
  }
  auto with_image =
      std::find_if(kept.begin(), kept.end(), [](const CapturedFrame& f) { return f.png_base64.has_value(); });
  if (with_image == kept.end()) return std::nullopt;
  CaptureResult r;
  r.png_base64 = *with_image->png_base64;
  r.width = with_image->width;
  r.height = with_image->height;
  r.displays = std::move(kept);
  return r;
}

std::uint64_t siphash13(const std::uint8_t* data, std::size_t size) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;  // the key is zero, so the initial state is the constants
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  std::size_t whole = size / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | data[i + k];
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xFF) << 56;
  for (std::size_t k = 0; k < size - whole; ++k) last |= static_cast<std::uint64_t>(data[whole + k]) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t frame_signature(const std::optional<std::string>& image, const std::optional<std::string>& refused) {
  std::string m;
  if (image)
    m = *image + '\xFF';
  else if (refused)
    m = *refused + '\xFF';
  else
    m = std::string(1, '\0');
  return siphash13(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
}

std::vector<WatchFrame> to_watch_frames(std::vector<CapturedFrame> frames, std::uint64_t at_ms) {
  std::vector<WatchFrame> out;
  out.reserve(frames.size());
  for (auto& f : frames) {
    std::uint64_t sig = frame_signature(f.png_base64, f.refused);
    out.push_back(WatchFrame{std::move(f), at_ms, 0, sig});
  }
  return out;
}

bool update_watch_frames(std::vector<WatchFrame>& stored, std::vector<WatchFrame> fresh) {
  bool changed = false;
  for (auto& f : fresh) {
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const WatchFrame& s) { return s.frame.monitor == f.frame.monitor; });
    if (it != stored.end() && it->signature == f.signature) {
      it->captured_at_ms = f.captured_at_ms;
      continue;
    }
    f.change_seq = g_change_seq.fetch_add(1) + 1;
    if (it != stored.end())
      *it = std::move(f);
    else
      stored.push_back(std::move(f));
    changed = true;
  }
  return changed;
}

void push_watch_note(std::vector<WatchNote>& notes, WatchNote note) {
  if (!notes.empty() && notes.back().app == note.app && notes.back().monitor == note.monitor) {
    notes.back().at_ms = note.at_ms;
    return;
  }
  if (notes.size() >= kNotesKept) notes.erase(notes.begin());
  notes.push_back(std::move(note));
}

TickOutcome run_tick(WatchLoop& loop) {
  auto e = env(loop.desktop);
  if (loop.stop_flag->load()) return TickOutcome::ended;
  if (e.stop_requested()) {
    end_with_reason(loop, "the user hit STOP");
    return TickOutcome::ended;
  }
  if (e.foreground_pid() == 0) {
    e.short_wait(120);
    if (e.foreground_pid() == 0) {
      end_with_reason(loop, "the screen was locked");
      return TickOutcome::ended;
    }
  }
  if (auto [running, started] = watch_is_running(); running) {
    std::uint64_t now = e.now_ms();
    if (now != 0 && (now > started ? now - started : 0) > kWatchLimitMs) {
      end_with_reason(loop, "it reached the 30-minute limit for one watch");
      return TickOutcome::ended;
    }
  }
  Result<std::vector<CapturedFrame>> captured = Error("");
  try {
    captured = e.capture(loop.monitor);
  } catch (const std::exception& ex) {
    captured = Error(ex.what());
  }
  if (!captured) {
    if (++loop.failures > kFailuresTolerated) {
      end_with_reason(loop, "the screen could not be read several times in a row");
      return TickOutcome::ended;
    }
    return TickOutcome::again;
  }
  auto front = e.front_app();
  auto frames = to_watch_frames(std::move(*captured), e.now_ms());
  loop.failures = 0;

  std::lock_guard lock(g_watch_mutex);
  // Only the loop's own record takes its frames: a watch started meanwhile has a new flag.
  if (!g_watch || g_watch->ended_reason || g_watch->stop_flag != loop.stop_flag) return TickOutcome::ended;
  bool any_image =
      std::any_of(frames.begin(), frames.end(), [](const WatchFrame& f) { return f.frame.png_base64.has_value(); });
  std::uint64_t first_monitor = frames.empty() ? 0 : frames.front().frame.monitor;
  bool changed = update_watch_frames(g_watch->frames, std::move(frames));
  std::uint64_t t2 = e.now_ms();
  if (any_image) {
    ++g_watch->frames_captured;
    g_watch->last_frame_at_ms = t2;
  }
  if (changed) {
    ++g_watch->changes_seen;
    g_watch->last_change_at_ms = t2;
    push_watch_note(g_watch->notes, WatchNote{t2, first_monitor, std::move(front)});
  }
  return TickOutcome::again;
}

void launch_watch_loop(const std::shared_ptr<WatchLoop>& loop) {
  auto e = env(loop->desktop);
  e.run_blocking([loop, e] {
    if (run_tick(*loop) == TickOutcome::again) e.after(loop->interval_ms, [loop] { launch_watch_loop(loop); });
  });
}

}  // namespace corvu::perception
