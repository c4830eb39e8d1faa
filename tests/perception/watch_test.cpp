// The screen watch with an injected clock, capture and runtime: no sleeps, no screen.
#include <gtest/gtest.h>

#include <deque>

#include "perception/watch_state.h"
#include "platform/accessibility/fixture/fixture_accessibility.h"
#include "platform/shell/app_handle.h"
#include "platform/windowing/fixture/fixture_screen.h"

namespace corvu::perception {
namespace {

// Keeps each emitted event with its payload as JSON text, in order, so tests can compare exact
// strings. The other overrides give inert answers.
class RecordingApp : public shell::AppHandle {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override { events.emplace_back(event, payload.dump()); }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Result<void> open_with_default(std::string_view) override { return ok(); }
  std::optional<std::string> pick_save_path(std::string_view, const std::vector<shell::FileFilter>&) override {
    return {};
  }
  std::optional<std::string> pick_folder() override { return {}; }
  void request_exit(int) override {}
  std::vector<std::pair<std::string, std::string>> events;
};

// A successful capture of one monitor. The image text is arbitrary and need not be a real PNG:
// tests vary it to make the screen look changed or unchanged.
CapturedFrame image_frame(std::uint64_t monitor, std::string image) {
  return CapturedFrame{monitor, "monitor " + std::to_string(monitor), std::move(image), 10, 10, std::nullopt};
}

// Drives the watch by hand. The environment's callbacks read the members below, and work the watch
// schedules lands in `jobs` instead of on a thread. A test sets the members, moves `now`, calls
// tick() and then looks at the watch's status, notes, frames and events.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watch is reached through free functions, so its state outlives a fixture object and has
    // to be cleared between tests.
    reset_watch_for_tests();
    WatchEnvironment e;
    e.now_ms = [this] { return now; };
    e.capture = [this](const std::optional<std::string>&) -> Result<std::vector<CapturedFrame>> {
      // The hook is emptied before it is called, so it fires for one capture only, even if it
      // leads to another.
      if (during_capture) std::exchange(during_capture, nullptr)();
      if (captures.empty()) return Error("nothing scripted");
      auto next = captures.front();
      // The last entry stays in the script and answers every later capture, so a single entry
      // means a screen that keeps giving the same result.
      if (captures.size() > 1) captures.pop_front();
      return next;
    };
    e.stop_requested = [this] { return stop_switch; };
    // With nothing scripted some process is always in front. Scripted values are used up one per
    // look, and a 0 stands for no foreground process.
    e.foreground_pid = [this] { return foreground.empty() ? std::int64_t{42} : next_foreground(); };
    e.front_app = [this] { return front; };
    e.short_wait = [](std::uint64_t) {};
    // Nothing runs at this point: the step waits in the queue until tick() reaches it. The flag
    // separates ticks from pauses.
    e.run_blocking = [this](std::function<void()> job) { jobs.push_back({true, std::move(job)}); };
    // The requested delay is dropped. Time passes only when a test changes `now`.
    e.after = [this](std::uint64_t, std::function<void()> next) { jobs.push_back({false, std::move(next)}); };
    set_watch_environment(e);
  }
  void TearDown() override {
    reset_watch_for_tests();
    // The callbacks capture this fixture, so they must not stay installed after it is destroyed.
    set_watch_environment(std::nullopt);
  }
  // Takes the next scripted value. The script must not be empty, which the caller checks.
  std::int64_t next_foreground() {
    auto v = foreground.front();
    foreground.pop_front();
    return v;
  }
  // Runs the loop's queued steps until `ticks` ticks ran (pauses end at once) or nothing is left.
  void tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i)
      while (!jobs.empty()) {
        // The step is moved out and removed before it runs, because running it may append to the
        // same queue.
        auto [is_tick, job] = std::move(jobs.front());
        jobs.pop_front();
        job();
        // Leaves only the inner loop. Pauses ahead of a tick run without being counted, and the
        // pause queued by the tick itself stays for the next call.
        if (is_tick) break;
      }
  }

  std::uint64_t now = 1'000'000;
  // By default each capture shows the same picture, so only the first tick counts as a change.
  std::deque<Result<std::vector<CapturedFrame>>> captures{std::vector<CapturedFrame>{image_frame(1, "AAAA")}};
  bool stop_switch = false;
  std::deque<std::int64_t> foreground;
  std::optional<std::string> front = std::string("Gedit");
  std::deque<std::pair<bool, std::function<void()>>> jobs;  // (is a tick, step)
  std::function<void()> during_capture;
  RecordingApp app;
  // What the watches watch; the scripted world above stands in for all of it.
  Desktop desktop_{std::make_shared<windowing::FixtureScreen>(),
                   std::make_shared<accessibility::FixtureAccessibility>()};
};

