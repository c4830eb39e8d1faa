#include "browser_bridge/bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <future>
#include <thread>

#include <openssl/crypto.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser_bridge/pairing_code.h"
#include "common/json_limits.h"
#include "common/runtime.h"
#include "diagnostics/log.h"
#include "permissions/workspace_file.h"
#include "platform/shell/app_handle.h"

namespace corvu::browser_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "corvu_os::local::browser_chromium";

std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::int64_t> item_i64(const Json& item, const char* key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end()) return std::nullopt;
  return as_i64(*it);
}

std::string port_sentence(std::uint16_t port) {
  return "Corvu OS couldn't open its browser connection \u2014 port " + std::to_string(port) +
         " on this computer is already in use, usually by another copy of Corvu OS. Quit the other copy (or "
         "whatever is holding the port) and try again.";
}

// A message this many times the limit is not a reply that went too far but a peer that never
// ends one: it ends the session.
constexpr std::size_t kHardMessageFactor = 64;

// The "id" an answer starts with ({"id":12,...}, as the extension writes it), from its first bytes.
std::optional<std::uint64_t> leading_reply_id(std::string_view head) {
  auto skip = [&] {
    while (!head.empty() &&
           (head.front() == ' ' || head.front() == '\n' || head.front() == '\t' || head.front() == '\r'))
      head.remove_prefix(1);
  };
  skip();
  if (!head.starts_with('{')) return std::nullopt;
  head.remove_prefix(1);
  skip();
  if (!head.starts_with("\"id\"")) return std::nullopt;
  head.remove_prefix(4);
  skip();
  if (!head.starts_with(':')) return std::nullopt;
  head.remove_prefix(1);
  skip();
  std::uint64_t id = 0;
  std::size_t digits = 0;
  while (digits < head.size() && digits < 19 && head[digits] >= '0' && head[digits] <= '9')
    id = id * 10 + static_cast<std::uint64_t>(head[digits++] - '0');
  if (digits == 0 || digits == head.size()) return std::nullopt;
  char next = head[digits];
  if (next != ',' && next != '}' && next != ' ') return std::nullopt;
  return id;
}

bool is_extension_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

}  // namespace

BrowserKind browser_kind_from_name(const std::optional<std::string>& name) {
  if (!name) return BrowserKind::chrome;
  if (*name == "edge") return BrowserKind::edge;
  if (*name == "brave") return BrowserKind::brave;
  if (*name == "arc") return BrowserKind::arc;
  if (*name == "opera") return BrowserKind::opera;
  return BrowserKind::chrome;
}

std::string new_tab_handle(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  // 64 bits of nanoseconds last until the year 2554.
  std::uint64_t ns = 0;
  if (since.count() > 0)
    ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
  std::string hex;
  do {
    hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(ns & 0xf)]);
    ns >>= 4;
  } while (ns != 0);
  return "c-" + hex;
}

void remove_tab_by_handle(std::vector<TabRecord>& tabs, std::string_view handle) {
  std::erase_if(tabs, [&](const TabRecord& t) { return t.handle == handle; });
}

void remove_tabs_by_id(std::vector<TabRecord>& tabs, std::int64_t tab_id) {
  std::erase_if(tabs, [&](const TabRecord& t) { return t.tab_id == tab_id; });
}

void reconcile_tabs(std::vector<TabRecord>& tabs, const Json& items) {
  if (!items.is_array()) return;
  for (const auto& item : items) {
    auto replaces = item_i64(item, "replaces");
    auto tab_id = item_i64(item, "tabId");
    if (!replaces || !tab_id) continue;
    for (auto& t : tabs)
      if (t.tab_id == *replaces) t.tab_id = *tab_id;
  }
  std::erase_if(tabs, [&](const TabRecord& t) {
    for (const auto& item : items)
      if (item_i64(item, "tabId") == t.tab_id) return false;
    return true;
  });
  for (auto& t : tabs) {
    for (const auto& item : items) {
      if (item_i64(item, "tabId") != t.tab_id) continue;
      auto url = item.find("url");
      if (url != item.end() && url->is_string()) t.url = url->get<std::string>();
      break;
    }
  }
}

std::vector<TabRecord> collect_owned_tabs(const std::vector<TabRecord>& tabs, std::string_view owner) {
  std::vector<TabRecord> out;
  for (const auto& t : tabs)
    if (t.owner == owner) out.push_back(t);
  return out;
}

std::uint16_t relay_port_for(std::string_view app_identifier) {
  return app_identifier == "com.corvuos.dev" ? 47832 : 47831;
}

bool upgrade_allowed(std::string_view origin, std::string_view host, std::string_view address, std::uint16_t port,
                     const std::vector<std::string>& allowed) {
  constexpr std::string_view kScheme = "chrome-extension://";
  if (!origin.starts_with(kScheme)) return false;  // also refuses a missing or "null" Origin
  std::string_view id = origin.substr(kScheme.size());
  if (id.ends_with('/')) id.remove_suffix(1);
  if (!is_extension_id(id)) return false;
  if (std::find(allowed.begin(), allowed.end(), id) == allowed.end()) return false;
  // A rebinding page reaches the loopback port under its own host name: only the literal address counts.
  return host == std::string(address) + ":" + std::to_string(port);
}

