#include "claude_bridge/stream_json.h"
#include "common/json_limits.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "claude_bridge/text_util.h"
#include "common/runtime.h"
#include "common/utf8.h"
#include "diagnostics/log.h"
#include "diagnostics/log_commands.h"
#include "platform/shell/app_handle.h"

namespace corvu::claude_bridge {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr std::string_view kTarget = "corvu_os::claude_bridge";
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kLongLineReadChunk = 64u << 10;
// A log line of the agent's standard error; anything longer is not a message for a person.
constexpr std::size_t kMaxStderrLineBytes = 64u << 10;
constexpr std::size_t kAuthPrefixChars = 200;

constexpr std::array<std::string_view, 11> kSummaryMarkers = {
    "## Conversation Summary",  "## Conversation State", "## Session Summary", "## Session State",
    "## Current Session State", "## Current Session",    "## Context Summary", "## Current State",
    "## Working Memory",        "---\n**User**:",        "---\n\n**User**:"};
constexpr std::size_t kLongestMarker = [] {
  std::size_t n = 0;
  for (auto m : kSummaryMarkers) n = std::max(n, m.size());
  return n;
}();

constexpr std::array<std::string_view, 5> kAuthPhrases = {"failed to authenticate", "oauth session expired",
                                                          "authentication failed", "invalid api key", "run /login"};

std::optional<std::size_t> earliest_marker(std::string_view text, std::size_t from) {
  std::optional<std::size_t> best;
  for (auto m : kSummaryMarkers) {
    auto p = text.find(m, from);
    if (p != std::string_view::npos && (!best || p < *best)) best = p;
  }
  return best;
}

// Lower-cases for the phrase search. Only characters whose lower form is ASCII matter, since
// the phrases are ASCII: ASCII letters and the Kelvin sign (U+212A, lower form "k").
std::string lower_for_search(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
      continue;
    }
    char c = s[i];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

const Json* field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
bool text_equals(const Json& obj, const char* key, std::string_view want) {
  const Json* v = field(obj, key);
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
}

OrderedJson token_payload(std::string_view token, const std::string& id) {
  OrderedJson p = OrderedJson::object();
  p["token"] = token;
  p["message_id"] = id;
  return p;
}

std::string io_error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return process::os_error_text(ec.value());
  return ec.message();
}

}  // namespace

std::string user_turn_line(std::string_view text) {
  // Built by hand: the key order is part of the wire format and the line is hot.
  std::string line = R"({"message":{"content":)";
  line += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  line += R"(,"role":"user"},"type":"user"})";
  line += '\n';
  return line;
}

std::optional<std::size_t> extract_summary_section(std::string_view text) { return earliest_marker(text, 0); }

std::optional<std::string> find_auth_error(std::string_view text) {
  std::string prefix = lower_for_search(text.substr(0, text::prefix_bytes(text, kAuthPrefixChars)));
  bool hit = std::any_of(kAuthPhrases.begin(), kAuthPhrases.end(),
                         [&](std::string_view p) { return prefix.find(p) != std::string::npos; });
  if (!hit) return std::nullopt;
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return std::string(utf8::trim(first));
}

void emit_auth_error(shell::AppHandle* app, std::string_view message_id, std::string_view error) {
  if (app == nullptr) return;
  OrderedJson p = OrderedJson::object();
  p["message_id"] = message_id;
  p["error"] = error;
  app->emit("byo_auth_error", p);
}

void StreamReader::on_line(std::string_view line) {
  if (line.empty()) return;
  auto parsed = parse_json_limited(line);
  if (!parsed || !parsed->is_object()) return;
  const Json& doc = parsed.value();
  const Json* type = field(doc, "type");
  if (type == nullptr || !type->is_string()) return;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "result") {
    on_result(doc);
  } else if (t == "stream_event" && !withheld_) {
    if (const Json* ev = field(doc, "event")) on_stream_event(*ev);
  }
}

