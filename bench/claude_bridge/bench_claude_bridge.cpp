// Hot paths of the assistant bridge.
//   BM_ReaderTextDelta   one streamed text line through the reader (parse, marker and auth scan)
//   BM_PooledTurn        one turn on a warm pooled session of the stand-in agent
//   BM_OneShotTurn       one turn in a one-shot session (start, bootstrap, turn, end)
// BM_PooledTurn reports `overhead_p99_us`: the bridge's own time per turn, from the run_prompt
// call to the turn line reaching the agent plus from the agent writing its result line to the
// reply (both ends read CLOCK_MONOTONIC; pipe wake-ups included). Both turn benchmarks report
// `starts_per_100_turns`. Run a Release build with stderr redirected (the bridge logs per turn).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "claude_bridge/bridge_env.h"
#include "claude_bridge/session_pool.h"
#include "claude_bridge/stream_json.h"
#include "common/runtime.h"
#include "platform/shell/headless/headless_app.h"

namespace {
namespace fs = std::filesystem;
using namespace corvu;
using namespace corvu::claude_bridge;

long long mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

struct NullSink final : StreamReader::Sink {
  std::size_t n = 0;
  void emit(std::string_view, const OrderedJson& p) override { n += p.size(); }
  void deliver(TurnResult) override { ++n; }
};

void BM_ReaderTextDelta(benchmark::State& state) {
  auto slot = std::make_shared<MessageIdSlot>("m1");
  NullSink sink;
  StreamReader reader(slot, sink);
  const std::string line =
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Here is a typical piece of streamed reply text. "}}})";
  const std::string result = R"({"type":"result","result":"done","usage":{"cache_read_input_tokens":4200}})";
  std::size_t i = 0;
  for (auto _ : state) {
    reader.on_line(line);
    // A turn of 400 pieces, so the marker scan sees realistically long replies.
    if (++i % 400 == 0) reader.on_line(result);
  }
  benchmark::DoNotOptimize(sink.n);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReaderTextDelta);

template <class T>
T run_on_runtime(boost::asio::awaitable<T> aw) {
  auto done = std::make_shared<std::promise<std::optional<T>>>();
  auto fut = done->get_future();
  boost::asio::co_spawn(
      runtime::async_context(),
      [done, aw = std::move(aw)]() mutable -> boost::asio::awaitable<void> { done->set_value(co_await std::move(aw)); },
      boost::asio::detached);
  return std::move(*fut.get());
}

struct AgentFixture {
  fs::path root, log;
  shell::HeadlessApp app;
  AgentFixture() {
    char tmpl[] = "/tmp/corvu-bench-XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    fs::create_symlink(fs::path(FAKE_CLAUDE_DIR) / "claude", root / "bin/claude");
    log = root / "agent.log";
    BridgeEnv e = default_bridge_env();
    e.profile_dir = [h = root / "home"]() -> std::optional<fs::path> { return h; };
    e.search_path = [b = root / "bin"]() -> std::optional<std::string> { return b.string(); };
    e.temp_dir = [r = root] { return r; };
    e.environment = [this] {
      return EnvPairs{{"PATH", (root / "bin").string() + ":/usr/bin:/bin"}, {"HOME", (root / "home").string()},
                      {"FAKE_CLAUDE_LOG", log.string()}, {"FAKE_CLAUDE_TIMES", "1"},
                      {"FAKE_CLAUDE_DIRECTIVES", "split=4"}};
    };
    set_bridge_env(std::move(e));
  }
  ~AgentFixture() {
    cleanup_all_sessions();
    set_bridge_env(default_bridge_env());
    fs::remove_all(root);
  }
  // Per turn (in order): receipt time of each non-bootstrap line, and result-written times.
  void agent_times(std::vector<long long>& in, std::vector<long long>& out, int& starts) const {
    std::ifstream f(log);
    std::string line;
    starts = 0;
    while (std::getline(f, line)) {
      auto j = Json::parse(line);
      if (j.contains("argv")) ++starts;
      if (j.contains("t")) in.push_back(j["t"]);
      if (j.contains("result_at")) out.push_back(j["result_at"]);
    }
  }
};

void report(benchmark::State& state, const AgentFixture& f, const std::vector<long long>& called,
            const std::vector<long long>& replied) {
  std::vector<long long> in, out;
  int starts = 0;
  f.agent_times(in, out, starts);
  // The first line and result are the bootstrap's.
  std::vector<double> overhead;
  for (std::size_t k = 0; k < called.size(); ++k) {
    std::size_t idx = k + 1;
    if (idx >= in.size() || idx >= out.size()) break;
    overhead.push_back(static_cast<double>((in[idx] - called[k]) + (replied[k] - out[idx])) / 1000.0);
  }
  std::sort(overhead.begin(), overhead.end());
  if (!overhead.empty()) {
    state.counters["overhead_p50_us"] = overhead[overhead.size() / 2];
    state.counters["overhead_p99_us"] = overhead[std::min(overhead.size() - 1, overhead.size() * 99 / 100)];
  }
  state.counters["starts_per_100_turns"] = 100.0 * starts / static_cast<double>(std::max<std::size_t>(called.size(), 1));
}

void BM_PooledTurn(benchmark::State& state) {
  AgentFixture f;
  RunArgs warm;
  warm.message_id = "w";
  warm.helper_id = "bench";
  (void)run_on_runtime(run_prompt_session(&f.app, warm));
  std::vector<long long> called, replied;
  for (auto _ : state) {
    RunArgs a = warm;
    a.user_content = "a question";
    a.message_id = "m";
    called.push_back(mono_ns());
    auto r = run_on_runtime(run_prompt_session(&f.app, std::move(a)));
    replied.push_back(mono_ns());
    if (!r.ok() || !r->success) state.SkipWithError("turn failed");
  }
  report(state, f, called, replied);
}
BENCHMARK(BM_PooledTurn)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_OneShotTurn(benchmark::State& state) {
  AgentFixture f;
  std::vector<long long> called, replied;
  for (auto _ : state) {
    RunArgs a;
    a.user_content = "a question";
    a.message_id = "m";
    a.ephemeral = true;
    called.push_back(mono_ns());
    auto r = run_on_runtime(run_prompt_session(&f.app, std::move(a)));
    replied.push_back(mono_ns());
    if (!r.ok() || !r->success) state.SkipWithError("turn failed");
  }
  // Its overhead is the process start and bootstrap; the turn time itself is the figure.
  std::vector<long long> in, out;
  int starts = 0;
  f.agent_times(in, out, starts);
  state.counters["starts_per_100_turns"] = 100.0 * starts / static_cast<double>(std::max<std::size_t>(called.size(), 1));
}
BENCHMARK(BM_OneShotTurn)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvu::runtime::shutdown();  // joins the runtime's threads before static destruction
  return 0;
}
