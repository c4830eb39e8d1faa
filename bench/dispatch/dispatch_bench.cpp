// What the dispatcher adds to a command, seen from outside: round trips and pipelined requests
// per second through corvu-host for a trivial synchronous command and a trivial asynchronous one.
//
// The in-window comparison (page -> native -> page against a bare script-message echo in the same
// web view) needs the GUI program and a display; it is not measured here.

#include <benchmark/benchmark.h>

#include <vector>

#include "app/argument_reader.h"
#include "app/command_table.h"
#include "host/host_client.h"

namespace {

using corvu::Json;
using corvu::testing::HostClient;

HostClient& host() {
  static std::unique_ptr<HostClient> client = [] {
    corvu::testing::HostOptions options;
    options.args = {"--no-setup"};
    return HostClient::start(options);
  }();
  return *client;
}

// local_accessibility_status: answered on the calling thread from a constant.
// kill_session of a companion with no session: one task on the async runtime.
struct Command {
  const char* name;
  Json args;
};
const Command kSync{"local_accessibility_status", Json::object()};
const Command kAsync{"kill_session", Json{{"helperId", "bench-no-such-session"}}};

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

BENCHMARK(find_command);
BENCHMARK(read_arguments);
BENCHMARK_CAPTURE(round_trips, sync, kSync)->UseRealTime();
BENCHMARK_CAPTURE(round_trips, async, kAsync)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, sync, kSync)->Arg(64)->UseRealTime();
BENCHMARK_CAPTURE(pipelined, async, kAsync)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