void StreamReader::on_stream_event(const Json& ev) {
  if (text_equals(ev, "type", "content_block_start")) {
    const Json* block = field(ev, "content_block");
    if (block == nullptr || !text_equals(*block, "type", "tool_use")) return;
    const Json* name = field(*block, "name");
    std::string tool = (name != nullptr && name->is_string()) ? name->get<std::string>() : "tool";
    std::string id = slot_->get();
    if (id.empty()) return;
    OrderedJson p = OrderedJson::object();
    p["message_id"] = id;
    p["tool_name"] = tool;
    sink_.emit("byo_sub_tool_use", p);
    answered_ = true;
    return;
  }
  if (!text_equals(ev, "type", "content_block_delta")) return;
  const Json* delta = field(ev, "delta");
  if (delta == nullptr || !text_equals(*delta, "type", "text_delta")) return;
  const Json* piece_json = field(*delta, "text");
  if (piece_json == nullptr || !piece_json->is_string()) return;
  const auto& piece = piece_json->get_ref<const std::string&>();
  if (piece.empty()) return;

  reply_ += piece;
  // Only the tail can hold a marker that was not there before this piece.
  std::size_t from = scanned_ >= kLongestMarker ? scanned_ - (kLongestMarker - 1) : 0;
  if (earliest_marker(reply_, from)) {
    withheld_ = true;
    std::string id = slot_->get();
    if (!id.empty()) {
      sink_.emit("byo_sub_content_done", token_payload("", id));
      answered_ = true;
    }
    return;
  }
  scanned_ = reply_.size();
  if (auto failure = find_auth_error(reply_)) {
    withheld_ = true;
    auth_error_ = *failure;
    std::string id = slot_->get();
    if (!id.empty()) {
      OrderedJson p = OrderedJson::object();
      p["message_id"] = id;
      p["error"] = *failure;
      sink_.emit("byo_auth_error", p);
      sink_.emit("byo_sub_content_done", token_payload("", id));
      answered_ = true;
    }
    return;
  }
  std::string id = slot_->get();
  if (!id.empty()) {
    sink_.emit("byo_sub_token", token_payload(piece, id));
    answered_ = true;
  }
}

void StreamReader::on_result(const Json& line) {
  const Json* r = field(line, "result");
  std::string text = (r != nullptr && r->is_string()) ? r->get<std::string>() : std::string();
  if (auto p = extract_summary_section(text)) text = std::string(utf8::trim_end(text.substr(0, *p)));
  if (text.size() >= 5 && text.compare(text.size() - 5, 5, "READY") == 0) {
    text.resize(text.size() - 5);
    text = std::string(utf8::trim_end(text));
  }
  if (!auth_error_) {
    if (auto failure = find_auth_error(text)) {
      auth_error_ = *failure;
      text.clear();
    }
  }
  std::uint64_t cache_read = 0;
  if (const Json* usage = field(line, "usage")) {
    if (const Json* c = field(*usage, "cache_read_input_tokens")) {
      if (c->is_number_unsigned())
        cache_read = c->get<std::uint64_t>();
      else if (c->is_number_integer() && c->get<std::int64_t>() >= 0)
        cache_read = static_cast<std::uint64_t>(c->get<std::int64_t>());
    }
  }
  TurnResult result{std::move(text), std::move(auth_error_), cache_read};
  reply_.clear();
  scanned_ = 0;
  withheld_ = false;
  answered_ = false;
  auth_error_.reset();
  // All cleared before the hand-over, which may resume the turn owner at once: it may set the
  // next turn's id as soon as it has the result, and clearing afterwards could wipe that id and
  // lose the next turn's events.
  slot_->set({});
  sink_.deliver(std::move(result));
}

namespace {

template <class Handler>
class WaiterOf final : public TurnMailbox::Waiter {
 public:
  WaiterOf(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)), executor_(asio::get_associated_executor(handler_, fallback)) {}
  void resume(std::optional<TurnMessage> message) override {
    asio::dispatch(executor_,
                   [h = std::move(handler_), m = std::move(message)]() mutable { std::move(h)(std::move(m)); });
  }
  void post(std::optional<TurnMessage> message) override {
    asio::post(executor_, [h = std::move(handler_), m = std::move(message)]() mutable { std::move(h)(std::move(m)); });
  }

 private:
  Handler handler_;
  asio::associated_executor_t<Handler, asio::any_io_executor> executor_;
};

}  // namespace

TurnMailbox::TurnMailbox(const asio::any_io_executor& timer_executor) : timer_(timer_executor) {}
TurnMailbox::~TurnMailbox() = default;