// Fields without a value are left out of the JSON, not written as null. Stopping with no watch
// running is allowed and still sends the inactive event, without an actor.
TEST_F(Watch, StatusBeforeAnyWatchIsTheFiveKeyRecord) {
  EXPECT_EQ(to_json(watch_status()).dump(),
            R"({"active":false,"interval_ms":0,"frames_captured":0,"changes_seen":0,"notes_kept":0})");
  EXPECT_TRUE(watch_notes().empty());
  EXPECT_FALSE(watch_latest_frames());
  EXPECT_EQ(to_json(stop_watch(&app)).dump(), to_json(watch_status()).dump());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0], std::make_pair(std::string("corvu-watching"), std::string(R"({"active":false})")));
}

// A missing interval becomes 1000 ms. Given values are held to 250 through 10000, both ends
// included.
TEST_F(Watch, IntervalIsClamped) {
  struct Case {
    std::optional<std::uint64_t> in;
    std::uint64_t out;
  } cases[] = {{std::nullopt, 1000}, {0, 250}, {249, 250}, {250, 250}, {10000, 10000}, {10001, 10000}, {60000, 10000}};
  for (const auto& c : cases) EXPECT_EQ(clamp_interval(c.in), c.out);
}

TEST_F(Watch, StartRecordsTheFirstTickAsAChangeAndRepeatsWithoutNewNotes) {
  auto started = watch_start(desktop_, std::nullopt, std::string("left"), std::string("Skiv"), &app);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(to_json(*started).dump(),
            R"({"active":true,"interval_ms":1000,"monitor":"left","actor":"Skiv","started_at_ms":1000000,)"
            R"("frames_captured":0,"changes_seen":0,"notes_kept":0})");
  EXPECT_EQ(app.events.back().second, R"({"active":true,"actor":"Skiv"})");
  tick();
  auto s = watch_status();
  EXPECT_EQ(s.frames_captured, 1u);
  EXPECT_EQ(s.changes_seen, 1u);
  ASSERT_TRUE(s.last_note);
  EXPECT_EQ(*s.last_note, (WatchNote{1'000'000, 1, std::string("Gedit")}));
  // The sequence number belongs to the picture and not to the capture: an identical frame renews
  // captured_at_ms but keeps change_seq.
  auto first_seq = watch_latest_frames()->front().change_seq;
  now += 1000;
  tick();
  s = watch_status();
  EXPECT_EQ(s.frames_captured, 2u);
  EXPECT_EQ(s.changes_seen, 1u);
  EXPECT_EQ(watch_latest_frames()->front().captured_at_ms, now);
  EXPECT_EQ(watch_latest_frames()->front().change_seq, first_seq);

  // The same app and monitor again: the change counts, the last note only moves forward.
  captures = {std::vector<CapturedFrame>{image_frame(1, "BBBB")}};
  now += 1000;
  tick();
  s = watch_status();
  EXPECT_EQ(s.changes_seen, 2u);
  EXPECT_EQ(s.notes_kept, 1u);
  EXPECT_EQ(s.last_note->at_ms, now);
  EXPECT_GT(watch_latest_frames()->front().change_seq, first_seq);
}

// The limit is inclusive: a frame aged 600 ms is still served, and one aged 601 ms is not.
TEST_F(Watch, FreshFramesAreReusedUpTo600Milliseconds) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  tick();
  now += 600;
  EXPECT_TRUE(watch_cached_frames(kFrameReuseMs));
  now += 1;
  EXPECT_FALSE(watch_cached_frames(kFrameReuseMs));
}

TEST_F(Watch, CachedFramesAnswerForTheirMonitorOnly) {
  auto screen = std::make_shared<windowing::FixtureScreen>();
  screen->set_monitors(
      {windowing::Monitor{{0, 0, 100, 100}, true, 1}, windowing::Monitor{{100, 0, 100, 100}, false, 2}});
  const Desktop desktop{screen, std::make_shared<accessibility::FixtureAccessibility>()};
  std::vector<WatchFrame> frames = to_watch_frames({image_frame(1, "AAAA")}, now);
  auto all = cached_capture_for_monitor(desktop, frames, std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->displays.size(), 1u);
  // Monitor 2 exists but has no cached frame, and "seven" matches no monitor. Both must give
  // nothing rather than the frame of monitor 1.
  EXPECT_FALSE(cached_capture_for_monitor(desktop, frames, std::string("2")));
  EXPECT_FALSE(cached_capture_for_monitor(desktop, frames, std::string("seven")));
  // This frame carries an error text in place of an image, so there is no picture to answer with.
  auto refused = to_watch_frames({CapturedFrame{1, "monitor 1", std::nullopt, 0, 0, std::string("no")}}, now);
  EXPECT_FALSE(cached_capture_for_monitor(desktop, refused, std::nullopt));
}

