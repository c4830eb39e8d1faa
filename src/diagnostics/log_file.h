#pragma once
// The log plug-in: the process-wide logger behind log.h. Until install() runs, records go to
// standard error only; afterwards to the log file and standard error, in one line format:
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message      (UTC, one record per line)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "diagnostics/log.h"

namespace corvu::log {

// Decimal, not MiB: the file is begun afresh before a write would take it past this size.
inline constexpr std::uint64_t kMaxLogFileBytes = 5'000'000;

struct LogSettings {
  std::filesystem::path folder;        // created when missing
  std::string base_name = "corvu-os";  // the file is "<base_name>.log"
  Level level = Level::info;           // records below it are dropped everywhere
  std::uint64_t max_file_bytes = kMaxLogFileBytes;
  bool to_stderr = true;
};

// The application's log folder: local application data / identifier / "logs".
Result<std::filesystem::path> log_folder(std::string_view identifier);

// One record as a line, ended by a line feed.
std::string format_line(Level level, std::string_view target, std::chrono::system_clock::time_point when,
                        std::string_view message);

// Opens (appending, created when missing) the log file and becomes the process logger. A file
// already at or over the size limit is begun afresh. May be called again to switch files.
Result<void> install(const LogSettings& settings);

// The file currently written, or empty before install().
std::filesystem::path current_file();

// Drops the file target and returns to standard error only (tests; the exit path).
void uninstall();

// Flushes every target.
void flush();

// Tests: sees every admitted record after the targets have written it.
using RecordObserver = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_record_observer(RecordObserver observer);

}  // namespace corvu::log
