// What a paired browser extension sends the relay, through the real relay on a loopback port: a
// peer says its hello (the right code, a browser name from the input), then answers the relay's
// two requests (the tab sync's "list" and a "current") with the input's frames, cut at NUL bytes,
// "$ID" in a frame standing for the id of the request it answers. After the fuzzed frames the
// peer sends one well-formed refusal, so every request is answered at once.
// Beyond "no sanitizer report": the request's outcome is a value or one sentence. (The session may
// end: a text frame that is not UTF-8 is a protocol error the websocket layer closes on.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "browser_bridge/bridge.h"
#include "browser_bridge/relay_peer.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

struct Relay {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
  corvu::testing::RecordingApp app;
  std::unique_ptr<corvu::browser_bridge::Bridge> bridge;
  std::string code;

  Relay() {
    guard.emplace(io.get_executor());
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    corvu::browser_bridge::RelayOptions options;
    options.port = 0;
    // In the work folder fuzz/run starts the harness in (and removes with it).
    options.bridge_file = std::filesystem::current_path() / "relay" / "browser_bridge.json";
    options.reply_timeout = std::chrono::milliseconds(300);  // a request nobody answers costs little
    options.hello_timeout = std::chrono::milliseconds(2000);
    options.max_message_bytes = 1 << 20;
    bridge = std::make_unique<corvu::browser_bridge::Bridge>(io, options);
    auto c = bridge->ensure_relay(&app);
    if (!c.ok()) broken("the relay did not start");
    code = *c;
  }
};

Relay& relay() {
  static Relay* r = new Relay();  // lives for the process: its threads never stop
  return *r;
}

std::string with_id(std::string frame, const std::string& id) {
  for (std::size_t at = 0; (at = frame.find("$ID", at)) != std::string::npos; at += id.size())
    frame.replace(at, 3, id);
  return frame;
}

// Reads one request and answers it with the frames, then with a refusal of its own id.
bool answer(corvu::testing::ScriptedPeer& peer, const std::vector<std::string>& frames) {
  auto request = peer.read_json(std::chrono::seconds(5));
  if (!request || !request->is_object() || !request->contains("id")) return false;
  const std::string id = (*request)["id"].dump();
  for (const auto& f : frames) peer.send_text(with_id(f, id));
  peer.send_text("{\"id\":" + id + ",\"ok\":false,\"error\":\"fuzz\"}");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Relay& r = relay();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '\0') {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  const std::string browser = parts.empty() ? std::string("chrome") : parts.front().substr(0, 64);
  std::vector<std::string> frames(parts.size() > 1 ? parts.begin() + 1 : parts.end(), parts.end());

  corvu::testing::ScriptedPeer peer;
  if (!peer.connect(r.bridge->bound_port()).empty()) broken("the relay refused a loopback extension");
  corvu::Json hello = {{"op", "hello"}, {"code", r.code}, {"browser", browser}};
  peer.send_text(hello.dump(-1, ' ', false, corvu::Json::error_handler_t::replace));
  if (!answer(peer, frames)) {
    peer.drop();
    return 0;  // the relay may refuse a hello it cannot use; that is an answer too
  }
  auto outcome = std::async(std::launch::async, [&] { return r.bridge->send_op({{"op", "current"}}); });
  const bool answered = answer(peer, frames);
  auto result = outcome.get();
  if (answered && !result.ok() && result.error().message.empty()) broken("a reply refused without a sentence");
  peer.drop();
  for (int i = 0; i < 400 && r.bridge->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}
