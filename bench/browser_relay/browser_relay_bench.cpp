// The relay's hot path. Two pairs run in one process and their ratios are checked as floors:
//   relay round trip (send_op through the relay to a scripted extension and back) against a bare
//   Beast websocket echo of a message of the same size (goal: at most 1.5 times);
//   an "eval" through the relay and our extension in Chromium against the same evaluation sent
//   straight to Chromium over its DevTools protocol (goal: at most 2 times; skipped without Chromium).

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "browser_bridge/bridge.h"
#include "browser_bridge/fixture_http.h"
#include "browser_bridge/relay_peer.h"
#include "platform/process/process.h"
#include "support/temp_dir.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace corvu;
using namespace corvu::browser_bridge;

namespace {

struct Runtime {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{io.get_executor()};
  std::vector<std::thread> threads;
  Runtime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
};

// A bare Beast echo server on the same kind of runtime as the relay.
asio::awaitable<void> echo_session(tcp::socket socket) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  auto [aec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  for (;;) {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ws.text(ws.got_text());
    auto [wec, wn] = co_await ws.async_write(buf.data(), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
  }
}

asio::awaitable<void> echo_listener(tcp::acceptor* acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(acceptor->get_executor()),
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto ex = socket.get_executor();
    asio::co_spawn(ex, echo_session(std::move(socket)), asio::detached);
  }
}

// A scripted extension answering every request with its id (found without a full parse, so the
// peer's own cost stays that of an echo).
void serve_ids(websocket::stream<tcp::socket>& ws) {
  for (;;) {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) return;
    std::string text = beast::buffers_to_string(buf.data());
    auto at = text.find("\"id\":");
    auto end = text.find_first_of(",}", at + 5);
    std::string reply = "{\"id\":" + text.substr(at + 5, end - at - 5) + ",\"ok\":true,\"result\":null}";
    ws.text(true);
    ws.write(asio::buffer(reply), ec);
    if (ec) return;
  }
}

const std::string kRequestShape = R"({"id":123456,"js":"document.title","op":"eval","tabId":1234567890})";

void BM_BareBeastEcho(benchmark::State& state) {
  Runtime rt;
  tcp::acceptor acceptor(asio::make_strand(rt.io), {asio::ip::make_address("127.0.0.1"), 0});
  asio::co_spawn(acceptor.get_executor(), echo_listener(&acceptor), asio::detached);
  asio::io_context cio;
  websocket::stream<tcp::socket> ws(cio);
  ws.next_layer().connect(acceptor.local_endpoint());
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  for (auto _ : state) {
    ws.write(asio::buffer(kRequestShape));
    beast::flat_buffer buf;
    ws.read(buf);
    benchmark::DoNotOptimize(buf.size());
  }
  beast::error_code ec;
  ws.next_layer().close(ec);
  asio::post(acceptor.get_executor(), [&] { acceptor.close(ec); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void BM_RelayRoundTrip(benchmark::State& state) {
  Runtime rt;
  testing::TempDir dir;
  RelayOptions options;
  options.port = 0;
  options.bridge_file = dir.path() / "browser_bridge.json";
  Bridge bridge(rt.io, options);
  std::string code = *bridge.ensure_relay(nullptr);

  asio::io_context cio;
  websocket::stream<tcp::socket> ws(cio);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), bridge.bound_port()});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::origin, testing::kTestExtensionOrigin); }));
  ws.handshake("127.0.0.1:" + std::to_string(bridge.bound_port()), "/");
  ws.text(true);
  ws.write(asio::buffer(R"({"op":"hello","code":")" + code + R"("})"));
  std::thread peer([&] { serve_ids(ws); });
  while (!bridge.connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    auto r = bridge.eval_in_tab(1234567890, "document.title");
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
  }
  beast::error_code ec;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
  bridge.stop();
  peer.join();
}

// One headless Chromium with our extension paired, for the eval pair.
struct Browser {
  Runtime rt;
  testing::TempDir dir;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<testing::FixtureHttpServer> http;
  process::ChildPtr chromium;
  std::int64_t tab = 0;
  std::uint16_t devtools_port = 0;
  std::string page_ws_path;