namespace {

// ---------------------------------------------------------------------------------------------
// The session's byte stream under Beast. Beast reads from it and writes its own frames through it
// (the handshake answer, pongs, the close); a request frame is put together here and sent on the
// caller's own thread when nothing is queued, so a request costs no hop to the session's strand.
// Every write, Beast's or a caller's, goes out whole and in order: under the write lock, either at
// once when nothing is queued, or queued behind the rest and sent from the strand.
//
// Callers write on a duplicate of the socket's descriptor, which only this class lets go (under
// the lock; a caller waiting for its answer may watch it a moment longer), so a socket that Beast
// or the listener closes on the strand can never leave a caller writing to a reused descriptor
// number.

// A descriptor closed when its last holder lets it go.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { ::close(fd_); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class FrameStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using WriteDone = asio::any_completion_handler<void(beast::error_code, std::size_t)>;

  explicit FrameStream(tcp::socket socket) : core_(std::make_shared<Core>(std::move(socket))) {}

  executor_type get_executor() noexcept { return core_->stream.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return core_->stream; }
  const beast::tcp_stream& next_layer() const noexcept { return core_->stream; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return core_->stream.async_read_some(buffers, std::forward<Token>(token));
  }

  // Beast's own writes, on the strand. Each is taken whole: it completes once all of it is sent.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [core = core_](auto handler, const Buffers& b) {
          std::string bytes(asio::buffer_size(b), '\0');
          asio::buffer_copy(asio::buffer(bytes), b);
          write(core, std::move(bytes), WriteDone(std::move(handler)));
        },
        token, buffers);
  }

  // From here on callers may send request frames on their own threads (the session is paired).
  void open_for_requests() {
    std::lock_guard lock(core_->mutex);
    if (!core_->fd && core_->stream.socket().is_open()) {
      int fd = ::dup(core_->stream.socket().native_handle());
      if (fd >= 0) core_->fd = std::make_shared<const OwnedFd>(fd);
    }
    core_->requests_open = core_->fd != nullptr;
  }

  // The callers' descriptor, for a caller to watch for the peer's bytes while it waits; null once
  // the session takes no more requests. It stays open while a caller holds it.
  std::shared_ptr<const OwnedFd> watch_fd() {
    std::lock_guard lock(core_->mutex);
    return core_->requests_open ? core_->fd : nullptr;
  }

  // Any thread: one unfragmented text frame. False once the session no longer takes requests.
  bool send_text(std::string_view payload) {
    unsigned char head[10];
    std::size_t head_size = text_frame_head(head, payload.size());
    auto& core = *core_;
    std::unique_lock lock(core.mutex);
    if (!core.requests_open) return false;
    std::size_t sent = 0;
    if (!core.draining) {
      iovec parts[2] = {{head, head_size}, {const_cast<char*>(payload.data()), payload.size()}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      ssize_t n;
      do n = ::sendmsg(core.fd->get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n >= 0 && static_cast<std::size_t>(n) == head_size + payload.size()) return true;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The connection is failing; the reader sees it end and fails whoever waits.
        core.requests_open = false;
        return true;
      }
      sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    std::string bytes;
    bytes.reserve(head_size + payload.size());
    bytes.append(reinterpret_cast<const char*>(head), head_size).append(payload);
    core.queue.push_back({std::move(bytes), sent, std::nullopt});
    start_drain(core_, lock);
    return true;
  }

  // Stops request frames and closes the callers' descriptor; queued requests are dropped.
  void stop_requests() {
    std::lock_guard lock(core_->mutex);
    stop_requests_locked(*core_);
  }

 private:
  struct Pending {
    std::string bytes;
    std::size_t sent = 0;
    std::optional<WriteDone> done;  // Beast's writes complete; requests have no one to tell
  };
  struct Core {
    explicit Core(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    std::mutex mutex;                    // the write lock: fd, requests_open, draining, queue
    std::shared_ptr<const OwnedFd> fd;  // the callers' duplicate of the socket's descriptor
    bool requests_open = false;
    bool draining = false;  // the strand is sending the queue's front
    std::deque<Pending> queue;
  };

  static std::size_t text_frame_head(unsigned char* head, std::size_t size) {
    head[0] = 0x81;  // FIN, text; a server's frames are not masked
    if (size < 126) {
      head[1] = static_cast<unsigned char>(size);
      return 2;
    }
    if (size <= 0xffff) {
      head[1] = 126;
      head[2] = static_cast<unsigned char>(size >> 8);
      head[3] = static_cast<unsigned char>(size);
      return 4;
    }
    head[1] = 127;
    for (int i = 0; i < 8; ++i)
      head[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    return 10;
  }

  static void stop_requests_locked(Core& core) {
    core.requests_open = false;
    core.fd.reset();
    std::erase_if(core.queue, [](const Pending& p) { return !p.done; });
  }

  static void complete(const std::shared_ptr<Core>& core, WriteDone done, beast::error_code ec, std::size_t n) {
    // Never inside the initiating call; run on the handler's own executor.
    asio::post(core->stream.get_executor(), beast::bind_front_handler(std::move(done), ec, n));
  }

  static void write(const std::shared_ptr<Core>& core, std::string bytes, WriteDone done) {
    std::unique_lock lock(core->mutex);
    // Nothing may follow a close frame.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x88) core->requests_open = false;
    std::size_t sent = 0;
    if (!core->draining && core->fd) {
      ssize_t n;
      do n = ::send(core->fd->get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) {
        lock.unlock();
        complete(core, std::move(done), {}, bytes.size());
        return;
      }
      sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    core->queue.push_back({std::move(bytes), sent, std::move(done)});
    start_drain(core, lock);
  }

  static void start_drain(const std::shared_ptr<Core>& core, std::unique_lock<std::mutex>& lock) {
    if (core->draining) return;
    core->draining = true;
    lock.unlock();
    asio::post(core->stream.get_executor(), [core] { drain(core); });
  }

  // On the strand, with `draining` set: sends the queue's front, then the next.
  static void drain(const std::shared_ptr<Core>& core) {
    std::unique_lock lock(core->mutex);
    if (core->queue.empty()) {
      core->draining = false;
      return;
    }
    auto front = std::make_shared<Pending>(std::move(core->queue.front()));
    core->queue.pop_front();
    lock.unlock();
    auto buffer = asio::buffer(front->bytes.data() + front->sent, front->bytes.size() - front->sent);
    asio::async_write(core->stream.socket(), buffer, [core, front](beast::error_code ec, std::size_t) {
      if (front->done) complete(core, std::move(*front->done), ec, ec ? 0 : front->bytes.size());
      if (!ec) {
        drain(core);
        return;
      }
      // The writer stops at the first failed send; the reader sees the connection end.
      std::vector<WriteDone> failed;
      {
        std::lock_guard guard(core->mutex);
        for (auto& p : core->queue)
          if (p.done) failed.push_back(std::move(*p.done));
        core->queue.clear();
        stop_requests_locked(*core);
        core->draining = false;
      }
      for (auto& f : failed) complete(core, std::move(f), ec, 0);
    });
  }

  std::shared_ptr<Core> core_;
};

// Beast closes a session through these: the callers' writes stop before the socket goes.
[[maybe_unused]] void teardown(beast::role_type role, FrameStream& stream, beast::error_code& ec) {
  stream.stop_requests();
  beast::teardown(role, stream.next_layer(), ec);
}

// How long a closing session waits for the peer to end its side before the socket goes.
constexpr auto kTeardownLimit = std::chrono::seconds(2);

// Beast's own TCP teardown closes the socket as soon as one read finds data, so a peer still
// sending (an oversized frame, say) gets a reset that can destroy the close frame just sent to
// it. Here the sending side is shut (the relay is always the server, which ends first), and what
// the peer still sends is read and dropped until it ends its side or the limit passes; only then
// is the socket closed.
template <class TeardownHandler>
void async_teardown(beast::role_type, FrameStream& stream, TeardownHandler&& handler) {
  stream.stop_requests();
  auto& lower = stream.next_layer();
  beast::error_code ignored;
  lower.socket().shutdown(tcp::socket::shutdown_send, ignored);  // a socket already closed fails the read below
  lower.expires_after(kTeardownLimit);
  asio::async_compose<TeardownHandler, void(beast::error_code)>(
      [&lower, sink = std::make_unique<std::array<char, 4096>>()](auto& self, beast::error_code ec = {},
                                                                  std::size_t = 0) mutable {
        if (!ec) {
          lower.async_read_some(asio::buffer(*sink), std::move(self));
          return;
        }
        beast::error_code not_closed;
        lower.socket().close(not_closed);
        self.complete(ec == asio::error::eof ? beast::error_code{} : ec);
      },
      handler, lower);
}

using Ws = websocket::stream<FrameStream>;

// Ends the connection itself, not only this descriptor: a caller still waiting on a replaced
// session holds a duplicate of it until its time-out.
void end_connection(tcp::socket& socket) {
  beast::error_code ignored;
  if (socket.is_open()) socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

// The requests' side of one session; a push may come from any thread.
class Bridge::Outbox {
 public:
  explicit Outbox(std::shared_ptr<Ws> ws) : ws_(std::move(ws)) { ws_->next_layer().open_for_requests(); }
  bool push(const std::string& text) { return ws_->next_layer().send_text(text); }
  void close() { ws_->next_layer().stop_requests(); }
  std::shared_ptr<const OwnedFd> watch_fd() { return ws_->next_layer().watch_fd(); }

 private:
  std::shared_ptr<Ws> ws_;
};

namespace {

// This thread's wake-up descriptor for the reply it waits for (made on first use).
int thread_wake_fd() {
  struct Wake {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~Wake() {
      if (fd >= 0) ::close(fd);
    }
  };
  thread_local Wake wake;
  return wake.fd;
}

}  // namespace

// One request's answer. The waiter sleeps on its thread's wake-up descriptor, and on the session's
// socket: the kernel wakes it when the answer's bytes arrive, at the same moment as the relay's
// reader, so it is awake when the reader routes the answer instead of being woken after it.
struct Bridge::ReplySlot {
  enum : int { waiting = 0, answered = 1, closed = 2 };
  std::mutex mutex;  // guards value while it is filled
  std::optional<Json> value;
  std::atomic<int> state{waiting};  // closed: the session ended or the waiter gave up; no value will come
  std::atomic<int> sleeper{-1};     // the waiter's wake-up descriptor while it sleeps
  void fill(Json v) {
    {
      std::lock_guard lock(mutex);
      if (state.load() != waiting) return;
      value = std::move(v);
      int expected = waiting;
      if (!state.compare_exchange_strong(expected, answered)) {
        value.reset();
        return;
      }
    }
    wake();
  }
  void close() {
    int expected = waiting;
    if (state.compare_exchange_strong(expected, closed)) wake();
  }
  void wake() {
    int fd = sleeper.load();
    if (fd < 0) return;
    std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  // Until answered, closed or `deadline`; false on the time-out (the slot is then closed).
  bool wait(const std::shared_ptr<const OwnedFd>& socket, std::chrono::steady_clock::time_point deadline);
};

bool Bridge::ReplySlot::wait(const std::shared_ptr<const OwnedFd>& socket,
                             std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  // The reader routes bytes it was woken for within moments; a longer wait is spent asleep.
  constexpr auto kAwakeLimit = std::chrono::microseconds(200);
  const int wake_fd = thread_wake_fd();
  bool watch_socket = socket != nullptr && wake_fd >= 0;
  for (;;) {
    if (state.load() != waiting) return true;
    auto now = steady_clock::now();
    if (now >= deadline || wake_fd < 0) {
      if (wake_fd < 0 && now < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no descriptor to sleep on
        continue;
      }
      int expected = waiting;
      return !state.compare_exchange_strong(expected, closed);
    }
    sleeper.store(wake_fd);
    if (state.load() != waiting) {
      sleeper.store(-1);
      return true;
    }
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {watch_socket ? socket->get() : -1, POLLIN, 0}};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int n = ::poll(fds, watch_socket ? 2 : 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
    sleeper.store(-1);
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd, &count, sizeof count);
    }
    if (watch_socket && fds[1].revents != 0) {
      auto until = steady_clock::now() + kAwakeLimit;
      while (state.load() == waiting && steady_clock::now() < until) std::this_thread::yield();
      // Bytes for another request, a control frame or a slow reader: sleep until told from now on.
      if (state.load() == waiting) watch_socket = false;
    }
  }
}

// The listener, the sockets of live sessions (so stop() can close them) and the stop flag.
struct Bridge::Net {
  std::atomic<int> live{0};  // listener, sessions and tab syncs still running
  std::mutex mutex;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<Ws>> sessions;
};

// ---------------------------------------------------------------------------------------------

struct SessionRunner {
  struct Live {
    std::shared_ptr<Bridge::Net> net;
    explicit Live(std::shared_ptr<Bridge::Net> n) : net(std::move(n)) { net->live.fetch_add(1); }
    ~Live() { net->live.fetch_sub(1); }
    Live(const Live&) = delete;
    Live& operator=(const Live&) = delete;
  };

  static asio::awaitable<void> listen(Bridge* bridge, std::shared_ptr<Bridge::Net> net, tcp::acceptor* acceptor,
                                      std::string code) {
    Live live(net);
    OrderedJson payload = OrderedJson::object();
    payload["code"] = code;
    bridge->emit("browser-extension-pairing", payload);
    for (;;) {
      auto [ec, socket] =
          co_await acceptor->async_accept(asio::make_strand(bridge->io_), asio::as_tuple(asio::use_awaitable));
      if (bridge->stopping_.load()) co_return;
      if (ec) {
        // A failed accept (descriptor limit, reset before accept) must not end the listener.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(bridge, net, std::move(socket)), asio::detached);
    }
  }

  // Pings the peer every `interval` until the timer is cancelled or a ping cannot be sent. Beast
  // answers the pong inside the session's read.
  static asio::awaitable<void> ping_loop(std::shared_ptr<Ws> ws, std::shared_ptr<asio::steady_timer> timer,
                                         std::chrono::milliseconds interval) {
    for (;;) {
      timer->expires_after(interval);
      auto [wait_ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
      if (wait_ec || !ws->is_open()) co_return;
      auto [ping_ec] = co_await ws->async_ping({}, asio::as_tuple(asio::use_awaitable));
      if (ping_ec) co_return;
    }
  }

  static void ended(std::string_view reason) { log::warn(kTarget, "[browser] extension session ended: {}", reason); }

  static asio::awaitable<void> refuse_upgrade(beast::tcp_stream& stream, const http::request<http::string_body>& req) {
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = "Only the Corvu OS browser extension may connect here.";
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  static asio::awaitable<void> session(Bridge* bridge, std::shared_ptr<Bridge::Net> net, tcp::socket socket) {
    Live live(net);
    beast::error_code nodelay_ec;  // small request frames go out at once; a failure only costs time
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    const auto& opt = bridge->options_;
    auto ws = std::make_shared<Ws>(std::move(socket));
    {
      std::lock_guard lock(net->mutex);
      std::erase_if(net->sessions, [](const auto& w) { return w.expired(); });
      net->sessions.push_back(ws);
    }
    auto& stream = beast::get_lowest_layer(*ws);

    // 1. The upgrade, with its Origin and Host checked before anything is accepted.
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(0);
    stream.expires_after(opt.hello_timeout);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)rn;
    if (rec) {
      ended("websocket handshake failed: " + rec.message());
      co_return;
    }
    auto req = parser.release();
    if (!websocket::is_upgrade(req)) {
      co_await refuse_upgrade(stream, req);
      ended("websocket handshake failed: not a websocket upgrade");
      co_return;
    }
    if (!upgrade_allowed(req[http::field::origin], req[http::field::host], opt.address, bridge->bound_port(),
                         opt.allowed_extension_ids)) {
      co_await refuse_upgrade(stream, req);
      ended("websocket handshake failed: origin or host refused");
      co_return;
    }
    ws->read_message_max(opt.max_message_bytes);
    ws->auto_fragment(false);
    auto [aec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (aec) {
      ended("websocket handshake failed: " + aec.message());
      co_return;
    }

    // 2. The hello: the first frame, text, within the hello time-out. A control frame first is
    // no hello: Beast answers pings itself, so the callback ends the wait.
    bool control_first = false;
    ws->control_callback([&control_first, &stream](websocket::frame_type, beast::string_view) {
      control_first = true;
      beast::error_code ignored;
      stream.socket().close(ignored);
    });
    stream.expires_after(opt.hello_timeout);
    beast::flat_buffer hello_buf;
    auto [hec, hn] = co_await ws->async_read(hello_buf, asio::as_tuple(asio::use_awaitable));
    (void)hn;
    ws->control_callback();
    if (hec || control_first || !ws->got_text()) {
      if (hec == websocket::error::message_too_big) {
        ended("extension did not say hello");
        co_return;
      }
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream.socket().close(ignored);
      ended("extension did not say hello");
      co_return;
    }
    auto parsed_hello = parse_json_limited(beast::buffers_to_string(hello_buf.data()));
    Json hello = parsed_hello ? std::move(parsed_hello).value() : Json(nullptr);

    // Two hellos: {"op":"hello","key":K} from the browser that paired before, judged on its key
    // alone, and {"op":"hello","code":C} for a first pairing. A code is judged only while no browser
    // is linked and no back-off runs; it is spent by the pairing it makes.
    enum class Hello { refused, code, key };
    Hello accepted = Hello::refused;
    std::string_view reason = kBadCodeText;
    std::string next_code;
    std::string link_key;
    {
      std::optional<std::string> given_code, given_key;
      bool hello_op = false;
      if (hello.is_object()) {
        auto op = hello.find("op");
        hello_op = op != hello.end() && op->is_string() && *op == "hello";
        if (auto k = hello.find("key"); k != hello.end() && k->is_string()) given_key = k->get<std::string>();
        if (auto c = hello.find("code"); c != hello.end() && c->is_string()) given_code = c->get<std::string>();
      }
      std::lock_guard lock(bridge->mutex_);
      const auto now = std::chrono::steady_clock::now();
      const bool linked = bridge->session_tx_ != nullptr;
      const bool backing_off = now < bridge->backoff_until_;
      if (hello_op && given_key) {
        // The same browser coming back (a restarted worker, a reload, the program restarted):
        // it may take over its own earlier session, whose socket may not have ended yet.
        if (link_key_matches(*given_key, bridge->link_digest_))
          accepted = Hello::key;
        else
          reason = kStaleLinkText;
      } else if (hello_op && given_code && linked) {
        reason = kAlreadyLinkedText;
      } else if (backing_off) {
        // While backing off every code hello, right or wrong, hears the same sentence: a different
        // one for the right code would let a sweep find it.
        reason = kBackoffText;
      } else {
        const std::string& code = bridge->pairing_code_;
        bool good = hello_op && given_code && !code.empty() && given_code->size() == code.size() &&
                    CRYPTO_memcmp(given_code->data(), code.data(), code.size()) == 0;
        if (good) {
          accepted = Hello::code;
          link_key = make_link_key();
          bridge->link_digest_ = link_digest(link_key);
          next_code = make_pairing_code();
          bridge->pairing_code_ = next_code;
        } else if (++bridge->bad_codes_ >= opt.bad_code_limit) {
          bridge->bad_codes_ = 0;
          bridge->backoff_until_ = now + opt.bad_code_backoff;
        }
      }
      if (accepted == Hello::code) bridge->bad_codes_ = 0;
    }
    if (accepted == Hello::refused) {
      if (reason == kAlreadyLinkedText)
        log::warn(kTarget, "[browser] a second browser tried to pair while one is linked; refused");
      stream.expires_after(std::chrono::seconds(2));
      co_await ws->async_close(websocket::close_reason(websocket::close_code::policy_error, reason),
                               asio::as_tuple(asio::use_awaitable));
      ended(reason == kStaleLinkText ? "unknown link key" : "bad pairing code");
      co_return;
    }
    stream.expires_never();
    if (accepted == Hello::code) {
      // The code is spent: the record keeps the link and the code for the next pairing, and the
      // page is told the new one.
      save_pairing_link(bridge->bridge_file(), next_code, link_digest(link_key));
      OrderedJson announced = OrderedJson::object();
      announced["code"] = next_code;
      bridge->emit("browser-extension-pairing", announced);
    }

    // 3. Registration.
    std::uint64_t session_id = bridge->next_session_id_.fetch_add(1);
    auto outbox = std::make_shared<Bridge::Outbox>(ws);
    std::optional<std::string> browser_name;
    if (auto b = hello.find("browser"); b != hello.end() && b->is_string()) browser_name = b->get<std::string>();
    {
      std::lock_guard lock(bridge->mutex_);
      if (bridge->session_tx_) bridge->session_tx_.reset();
      bridge->session_tx_ = outbox;
      bridge->session_id_ = session_id;
      BrowserKind kind = browser_kind_from_name(browser_name);
      if (kind != bridge->browser_) bridge->tabs_.clear();
      bridge->browser_ = kind;
    }
    if (accepted == Hello::code) {
      // The key goes first, before any other request; the extension keeps it in place of the code.
      // Its answer finds no pending entry and is dropped.
      Json link = Json::object();
      link["op"] = "link";
      link["id"] = bridge->next_request_id_.fetch_add(1);
      link["key"] = link_key;
      (void)outbox->push(link.dump());
    }
    bridge->emit_bridge_status(true);
    bridge->start_tab_sync();
    // An idle pairing is pinged within Chromium's 30 s idle limit, so the line never stands
    // silent and a peer gone without a close is found out. (Chromium keeps the extension's
    // worker alive only for messages, which the extension sends on its own.)
    auto keepalive = std::make_shared<asio::steady_timer>(ws->get_executor());
    if (opt.keepalive_interval.count() > 0)
      asio::co_spawn(ws->get_executor(), ping_loop(ws, keepalive, opt.keepalive_interval), asio::detached);

    // 4. Reader loop: every text frame is a reply routed by its id. One buffer serves every
    // frame, and the reply is parsed where it lies. A reply over the message limit is not kept:
    // the rest of it is read and dropped, and the request it answers (named by the "id" it
    // starts with) fails with its own sentence; the session goes on. Only a message past the hard
    // limit (a peer that never ends one) ends the session.
    ws->read_message_max(opt.max_message_bytes * kHardMessageFactor);
    beast::flat_buffer frame;
    for (;;) {
      frame.clear();
      bool oversized = false;
      std::string head;
      beast::error_code ec;
      for (;;) {
        auto [part_ec, n] =
            co_await ws->async_read_some(frame, opt.max_message_bytes + 1, asio::as_tuple(asio::use_awaitable));
        (void)n;
        ec = part_ec;
        if (ec) break;
        if (frame.size() > opt.max_message_bytes) {
          if (!oversized) {
            oversized = true;
            head.assign(static_cast<const char*>(frame.cdata().data()), std::min<std::size_t>(frame.size(), 64));
          }
          frame.clear();
        }
        if (ws->is_message_done()) break;
      }
      if (ec) break;
      if (!ws->got_text()) continue;
      if (oversized) {
        if (auto id = leading_reply_id(head)) {
          log::warn(kTarget, "[browser] an answer over {} bytes was refused (request {})", opt.max_message_bytes, *id);
          bridge->route_extension_reply(Json{{"id", *id}, {"ok", false}, {"error", std::string(kTooLargeText)}});
        }
        continue;
      }
      const auto* text = static_cast<const char*>(frame.cdata().data());
      // Within the nesting limit: a reply nested beyond it is dropped like one that is not JSON.
      auto value = parse_json_limited(std::string_view(text, frame.size()));
      if (!value) continue;
      bridge->route_extension_reply(std::move(value).value());
    }

    // 5. End of the session.
    keepalive->cancel();
    outbox->close();
    std::vector<std::shared_ptr<Bridge::ReplySlot>> orphans;
    bool was_current = false;
    {
      std::lock_guard lock(bridge->mutex_);
      if (bridge->session_id_ == session_id && bridge->session_tx_ == outbox) {
        was_current = true;
        bridge->session_tx_.reset();
        for (auto& [id, slot] : bridge->pending_) orphans.push_back(slot);
        bridge->pending_.clear();
      }
    }
    for (auto& slot : orphans) slot->close();
    if (was_current) bridge->emit_bridge_status(false);
    end_connection(stream.socket());
  }
};

// ---------------------------------------------------------------------------------------------

Bridge::Bridge(asio::io_context& io, RelayOptions options)
    : io_(io), options_(std::move(options)), net_(std::make_shared<Net>()) {}

Bridge::~Bridge() { stop(); }

void Bridge::stop() {
  stopping_.store(true);
  std::vector<std::shared_ptr<Ws>> live;
  {
    std::lock_guard lock(net_->mutex);
    if (net_->acceptor) {
      // Close on the acceptor's own executor: the accept loop may be running right now.
      auto* acc = net_->acceptor.get();
      std::promise<void> done;
      asio::post(acc->get_executor(), [acc, &done] {
        beast::error_code ignored;
        acc->close(ignored);
        done.set_value();
      });
      if (!io_.stopped()) done.get_future().wait_for(std::chrono::seconds(2));
    }
    for (auto& w : net_->sessions)
      if (auto s = w.lock()) live.push_back(s);
  }
  for (auto& s : live) {
    std::promise<void> done;
    asio::post(s->get_executor(), [s, &done] {
      end_connection(beast::get_lowest_layer(*s).socket());
      done.set_value();
    });
    if (!io_.stopped()) done.get_future().wait_for(std::chrono::seconds(2));
  }
  std::vector<std::shared_ptr<ReplySlot>> orphans;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, slot] : pending_) orphans.push_back(slot);
    pending_.clear();
    session_tx_.reset();
  }
  for (auto& slot : orphans) slot->close();
  // Sessions and tab syncs touch this object until they end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (net_->live.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::filesystem::path Bridge::bridge_file() const {
  if (!options_.bridge_file.empty()) return options_.bridge_file;
  return permissions::config_dir() / "browser_bridge.json";
}

void Bridge::emit(std::string_view event, const OrderedJson& payload) {
  if (auto* app = app_.load()) app->emit(event, payload);
}

void Bridge::emit_bridge_status(bool is_connected) {
  BrowserKind kind;
  {
    std::lock_guard lock(mutex_);
    kind = browser_;
  }
  log::info(kTarget, "[browser] extension {} ({})", is_connected ? "connected" : "disconnected", display_name(kind));
  OrderedJson payload = OrderedJson::object();  // key-sorted: "browser" first
  payload["browser"] = std::string(display_name(kind));
  payload["connected"] = is_connected;
  emit("browser-extension-status", payload);
}

void Bridge::start_tab_sync() {
  net_->live.fetch_add(1);
  asio::post(runtime::blocking_pool(), [this, net = net_] {
    struct Done {
      std::shared_ptr<Net> n;
      ~Done() { n->live.fetch_sub(1); }
    } done{net};
    auto listed = send_op(Json{{"op", "list"}});
    if (!listed.ok() || !listed->is_array()) return;
    std::lock_guard lock(mutex_);
    reconcile_tabs(tabs_, *listed);
  });
}

Result<std::string> Bridge::ensure_relay(shell::AppHandle* app) {
  if (app) {
    shell::AppHandle* expected = nullptr;
    app_.compare_exchange_strong(expected, app);
  }
  std::string code;
  {
    std::lock_guard lock(mutex_);
    if (pairing_code_.empty()) {
      pairing_code_ = load_or_make_pairing_code(bridge_file());
      link_digest_ = read_link_digest(bridge_file()).value_or("");
    }
    code = pairing_code_;
  }
  std::lock_guard start_lock(relay_start_mutex_);
  if (relay_started_) return code;

  std::uint16_t port = options_.port ? *options_.port : relay_port_for(options_.app_identifier);
  auto acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(io_));
  beast::error_code ec;
  auto address = asio::ip::make_address(options_.address, ec);
  tcp::endpoint endpoint(address, port);
  if (!ec) acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    log::error(kTarget, "[browser] could not open the extension relay on {}: {}", port, ec.message());
    return Error(port_sentence(port));
  }
  bound_port_.store(acceptor->local_endpoint().port());
  tcp::acceptor* raw = acceptor.get();
  {
    std::lock_guard lock(net_->mutex);
    net_->acceptor = std::move(acceptor);
  }
  asio::co_spawn(raw->get_executor(), SessionRunner::listen(this, net_, raw, code), asio::detached);
  relay_started_ = true;
  return code;
}

Result<Json> Bridge::send_op(Json op) {
  const std::uint64_t id = next_request_id_.fetch_add(1);
  op["id"] = id;
  std::shared_ptr<Outbox> tx;
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lock(mutex_);
    if (!session_tx_) return Error(std::string(kNoSessionText));
    tx = session_tx_;
    pending_.emplace(id, slot);
  }
  if (!tx->push(op.dump(-1, ' ', false, Json::error_handler_t::replace))) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return Error(std::string(kNoSessionText));
  }
  std::optional<std::int64_t> tab_id;
  if (auto it = op.find("tabId"); it != op.end()) tab_id = as_i64(*it);
  std::string op_name = op.contains("op") && op["op"].is_string() ? op["op"].get<std::string>() : "?";

  std::optional<Json> reply;
  const auto deadline = std::chrono::steady_clock::now() + options_.reply_timeout;
  const bool disconnected = slot->wait(tx->watch_fd(), deadline) && slot->state.load() == ReplySlot::closed;
  if (slot->state.load() == ReplySlot::answered) {
    std::lock_guard lock(slot->mutex);
    reply = std::move(slot->value);
  }
  if (!reply) {
    if (!disconnected) {
      std::lock_guard lock(mutex_);
      pending_.erase(id);
    }
    if (disconnected) {
      log::warn(kTarget, "[browser] extension disconnected mid-action (op={})", op_name);
      return Error(std::string(kDisconnectedText));
    }
    log::warn(kTarget, "[browser] extension did not answer in time (op={})", op_name);
    return Error(std::string(kTimedOutText));
  }
  auto okv = reply->find("ok");
  if (okv != reply->end() && okv->is_boolean() && !okv->get<bool>()) {
    std::string error = "The browser refused that.";
    if (auto e = reply->find("error"); e != reply->end() && e->is_string()) error = e->get<std::string>();
    if (tab_id &&
        (error.find("No tab with id") != std::string::npos || error.find("No window with id") != std::string::npos)) {
      {
        std::lock_guard lock(mutex_);
        remove_tabs_by_id(tabs_, *tab_id);
      }
      return Error("That tab is gone \u2014 the browser closed or replaced it (" + error +
                   "). List tabs and try again.");
    }
    return Error(std::move(error));
  }
  auto result = reply->find("result");
  if (result == reply->end()) return Json(nullptr);
  return std::move(*result);
}

