#pragma once
// What /proc says of another process. Such a process may end between the open and the read, and
// a read of its files then fails with ESRCH (an ifstream throws on that), so every read answers
// an empty text instead.

#include <sys/types.h>

#include <sstream>
#include <string>

#include "common/bounded_read.h"

namespace corvu::testing {

inline std::string proc_file(pid_t pid, const char* name) {
  auto text = read_regular_file("/proc/" + std::to_string(pid) + "/" + name, 1u << 20);
  return text.ok() ? std::move(text).value() : std::string();
}

// Gone, or a zombie that no longer runs and waits for whoever adopted it.
inline bool process_ended(pid_t pid) {
  const std::string text = proc_file(pid, "stat");
  const auto close = text.rfind(')');
  return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0;
}

// The parent's pid, or 0 when the process is gone.
inline int parent_of(pid_t pid) {
  const std::string text = proc_file(pid, "stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The command name, without its line end.
inline std::string comm_of(pid_t pid) {
  std::string s = proc_file(pid, "comm");
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace corvu::testing
