#include "diagnostics/log.h"

#include <cstdio>

namespace corvu::log {

// Until the log plug-in installs the file sink, records go to standard error only.
void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::debug || level == Level::trace) return;
  static constexpr const char* kNames[] = {"ERROR", "WARN", "INFO"};
  std::fprintf(stderr, "[%s][%.*s] %.*s\n", kNames[static_cast<int>(level)], static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace corvu::log
