// The relay's hot path. Two pairs run in one process and their ratios are checked as floors:
//   relay round trip (send_op through the relay to a scripted extension and back) against a bare
//   Beast websocket echo of a message of the same size (goal: at most 1.5 times);
//   an "eval" through the relay and our extension in Chromium against the same evaluation sent
//   straight to Chromium over its DevTools protocol (goal: at most 2 times; skipped without Chromium).
// The two sides of a pair take turns inside one benchmark, a block of round trips each, so a change
// in the machine's load during the run falls on both alike (a block, not a single round trip, so
// that work one side leaves behind in a shared process does not land on the other's timing); the
// ratio is that of their mean times.
// The eval pair also times an operation the extension answers without touching the page, which
// splits the extension's path into its relay-to-worker and worker-to-page halves.

#include <sys/resource.h>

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

#include "bench/percentile.h"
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

using Clock = std::chrono::steady_clock;

double ns_between(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

// Times this process's threads went to sleep so far: each is a wake-up a round trip waits for.
double sleeps_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

// The bare echo: a client of its own on this thread against the echo server.
struct EchoSide {
  Runtime rt;
  tcp::acceptor acceptor{asio::make_strand(rt.io), {asio::ip::make_address("127.0.0.1"), 0}};
  asio::io_context cio;
  websocket::stream<tcp::socket> ws{cio};
  beast::flat_buffer buf;
  EchoSide() {
    asio::co_spawn(acceptor.get_executor(), echo_listener(&acceptor), asio::detached);
    ws.next_layer().connect(acceptor.local_endpoint());
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
  }
  void round_trip() {
    ws.write(asio::buffer(kRequestShape));
    buf.clear();
    ws.read(buf);
    benchmark::DoNotOptimize(buf.size());
  }
  ~EchoSide() {
    beast::error_code ec;
    ws.next_layer().close(ec);
    asio::post(acceptor.get_executor(), [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// The relay with a scripted extension on a thread of its own.
struct RelaySide {
  Runtime rt;
  testing::TempDir dir;
  std::unique_ptr<Bridge> bridge;
  asio::io_context cio;
  websocket::stream<tcp::socket> ws{cio};
  std::thread peer;
  RelaySide() {
    RelayOptions options;
    options.port = 0;
    options.bridge_file = dir.path() / "browser_bridge.json";
    bridge = std::make_unique<Bridge>(rt.io, options);
    std::string code = *bridge->ensure_relay(nullptr);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), bridge->bound_port()});
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::origin, testing::kTestExtensionOrigin); }));
    ws.handshake("127.0.0.1:" + std::to_string(bridge->bound_port()), "/");
    ws.text(true);
    ws.write(asio::buffer(R"({"op":"hello","code":")" + code + R"("})"));
    peer = std::thread([this] { serve_ids(ws); });
    while (!bridge->connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RelaySide() {
    beast::error_code ec;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    bridge->stop();
    peer.join();
  }
};

constexpr int kBlock = 32;  // round trips of one side before the other takes its turn

void BM_RelayAgainstBareEcho(benchmark::State& state) {
  EchoSide echo;
  RelaySide relay;
  double echo_ns = 0, relay_ns = 0, echo_sleeps = 0, relay_sleeps = 0, n = 0;
  for (auto _ : state) {
    auto s0 = sleeps_so_far();
    auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) echo.round_trip();
    auto t1 = Clock::now();
    auto s1 = sleeps_so_far();
    for (int i = 0; i < kBlock; ++i) {
      auto r = relay.bridge->eval_in_tab(1234567890, "document.title");
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    }
    auto t2 = Clock::now();
    auto s2 = sleeps_so_far();
    echo_ns += ns_between(t0, t1);
    relay_ns += ns_between(t1, t2);
    echo_sleeps += s1 - s0;
    relay_sleeps += s2 - s1;
    n += kBlock;
  }
  state.counters["echo_ns"] = echo_ns / n;
  state.counters["relay_ns"] = relay_ns / n;
  state.counters["echo_sleeps"] = echo_sleeps / n;
  state.counters["relay_sleeps"] = relay_sleeps / n;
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

// Runtime.evaluate straight to the page's DevTools target.
struct DevToolsSide {
  asio::io_context cio;
  websocket::stream<tcp::socket> ws{cio};
  int id = 0;
  explicit DevToolsSide(const Browser& b) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), b.devtools_port});
    ws.handshake("127.0.0.1:" + std::to_string(b.devtools_port), b.page_ws_path);
    ws.text(true);
  }
  void evaluate() {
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
  ~DevToolsSide() {
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  }
};

void BM_EvalAgainstDevTools(benchmark::State& state) {
  if (!g_browser) {
    state.SkipWithError("Chromium with the extension is not available");
    return;
  }
  DevToolsSide devtools(*g_browser);
  constexpr int kEvalBlock = 8;
  double extension_ns = 0, devtools_ns = 0, worker_ns = 0, n = 0;
  std::vector<double> extension_blocks, devtools_blocks;  // mean of each block, for the medians
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kEvalBlock; ++i) {
      auto r = g_browser->bridge->eval_in_tab(g_browser->tab, "document.title");
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kEvalBlock; ++i) devtools.evaluate();
    auto t2 = Clock::now();
    // An operation the extension refuses at once: relay and service worker, no page.
    for (int i = 0; i < kEvalBlock; ++i)
      if (g_browser->bridge->send_op({{"op", "none"}}).ok()) state.SkipWithError("an unknown operation was taken");
    auto t3 = Clock::now();
    extension_ns += ns_between(t0, t1);
    devtools_ns += ns_between(t1, t2);
    extension_blocks.push_back(ns_between(t0, t1) / kEvalBlock);
    devtools_blocks.push_back(ns_between(t1, t2) / kEvalBlock);
    worker_ns += ns_between(t2, t3);
    n += kEvalBlock;
  }
  state.counters["extension_ns"] = extension_ns / n;
  state.counters["devtools_ns"] = devtools_ns / n;
  state.counters["to_worker_ns"] = worker_ns / n;
  // The medians of the blocks, beside the means: on a busy machine a few blocks that lost their
  // cores move the means.
  state.counters["extension_p50_ns"] = corvu::bench::percentile(extension_blocks, 0.5);
  state.counters["devtools_p50_ns"] = corvu::bench::percentile(devtools_blocks, 0.5);
}

BENCHMARK(BM_RelayAgainstBareEcho)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EvalAgainstDevTools)->UseRealTime()->MinTime(2.0);

class Capture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;  // counter name -> mean nanoseconds per round trip
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred)
        for (const auto& [name, counter] : r.counters) ns[name] = counter.value;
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
  bool ok = floor_ok(capture, "relay round trip / bare Beast echo", "relay_ns", "echo_ns", 1.5);
  ok = floor_ok(capture, "eval via relay+extension / DevTools direct", "extension_ns", "devtools_ns", 2.0) && ok;
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
