#pragma once
// Test peers of the relay: a scripted websocket client that can say anything an extension (or a
// hostile page) could, and an application handle that records the events the bridge emits.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/json.h"
#include "platform/shell/app_handle.h"

namespace corvu::testing {

// The product's extension (its manifest key fixes the id), the one origin the relay admits.
inline constexpr std::string_view kTestExtensionOrigin = "chrome-extension://mneccocehgdjddmiaeifocillochmjcl";

class RecordingApp final : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };
  void emit(std::string_view event, const OrderedJson& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload.dump()});
    }
    changed_.notify_all();
  }
  std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Result<void> open_with_default(std::string_view) override { return ok(); }
  std::optional<std::string> pick_save_path(std::string_view, const std::vector<shell::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  void request_exit(int) override {}

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for the n-th (1-based) event of this name; its payload, or nullopt after `wait`.
  std::optional<std::string> wait_for(std::string_view name, std::size_t nth = 1,
                                      std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, wait, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_)
        if (e.name == name && ++seen == nth) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// What the upgrade request carries.
struct PeerUpgrade {
  std::string origin = std::string(kTestExtensionOrigin);  // empty: no Origin header
  std::string host;                                        // empty: "127.0.0.1:<port>"
  std::string path = "/";
};

// A websocket client on its own io_context; every operation has a time-out.
class ScriptedPeer {
 public:
  using Upgrade = PeerUpgrade;
  using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  ScriptedPeer() : ws_(io_) {}

  // The upgrade's error text, or "" when the relay accepted it.
  std::string connect(std::uint16_t port, const Upgrade& up = Upgrade()) {
    namespace beast = boost::beast;
    boost::system::error_code ec;
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return ec.message();
    ws_.set_option(beast::websocket::stream_base::decorator([up](beast::websocket::request_type& req) {
      if (!up.origin.empty()) req.set(beast::http::field::origin, up.origin);
    }));
    std::string host = !up.host.empty() ? up.host : "127.0.0.1:" + std::to_string(port);
    bool done = false;
    ws_.async_handshake(host, up.path, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!run(done)) return "timed out";
    ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
      if (kind == beast::websocket::frame_type::ping) pings_.fetch_add(1);
    });
    return ec ? ec.message() : std::string();
  }
  // Pings the relay sent so far (answered by the read that saw them).
  int pings() const { return pings_.load(); }

  bool send_text(const std::string& text) {
    boost::system::error_code ec;
    ws_.text(true);
    bool done = false;
    ws_.async_write(boost::asio::buffer(text), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    return run(done) && !ec;
  }
  bool send_json(const Json& j) { return send_text(j.dump()); }
  bool send_ping() {
    boost::system::error_code ec;
    bool done = false;
    ws_.async_ping({}, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    return run(done) && !ec;
  }

  struct Frame {
    boost::system::error_code error;  // websocket::error::closed when a close frame came
    std::string text;
  };
  Frame read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    Frame f;
    boost::beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
      f.error = e;
      done = true;
    });
    if (!run(done, wait)) f.error = boost::asio::error::timed_out;
    if (!f.error) f.text = boost::beast::buffers_to_string(buffer.data());
    return f;
  }
  // Writes `text` while reading, so a close the relay sends before the write is through is still
  // read (a failed write would otherwise leave the stream unable to read it).
  Frame send_text_reading(const std::string& text, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    Frame f;
    boost::beast::flat_buffer buffer;
    bool read_done = false;
    bool write_done = false;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(text), [&](boost::system::error_code, std::size_t) { write_done = true; });
    ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
      f.error = e;
      read_done = true;
    });
    if (!run(read_done, wait)) f.error = boost::asio::error::timed_out;
    if (!write_done) {
      boost::system::error_code ignored;
      ws_.next_layer().close(ignored);  // ends the write; its handler runs below
    }
    run(write_done, wait);
    if (!f.error) f.text = boost::beast::buffers_to_string(buffer.data());
    return f;
  }
  std::optional<Json> read_json(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto f = read(wait);
    if (f.error) return std::nullopt;
    return Json::parse(f.text, nullptr, false);
  }
  int close_code() const { return static_cast<int>(ws_.reason().code); }
  std::string close_text() const { return std::string(ws_.reason().reason.c_str()); }
  // Ends the connection without a close frame; safe while another thread waits in serve().
  void drop() { ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR); }

  // Answers every request with `answer(request)` (nullopt: no reply) until the connection ends.
  void serve(const std::function<std::optional<Json>(const Json&)>& answer) {
    for (;;) {
      auto f = read(std::chrono::seconds(60));
      if (f.error) return;
      Json req = Json::parse(f.text, nullptr, false);
      if (auto reply = answer(req)) send_json(*reply);
    }
  }

 private:
  bool run(bool& done, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    io_.restart();
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done && std::chrono::steady_clock::now() < deadline) io_.run_one_for(std::chrono::milliseconds(20));
    if (done) return true;
    boost::system::error_code ec;
    ws_.next_layer().cancel(ec);
    io_.restart();
    while (!done) io_.run_one_for(std::chrono::milliseconds(50));
    return false;
  }

  boost::asio::io_context io_;
  Ws ws_;
  std::atomic<int> pings_{0};
};

}  // namespace corvu::testing
