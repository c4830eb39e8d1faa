#pragma once
// The one logging facade. Levels error, warn and info reach the log file and standard error;
// debug and trace are dropped. `target` is the module path ("corvu_os::workspace"), or "app" /
// "webview". Messages start with their component tag ("[corvu-os] "). Never log a secret.

#include <string_view>

#include <fmt/format.h>

namespace corvu::log {

enum class Level { error, warn, info, debug, trace };

void write(Level level, std::string_view target, std::string_view message);

// Whether a record of this level would be written (the configured level admits it).
bool enabled(Level level);

// While one lives on a thread, that thread's records are held and written when it ends, in
// their order and with the times they were made: so an answer can leave before the lines made
// on its way, which follow at once from the same thread. Nested holds write at the outermost end.
class HoldRecords {
 public:
  HoldRecords();
  ~HoldRecords();
  HoldRecords(const HoldRecords&) = delete;
  HoldRecords& operator=(const HoldRecords&) = delete;
};

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace corvu::log
