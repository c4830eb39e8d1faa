// corvu-embed-assets DIST OUT.cpp | --empty OUT.cpp
// Turns the web front end's build output into the compiled asset table.
#include <cstdio>
#include <string>

#include "common/atomic_file.h"
#include "config/asset_build.h"

int main(int argc, char** argv) {
  using namespace corvu::config::build_step;
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvu-embed-assets DIST OUT.cpp | --empty OUT.cpp\n");
    return 2;
  }
  const std::string input = argv[1];
  BuiltTable table;
  if (input != "--empty") {
    auto built = build_table(input);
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
