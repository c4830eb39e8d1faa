// The p-th fraction (0..1) of a benchmark's samples, nearest rank; 0 for none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace corvu::bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace corvu::bench
