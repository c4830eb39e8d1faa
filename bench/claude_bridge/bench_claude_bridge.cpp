// Hot paths of the assistant bridge.
//   BM_ReaderTextDelta   one streamed text line through the reader (parse, marker and auth scan)
//   BM_PooledTurn        one turn on a warm pooled session of the stand-in agent
//   BM_OneShotTurn       one turn in a one-shot session (start, bootstrap, turn, end)
//   BM_PooledTurnVsFloor the same turn through the bridge and, alternating in the same run, a
//                        single-threaded floor doing the same pipe I/O and line parsing on a
//                        warm stand-in agent of its own; reports both p50/p99 and their ratios,
//                        and the voluntary context switches per turn of each (threads put to
//                        sleep and woken: the hand-offs, steadier than time on a busy machine)
//   BM_RealAgentWarmTurnVsFloor  with the real agent (build/agent) and the stand-in cloud's
//                        scripted model endpoint: a warm pooled turn through the bridge, from
//                        run_prompt to the first byo_sub_token and to the reply, alternating with
//                        the same turn written straight to a running agent of the benchmark's own
//                        (the floor); ratios at p50 (goal: at most 1.1)
//   BM_RealAgentColdFirstPromptVsOneShot  the first prompt of a new companion (start, bootstrap,
//                        turn) against one `claude -p` run of the same prompt (goal: at most 1.0)
//   BM_HostFirstPromptVsOneShot  the same through the command host, cold, right behind the
//                        page's warm-up and after it
// BM_PooledTurn reports `overhead_p99_us`: the bridge's own time per turn, from the run_prompt
// call to the turn line reaching the agent plus from the agent writing its result line to the
// reply (both ends read CLOCK_MONOTONIC; pipe wake-ups included). Both turn benchmarks report
// `starts_per_100_turns`. Run a Release build with stderr redirected (the bridge logs per turn).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include "bench/percentile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "claude_bridge/bridge_env.h"
#include "claude_bridge/session_pool.h"
#include "claude_bridge/stream_json.h"
#include "common/runtime.h"
#include "platform/process/process.h"
#include "platform/shell/headless/headless_app.h"
#include "real_agent.h"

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

// As the `run_prompt` command starts its coroutine: handed to the agent I/O thread, spawned there.
template <class T>
T run_on_runtime(boost::asio::awaitable<T> aw) {
  auto done = std::make_shared<std::promise<std::optional<T>>>();
  auto fut = done->get_future();
  boost::asio::post(runtime::agent_context(), [done, aw = std::move(aw)]() mutable {
    boost::asio::co_spawn(
        runtime::agent_context(),
        [done, aw = std::move(aw)]() mutable -> boost::asio::awaitable<void> {
          done->set_value(co_await std::move(aw));
        },
        boost::asio::detached);
  });
  return std::move(*fut.get());
}

// Voluntary context switches of this process (all its threads): each is a thread that went to
// sleep to be woken again, so their count per turn counts the hand-offs between threads.
long voluntary_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

