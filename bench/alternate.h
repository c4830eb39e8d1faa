// Contenders measured round by round, each once in turn, so a floor and its subject see the same
// machine; a contender whose run answers false is left out from then on.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace corvu::bench {

struct Contender {
  std::string name;
  std::function<bool()> run;  // false: it failed, and is left out from then on
  std::vector<double> ms;
  bool failed = false;
};

inline void alternate(std::vector<Contender>& cs, int rounds) {
  for (int r = 0; r < rounds; ++r)
    for (auto& c : cs) {
      if (c.failed) continue;
      const auto t0 = std::chrono::steady_clock::now();
      if (!c.run()) {
        c.failed = true;
        std::fprintf(stderr, "%s failed; left out\n", c.name.c_str());
        continue;
      }
      c.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
}

}  // namespace corvu::bench