Result<std::string> Bridge::eval_in_tab(std::int64_t tab_id, std::string script, std::int64_t frame_id) {
  Json op = Json::object();
  op["op"] = "eval";
  op["tabId"] = tab_id;
  if (frame_id != 0) op["frameId"] = frame_id;
  op["js"] = std::move(script);
  CORVU_TRY(Json value, send_op(std::move(op)));
  if (value.is_string()) return std::move(value.get_ref<std::string&>());
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Bridge::route_extension_reply(Json value) {
  if (!value.is_object()) return;
  auto it = value.find("id");
  if (it == value.end() || !it->is_number_integer()) return;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return;
  const auto id = it->get<std::uint64_t>();
  std::shared_ptr<ReplySlot> slot;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(id);
    if (found == pending_.end()) return;
    slot = std::move(found->second);
    pending_.erase(found);
  }
  slot->fill(std::move(value));
}

BridgeStatus Bridge::status() {
  std::lock_guard lock(mutex_);
  return BridgeStatus{std::string(display_name(browser_)), session_tx_ != nullptr};
}

bool Bridge::connected() {
  std::lock_guard lock(mutex_);
  return session_tx_ != nullptr;
}

BrowserKind Bridge::browser_kind() {
  std::lock_guard lock(mutex_);
  return browser_;
}