void TurnMailbox::post(TurnMessage message) {
  std::unique_lock lock(mutex_);
  if (waiter_) {
    std::unique_ptr<Waiter> w = std::move(waiter_);
    lock.unlock();
    w->resume(std::move(message));
    return;
  }
  // The closing message always gets in, so a later turn fails at once rather than time out.
  if (queue_.size() >= kTurnQueueCapacity && !message.closed) return;
  queue_.push_back(std::move(message));
}

awaitable<std::optional<TurnMessage>> TurnMailbox::receive(std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      TurnMessage m = std::move(queue_.front());
      queue_.pop_front();
      co_return m;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  co_return co_await asio::async_initiate<decltype(use_awaitable), void(std::optional<TurnMessage>)>(
      [this, deadline](auto handler) {
        start_wait(std::make_unique<WaiterOf<decltype(handler)>>(std::move(handler), timer_.get_executor()), deadline);
      },
      use_awaitable);
}

void TurnMailbox::start_wait(std::unique_ptr<Waiter> waiter, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!queue_.empty()) {  // came in since receive() looked
    TurnMessage m = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    waiter->post(std::move(m));  // not from inside the initiation
    return;
  }
  waiter_ = std::move(waiter);
  deadline_ = deadline;
  arm_locked();
}

void TurnMailbox::arm_locked() {
  if (armed_ && armed_for_ <= deadline_) return;  // it fires first and re-arms for the rest
  armed_ = true;
  armed_for_ = deadline_;
  const std::uint64_t generation = ++generation_;
  timer_.expires_at(deadline_);
  timer_.async_wait([weak = weak_from_this(), generation](boost::system::error_code) {
    if (auto self = weak.lock()) self->on_timer(generation);
  });
}

void TurnMailbox::on_timer(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  if (generation != generation_) return;  // re-armed for an earlier deadline since
  armed_ = false;
  if (!waiter_) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    arm_locked();
    return;
  }
  std::unique_ptr<Waiter> w = std::move(waiter_);
  lock.unlock();
  w->resume(std::nullopt);
}

awaitable<TurnReceiver::Outcome> TurnReceiver::receive(std::chrono::milliseconds wait, TurnResult& out,
                                                       std::string* failure) {
  if (closed_) co_return Outcome::closed;
  std::optional<TurnMessage> msg = co_await box_->receive(wait);
  if (!msg) co_return Outcome::timed_out;
  if (msg->closed) {
    closed_ = true;
    answered_ = msg->answered;
    co_return Outcome::closed;
  }
  if (msg->failure) {
    if (failure != nullptr) *failure = *msg->failure;
    co_return Outcome::failed;
  }
  out = std::move(msg->result);
  co_return Outcome::result;
}

void TurnReceiver::close() { closed_ = true; }

