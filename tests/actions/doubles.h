/*
 * Lets action code run with no real mouse, keyboard or windows behind it. The input double keeps
 * what it accepted under a mutex and hands out copies, so a test can compare exact event text and
 * batch sizes afterwards. The view double answers from public fields without a lock and leaves app
 * matching and the readability rule to the real functions. The two are not linked: activating a
 * window leaves the view's foreground as it was unless a test connects them through on_activate.
 */
#pragma once
// Doubles for the desktop actions: an input device that records what it is sent (and can refuse
// after k events), and a desktop view whose displays, windows, apps and foreground tests set.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "actions/desktop_view.h"
#include "actions/system_view.h"
#include "perception/running_apps.h"
#include "platform/input/input.h"

namespace corvu::test {

class RecordingInput final : public input::InputDevice {
 public:
  std::size_t send(std::span<const input::InputEvent> events) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    std::size_t taken = 0;
    for (const auto& e : events) {
      // The limit counts events over the device's whole life, not per call: with k = 2, a send of
      // one event takes 1, a following send of two takes 1 and returns 1, and later sends take 0.
      if (refuse_after_ && delivered_.size() >= *refuse_after_) break;
      delivered_.push_back(e);
      ++taken;
    }
    // A refused call still adds an entry, 0 if nothing was taken, so there is one batch per call.
    batches_.push_back(taken);
    return taken;
  }
  PixelRect virtual_screen() override { return screen; }
  Result<void> activate_window(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    activated_.push_back(id);
    // The hook runs while mutex_ is held, so it must not call delivered(), calls() or another
    // method that locks; the mutex is not recursive.
    if (on_activate) on_activate(id);
    return ok();
  }

  PixelRect screen{0, 0, 3840, 1080};
  std::function<void(std::uint64_t)> on_activate;

  void refuse_after(std::size_t k) {
    std::lock_guard lock(mutex_);
    refuse_after_ = k;
  }
  std::vector<input::InputEvent> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  std::vector<std::size_t> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // "[move 0xC001 49164 16399] [0x0002] [key 84 0x0000] [uni 0x0061 0x0004]"
  std::string describe() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    for (const auto& e : delivered_) {
      if (!out.str().empty()) out << ' ';
      char buf[96];
      if (const auto* p = std::get_if<input::PointerEvent>(&e)) {
        if (p->flags & input::kMouseAbsolute)
          std::snprintf(buf, sizeof buf, "[move 0x%04X %d %d]", p->flags, p->dx, p->dy);
        else if (p->flags & (input::kMouseWheel | input::kMouseHWheel))
          std::snprintf(buf, sizeof buf, "[wheel 0x%04X %d]", p->flags, p->wheel);
        else
          std::snprintf(buf, sizeof buf, "[0x%04X]", p->flags);
      } else {
        // std::get throws for an event that is neither pointer nor key, so a further event type
        // needs its own branch here.
        const auto& k = std::get<input::KeyEvent>(e);
        if (k.flags & input::kKeyUnicode)
          std::snprintf(buf, sizeof buf, "[uni 0x%04X 0x%04X]", k.unit, k.flags);
        else
          std::snprintf(buf, sizeof buf, "[key %u 0x%04X]", k.vk, k.flags);
      }
      out << buf;
    }
    return out.str();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<input::InputEvent> delivered_;
  std::vector<std::size_t> batches_;
  std::vector<std::uint64_t> activated_;
  std::optional<std::size_t> refuse_after_;
  int calls_ = 0;
};

class FakeView final : public actions::DesktopView {
 public:
  std::vector<actions::Display> displays;
  std::vector<actions::WindowRecord> windows;
  std::vector<actions::RunningApp> apps;
  bool password_focused = false;
  std::uint32_t foreground = 0;
  // When set, answers pid_at_point; otherwise the window list is hit-tested.
  std::optional<std::uint32_t> pid_under_point;
  std::function<Result<std::optional<std::string>>(std::uint32_t, const std::string&)> press;
  int password_checks = 0;
  // When set, decides the password answer instead of password_focused (a focus that moves).
  std::function<bool()> password_now;

  std::vector<actions::Display> list_displays() override { return displays; }
  Result<int> resolve_monitor(std::string_view word, const std::vector<actions::Display>& ds) override {
    // The first display that matches by number or by part of its label wins, so an empty word
    // picks the first display in the list.
    for (const auto& d : ds) {
      if (word == std::to_string(d.monitor)) return d.monitor;
      if (d.label.find(std::string(word)) != std::string::npos) return d.monitor;
    }
    // Resolves to a number that a test leaves out of displays, which stands for a monitor that
    // vanished between the lookup and its use.
    if (word == "gone") return 9;
    return Error("No monitor is called \"" + std::string(word) + "\".");
  }
  std::vector<actions::WindowRecord> window_records() override { return windows; }
  std::vector<actions::RunningApp> list_running_apps() override { return apps; }
  std::optional<actions::RunningApp> find_running_app(std::string_view q) override {
    return perception::find_in(apps, q);
  }
  Result<void> require_app_readable(const std::optional<std::string>& id, const std::string& name) override {
    return actions::app_readable(id, name);
  }
  bool focused_field_is_password() override {
    ++password_checks;
    return password_now ? password_now() : password_focused;
  }
  std::uint32_t foreground_pid() override { return foreground; }
  std::uint32_t pid_at_point(int x, int y) override {
    if (pid_under_point) return *pid_under_point;
    // The first hit wins, so list front windows first. Right and bottom edges are outside: a
    // window at x = 0 with width 100 covers 0 to 99.
    for (const auto& w : windows)
      if (w.bounds.x <= x && x < w.bounds.x + w.bounds.w && w.bounds.y <= y && y < w.bounds.y + w.bounds.h)
        return w.pid;
    return 0;
  }
  Result<std::optional<std::string>> press_element(std::uint32_t pid, const std::string& locator) override {
    if (press) return press(pid, locator);
    return Error("Malformed locator.");
  }
};

}  // namespace corvu::test
