#pragma once
// The handler side of a page command. The dispatcher (src/app) matches the name, reads and checks
// every key of the command's row in the command table, and only then calls the handler with a
// CallArgs whose accessors cannot fail for the keys of that row.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::cmd {

// Whether an argument of a command row may be left out (missing or null). Both command tables,
// the program's and the shell's own, say it the same way: a row that names nothing is required.
enum class Presence : std::uint8_t { required, optional };

// A command answers its value as JSON (records keep their declared key order) or one sentence.
using CommandResult = Result<OrderedJson>;

// The checked arguments of one call. Absent optional keys (missing or null) are not stored.
// Reading a key that is not in the command's row, or with another kind than the row's, is a
// programming error and aborts in debug builds.
class CallArgs {
 public:
  CallArgs() = default;
  explicit CallArgs(Json checked) : values_(std::move(checked)) {}

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::optional<std::uint64_t> opt_uint(std::string_view key) const;
  std::uint32_t uint32(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  // The `connection` record, always as an object with snake_case keys ("mode" present).
  std::optional<Json> connection(std::string_view key) const;

  bool has(std::string_view key) const;
  const Json& raw() const { return values_; }

 private:
  Json values_ = Json::object();
};

// One call as a handler sees it. `app` is set for commands marked H (and may be set for others).
struct Call {
  std::string name;
  CallArgs args;
  shell::AppHandle* app = nullptr;
};

// Runs where the command's mode says (main thread, async runtime, blocking pool) and returns.
using Handler = std::function<CommandResult(const Call&)>;
// The answer of one call: move-only and answered exactly once, from any thread. A reply dropped
// unanswered answers "{name} ended without an answer." so the page's call always settles; a
// second answer is a programming error (asserts in debug builds, is ignored otherwise).
class Reply {
 public:
  using Sink = std::function<void(CommandResult)>;
  Reply() = default;
  Reply(std::string name, Sink sink);
  ~Reply();
  Reply(Reply&& other) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void operator()(CommandResult result);
  // Whether this object still owes the answer.
  bool pending() const { return state_ != nullptr && !state_->answered; }

 private:
  struct State {
    std::string name;
    Sink sink;
    bool answered = false;
  };
  void drop() noexcept;
  std::unique_ptr<State> state_;
};

// Called on the calling (main) thread with checked arguments; starts its work on the async runtime
// and returns at once. Answers through `reply` exactly once, from any thread.
using AsyncHandler = std::function<void(Call, Reply)>;

// What a subsystem sees of the command table when it binds its handlers to its rows.
class CommandBinder {
 public:
  virtual ~CommandBinder() = default;
  // Binding a name that is not in the table, or binding a row twice, aborts at start-up.
  virtual void bind(std::string_view name, Handler handler) = 0;
  virtual void bind_async(std::string_view name, AsyncHandler handler) = 0;
};

}  // namespace corvu::cmd
