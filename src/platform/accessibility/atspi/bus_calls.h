#pragma once
// Calls to applications on the accessibility bus kept in flight together: many answers awaited
// at once, where libatspi's calls wait for each answer before the next call is sent.

#include <dbus/dbus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvu::accessibility::bus {

// An object as its application's connection reaches it.
struct ObjectRef {
  DBusConnection* connection = nullptr;
  std::string name;  // the application's bus name
  std::string path;
};

// Calls kept flowing: up to `window` are out at a time, each answer is handed back as it comes
// (the oldest first), and the caller may queue further calls while answers are in, so the
// application always has the next requests waiting while this side reads what came back.
class Stream {
 public:
  explicit Stream(int timeout_ms, std::size_t window = 64) : timeout_ms_(timeout_ms), window_(window) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();

  // Queues a call; its arguments are appended to message(token) before the next call of next().
  std::size_t add(const ObjectRef& to, const char* interface, const char* method);
  DBusMessage* message(std::size_t token) { return calls_[token].message; }

  struct Answer {
    std::size_t token = 0;
    DBusMessage* reply = nullptr;  // null when the call failed, was refused or could not be sent
    std::string error;             // the refusal's text ("" when it did not fail that way)
    Answer() = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    Answer(Answer&& o) noexcept : token(o.token), reply(o.reply), error(std::move(o.error)) { o.reply = nullptr; }
    Answer& operator=(Answer&& o) noexcept {
      std::swap(token, o.token);
      std::swap(reply, o.reply);
      std::swap(error, o.error);
      return *this;
    }
    ~Answer() {
      if (reply) dbus_message_unref(reply);
    }
  };

  // Sends queued calls while fewer than the window are out, then awaits the oldest one sent.
  // None when no call is out (nothing queued, or sending stopped).
  std::optional<Answer> next();
  // Sends nothing more; the calls already out are still answered.
  void stop_sending() { sent_ = calls_.size(); }
  bool queued() const { return sent_ < calls_.size(); }
  bool out() const { return !flight_.empty(); }
  // A call ran into its time-out: the application did not answer.
  bool hung() const { return hung_; }

 private:
  struct Call {
    DBusConnection* connection = nullptr;
    DBusMessage* message = nullptr;
  };
  int timeout_ms_;
  std::size_t window_;
  std::vector<Call> calls_;
  std::size_t sent_ = 0;
  std::deque<std::pair<std::size_t, DBusPendingCall*>> flight_;
  bool hung_ = false;
};

// One call, awaited.
struct OneCall {
  Stream stream;
  DBusMessage* message;
  std::string error;
  OneCall(const ObjectRef& to, const char* interface, const char* method, int timeout_ms)
      : stream(timeout_ms, 1), message(stream.message(stream.add(to, interface, method))) {}
  // The answer (owned by this call), or null with `error` set.
  DBusMessage* run();

 private:
  std::optional<Stream::Answer> answer_;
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
// a(so): a list of object references; `connection` is filled in by the caller.
std::optional<std::vector<ObjectRef>> read_objects(DBusMessage* reply);
// au: the state words as one 64-bit set.
std::optional<std::uint64_t> read_states(DBusMessage* reply);
std::optional<std::vector<std::string>> read_strings(DBusMessage* reply);
// a(sss): the first field of each entry (an action's name).
std::optional<std::vector<std::string>> read_action_names(DBusMessage* reply);
// (iiii)
std::optional<std::array<std::int32_t, 4>> read_rect(DBusMessage* reply);

// The properties of a Properties.GetAll answer (a{sv}) that are wanted here; each is absent when
// the answer does not hold it with that type. None when the answer is of another shape.
struct Properties {
  std::optional<std::string> name, text;
  std::optional<std::int32_t> child_count;
  std::optional<double> current_value;
};
std::optional<Properties> read_properties(DBusMessage* reply);

// One object of an application's own list of the objects it holds (Cache.GetItems), its facts
// as the application gives them at the moment of the call.
struct CacheItem {
  std::string path;
  std::string parent_name, parent_path;
  std::int32_t index = -1;  // in its parent; -1 for an object no longer in the tree
  std::int32_t child_count = -1;
  std::vector<std::string> interfaces;
  std::string name;
  std::uint32_t role = 0;
  std::uint64_t states = 0;
};
// a((so)(so)(so)iiassusau); none for an answer of another shape (an older form of the list).
std::optional<std::vector<CacheItem>> read_cache_items(DBusMessage* reply);

}  // namespace corvu::accessibility::bus
