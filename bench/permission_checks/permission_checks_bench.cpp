// The block-list and sensitive-path tests run before every capture, read, action and path check.

#include <benchmark/benchmark.h>

#include "permissions/blocklist.h"
#include "permissions/sensitive_paths.h"

namespace {

// DoNotOptimize keeps the compiler from dropping a call whose result nobody uses.
void BM_BlocklistAllowedId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvu::permissions::is_blocklisted_app("org.mozilla.firefox"));
}
BENCHMARK(BM_BlocklistAllowedId);

// Mixed case makes this the input to watch if the way identifiers are matched changes.
void BM_BlocklistListedId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvu::permissions::is_blocklisted_app("Gnome-Terminal-Server"));
}
BENCHMARK(BM_BlocklistListedId);

void BM_SensitivePathLong(benchmark::State& state) {
  // Built outside the loop, so its allocation is not timed. The accented letters put multi-byte
  // UTF-8 into the path.
  const std::string path = "/home/ann/Documents/Projects/2024/Quarterly Reports/Résumé drafts/final/version-3.txt";
  for (auto _ : state) benchmark::DoNotOptimize(corvu::permissions::is_sensitive_path(path));
}
BENCHMARK(BM_SensitivePathLong);

}  // namespace
