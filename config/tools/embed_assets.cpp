// corvu-embed-assets [--quality N] DIST OUT.cpp | --empty OUT.cpp
// Turns the web front end's build output into the compiled asset table. --quality is brotli's
// (0-11, default 11): the test-only trees take a quick one, the program's tree the smallest files.
#include <cstdio>
#include <string>

#include "common/atomic_file.h"
#include "config/asset_build.h"

int main(int argc, char** argv) {
  using namespace corvu::config::build_step;
  int quality = kDefaultQuality;
  if (argc == 5 && std::string(argv[1]) == "--quality") {
    const std::string text = argv[2];
    if (text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 11) {
      std::fprintf(stderr, "corvu-embed-assets: --quality takes 0 to 11, not \"%s\"\n", argv[2]);
      return 2;
    }
    quality = std::stoi(text);
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvu-embed-assets [--quality N] DIST OUT.cpp | --empty OUT.cpp\n");
    return 2;
  }
  const std::string input = argv[1];
  BuiltTable table;
  if (input != "--empty") {
    auto built = build_table(input, quality);
    if (!built) {
      std::fprintf(stderr, "corvu-embed-assets: %s\n", built.error().message.c_str());
      return 1;
    }
    table = std::move(*built);
  }
  auto written = corvu::write_file_atomic(argv[2], render_source(table));
  if (!written) {
    std::fprintf(stderr, "corvu-embed-assets: cannot write %s: %s\n", argv[2], written.error().message.c_str());
    return 1;
  }
  std::size_t compressed = 0, original = 0;
  for (const auto& f : table.files) {
    compressed += f.compressed.size();
    original += f.original_size;
  }
  std::printf("embedded %zu files: %zu bytes compressed from %zu\n", table.files.size(), compressed, original);
  return 0;
}