awaitable<Result<void>> write_turn(Descriptor& stdin_pipe, std::string_view text, std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  std::string line = user_turn_line(text);
  boost::system::error_code ec;
  // Most turn lines fit in the pipe at once: write them without a trip through the reactor.
  // The descriptor stays non-blocking once made so, so later turns ask the system nothing more.
  std::size_t written = 0;
  if (!stdin_pipe.non_blocking()) stdin_pipe.non_blocking(true, ec);
  if (!ec) written = stdin_pipe.write_some(asio::buffer(line), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec.clear();
  if (!ec && written < line.size()) {
    // An agent that stops reading would hold a long turn line in a full pipe for ever; the
    // rest of the write gets the same bound as the wait for the result.
    asio::steady_timer stall(co_await asio::this_coro::executor, wait);
    auto first = co_await (asio::async_write(stdin_pipe, asio::buffer(line.data() + written, line.size() - written),
                                             asio::redirect_error(use_awaitable, ec)) ||
                           stall.async_wait(use_awaitable));
    if (first.index() == 1) co_return Error("stdin write failed: " + process::os_error_text(ETIMEDOUT));
  }
  if (ec) {
    // A closed input means the agent is gone and read none of this turn.
    const int kind = ec == asio::error::broken_pipe ? kAgentGoneBeforeAnswer : 0;
    co_return Error("stdin write failed: " + io_error_text(ec), kind);
  }
  // The pipe has no buffer of ours in between, so the write above is already the flush.
  co_return ok();
}

awaitable<Result<TurnResult>> await_turn(Descriptor& stdin_pipe, TurnReceiver& results, std::uint64_t timeout_secs,
                                         std::chrono::milliseconds wait) {
  TurnResult out;
  std::string failure;
  switch (co_await results.receive(wait, out, &failure)) {
    case TurnReceiver::Outcome::result:
      co_return out;
    case TurnReceiver::Outcome::closed: {
      // The agent is gone. When our line still sits unread in its input and nothing of the
      // turn reached the page, it never saw this turn.
      int kind = 0;
      if (results.closed_before_answer()) {
        Descriptor::bytes_readable unread;
        boost::system::error_code ioc;
        stdin_pipe.io_control(unread, ioc);
        if (!ioc && unread.get() > 0) kind = kAgentGoneBeforeAnswer;
      }
      co_return Error("Session closed unexpectedly", kind);
    }
    case TurnReceiver::Outcome::failed:
      co_return Error(std::move(failure));
    case TurnReceiver::Outcome::timed_out:
      break;
  }
  co_return Error("Turn timed out after " + std::to_string(timeout_secs) + "s");
}

awaitable<Result<TurnResult>> send_turn(Descriptor& stdin_pipe, TurnReceiver& results, std::string_view text,
                                        std::uint64_t timeout_secs, std::chrono::milliseconds wait) {
  auto written = co_await write_turn(stdin_pipe, text, wait);
  if (!written.ok()) co_return std::move(written).error();
  co_return co_await await_turn(stdin_pipe, results, timeout_secs, wait);
}

void ReaderTask::abort() {
  asio::post(strand_, [out = out_] {
    boost::system::error_code ignored;
    out->close(ignored);
  });
}

namespace {

class MailboxSink final : public StreamReader::Sink {
 public:
  MailboxSink(shell::AppHandle* app, std::shared_ptr<TurnMailbox> box) : app_(app), box_(std::move(box)) {}
  // Straight to the shell, which queues the event for the page itself.
  void emit(std::string_view event, const OrderedJson& payload) override {
    if (app_ != nullptr) app_->emit(event, payload);
  }
  void deliver(TurnResult result) override {
    // Never waits; with nobody receiving the result stays queued, and a full queue drops it.
    TurnMessage m;
    m.result = std::move(result);
    box_->post(std::move(m));
  }
  void fail(std::string_view sentence) {
    TurnMessage m;
    m.failure = std::string(sentence);
    box_->post(std::move(m));
  }
  void close(bool answered) {
    TurnMessage m;
    m.closed = true;
    m.answered = answered;
    box_->post(std::move(m));
  }

 private:
  shell::AppHandle* app_;
  std::shared_ptr<TurnMailbox> box_;
};

enum class ReadEnd { ended, too_long };

// What the agent's process told the reader: set on the reader's strand when it has exited.
struct ReaderState {
  bool agent_exited = false;
};

// Reads lines until the stream ends, a read fails, a line is not valid UTF-8 or longer than
// `max_line`; `on_line` gets each line without its terminator. When the agent has exited (the
// pending read was cancelled with `agent_exited` set) the bytes already in the pipe are taken
// without waiting, and the stream counts as ended: a process the agent left behind may hold the
// pipe open for ever.
template <class F>
awaitable<ReadEnd> read_lines(Descriptor& d, std::size_t max_line, const ReaderState& state, F&& on_line) {
  std::string buf;
  std::size_t start = 0;     // first byte of the line being collected
  std::size_t searched = 0;  // bytes from `start` known to hold no line feed
  bool draining = false;
  for (;;) {
    auto nl = buf.find('\n', start + searched);
    if (nl == std::string::npos) {
      searched = buf.size() - start;
      if (searched > max_line) co_return ReadEnd::too_long;
      if (start > 0) {
        buf.erase(0, start);
        start = 0;
      }
      boost::system::error_code ec;
      if (!draining && state.agent_exited) {
        draining = true;
        d.non_blocking(true, ec);
        if (ec) co_return ReadEnd::ended;
      }
      // A line already longer than one chunk is likely long: take what a full pipe holds at once.
      const std::size_t chunk = searched > kReadChunk ? kLongLineReadChunk : kReadChunk;
      std::size_t old = buf.size();
      buf.resize(old + chunk);
      std::size_t n = 0;
      if (draining) {
        n = d.read_some(asio::buffer(buf.data() + old, chunk), ec);
      } else {
        n = co_await d.async_read_some(asio::buffer(buf.data() + old, chunk), asio::redirect_error(use_awaitable, ec));
      }
      buf.resize(old + n);
      if (ec == asio::error::operation_aborted && state.agent_exited && !draining) {
        draining = true;
        d.non_blocking(true, ec);
        if (!ec) continue;
      }
      if (ec) {
        // The last line may end without a line feed.
        const bool last = ec == asio::error::eof || draining;
        if (last && !buf.empty() && buf.size() <= max_line && text::is_valid_utf8(buf)) on_line(buf);
        co_return ReadEnd::ended;
      }
      continue;
    }
    if (nl - start > max_line) co_return ReadEnd::too_long;
    std::string_view line(buf.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) co_return ReadEnd::ended;
    on_line(line);
    start = nl + 1;
    searched = 0;
  }
}

}  // namespace

std::shared_ptr<ReaderTask> start_stream_reader(shell::AppHandle* app, process::UniqueFd stdout_fd,
                                                MessageIdSlotPtr slot, std::shared_ptr<TurnMailbox> results,
                                                process::UniqueFd exit_watch) {
  // On the agent I/O thread, where the turns that wait for its results run too.
  auto strand = asio::make_strand(runtime::agent_context());
  auto out = std::make_shared<Descriptor>(strand, stdout_fd.release());
  auto task = std::make_shared<ReaderTask>(strand, out);
  auto state = std::make_shared<ReaderState>();
  std::shared_ptr<Descriptor> watch;
  if (exit_watch.valid()) {
    watch = std::make_shared<Descriptor>(strand, exit_watch.release());
    asio::co_spawn(
        strand,
        [watch, out, state]() -> awaitable<void> {
          boost::system::error_code ec;
          // A wait can complete without the agent having exited: a readiness the reactor still
          // held for an earlier descriptor of the same number (a session just ended) is handed
          // to this one. So the exit is asked of the descriptor itself before it counts.
          for (;;) {
            co_await watch->async_wait(Descriptor::wait_read, asio::redirect_error(use_awaitable, ec));
            if (ec) co_return;
            if (process::Child::exit_watch_fired(watch->native_handle())) break;
          }
          state->agent_exited = true;
          out->cancel(ec);
        },
        asio::detached);
  }
  asio::co_spawn(
      strand,
      [app, out, watch, state, slot = std::move(slot), results = std::move(results)]() -> awaitable<void> {
        MailboxSink sink(app, results);
        StreamReader reader(slot, sink);
        try {
          auto end = co_await read_lines(*out, kMaxAgentLineBytes, *state,
                                         [&](std::string_view line) { reader.on_line(line); });
          if (end == ReadEnd::too_long) {
            log::warn(kTarget, "[claude-bridge] agent output line exceeded {} bytes — turn stopped",
                      kMaxAgentLineBytes);
            sink.fail(kAgentLineTooLong);
          }
        } catch (...) {  // a failed allocation or emission ends the reader like a read error
        }
        boost::system::error_code ignored;
        if (watch) watch->close(ignored);
        sink.close(reader.answered());
      },
      asio::detached);
  return task;
}

void start_stderr_logger(process::UniqueFd stderr_fd, std::uint32_t pid) {
  auto strand = asio::make_strand(runtime::async_context());
  auto err = std::make_shared<Descriptor>(strand, stderr_fd.release());
  asio::co_spawn(
      strand,
      [err, pid]() -> awaitable<void> {
        static const ReaderState kNoWatch;
        try {
          auto end = co_await read_lines(*err, kMaxStderrLineBytes, kNoWatch, [&](std::string_view line) {
            // The agent may print keys, tokens or passwords: cleaned like the page's own lines.
            log::info(kTarget, "[claude-bridge] [stderr pid={}] {}", pid, diagnostics::clean_outside_line(line));
          });
          if (end == ReadEnd::too_long)
            log::warn(kTarget, "[claude-bridge] [stderr pid={}] line longer than {} bytes — no longer logged", pid,
                      kMaxStderrLineBytes);
        } catch (...) {
        }
      },
      asio::detached);
}

}  // namespace corvu::claude_bridge
