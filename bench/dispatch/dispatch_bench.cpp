// What the dispatcher adds to a command, seen from outside: round trips and pipelined requests
// per second through corvu-host for a trivial synchronous command and a trivial asynchronous one,
// and the round trips side by side (async_vs_sync) with their ratios.
//
// The hop's floor runs beside it in the same rounds: this executable started again as a bare line
// host (--bare-host), which parses each request and answers it in place, or from a second thread
// woken for it, or from another such thread followed by one log line of the size compact_session
// writes. Its ratios are what one wake-up (and that line) costs in this harness with nothing of
// the program in between. Floor and host are measured in the same order, each reference in
// place right after its hop, and each woken thread asleep for a whole round: on this machine a
// thread woken after a longer sleep costs more, so a floor measured otherwise is not the host's.
//
// CORVU_BENCH_OTHER_HOST names a second build of the host (an earlier one, say), measured in the
// same rounds as the first; its figures are the "other_" counters.
//
// The in-window comparison (page -> native -> page against a bare script-message echo in the same
// web view) needs the GUI program and a display; it is not measured here.

#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "bench/percentile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/argument_reader.h"
#include "app/command_table.h"
#include "host/host_client.h"

namespace {

using corvu::Json;
using corvu::testing::HostClient;

constexpr std::string_view kBareHostFlag = "--bare-host";

// The floor's host: whole lines out under one lock, as the command host writes them. Each kind
// of hop has a worker thread of its own, so each sleeps a whole round between its calls, as the
// host's agent thread does between its hops: how long a thread slept changes what waking it
// costs on this machine several times over.
int bare_host() {
  boost::asio::io_context hop_worker(1), logged_worker(1);
  auto hop_guard = boost::asio::make_work_guard(hop_worker);
  auto logged_guard = boost::asio::make_work_guard(logged_worker);
  std::thread hop_thread([&hop_worker] { hop_worker.run(); });
  std::thread logged_thread([&logged_worker] { logged_worker.run(); });
  std::mutex out_mutex;
  auto write_line = [&out_mutex](const std::string& text, FILE* to) {
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
  };
  // The length of compact_session's "skipped" line with its head.
  const std::string log_line =
      "[2026-01-01][00:00:00][INFO][corvu_os::claude_bridge] [claude-bridge] "
      "[bench-no-such-session] COMPACTION skipped \u2014 no pooled session\n";
  std::string buffer;
  char chunk[65536];
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0) continue;
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      Json request = Json::parse(std::string_view(buffer).substr(0, nl), nullptr, false);
      buffer.erase(0, nl + 1);
      if (!request.is_object()) continue;
      std::string reply = "{\"id\":" + request["id"].dump() + ",\"ok\":false}\n";
      const std::string cmd = request.value("cmd", "");
      if (cmd == "hop") {
        boost::asio::post(hop_worker, [&write_line, reply = std::move(reply)] { write_line(reply, stdout); });
      } else if (cmd == "hop_logged") {
        // The answer first and its line after it, as compact_session writes them.
        boost::asio::post(logged_worker, [&write_line, &log_line, reply = std::move(reply)] {
          write_line(reply, stdout);
          write_line(log_line, stderr);
        });
      } else {
        write_line(reply, stdout);
      }
    }
  }
  hop_guard.reset();
  logged_guard.reset();
  hop_thread.join();
  logged_thread.join();
  return 0;
}

HostClient& bare() {
  static std::unique_ptr<HostClient> client = [] {
    corvu::testing::HostOptions options;
    options.binary = std::filesystem::read_symlink("/proc/self/exe");
    options.args = {std::string(kBareHostFlag)};
    return HostClient::start(options);
  }();
  return *client;
}

HostClient& host() {
  static std::unique_ptr<HostClient> client = [] {
    corvu::testing::HostOptions options;
    // CORVU_BENCH_HOST measures another build of the host (an earlier one, say) the same way.
    if (const char* other = std::getenv("CORVU_BENCH_HOST")) options.binary = other;
    options.args = {"--no-setup"};
    return HostClient::start(options);
  }();
  return *client;
}

