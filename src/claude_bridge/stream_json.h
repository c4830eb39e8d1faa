#pragma once
// The wire to one running agent: user turns go to its standard input as single JSON lines; its
// standard output is read line by line, streamed to the page as events while a turn runs, and
// each turn's result is handed to the waiting turn through the session's turn-result channel.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/json.h"
#include "common/result.h"
#include "platform/process/process.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::claude_bridge {

struct TurnResult {
  std::string text;
  std::optional<std::string> auth_error;
  std::uint64_t cache_read = 0;
};

// The page's id of the message being answered; empty when nothing is to be streamed. Shared by
// the session record and its reader; held only to copy or replace the text.
class MessageIdSlot {
 public:
  explicit MessageIdSlot(std::string id = {}) : id_(std::move(id)) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return id_;
  }
  void set(std::string id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }

 private:
  mutable std::mutex mutex_;
  std::string id_;
};
using MessageIdSlotPtr = std::shared_ptr<MessageIdSlot>;

// `{"message":{"content":…,"role":"user"},"type":"user"}` and one line feed.
std::string user_turn_line(std::string_view text);

// Earliest byte position of any summary marker, or none.
std::optional<std::size_t> extract_summary_section(std::string_view text);
// The trimmed first line of the text when an authentication phrase occurs in its first 200
// characters.
std::optional<std::string> find_auth_error(std::string_view text);

void emit_auth_error(shell::AppHandle* app, std::string_view message_id, std::string_view error);

// What the reader does with the lines of one agent, without any input/output: fed one line at
// a time (terminator removed, valid UTF-8), it emits events and delivers turn results.
class StreamReader {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
    virtual void deliver(TurnResult result) = 0;
  };

  StreamReader(MessageIdSlotPtr slot, Sink& sink) : slot_(std::move(slot)), sink_(sink) {}
  void on_line(std::string_view line);
  // Whether the turn in progress has shown anything to the page yet (an event or a result).
  bool answered() const { return answered_; }

 private:
  void on_stream_event(const Json& event);
  void on_result(const Json& line);

  MessageIdSlotPtr slot_;
  Sink& sink_;
  std::string reply_;
  std::size_t scanned_ = 0;  // reply_ before this offset is known to hold no marker
  bool withheld_ = false;
  bool answered_ = false;
  std::optional<std::string> auth_error_;
};

// The hand-over of turn results from an agent's reader to the turn waiting for them. The reader
// posts results and, when its stream ends, a closing message; the receiver remembers the close
// so later turns fail at once.
struct TurnMessage {
  bool closed = false;
  bool answered = false;               // closed: the turn in progress had shown something
  std::optional<std::string> failure;  // the reader gave up on the stream with this sentence
  TurnResult result;
};

// Results of one process are few (one per turn); the reader drops a result rather than wait
// when this many are queued unread, which only a misbehaving agent reaches.
inline constexpr std::size_t kTurnQueueCapacity = 4096;

// A waiting turn is resumed by the reader itself, on the reader's thread, as soon as the result
// line is read: no trip through the runtime's queue, which would wake another worker. The one
// timer of the mailbox bounds the wait; it is armed for the earliest deadline and not cancelled
// when a result comes first (a later turn's deadline is later), so a turn costs no timer work.
class TurnMailbox : public std::enable_shared_from_this<TurnMailbox> {
 public:
  explicit TurnMailbox(const boost::asio::any_io_executor& timer_executor);
  TurnMailbox(const TurnMailbox&) = delete;
  TurnMailbox& operator=(const TurnMailbox&) = delete;

  // The reader's side; never waits.
  void post(TurnMessage message);
  // The next message, or none when `wait` passed first. One receiver at a time.
  boost::asio::awaitable<std::optional<TurnMessage>> receive(std::chrono::milliseconds wait);
  ~TurnMailbox();

  // The waiting turn's completion, of whatever type its coroutine gave.
  struct Waiter {
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    virtual ~Waiter() = default;
    // At once when this thread runs the turn's executor, else through it.
    virtual void resume(std::optional<TurnMessage> message) = 0;
    // Through the turn's executor, never at once.
    virtual void post(std::optional<TurnMessage> message) = 0;
  };

