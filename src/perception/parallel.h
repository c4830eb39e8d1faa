#pragma once
// Screen-sized pixel work split into parts, one thread each: a screenful is several
// milliseconds of work on one core, and a screenshot waits for it.

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace corvu::perception {

// Runs work(0) ... work(parts - 1), every part but the first on a thread of its own, and returns
// once all are done. A thread that cannot be had leaves its part to the calling thread.
template <class Work>
void run_in_parallel(std::size_t parts, const Work& work) {
  std::vector<std::jthread> helpers;
  helpers.reserve(parts > 0 ? parts - 1 : 0);
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      helpers.emplace_back([&work, i] { work(i); });
    } catch (const std::system_error&) {
      work(i);
    }
  }
  if (parts > 0) work(0);
}

}  // namespace corvu::perception