// CORVU_BENCH_OTHER_HOST: a second build measured in the same rounds as the first (async_vs_sync
// only), so two builds are compared on the same machine at the same moment. Its environment may
// be given as NAME=VALUE in CORVU_BENCH_OTHER_HOST_ENV.
HostClient* other_host() {
  static std::unique_ptr<HostClient> client = []() -> std::unique_ptr<HostClient> {
    const char* binary = std::getenv("CORVU_BENCH_OTHER_HOST");
    if (binary == nullptr || *binary == '\0') return nullptr;
    corvu::testing::HostOptions options;
    options.binary = binary;
    options.args = {"--no-setup"};
    if (const char* env = std::getenv("CORVU_BENCH_OTHER_HOST_ENV")) {
      const std::string_view kv = env;
      if (auto eq = kv.find('='); eq != std::string_view::npos)
        options.env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
    }
    return HostClient::start(options);
  }();
  return client.get();
}

// local_accessibility_status: answered on the calling thread from a constant.
// compact_session of a companion with no session: an asynchronous command that really hops, to
// the agent I/O thread, which finds nothing to compact and answers from there (and logs one
// line) — what a hop itself costs. The "async" cases measure it.
// kill_session of a companion with no session: an asynchronous command with nothing to wait for,
// answered on the calling thread: no hop ("in_place").
struct Command {
  const char* name;
  Json args;
};
const Command kSync{"local_accessibility_status", Json::object()};
const Command kAsync{"compact_session", Json{{"helperId", "bench-no-such-session"}, {"summary", "s"}}};
const Command kInPlace{"kill_session", Json{{"helperId", "bench-no-such-session"}}};

void round_trips(benchmark::State& state, const Command& command) {
  for (auto _ : state) {
    auto reply = host().call(command.name, command.args);
    if (reply.timed_out) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations());
}

void pipelined(benchmark::State& state, const Command& command) {
  const auto batch = static_cast<std::size_t>(state.range(0));
  std::vector<std::int64_t> ids(batch);
  for (auto _ : state) {
    for (auto& id : ids) id = host().send(command.name, command.args);
    for (auto id : ids)
      if (host().wait_reply(id).timed_out) state.SkipWithError("no reply");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch));
}

