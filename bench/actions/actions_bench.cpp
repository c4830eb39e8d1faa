// The action gate runs before every driving command; typing goes out through the input device.
// Each measurement sits beside its floor: a bare lock-and-queue step for the gate, and the same
// events sent straight through XTest for typing and clicks (those two need $DISPLAY and skip
// without one).

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "actions/action_gate.h"
#include "actions/keyboard.h"
#include "platform/input/x11/x11_input.h"

namespace {

using namespace corvu;

void BM_GateAdmission(benchmark::State& state) {
  long long t = 0;
  actions::ActionThrottle throttle([&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(t += 2)); });
  for (auto _ : state)
    benchmark::DoNotOptimize(actions::gate_machine_action(
        throttle, [] { return false; }, nullptr));
}
BENCHMARK(BM_GateAdmission);

void BM_GateFloor_LockAndQueue(benchmark::State& state) {
  std::mutex m;
  std::deque<std::chrono::steady_clock::time_point> q;
  for (auto _ : state) {
    std::lock_guard lock(m);
    q.push_back(std::chrono::steady_clock::now());
    if (q.size() > 3) q.pop_front();
    benchmark::DoNotOptimize(q.size());
  }
}
BENCHMARK(BM_GateFloor_LockAndQueue);

// An X server without -noreset starts over when its last client leaves, and a connection opened
// while it does is refused (ECONNRESET, EAGAIN). Each bench below opens and closes connections of
// its own, so one connection is held for the whole run and the server never resets under them.
bool hold_display() {
  static Display* held = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  return held != nullptr;
}

std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

void BM_Type5000_InputDevice(benchmark::State& state) {
  if (!hold_display()) return state.SkipWithError("no DISPLAY");
  auto device = input::make_x11_input();
  const auto chunks = actions::text_chunks(letters(5000));
  for (auto _ : state)
    for (const auto& c : chunks) benchmark::DoNotOptimize(device->send(c));
}
BENCHMARK(BM_Type5000_InputDevice)->Unit(benchmark::kMillisecond);

void BM_Type5000_Floor_BareXTest(benchmark::State& state) {
  Display* dpy = hold_display() ? XOpenDisplay(nullptr) : nullptr;
  if (!dpy) return state.SkipWithError("no DISPLAY");
  const std::string text = letters(5000);
  for (auto _ : state) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const KeyCode code = XKeysymToKeycode(dpy, XK_a + (text[i] - 'a'));
      XTestFakeKeyEvent(dpy, code, True, 0);
      XTestFakeKeyEvent(dpy, code, False, 0);
      if ((i + 1) % 256 == 0) XSync(dpy, False);
    }
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_Type5000_Floor_BareXTest)->Unit(benchmark::kMillisecond);

void BM_Click_InputDevice(benchmark::State& state) {
  if (!hold_display()) return state.SkipWithError("no DISPLAY");
  auto device = input::make_x11_input();
  const input::InputEvent move[] = {
      input::PointerEvent{30000, 30000, 0, input::kMouseMove | input::kMouseVirtualDesk | input::kMouseAbsolute}};
  const input::InputEvent click[] = {input::PointerEvent{0, 0, 0, input::kMouseLeftDown},
                                     input::PointerEvent{0, 0, 0, input::kMouseLeftUp}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->send(move));
    benchmark::DoNotOptimize(device->send(click));
  }
}
BENCHMARK(BM_Click_InputDevice)->Unit(benchmark::kMicrosecond);

void BM_Click_Floor_BareXTest(benchmark::State& state) {
  Display* dpy = hold_display() ? XOpenDisplay(nullptr) : nullptr;
  if (!dpy) return state.SkipWithError("no DISPLAY");
  for (auto _ : state) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 600, 500, 0);
    XSync(dpy, False);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
}
BENCHMARK(BM_Click_Floor_BareXTest)->Unit(benchmark::kMicrosecond);

}  // namespace
