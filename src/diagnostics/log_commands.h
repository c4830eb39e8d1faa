#pragma once
// The page's way to the log: where the file is, its tail, showing it in the file manager, and
// writing the page's own lines (cleaned, cut and with credential-like words redacted).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "common/result.h"
#include "common/utf8.h"
#include "diagnostics/log.h"
#include "platform/shell/app_handle.h"

namespace corvu::diagnostics {

inline constexpr std::uint64_t kDefaultTailBytes = 65'536;
inline constexpr std::uint64_t kMaxTailBytes = 262'144;
inline constexpr std::size_t kScopeChars = 32;
inline constexpr std::size_t kMessageChars = 2'000;
inline constexpr std::string_view kTruncationMarker = " …[truncated]";
inline constexpr std::string_view kRedacted = "[redacted]";
// Shorter words that merely start like a token are ordinary text.
inline constexpr std::size_t kMinTokenCore = 20;

// Runs a program with these arguments (argv[0] looked up on PATH), never through a shell, and
// waits for it; an error carries what it wrote on standard error or its exit status.
using ProgramRunner = std::function<Result<void>(const std::vector<std::string>& argv)>;
ProgramRunner default_program_runner();

struct LogCommandOptions {
  // The log file's path; empty = the application's log folder / "corvu-os.log".
  std::function<Result<std::filesystem::path>()> log_path;
  ProgramRunner runner;  // empty = default_program_runner()
};

// local app data / identifier / "logs" / "corvu-os.log"; "No log folder on this platform: unknown path".
Result<std::filesystem::path> log_file_path();

// The last `window` bytes of the file, lossily decoded, starting on a whole line when the read
// began inside the file. A file that cannot be opened answers "".
Result<std::string> read_log_tail(const std::filesystem::path& file, std::optional<std::uint64_t> max_bytes);
Result<void> reveal_log_file(shell::AppHandle& app, const std::filesystem::path& file, const ProgramRunner& runner);

// Decodes UTF-8, one U+FFFD per invalid sequence (common/utf8's rule).
inline std::string decode_utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

std::string clean_scope(std::string_view scope);
// Control characters blanked, cut to 2,000 characters with the marker, credential-like words
// replaced by "[redacted]".
std::string clean_message(std::string_view message);
std::string redact(std::string_view text);
// An address as the log may show it: the user-info before "@" (a name and password written into
// the address) taken out of every "scheme://" in the text.
std::string without_userinfo(std::string_view text);
// A line that came from outside (the agent's standard error, addresses the page sent) as the log
// may hold it: the user-info of addresses taken out, then cleaned as the page's own lines are.
std::string clean_outside_line(std::string_view line);
log::Level page_level(std::string_view level);

void bind_log_commands(cmd::CommandBinder& binder, const LogCommandOptions& options = {});

}  // namespace corvu::diagnostics
