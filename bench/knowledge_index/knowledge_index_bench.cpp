// The knowledge mirror's hot paths: writing entries, the disk scan that refills the index,
// reading entries back, index look-ups, and the watcher's latency from a write to its event.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "platform/shell/headless/headless_app.h"
#include "workspace/ke_commands.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace corvu;
using namespace corvu::workspace;

// One temporary workspace for the whole run.
const fs::path& bench_root() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "corvu-knowledge-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    fs::path p = fs::canonical(tmpl);
    ::setenv("CORVU_WORKSPACE_DIR", (p / "root").c_str(), 1);
    fs::create_directories(p / "root/workspace/knowledge");
    fs::create_directories(p / "root/workspace/skills");
    return p;
  }();
  return root;
}

// prefix + i + suffix (built by appending: GCC 12 misreports `"lit" + std::string` at -O3).
std::string numbered(const char* prefix, int i, const char* suffix = "") {
  std::string out(prefix);
  out += std::to_string(i);
  out += suffix;
  return out;
}

std::string front_matter(int i) {
  std::string out = numbered(R"({"id":"ke-)", i, R"(","tags":["bench","t)");
  out += std::to_string(i % 7);
  out += R"("],"pinned":false,"wikilinks":["Other"]})";
  return out;
}

// Fills the knowledge folder with `n` entries in 20 sub-folders (once per size).
void ensure_entries(int n) {
  static int written = 0;
  bench_root();
  for (int i = written; i < n; ++i) {
    auto r = write_note_file(numbered("Entry ", i), numbered("Body of entry ", i, "\n\nSome text."),
                             numbered("folder-", i % 20), front_matter(i));
    if (!r.ok()) std::abort();
  }
  if (n > written) written = n;
}

void BM_WriteEntry(benchmark::State& state) {
  bench_root();
  int i = 1000000;
  for (auto _ : state) {
    auto r = write_note_file(numbered("W ", i), "Body", "writes", front_matter(i));
    benchmark::DoNotOptimize(r);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteEntry)->Unit(benchmark::kMicrosecond);

void BM_DiskState(benchmark::State& state) {
  ensure_entries(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(get_ke_disk_state());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DiskState)->Arg(10000)->Unit(benchmark::kMillisecond);

// A knowledge tree of `n` entries of its own (20 folders), written directly, once per size.
fs::path tree_for(int n) {
  const fs::path root = bench_root() / numbered("tree-", n);
  const fs::path knowledge = root / "workspace/knowledge";
  if (fs::exists(knowledge)) return root;
  for (int i = 0; i < n; ++i) {
    const fs::path folder = knowledge / numbered("folder-", i % 20);
    fs::create_directories(folder);
    std::ofstream(folder / numbered("Entry ", i, ".md"))
        << numbered("---\nid: \"ke-", i, "\"\ntags: [\"bench\"]\npinned: false\ncreated_by: \"User\"\n---\n")
        << numbered("Body of entry ", i, "\n\nSome text.\n");
  }
  return root;
}

// The floor: the same walk and reads with nothing else, the ids kept in a map, the reply text
// written out in order.
std::size_t walk_and_read(const fs::path& knowledge) {
  std::map<std::string, std::string> ids;
  for (const auto& e : fs::recursive_directory_iterator(knowledge)) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto at = text.find("\nid: \"");
    if (at == std::string::npos) continue;
    auto end = text.find('"', at + 7);
    ids.emplace(text.substr(at + 7, end - at - 7), e.path().string());
  }
  std::string out = "{";
  for (const auto& [id, path] : ids) out += "\"" + id + "\":{\"path\":\"" + path + "\"},";
  return out.size();
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// get_ke_disk_state (the reply serialised, as the page receives it) against the floor above,
// measured side by side in the same run: the ratio must stay flat from 1,000 to 10,000 entries.
void BM_DiskStateAgainstFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path root = tree_for(n);
  const std::string previous = std::getenv("CORVU_WORKSPACE_DIR") ? std::getenv("CORVU_WORKSPACE_DIR") : "";
  ::setenv("CORVU_WORKSPACE_DIR", root.c_str(), 1);
  double floor = 1e9;
  double command = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    floor = std::min(floor, seconds_of([&] { benchmark::DoNotOptimize(walk_and_read(root / "workspace/knowledge")); }));
    const double t = seconds_of([&] { benchmark::DoNotOptimize(get_ke_disk_state().dump()); });
    state.SetIterationTime(t);
    command += t;
    ++runs;
  }
  ::setenv("CORVU_WORKSPACE_DIR", previous.c_str(), 1);
  state.counters["floor_ms"] = floor * 1000;
  state.counters["command_ms"] = command / static_cast<double>(runs) * 1000;
  state.counters["ratio"] = command / static_cast<double>(runs) / floor;
}
BENCHMARK(BM_DiskStateAgainstFloor)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Resident anonymous memory of this process in KiB (RssAnon of /proc/self/status).
long rss_anon_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