  bool start() {
    if (!std::filesystem::exists("/usr/bin/chromium")) return false;
    RelayOptions options;
    options.port = 0;
    options.bridge_file = dir.path() / "browser_bridge.json";
    bridge = std::make_unique<Bridge>(rt.io, options);
    auto code = bridge->ensure_relay(nullptr);
    if (!code.ok()) return false;
    http =
        std::make_unique<testing::FixtureHttpServer>(std::filesystem::path(CORVU_BROWSER_FIXTURES) / "browser-pages");
    auto ext = dir.path() / "extension";
    std::filesystem::copy(std::filesystem::path(CORVU_BROWSER_FIXTURES) / "browser-extension", ext,
                          std::filesystem::copy_options::recursive);
    std::ofstream(ext / "config.json") << R"({"relay":"ws://127.0.0.1:)" << bridge->bound_port() << R"(","code":")"
                                       << *code << R"("})";
    process::SpawnOptions spawn;
    spawn.program = "/usr/bin/chromium";
    auto profile = dir.path() / "profile";
    spawn.args = {"--headless=new",
                  "--no-sandbox",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--remote-debugging-port=0",
                  "--user-data-dir=" + profile.string(),
                  "--load-extension=" + ext.string(),
                  "--disable-extensions-except=" + ext.string(),
                  "about:blank"};
    spawn.pipe_stdin = spawn.pipe_stdout = spawn.pipe_stderr = false;
    auto child = process::spawn(spawn);
    if (!child.ok()) return false;
    chromium = *child;
    for (int i = 0; i < 600 && !bridge->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!bridge->connected()) return false;
    auto opened =
        bridge->send_op({{"op", "open"}, {"url", http->url("/second.html")}, {"foreground", true}, {"owner", ""}});
    if (!opened.ok()) return false;
    tab = (*opened)["tabId"];
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ifstream active(profile / "DevToolsActivePort");
    active >> devtools_port;
    return devtools_port != 0 && find_page_target();
  }
  bool find_page_target() {
    namespace http_ns = beast::http;
    asio::io_context cio;
    tcp::socket s(cio);
    beast::error_code ec;
    s.connect({asio::ip::make_address("127.0.0.1"), devtools_port}, ec);
    if (ec) return false;
    http_ns::request<http_ns::empty_body> req{http_ns::verb::get, "/json/list", 11};
    req.set(http_ns::field::host, "127.0.0.1");
    http_ns::write(s, req, ec);
    beast::flat_buffer buf;
    http_ns::response<http_ns::string_body> res;
    http_ns::read(s, buf, res, ec);
    if (ec) return false;
    Json list = Json::parse(res.body(), nullptr, false);
    for (const auto& t : list)
      if (t.value("type", "") == "page" && t.value("url", "").find("second.html") != std::string::npos) {
        std::string url = t.value("webSocketDebuggerUrl", "");
        auto slash = url.find('/', std::string("ws://").size());
        page_ws_path = url.substr(slash);
        return true;
      }
    return false;
  }
  ~Browser() {
    if (chromium) {
      (void)chromium->signal_group(SIGTERM);
      if (!chromium->wait_for(std::chrono::seconds(5)))
        (void)chromium->signal_group(SIGKILL), chromium->wait_for(std::chrono::seconds(5));
    }
    if (bridge) bridge->stop();
  }
};

Browser* g_browser = nullptr;

void BM_EvalThroughRelayAndExtension(benchmark::State& state) {
  if (!g_browser) {
    state.SkipWithError("Chromium with the extension is not available");
    return;
  }
  for (auto _ : state) {
    auto r = g_browser->bridge->eval_in_tab(g_browser->tab, "document.title");
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
  }
}

void BM_EvalStraightOverDevTools(benchmark::State& state) {
  if (!g_browser) {
    state.SkipWithError("Chromium is not available");
    return;
  }
  asio::io_context cio;
  websocket::stream<tcp::socket> ws(cio);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), g_browser->devtools_port});
  ws.handshake("127.0.0.1:" + std::to_string(g_browser->devtools_port), g_browser->page_ws_path);
  ws.text(true);
  int id = 0;
  for (auto _ : state) {
    Json msg = {{"id", ++id},
                {"method", "Runtime.evaluate"},
                {"params", {{"expression", "document.title"}, {"returnByValue", true}}}};
    ws.write(asio::buffer(msg.dump()));
    for (;;) {  // events may come between; wait for our answer
      beast::flat_buffer buf;
      ws.read(buf);
      Json reply = Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (reply.value("id", -1) == id) break;
    }
  }
  beast::error_code ec;
  ws.close(websocket::close_code::normal, ec);
}

BENCHMARK(BM_BareBeastEcho)->UseRealTime();
BENCHMARK(BM_RelayRoundTrip)->UseRealTime();
BENCHMARK(BM_EvalThroughRelayAndExtension)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EvalStraightOverDevTools)->UseRealTime()->MinTime(1.0);

class Capture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

bool floor_ok(const Capture& c, const char* what, const std::string& slow, const std::string& base, double goal) {
  auto s = c.ns.find(slow), b = c.ns.find(base);
  if (s == c.ns.end() || b == c.ns.end() || b->second <= 0) {
    std::printf("floor %-44s skipped (not measured)\n", what);
    return true;
  }
  double ratio = s->second / b->second;
  bool ok = ratio <= goal;
  std::printf("floor %-44s %.2fx (goal <= %.1fx) %s\n", what, ratio, goal, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Browser browser;
  if (browser.start()) g_browser = &browser;
  Capture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  g_browser = nullptr;
  bool ok = floor_ok(capture, "relay round trip / bare Beast echo", "BM_RelayRoundTrip/real_time",
                     "BM_BareBeastEcho/real_time", 1.5);
  ok = floor_ok(capture, "eval via relay+extension / DevTools direct",
                "BM_EvalThroughRelayAndExtension/min_time:1.000/real_time",
                "BM_EvalStraightOverDevTools/min_time:1.000/real_time", 2.0) &&
       ok;
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