// The loop keeps its own copy of the desktop's handles: whoever started it may let go of theirs
// while a tick waits on the pool, and the last step lets go of them.
TEST_F(Watch, TheLoopHoldsTheDesktopItWatchesUntilItsLastStep) {
  auto screen = std::make_shared<windowing::FixtureScreen>();
  // A weak pointer shows whether anyone still owns the screen without keeping it alive. The test
  // moves its own handle away, so only the watch can be holding it.
  const std::weak_ptr<windowing::Screen> held = screen;
  ASSERT_TRUE(watch_start(Desktop{std::move(screen), std::make_shared<accessibility::FixtureAccessibility>()},
                          std::nullopt, std::nullopt, std::nullopt, &app)
                  .ok());
  tick();
  EXPECT_FALSE(held.expired());  // the pause before the next tick is queued
  stop_watch(&app);
  // Runs the pause that was left in the queue. The watch has been stopped, so that step queues
  // nothing more, and its handles go with it.
  tick();
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(held.expired());
}

// The real world reads the desktop it was made for, from a copy of its handles.
TEST(WatchWorld, CapturesTheDesktopItWasMadeFor) {
  auto screen = std::make_shared<windowing::FixtureScreen>();
  screen->set_monitors({windowing::Monitor{{0, 0, 64, 48}, true, 1}});
  const std::weak_ptr<windowing::Screen> held = screen;
  // The screen is moved in, so from here the returned environment is what keeps it alive.
  auto world =
      system_watch_environment(Desktop{std::move(screen), std::make_shared<accessibility::FixtureAccessibility>()});
  ASSERT_FALSE(held.expired());
  auto frames = world.capture(std::nullopt);
  ASSERT_TRUE(frames.ok()) << frames.error().message;
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].width, 64u);
  EXPECT_TRUE((*frames)[0].png_base64);
}

// Only consecutive failures count. The success in fifth place restarts the count, so nine ticks
// end on four failures and the tenth makes five.
TEST_F(Watch, FiveFailuresInARowEndTheWatchWithAnInactiveEvent) {
  captures = {
      Error("one"), Error("two"), Error("three"), Error("four"), std::vector<CapturedFrame>{image_frame(1, "A")},
      Error("1"),   Error("2"),   Error("3"),     Error("4"),    Error("5")};
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::string("Skiv"), &app).ok());
  tick(9);
  EXPECT_TRUE(watch_status().active);  // four, a success, four
  tick();
  auto s = watch_status();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(*s.ended_reason, "the screen could not be read several times in a row");
  EXPECT_EQ(app.events.back().second, R"({"active":false,"actor":"Skiv"})");
  // A watch that ends itself leaves no pause behind and drops its frames.
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(watch_latest_frames());
}

TEST_F(Watch, EndsOnStopLockAndTheThirtyMinuteLimit) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  stop_switch = true;
  tick();
  EXPECT_EQ(*watch_status().ended_reason, "the user hit STOP");
  // While the stop switch is on, a new start is refused as well, not only the running watch ended.
  auto refused = watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "The user hit STOP \u2014 Skiv is not watching this Mac until they resume from the driving indicator.");
  stop_switch = false;

  // Empties the queue so that the next tick() can only step the watch started below.
  jobs.clear();
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  // One look without a foreground process is not enough to call the screen locked. Both looks of
  // the tick have to find 0.
  foreground = {0, 0};
  tick();
  EXPECT_EQ(*watch_status().ended_reason, "the screen was locked");

  jobs.clear();
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  foreground = {0, 42};  // the second look finds a window
  tick();
  EXPECT_TRUE(watch_status().active);
  // The clock has not moved since this start, so this is 1 ms short of 1,800,000 ms, which is 30
  // minutes. The limit applies once that age is reached.
  now += 1'799'999;
  tick();
  EXPECT_TRUE(watch_status().active);
  now += 1;
  tick();
  EXPECT_EQ(*watch_status().ended_reason, "it reached the 30-minute limit for one watch");
}

