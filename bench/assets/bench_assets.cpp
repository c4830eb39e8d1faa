// Run: build/bench/assets/bench_assets
// Reports the embedded table's compressed size against the dist it came from (counters of
// BM_TableSize) and the cost of answering the document, the largest file and a route fallback.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "config/asset_server.h"
#include "config/asset_table.h"

namespace {

using corvu::config::default_asset_table;
using corvu::config::serve_asset;

// Largest by stored size: data.size() is the figure BM_TableSize counts as compressed, so a file
// that unpacks bigger but packs better is not picked. An empty table gives /index.html, which
// keeps the leading slash that the request built from this key relies on.
std::string largest_key() {
  const auto& files = default_asset_table().files;
  auto it = std::max_element(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.data.size() < b.data.size(); });
  return it == files.end() ? std::string("/index.html") : std::string(it->key);
}

void BM_TableSize(benchmark::State& state) {
  std::size_t compressed = 0, uncompressed = 0;
  for (auto _ : state) {
    // Cleared on each pass, so the counters describe one walk of the table and not the sum of
    // three.
    compressed = uncompressed = 0;
    for (const auto& entry : default_asset_table().files) {
      compressed += entry.data.size();
      auto bytes = default_asset_table().load_asset(entry.key);
      // An entry that fails to load adds nothing here though its stored size is already counted,
      // which pushes the ratio up.
      uncompressed += bytes ? bytes->size() : 0;
    }
    benchmark::DoNotOptimize(uncompressed);
  }
  state.counters["files"] = static_cast<double>(default_asset_table().files.size());
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["dist_bytes"] = static_cast<double>(uncompressed);
  // 300 stored bytes for 1000 unpacked give 0.3; the test avoids dividing by zero when nothing was
  // loaded.
  state.counters["ratio"] = uncompressed ? static_cast<double>(compressed) / static_cast<double>(uncompressed) : 0.0;
}
BENCHMARK(BM_TableSize)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Serve(benchmark::State& state, std::string request) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = serve_asset(request);
    bytes = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  // The request never changes, so the last body's size stands for every iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_Serve, document, std::string("corvu://localhost/"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Serve, route_fallback, std::string("corvu://localhost/detached/chat/1"))
    ->Unit(benchmark::kMicrosecond);
// largest_key() is evaluated when the benchmark function is entered, ahead of its timed loop.
BENCHMARK_CAPTURE(BM_Serve, largest_file, "corvu://localhost" + largest_key())->Unit(benchmark::kMicrosecond);

void BM_Find(benchmark::State& state) {
  // Found before the loop, so the scan over the table stays out of the lookup's time.
  const std::string key = largest_key();
  for (auto _ : state) benchmark::DoNotOptimize(default_asset_table().find(key));
}
BENCHMARK(BM_Find);

}  // namespace

BENCHMARK_MAIN();
