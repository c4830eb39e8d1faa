#pragma once
// Calls to applications on the accessibility bus sent together and awaited together: one wait
// for many answers, where libatspi's calls wait for each answer before the next call is sent.

#include <dbus/dbus.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvu::accessibility::bus {

// An object as its application's connection reaches it.
struct ObjectRef {
  DBusConnection* connection = nullptr;
  std::string name;  // the application's bus name
  std::string path;
};

class Calls {
 public:
  Calls() = default;
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  ~Calls();

  // Queues a call; its arguments are appended to the message returned (owned by the queue).
  // Answers the call's slot.
  std::size_t add(const ObjectRef& to, const char* interface, const char* method);
  DBusMessage* message(std::size_t slot) { return calls_[slot].message; }
  std::size_t size() const { return calls_.size(); }

  // Sends the calls (a few hundred at a time) and awaits every answer, each within `timeout_ms`
  // of its sending. Stops sending once `keep_going` says no (a time bound spent). True when a
  // call ran into its time-out: the application did not answer.
  template <class KeepGoing>
  bool run(int timeout_ms, KeepGoing&& keep_going) {
    bool hung = false;
    for (std::size_t from = 0; from < calls_.size() && !hung && keep_going(); from += kChunk)
      hung = run_chunk(from, std::min(calls_.size(), from + kChunk), timeout_ms);
    return hung;
  }

  // The answer of a slot; null when the call failed, was refused or was never sent.
  DBusMessage* reply(std::size_t slot) const { return calls_[slot].reply; }
  // The error of a refused call ("" when it did not fail that way).
  const std::string& error(std::size_t slot) const { return calls_[slot].error; }

 private:
  static constexpr std::size_t kChunk = 256;
  bool run_chunk(std::size_t from, std::size_t to, int timeout_ms);

  struct Call {
    DBusConnection* connection = nullptr;
    DBusMessage* message = nullptr;
    DBusMessage* reply = nullptr;
    std::string error;
  };
  std::vector<Call> calls_;
};

// Readers of answers; each gives none for an answer of another shape.
std::optional<std::uint32_t> read_uint32(DBusMessage* reply);
std::optional<std::int32_t> read_int32(DBusMessage* reply);
std::optional<bool> read_bool(DBusMessage* reply);
std::optional<std::string> read_string(DBusMessage* reply);
// v of a Properties.Get answer.
std::optional<std::string> read_variant_string(DBusMessage* reply);
std::optional<std::int32_t> read_variant_int32(DBusMessage* reply);
std::optional<double> read_variant_number(DBusMessage* reply);
// (so): an object reference; `connection` is filled in by the caller.
std::optional<ObjectRef> read_object(DBusMessage* reply);
// au: the state words as one 64-bit set.
std::optional<std::uint64_t> read_states(DBusMessage* reply);
std::optional<std::vector<std::string>> read_strings(DBusMessage* reply);
// a(sss): the first field of each entry (an action's name).
std::optional<std::vector<std::string>> read_action_names(DBusMessage* reply);
// (iiii)
std::optional<std::array<std::int32_t, 4>> read_rect(DBusMessage* reply);

}  // namespace corvu::accessibility::bus
