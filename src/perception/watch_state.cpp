#include "perception/watch_state.h"

namespace corvu::perception {
namespace {
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson to_json(const WatchNote& note) {
  OrderedJson j = OrderedJson::object();
  j["at_ms"] = note.at_ms;
  j["monitor"] = note.monitor;
  j["app"] = or_null(note.app);
  return j;
}

OrderedJson to_json(const WatchStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["active"] = s.active;
  j["interval_ms"] = s.interval_ms;
  j["monitor"] = or_null(s.monitor);
  j["actor"] = or_null(s.actor);
  j["started_at_ms"] = or_null(s.started_at_ms);
  j["frames_captured"] = s.frames_captured;
  j["changes_seen"] = s.changes_seen;
  j["last_frame_at_ms"] = or_null(s.last_frame_at_ms);
  j["last_change_at_ms"] = or_null(s.last_change_at_ms);
  j["ended_reason"] = or_null(s.ended_reason);
  j["last_note"] = s.last_note ? to_json(*s.last_note) : OrderedJson(nullptr);
  j["notes_kept"] = s.notes_kept;
  return j;
}

// No watch loop exists in this build, so no watch was ever started.
WatchStatus watch_status() { return WatchStatus{}; }

void stop_watch_with_reason(std::string_view /*reason*/) {}

}  // namespace corvu::perception