struct AgentFixture {
  fs::path root, log;
  bool quiet = false;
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
      if (quiet)  // the agent does exactly what the floor's agent does: no log of its own
        return EnvPairs{{"PATH", "/usr/bin:/bin"}, {"FAKE_CLAUDE_DIRECTIVES", "split=4"}};
      return EnvPairs{{"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
                      {"HOME", (root / "home").string()},
                      {"FAKE_CLAUDE_LOG", log.string()},
                      {"FAKE_CLAUDE_TIMES", "1"},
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
  state.counters["starts_per_100_turns"] =
      100.0 * starts / static_cast<double>(std::max<std::size_t>(called.size(), 1));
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

// Writes one user turn to the agent's input and reads its output lines up to the turn's result
// line, handing every parsed object line (the result's too) to `on_line`; false when the agent
// is gone. Blocking, on the calling thread: the floors' way of talking to an agent.
template <class OnLine>
bool blocking_turn(int in, int out, std::string& buf, std::string_view text, OnLine&& on_line) {
  const std::string line = user_turn_line(text);
  if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
  for (;;) {
    auto nl = buf.find('\n');
    if (nl == std::string::npos) {
      char chunk[8192];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    Json doc = Json::parse(std::string_view(buf.data(), nl), nullptr, false);
    buf.erase(0, nl + 1);
    if (!doc.is_object()) continue;
    on_line(doc);
    if (doc.value("type", "") == "result") return true;
  }
}

// The floor: one thread, one warm agent, blocking pipe I/O, every line parsed as the reader does.
class FloorAgent {
 public:
  explicit FloorAgent(const AgentFixture& f) {
    process::SpawnOptions o;
    o.program = f.root / "bin/claude";
    o.args = {"--input-format", "stream-json", "--output-format",
              "stream-json",    "--verbose",   "--include-partial-messages"};
    o.env = EnvPairs{{"PATH", "/usr/bin:/bin"}, {"FAKE_CLAUDE_DIRECTIVES", "split=4"}};
    auto c = process::spawn(o);
    if (!c.ok()) return;
    child_ = c.value();
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
    turn("Session initialized. Respond with: READY");
  }
  ~FloorAgent() {
    if (child_) {
      in_.reset();
      (void)child_->signal_group(SIGKILL);
      (void)child_->wait_for(std::chrono::seconds(5));
    }
  }
  bool ok() const { return child_ != nullptr; }
  // Writes the turn line and reads until its result line; false when the agent is gone.
  bool turn(std::string_view text) {
    return blocking_turn(in_.get(), out_.get(), buf_, text, [this](const Json& doc) {
      if (doc.value("type", "") == "result") {
        sink_ += doc.value("result", "").size();
      } else if (doc.contains("event")) {
        sink_ += doc["event"].size();
      }
    });
  }

 private:
  process::ChildPtr child_;
  process::UniqueFd in_, out_;
  std::string buf_;
  std::size_t sink_ = 0;
};

using corvu::bench::percentile;

void BM_PooledTurnVsFloor(benchmark::State& state) {
  AgentFixture f;
  f.quiet = true;
  FloorAgent floor(f);
  if (!floor.ok()) {
    state.SkipWithError("floor agent did not start");
    return;
  }
  RunArgs warm;
  warm.message_id = "w";
  warm.helper_id = "bench";
  (void)run_on_runtime(run_prompt_session(&f.app, warm));
  std::vector<double> bridge_us, floor_us;
  long floor_switches = 0, bridge_switches = 0;
  for (auto _ : state) {
    long c0 = voluntary_switches();
    long long t0 = mono_ns();
    if (!floor.turn("a question")) state.SkipWithError("floor turn failed");
    long long t1 = mono_ns();
    long c1 = voluntary_switches();
    RunArgs a = warm;
    a.user_content = "a question";
    a.message_id = "m";
    auto r = run_on_runtime(run_prompt_session(&f.app, std::move(a)));
    long long t2 = mono_ns();
    long c2 = voluntary_switches();
    if (!r.ok() || !r->success) state.SkipWithError("turn failed");
    floor_us.push_back(static_cast<double>(t1 - t0) / 1000.0);
    bridge_us.push_back(static_cast<double>(t2 - t1) / 1000.0);
    floor_switches += c1 - c0;
    bridge_switches += c2 - c1;
  }
  const double turns = static_cast<double>(std::max<std::size_t>(floor_us.size(), 1));
  state.counters["floor_switches_per_turn"] = static_cast<double>(floor_switches) / turns;
  state.counters["bridge_switches_per_turn"] = static_cast<double>(bridge_switches) / turns;
  const double fp50 = percentile(floor_us, 0.5), fp99 = percentile(floor_us, 0.99);
  const double bp50 = percentile(bridge_us, 0.5), bp99 = percentile(bridge_us, 0.99);
  state.counters["floor_p50_us"] = fp50;
  state.counters["floor_p99_us"] = fp99;
  state.counters["bridge_p50_us"] = bp50;
  state.counters["bridge_p99_us"] = bp99;
  state.counters["ratio_p50"] = fp50 > 0 ? bp50 / fp50 : 0;
  state.counters["ratio_p99"] = fp99 > 0 ? bp99 / fp99 : 0;
}
BENCHMARK(BM_PooledTurnVsFloor)->Iterations(500)->Unit(benchmark::kMicrosecond);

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
  state.counters["starts_per_100_turns"] =
      100.0 * starts / static_cast<double>(std::max<std::size_t>(called.size(), 1));
}
BENCHMARK(BM_OneShotTurn)->Iterations(30)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ the real agent

namespace ra = corvu::testing::real_agent;

// The real agent in a private HOME pointed at a stand-in cloud of its own; the bridge's
// environment is set so its sessions start exactly that agent.
struct RealAgentFixture {
  std::unique_ptr<ra::Stack> stack;
  fs::path home;
  shell::HeadlessApp app;
  std::mutex m;
  std::map<std::string, long long> first_token_ns;  // message id → first byo_sub_token
  std::string why;

  RealAgentFixture() {
    stack = std::make_unique<ra::Stack>();
    if (!stack->why().empty()) {
      why = stack->why();
      return;
    }
    home = stack->agent_home();
    BridgeEnv e = default_bridge_env();
    e.profile_dir = [h = home]() -> std::optional<fs::path> { return h; };
    e.search_path = []() -> std::optional<std::string> { return ra::agent_bin_dir().string(); };
    e.temp_dir = [h = home] { return h; };
    e.environment = [h = home] {
      return EnvPairs{{"PATH", ra::agent_bin_dir().string() + ":/usr/bin:/bin"}, {"HOME", h.string()}};
    };
    set_bridge_env(std::move(e));
    app.set_event_listener([this](const shell::RecordedEvent& ev) {
      if (ev.name != "byo_sub_token") return;
      const long long now = mono_ns();
      std::lock_guard lock(m);
      first_token_ns.try_emplace(ev.payload.value("message_id", ""), now);
    });
  }
  ~RealAgentFixture() {
    cleanup_all_sessions();
    set_bridge_env(default_bridge_env());
  }
  long long first_token(const std::string& id) {
    std::lock_guard lock(m);
    auto it = first_token_ns.find(id);
    return it == first_token_ns.end() ? 0 : it->second;
  }
  process::SpawnOptions agent(std::vector<std::string> args) const {
    process::SpawnOptions o;
    o.program = ra::agent_bin_dir() / "claude";
    o.args = std::move(args);
    o.env = EnvPairs{{"PATH", ra::agent_bin_dir().string() + ":/usr/bin:/bin"}, {"HOME", home.string()}};
    o.cwd = home / "CorvuOS";
    o.pipe_stderr = false;
    return o;
  }
};

// The floor: a running real agent that the benchmark writes turns to and reads from itself.
class RealFloorAgent {
 public:
  explicit RealFloorAgent(const RealAgentFixture& f) {
    auto c = process::spawn(f.agent({"--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                                     "--include-partial-messages"}));
    if (!c.ok()) return;
    child_ = c.value();
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
    long long first = 0;
    ok_ = turn("Session initialized. Respond with: READY", first);
  }
  ~RealFloorAgent() {
    if (child_) {
      in_.reset();
      (void)child_->signal_group(SIGKILL);
      (void)child_->wait_for(std::chrono::seconds(5));
    }
  }
  bool ok() const { return ok_; }
  // Writes the turn and reads to its result; `first` gets the time of the first text piece.
  bool turn(std::string_view text, long long& first) {
    first = 0;
    return blocking_turn(in_.get(), out_.get(), buf_, text, [&first](const Json& doc) {
      if (first == 0 && doc.value("type", "") == "stream_event" &&
          doc["event"].value("type", "") == "content_block_delta") {
        first = mono_ns();
      }
    });
  }

 private:
  process::ChildPtr child_;
  process::UniqueFd in_, out_;
  std::string buf_;
  bool ok_ = false;
};

// One `claude -p` run read to its end: milliseconds from the start, or -1 when it did not start.
double one_shot_ms(process::SpawnOptions one) {
  one.pipe_stdin = false;  // with an open input the agent waits for more of the prompt there
  const long long t0 = mono_ns();
  auto c = process::spawn(one);
  if (!c.ok()) return -1;
  auto child = c.value();
  auto out = child->take_stdout();
  char buf[4096];
  while (::read(out.get(), buf, sizeof buf) > 0) {
  }
  (void)child->wait_for(std::chrono::seconds(60));
  return static_cast<double>(mono_ns() - t0) / 1e6;
}

void BM_RealAgentWarmTurnVsFloor(benchmark::State& state) {
  RealAgentFixture f;
  if (!f.why.empty()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  RunArgs warm;
  warm.message_id = "w";
  warm.helper_id = "bench";
  (void)run_on_runtime(run_prompt_session(&f.app, warm));  // also makes the working folder
  RealFloorAgent floor(f);
  if (!floor.ok()) {
    state.SkipWithError("floor agent did not start");
    return;
  }
  std::vector<double> floor_first, floor_reply, bridge_first, bridge_reply;
  int n = 0;
  for (auto _ : state) {
    // Each agent does some work of its own after its result (its transcript); the order of the
    // two turns alternates so neither always runs beside the other's.
    auto floor_turn = [&] {
      long long first = 0;
      long long t0 = mono_ns();
      if (!floor.turn("a question", first)) state.SkipWithError("floor turn failed");
      floor_first.push_back(static_cast<double>(first - t0) / 1e6);
      floor_reply.push_back(static_cast<double>(mono_ns() - t0) / 1e6);
    };
    auto bridge_turn = [&] {
      RunArgs a = warm;
      a.user_content = "a question";
      a.message_id = "m" + std::to_string(++n);
      long long t0 = mono_ns();
      auto r = run_on_runtime(run_prompt_session(&f.app, a));
      long long t1 = mono_ns();
      if (!r.ok() || !r->success) state.SkipWithError("turn failed");
      bridge_first.push_back(static_cast<double>(f.first_token(a.message_id) - t0) / 1e6);
      bridge_reply.push_back(static_cast<double>(t1 - t0) / 1e6);
    };
    if (n % 2 == 0) {
      floor_turn();
      bridge_turn();
    } else {
      bridge_turn();
      floor_turn();
    }
  }
  const double ff = percentile(floor_first, 0.5), fr = percentile(floor_reply, 0.5);
  const double bf = percentile(bridge_first, 0.5), br = percentile(bridge_reply, 0.5);
  state.counters["floor_first_token_p50_ms"] = ff;
  state.counters["floor_reply_p50_ms"] = fr;
  state.counters["bridge_first_token_p50_ms"] = bf;
  state.counters["bridge_reply_p50_ms"] = br;
  state.counters["bridge_reply_p99_ms"] = percentile(bridge_reply, 0.99);
  state.counters["ratio_first_token_p50"] = ff > 0 ? bf / ff : 0;
  state.counters["ratio_reply_p50"] = fr > 0 ? br / fr : 0;
}
BENCHMARK(BM_RealAgentWarmTurnVsFloor)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_RealAgentColdFirstPromptVsOneShot(benchmark::State& state) {
  RealAgentFixture f;
  if (!f.why.empty()) {
    state.SkipWithError(f.why.c_str());
    return;
  }
  {
    // Makes the working folder the one-shot agent starts in; not measured.
    RunArgs warm;
    warm.message_id = "w";
    warm.helper_id = "cold-warm";
    (void)run_on_runtime(run_prompt_session(&f.app, warm));
    cleanup_all_sessions();
  }
  std::vector<double> cold, oneshot;
  int n = 0;
  bool failed = false;
  for (auto _ : state) {
    auto cold_run = [&] {
      RunArgs a;
      a.system_prompt = "You are a companion.";
      a.user_content = "a question";
      a.message_id = "c" + std::to_string(n);
      a.helper_id = "cold" + std::to_string(n);  // a new companion: no session yet
      long long t0 = mono_ns();
      auto r = run_on_runtime(run_prompt_session(&f.app, a));
      long long t1 = mono_ns();
      if (!r.ok() || !r->success) {
        failed = true;
        return;
      }
      cold.push_back(static_cast<double>(t1 - t0) / 1e6);
    };
    auto oneshot_run = [&] {
      const double t = one_shot_ms(f.agent({"-p", "a question"}));
      if (t < 0) {
        failed = true;
        return;
      }
      oneshot.push_back(t);
    };
    // Alternating, so that neither always starts beside the other's leftover work.
    if (++n % 2 == 0) {
      cold_run();
      oneshot_run();
    } else {
      oneshot_run();
      cold_run();
    }
    if (failed) {
      state.SkipWithError("a cold or one-shot run failed");
      break;
    }
    state.PauseTiming();
    cleanup_all_sessions();
    state.ResumeTiming();
  }
  const double cp = percentile(cold, 0.5), op = percentile(oneshot, 0.5);
  state.counters["cold_first_prompt_p50_ms"] = cp;
  state.counters["oneshot_p50_ms"] = op;
  state.counters["ratio_p50"] = op > 0 ? cp / op : 0;
}
BENCHMARK(BM_RealAgentColdFirstPromptVsOneShot)->Iterations(15)->Unit(benchmark::kMillisecond);

// Through the command host, as the page drives it: each round is a new companion on one host,
// and the user's first prompt is timed from its request to its reply against one `claude -p`
// run of the same prompt, in turn within the round (the order rotating):
//   cold            nothing started for the companion before its prompt
//   during_prespawn the page's warm-up (empty user content) sent, and the prompt right behind it
//   after_prespawn  the warm-up answered before the prompt
// A prompt right behind the warm-up should cost no more than a cold one (during_over_cold about 1:
// it is answered the moment the bootstrap ends), and one after it only its own turn.
void BM_HostFirstPromptVsOneShot(benchmark::State& state) {
  ra::Stack stack;
  if (!stack.why().empty()) {
    state.SkipWithError(stack.why().c_str());
    return;
  }
  const fs::path home = stack.agent_home();
  // CORVU_BENCH_HOST measures another build of the host (an earlier one, say) the same way.
  const char* other = std::getenv("CORVU_BENCH_HOST");
  auto host = stack.host(home, other != nullptr ? fs::path(other) : fs::path());
  if (!host) {
    state.SkipWithError("the command host did not start");
    return;
  }
  const EnvPairs env{{"PATH", ra::agent_bin_dir().string() + ":/usr/bin:/bin"}, {"HOME", home.string()}};
  int n = 0;
  auto prompt_args = [](const std::string& helper, const std::string& content, const std::string& id) {
    return Json{{"systemPrompt", "You are a companion."}, {"userContent", content}, {"messageId", id},
                {"helperId", helper}};
  };
  auto timed_prompt = [&](const std::string& helper, std::optional<std::int64_t> warm_id) -> double {
    long long t0 = mono_ns();
    auto r = host->wait_reply(host->send("run_prompt", prompt_args(helper, "a question", "u" + helper)));
    long long t1 = mono_ns();
    if (warm_id) (void)host->wait_reply(*warm_id);
    if (!r.ok || !r.value.value("success", false)) return -1;
    return static_cast<double>(t1 - t0) / 1e6;
  };
  std::map<std::string, std::vector<double>> ms;
  std::vector<std::pair<std::string, std::function<double()>>> sides = {
      {"oneshot",
       [&] {
         process::SpawnOptions one;
         one.program = ra::agent_bin_dir() / "claude";
         one.args = {"-p", "a question"};
         one.env = env;
         one.cwd = home / "CorvuOS";
         one.pipe_stderr = false;
         return one_shot_ms(std::move(one));
       }},
      {"cold", [&] { return timed_prompt("cold" + std::to_string(n), std::nullopt); }},
      {"during_prespawn",
       [&] {
         const std::string helper = "during" + std::to_string(n);
         auto warm = host->send("run_prompt", prompt_args(helper, "", "pre-spawn-" + helper));
         return timed_prompt(helper, warm);
       }},
      {"after_prespawn",
       [&] {
         const std::string helper = "after" + std::to_string(n);
         auto warm = host->wait_reply(host->send("run_prompt", prompt_args(helper, "", "pre-spawn-" + helper)));
         if (!warm.ok) return -1.0;
         return timed_prompt(helper, std::nullopt);
       }},
  };
  // The working folder exists once the host has started; the first `claude -p` is not counted.
  (void)sides[0].second();
  for (auto _ : state) {
    ++n;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      auto& [name, run] = sides[(i + static_cast<std::size_t>(n)) % sides.size()];
      const double t = run();
      if (t < 0) {
        state.SkipWithError((name + " failed").c_str());
        return;
      }
      ms[name].push_back(t);
    }
    state.PauseTiming();
    for (const auto& key : host->call("get_warm_sessions").value)
      (void)host->call("kill_session", {{"helperId", key}});
    state.ResumeTiming();
  }
  const double one = percentile(ms["oneshot"], 0.5);
  for (const auto& [name, v] : ms) {
    state.counters[name + "_p50_ms"] = percentile(v, 0.5);
    if (name != "oneshot" && one > 0) state.counters[name + "_over_oneshot"] = percentile(v, 0.5) / one;
  }
  const double cold = percentile(ms["cold"], 0.5);
  if (cold > 0) state.counters["during_over_cold"] = percentile(ms["during_prespawn"], 0.5) / cold;
}
BENCHMARK(BM_HostFirstPromptVsOneShot)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  corvu::runtime::shutdown();  // joins the runtime's threads before static destruction
  return 0;
}