TEST_F(Watch, NotesAreCappedAt400) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  for (int i = 0; i < 405; ++i) {
    // Picture and front app both change each round. A new picture of the same app would only move
    // the last note forward instead of adding one.
    captures = {std::vector<CapturedFrame>{image_frame(1, "F" + std::to_string(i))}};
    front = "App " + std::to_string(i);
    now += 250;
    tick();
  }
  auto notes = watch_notes();
  ASSERT_EQ(notes.size(), 400u);
  // 405 notes were made, so the five oldest, App 0 to App 4, were dropped. The change count is not
  // capped.
  EXPECT_EQ(*notes.front().app, "App 5");
  EXPECT_EQ(*notes.back().app, "App 404");
  EXPECT_EQ(watch_status().changes_seen, 405u);
}

TEST_F(Watch, AReplacedLoopNeverWritesIntoTheNewWatch) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  // A new watch starts while the first watch's capture is under way.
  during_capture = [this] {
    ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::string("2"), std::nullopt, &app).ok());
  };
  // Takes the first watch's tick out of the queue and runs it directly. Its capture starts the
  // second watch, so the frame it returns belongs to a watch that has been replaced.
  auto old_tick = std::move(jobs.front().second);
  jobs.pop_front();
  old_tick();
  auto s = watch_status();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(*s.monitor, "2");
  // The second watch has not ticked yet, so anything counted here would have come from the old
  // tick.
  EXPECT_EQ(s.frames_captured, 0u);
  EXPECT_EQ(s.changes_seen, 0u);
  EXPECT_FALSE(watch_latest_frames());
}

TEST_F(Watch, AStopNeverDiscardsAWatchStartedBetweenItsSteps) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::nullopt, &app).ok());
  // The inactive event of the stop is where a new start can slip in.
  struct StartingApp final : RecordingApp {
    std::function<void()> on_emit;
    void emit(std::string_view e, const OrderedJson& p) override {
      RecordingApp::emit(e, p);
      // Runs after the event is recorded, and once only, since the callback is emptied before the
      // call.
      if (on_emit) std::exchange(on_emit, nullptr)();
    }
  } racing;
  racing.on_emit = [&] {
    // The new watch reports to `app` and not to `racing`, which is destroyed when this test body
    // ends, before the fixture's TearDown.
    ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::string("fresh"), std::nullopt, &app).ok());
  };
  stop_watch(&racing);
  auto s = watch_status();
  EXPECT_TRUE(s.active);
  EXPECT_EQ(*s.monitor, "fresh");
}

TEST_F(Watch, StopReportsTheFirstReasonAndClearsTheRecord) {
  ASSERT_TRUE(watch_start(desktop_, std::nullopt, std::nullopt, std::string("Skiv"), &app).ok());
  tick();
  stop_watch_with_reason("the Corvu OS window was closed");
  // The watch has already ended by now, so this later reason must not overwrite the first.
  stop_watch_with_reason("Corvu OS quit");
  auto s = watch_status();
  EXPECT_EQ(*s.ended_reason, "the Corvu OS window was closed");
  // Ending with a reason drops the frames but keeps the notes and the status. The explicit stop
  // below returns that record a last time and then clears it.
  EXPECT_EQ(watch_notes().size(), 1u);
  EXPECT_FALSE(watch_latest_frames());
  auto stopped = stop_watch(&app);
  EXPECT_FALSE(stopped.active);
  EXPECT_EQ(*stopped.ended_reason, "the Corvu OS window was closed");
  EXPECT_EQ(app.events.back().second, R"({"active":false,"actor":"Skiv"})");
  EXPECT_EQ(to_json(watch_status()).dump(),
            R"({"active":false,"interval_ms":0,"frames_captured":0,"changes_seen":0,"notes_kept":0})");
}

TEST(WatchSignature, IsSipHash13WithAZeroKey) {
  // Reference values: CPython's bytes hash is SipHash-1-3, with a zero key under PYTHONHASHSEED=0.
  std::uint8_t bytes[15];
  // SipHash reads 8-byte words, so 15 bytes exercise one full word and the longest possible tail
  // of 7.
  for (int i = 0; i < 15; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(siphash13(bytes, 15), 0xf30eb725bb91c9eaull);
  EXPECT_EQ(frame_signature(std::nullopt, std::nullopt), 0x68a914128e01e473ull);  // the one byte 0x00
  EXPECT_EQ(frame_signature(std::string("AAAA"), std::nullopt), 0x4649da6fe4f573caull);
  // Image and error text go through the same hash, so equal text gives an equal signature
  // whichever of the two carries it.
  EXPECT_EQ(frame_signature(std::nullopt, std::string("AAAA")), 0x4649da6fe4f573caull);
}

}  // namespace
}  // namespace corvu::perception