Result<std::int64_t> Bridge::tab_id_for_handle(std::string_view handle) {
  std::lock_guard lock(mutex_);
  for (const auto& t : tabs_)
    if (t.handle == handle) return t.tab_id;
  return Error(std::string(kTabGoneText));
}

std::optional<std::string> Bridge::tab_owner_for_handle(std::string_view handle) {
  std::lock_guard lock(mutex_);
  for (const auto& t : tabs_)
    if (t.handle == handle) return t.owner;
  return std::nullopt;
}

namespace {
std::mutex g_process_mutex;
std::optional<RelayOptions> g_process_options;
}  // namespace

std::vector<std::string> configured_extension_ids() {
#ifdef CORVU_BROWSER_EXTENSION_IDS
  std::string_view list = CORVU_BROWSER_EXTENSION_IDS;
#else
  std::string_view list;
#endif
  std::vector<std::string> ids;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto id = list.substr(0, comma);
    while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
    while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
    if (!id.empty()) ids.emplace_back(id);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (ids.empty()) ids.emplace_back(kCorvuExtensionId);
  return ids;
}

void set_process_bridge_options(RelayOptions options) {
  std::lock_guard lock(g_process_mutex);
  g_process_options = std::move(options);
}

Bridge& process_bridge() {
  static Bridge* bridge = [] {
    RelayOptions options;
    {
      std::lock_guard lock(g_process_mutex);
      if (g_process_options) options = *g_process_options;
    }
    // Lives until the process ends: sessions and the listener may run until then.
    return new Bridge(runtime::async_context(), std::move(options));
  }();
  return *bridge;
}

}  // namespace corvu::browser_bridge
