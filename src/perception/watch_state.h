#pragma once
// The screen watch's state as the rest of the program sees it. Until the watch loop lands this
// holds no watch: the status is always the inactive record and a stop does nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvu::perception {

struct WatchNote {
  std::int64_t at_ms = 0;
  std::uint32_t monitor = 0;
  std::optional<std::string> app;
};

struct WatchStatus {
  bool active = false;
  std::uint64_t interval_ms = 0;
  std::optional<std::string> monitor;
  std::optional<std::string> actor;
  std::optional<std::int64_t> started_at_ms;
  std::uint64_t frames_captured = 0;
  std::uint64_t changes_seen = 0;
  std::optional<std::int64_t> last_frame_at_ms;
  std::optional<std::int64_t> last_change_at_ms;
  std::optional<std::string> ended_reason;
  std::optional<WatchNote> last_note;
  std::uint64_t notes_kept = 0;
};

// The twelve keys in their fixed order.
OrderedJson to_json(const WatchStatus& status);
OrderedJson to_json(const WatchNote& note);

// The running or last watch, or the inactive record when none ran. Never fails; any thread.
WatchStatus watch_status();

// Ends a running watch, keeping its first reason. Never blocks for long; any thread.
void stop_watch_with_reason(std::string_view reason);

}  // namespace corvu::perception