// The dispatcher's own share, in process: matching a name and reading a row's keys.
void find_command(benchmark::State& state) {
  const char* names[] = {"open_file", "local_open_screen_recording_settings", "chromium_set_viewport", "Open_file"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(corvu::app::find_command(names[i++ & 3]));
}

void read_arguments(benchmark::State& state) {
  const auto& row = corvu::app::command_table()[*corvu::app::find_command("local_scroll_at")];
  corvu::shell::Invocation call;
  call.body = Json::parse(R"({"monitor":"left","nx":0.5,"ny":0.25,"dy":-3,"actor":"Ava"})");
  for (auto _ : state) benchmark::DoNotOptimize(corvu::app::read_arguments(row, call));
}

// The round trips alternating in one run, so all see the same machine: p50 and p99 of each, their
// ratios to the synchronous one, and the host's voluntary context switches per call (all its threads; a thread
// put to sleep and woken again is one hand-off, a steadier figure than time on a busy machine).
long host_switches(int pid) {
  long total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

using corvu::bench::percentile;

// One host's three commands, measured in this order in each round: the synchronous one first
// (after calls to other processes, so it finds the host asleep), then the hop, then the command
// answered in place right after it.
struct HostSeries {
  std::vector<double> sync_us, async_us, in_place_us;
  long sync_switches = 0, async_switches = 0, in_place_switches = 0;
};

void async_vs_sync(benchmark::State& state) {
  const int pid = host().pid();
  HostClient* other = other_host();
  const int other_pid = other ? other->pid() : -1;
  HostSeries main_series, other_series;
  std::vector<double> bare_here_us, bare_hop_us, bare_after_hop_us, bare_logged_us;
  long bare_here_switches = 0, bare_hop_switches = 0, bare_after_hop_switches = 0, bare_logged_switches = 0;
  const int bare_pid = bare().pid();
  auto timed_on = [&](HostClient& on, int on_pid, const Command& c, std::vector<double>& into, long& switches) {
    const long before = host_switches(on_pid);
    const auto t0 = std::chrono::steady_clock::now();
    if (on.call(c.name, c.args).timed_out) state.SkipWithError("no reply");
    const auto t1 = std::chrono::steady_clock::now();
    switches += host_switches(on_pid) - before;
    into.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  };
  auto series_on = [&](HostClient& on, int on_pid, HostSeries& s) {
    timed_on(on, on_pid, kSync, s.sync_us, s.sync_switches);
    timed_on(on, on_pid, kAsync, s.async_us, s.async_switches);
    timed_on(on, on_pid, kInPlace, s.in_place_us, s.in_place_switches);
  };
  const Command bare_here{"here", Json::object()}, bare_hop{"hop", Json::object()},
      bare_logged{"hop_logged", Json::object()};
  for (auto _ : state) {
    series_on(host(), pid, main_series);
    if (other) series_on(*other, other_pid, other_series);
    // The floor in the host's own order: in place after calls elsewhere, the hop, in place right
    // after the hop (the floor's reference, as the host's in-place call is the host's), then the
    // hop with its log line.
    timed_on(bare(), bare_pid, bare_here, bare_here_us, bare_here_switches);
    timed_on(bare(), bare_pid, bare_hop, bare_hop_us, bare_hop_switches);
    timed_on(bare(), bare_pid, bare_here, bare_after_hop_us, bare_after_hop_switches);
    timed_on(bare(), bare_pid, bare_logged, bare_logged_us, bare_logged_switches);
  }
  const double n = static_cast<double>(std::max<std::size_t>(main_series.sync_us.size(), 1));
  auto report = [&](const HostSeries& s, const std::string& prefix) {
    const double s50 = percentile(s.sync_us, 0.5), s99 = percentile(s.sync_us, 0.99);
    const double a50 = percentile(s.async_us, 0.5), a99 = percentile(s.async_us, 0.99);
    const double h50 = percentile(s.in_place_us, 0.5), h99 = percentile(s.in_place_us, 0.99);
    state.counters[prefix + "sync_p50_us"] = s50;
    state.counters[prefix + "async_p50_us"] = a50;
    state.counters[prefix + "in_place_p50_us"] = h50;
    state.counters[prefix + "async_host_switches"] = static_cast<double>(s.async_switches) / n;
    state.counters[prefix + "in_place_host_switches"] = static_cast<double>(s.in_place_switches) / n;
    // The hop's own goal: against the same kind of command answered in place.
    state.counters[prefix + "hop_over_in_place_p50"] = h50 > 0 ? a50 / h50 : 0;
    if (!prefix.empty()) return;
    state.counters["sync_p99_us"] = s99;
    state.counters["async_p99_us"] = a99;
    state.counters["in_place_p99_us"] = h99;
    state.counters["ratio_p50"] = s50 > 0 ? a50 / s50 : 0;
    state.counters["ratio_p99"] = s99 > 0 ? a99 / s99 : 0;
    state.counters["sync_host_switches"] = static_cast<double>(s.sync_switches) / n;
    state.counters["in_place_ratio_p50"] = s50 > 0 ? h50 / s50 : 0;
    state.counters["in_place_ratio_p99"] = s99 > 0 ? h99 / s99 : 0;
    state.counters["hop_over_in_place_p99"] = h99 > 0 ? a99 / h99 : 0;
  };
  report(main_series, "");
  if (other) report(other_series, "other_");
  // The floor: one wake-up, and one wake-up with the log line, over the bare host's in place.
  const double f50 = percentile(bare_after_hop_us, 0.5);
  state.counters["floor_in_place_p50_us"] = f50;
  state.counters["floor_in_place_asleep_p50_us"] = percentile(bare_here_us, 0.5);
  state.counters["floor_hop_p50_us"] = percentile(bare_hop_us, 0.5);
  state.counters["floor_hop_over_in_place_p50"] = f50 > 0 ? percentile(bare_hop_us, 0.5) / f50 : 0;
  state.counters["floor_logged_hop_over_in_place_p50"] = f50 > 0 ? percentile(bare_logged_us, 0.5) / f50 : 0;
  state.counters["floor_in_place_switches"] = static_cast<double>(bare_after_hop_switches) / n;
  state.counters["floor_hop_switches"] = static_cast<double>(bare_hop_switches) / n;
}

BENCHMARK(find_command);
BENCHMARK(read_arguments);
BENCHMARK_CAPTURE(round_trips, sync, kSync)->UseRealTime();
BENCHMARK_CAPTURE(round_trips, async, kAsync)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, sync, kSync)->Arg(64)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, async, kAsync)->Arg(64)->UseRealTime();
BENCHMARK(async_vs_sync)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == kBareHostFlag) return bare_host();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