// The first mirror of `n` entries (20 folders) through sync_all_kes_to_disk, as the page sends
// it after sign-in to an empty disk, against the floor: the same files written plainly with one
// syncfs at the end. Each round writes into a fresh knowledge folder, floor and command
// alternating; the host's anonymous memory after the command is reported too.
void BM_FirstMirrorAgainstFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Json entries = Json::array();
  std::vector<std::pair<std::string, std::string>> files;  // relative path, text
  for (int i = 0; i < n; ++i) {
    const std::string folder = numbered("folder-", i % 20);
    const std::string title = numbered("Entry ", i);
    const std::string body = numbered("Body of entry ", i, "\n\nSome text.");
    entries.push_back({{"id", numbered("ke-", i)},
                       {"title", title},
                       {"content", body},
                       {"folder_path", folder},
                       {"tags", Json::array({"bench"})},
                       {"pinned", false},
                       {"created_by", "User"},
                       {"wikilinks", Json::array()}});
    files.emplace_back(folder + "/" + title + ".md", render_front_matter(front_matter(i)) + "\n" + body);
  }
  const std::string entries_json = entries.dump();
  entries = Json();
  const std::string previous = std::getenv("CORVU_WORKSPACE_DIR") ? std::getenv("CORVU_WORKSPACE_DIR") : "";
  double floor = 0;
  double command = 0;
  long rss_after = 0;
  int round = 0;
  for (auto _ : state) {
    ++round;
    const fs::path floor_dir = bench_root() / numbered("mirror-floor-", round);
    floor += seconds_of([&] {
      for (int f = 0; f < 20; ++f) fs::create_directories(floor_dir / numbered("folder-", f));
      for (const auto& [rel, text] : files) std::ofstream(floor_dir / rel, std::ios::binary) << text;
      const int fd = ::open(floor_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::syncfs(fd);
      ::close(fd);
    });
    const fs::path root = bench_root() / numbered("mirror-", round);
    fs::create_directories(root / "workspace/knowledge");
    ::setenv("CORVU_WORKSPACE_DIR", root.c_str(), 1);
    const double t = seconds_of([&] {
      auto r = sync_all_kes_to_disk(entries_json, std::chrono::milliseconds(0));
      if (!r.ok() || *r != static_cast<std::uint32_t>(n)) std::abort();
    });
    state.SetIterationTime(t);
    command += t;
    rss_after = rss_anon_kib();
    ::setenv("CORVU_WORKSPACE_DIR", previous.c_str(), 1);
    fs::remove_all(floor_dir);
    fs::remove_all(root);
  }
  state.counters["floor_ms"] = floor / round * 1000;
  state.counters["command_ms"] = command / round * 1000;
  state.counters["ratio"] = command / floor;
  state.counters["rss_anon_mb"] = static_cast<double>(rss_after) / 1024.0;
}
BENCHMARK(BM_FirstMirrorAgainstFloor)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReadBack(benchmark::State& state) {
  ensure_entries(10000);
  int i = 0;
  for (auto _ : state) {
    const auto path = KeIndex::instance().path_of(numbered("ke-", i % 10000));
    benchmark::DoNotOptimize(read_ke_from_disk(*path));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMicrosecond);

void BM_IndexPut(benchmark::State& state) {
  const fs::path knowledge = bench_root() / "root/workspace/knowledge";
  KeIndex index;
  int i = 0;
  for (auto _ : state) {
    index.lock(knowledge).put(numbered("id-", i % 5000), (knowledge / numbered("folder-1/n", i, ".md")).string());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexPut);

void BM_IndexLookup(benchmark::State& state) {
  const fs::path knowledge = bench_root() / "root/workspace/knowledge";
  KeIndex index;
  const int n = static_cast<int>(state.range(0));
  {
    auto locked = index.lock(knowledge);
    for (int i = 0; i < n; ++i) locked.put(numbered("id-", i), (knowledge / numbered("n", i, ".md")).string());
  }
  const bool by_path = state.range(1) == 1;
  int i = 0;
  for (auto _ : state) {
    auto locked = index.lock(knowledge);
    if (by_path)
      benchmark::DoNotOptimize(locked.id_of_path((knowledge / numbered("n", i % n, ".md")).string()));
    else
      benchmark::DoNotOptimize(locked.path_of(numbered("id-", i % n)));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(by_path ? "by path (linear walk)" : "by id");
}
BENCHMARK(BM_IndexLookup)->Args({5000, 0})->Args({5000, 1});

// From a file write outside the program to its ke_file_changed event, with the watcher's own
// tick (100 ms) and settling period (500 ms).
void BM_WatcherLatency(benchmark::State& state) {
  const fs::path knowledge = bench_root() / "root/workspace/knowledge";
  shell::HeadlessApp app;
  std::mutex m;
  std::condition_variable cv;
  std::string last_path;
  app.set_event_listener([&](const shell::RecordedEvent& e) {
    std::lock_guard lock(m);
    last_path = e.payload["abs_path"].get<std::string>();
    cv.notify_all();
  });
  std::promise<void> started;
  WatcherOptions options;
  options.on_started = [&] { started.set_value(); };
  std::jthread thread([&](std::stop_token stop) {
    run_workspace_watcher(&app, knowledge, bench_root() / "root/workspace/skills", stop, options);
  });
  started.get_future().wait();
  int i = 0;
  for (auto _ : state) {
    const fs::path file = knowledge / numbered("latency-", i++, ".md");
    const auto begin = std::chrono::steady_clock::now();
    std::ofstream(file) << "x";
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return last_path == file.string(); });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  thread.request_stop();
}
BENCHMARK(BM_WatcherLatency)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_root(), ec);
  return 0;
}