 private:
  void start_wait(std::unique_ptr<Waiter> waiter, std::chrono::steady_clock::time_point deadline);
  void arm_locked();
  void on_timer(std::uint64_t generation);

  std::mutex mutex_;
  std::deque<TurnMessage> queue_;
  std::unique_ptr<Waiter> waiter_;
  std::chrono::steady_clock::time_point deadline_{};
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point armed_for_{};
  std::uint64_t generation_ = 0;
};

class TurnReceiver {
 public:
  explicit TurnReceiver(std::shared_ptr<TurnMailbox> box) : box_(std::move(box)) {}
  enum class Outcome { result, closed, failed, timed_out };
  // `failure` receives the reader's sentence for Outcome::failed.
  boost::asio::awaitable<Outcome> receive(std::chrono::milliseconds wait, TurnResult& out,
                                          std::string* failure = nullptr);
  void close();  // the session record lets go of its end
  // The stream ended while the turn in progress had shown nothing to the page.
  bool closed_before_answer() const { return closed_ && !answered_; }

 private:
  std::shared_ptr<TurnMailbox> box_;
  bool closed_ = false;
  bool answered_ = false;
};

// Error kind of send_turn: the agent was gone before it read this turn (its input was closed,
// or it ended with the turn line still unread in its input and nothing of the turn shown), so
// the turn can be sent again to a fresh agent without anything being done or shown twice.
inline constexpr int kAgentGoneBeforeAnswer = 1;

// The longest output line taken from an agent. Real lines (one streamed piece, or a turn's
// result) stay far below; a longer one fails the turn rather than grow without bound.
inline constexpr std::size_t kMaxAgentLineBytes = 16u << 20;
inline constexpr std::string_view kAgentLineTooLong =
    "The agent sent an output line longer than 16 MiB, so the turn was stopped.";

using Descriptor = boost::asio::posix::stream_descriptor;

// Writes the turn line and waits for its result. `timeout_secs` names the time-out in the
// failure text; `wait` is how long to wait (the same, unless a test shortens it).
boost::asio::awaitable<Result<TurnResult>> send_turn(Descriptor& stdin_pipe, TurnReceiver& results,
                                                     std::string_view text, std::uint64_t timeout_secs,
                                                     std::chrono::milliseconds wait);
// send_turn's two halves, for a caller with work of its own while the agent reads its turn:
// the write (the same failures, within `wait`), then the wait for the result.
boost::asio::awaitable<Result<void>> write_turn(Descriptor& stdin_pipe, std::string_view text,
                                                std::chrono::milliseconds wait);
boost::asio::awaitable<Result<TurnResult>> await_turn(Descriptor& stdin_pipe, TurnReceiver& results,
                                                      std::uint64_t timeout_secs, std::chrono::milliseconds wait);

// The running reader task of one agent; abort() stops it at its next step.
class ReaderTask {
 public:
  ReaderTask(boost::asio::strand<boost::asio::io_context::executor_type> strand, std::shared_ptr<Descriptor> out)
      : strand_(std::move(strand)), out_(std::move(out)) {}
  void abort();
  const std::shared_ptr<Descriptor>& descriptor() const { return out_; }

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::shared_ptr<Descriptor> out_;
};

// Starts the reader of the agent's standard output on the agent I/O thread. With a valid
// `exit_watch` (readable once the agent has exited) the reader ends when the agent exits, after
// taking what the agent wrote, even while a process the agent started still holds the output.
std::shared_ptr<ReaderTask> start_stream_reader(shell::AppHandle* app, process::UniqueFd stdout_fd,
                                                MessageIdSlotPtr slot, std::shared_ptr<TurnMailbox> results,
                                                process::UniqueFd exit_watch = {});
// Starts the task that copies the agent's standard error into the log; it runs detached.
void start_stderr_logger(process::UniqueFd stderr_fd, std::uint32_t pid);

}  // namespace corvu::claude_bridge
