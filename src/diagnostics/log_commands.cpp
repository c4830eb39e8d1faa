#include "diagnostics/log_commands.h"

#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/utf8.h"
#include "config/app_config.h"
#include "diagnostics/log_file.h"
#include "diagnostics/token_prefixes.h"
#include "platform/process/process.h"

namespace corvu::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNoLogFolder = "No log folder on this platform";

// ---- text helpers ---------------------------------------------------------------------------

// Splits well-formed UTF-8 into characters; an invalid byte counts as one character.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = utf8::sequence_length(s, i);
    if (len == 0) len = 1;
    if (!f(s.substr(i, len))) return;
    i += len;
  }
}

std::uint32_t code_point(std::string_view ch) {
  auto c = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c;
  std::uint32_t cp = ch.size() == 2 ? (c & 0x1Fu) : ch.size() == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (std::size_t k = 1; k < ch.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3Fu);
  return cp;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view core_of(std::string_view piece) {
  std::size_t b = 0, e = piece.size();
  while (b < e && !is_ascii_alnum(piece[b])) ++b;
  while (e > b && !is_ascii_alnum(piece[e - 1])) --e;
  return piece.substr(b, e - b);
}

bool iequals_bearer(std::string_view core) {
  static constexpr std::string_view kBearer = "bearer";
  if (core.size() != kBearer.size()) return false;
  for (std::size_t i = 0; i < core.size(); ++i) {
    char c = core[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return false;
  }
  return true;
}

// Prefixes of common credential formats (kTokenPrefixes, shared with the page): a model
// provider's secret keys, encoded JSON web tokens (the Base64url of `{"`), a code host's personal
// access tokens, a team-chat service's tokens.

// A cloud provider's access key id: "AKIA" (long-term) or "ASIA" (temporary) and sixteen capital
// letters or digits.
bool looks_like_access_key(std::string_view core) {
  if (core.size() != 20 || (core.substr(0, 4) != "AKIA" && core.substr(0, 4) != "ASIA")) return false;
  return std::all_of(core.begin(), core.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool looks_like_token(std::string_view core) {
  if (looks_like_access_key(core)) return true;
  if (core.size() < kMinTokenCore) return false;
  for (auto p : kTokenPrefixes)
    if (core.substr(0, p.size()) == p) return true;
  return false;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Key names whose value is a secret, by their ending: access_token, refresh_token, id_token,
// client_secret, api_key, apiKey, password, private_key, aws_secret_access_key, credentials …
bool secret_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kEndings = {"token",      "secret",     "password", "passwd",
                                                                "api_key",    "apikey",     "api-key",  "private_key",
                                                                "access_key", "credentials"};
  std::string lower;
  for (char c : name) lower.push_back(ascii_lower(c));
  for (auto e : kEndings)
    if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
  return lower == "credential";
}

// What a piece says about secrets in it or right after it.
struct Assignment {
  bool value_here = false;   // a secret-named key with its value inside this piece
  bool value_next = false;   // a secret-named key whose value is the next piece
  std::size_t value_at = 0;  // where the first value in this piece starts (after its ":" or "=")
};

// Finds `name` followed by quotes or blanks and then ":" or "=" (key=value, "key": "value").
Assignment secret_assignment(std::string_view piece) {
  Assignment a;
  std::size_t i = 0;
  while (i < piece.size()) {
    if (!name_char(piece[i])) {
      ++i;
      continue;
    }
    std::size_t b = i;
    while (i < piece.size() && name_char(piece[i])) ++i;
    std::string_view name = piece.substr(b, i - b);
    std::size_t j = i;
    while (j < piece.size() && (piece[j] == '"' || piece[j] == '\'')) ++j;
    if (j >= piece.size() || (piece[j] != ':' && piece[j] != '=') || !secret_name(name)) continue;
    ++j;
    // The value: anything but closing punctuation left in the piece.
    bool rest = false;
    for (std::size_t k = j; k < piece.size(); ++k)
      if (is_ascii_alnum(piece[k]) || static_cast<unsigned char>(piece[k]) >= 0x80) rest = true;
    if (rest) {
      if (!a.value_here) a.value_at = j;
      a.value_here = true;
    } else
      a.value_next = true;
    i = j;
  }
  return a;
}

// "bearer" as a word of its own inside the piece, followed by a separator and more (Bearer=…,
// Bearer followed by a non-ASCII space, Authorization:Bearer:…).
bool bearer_inside(std::string_view piece) {
  static constexpr std::string_view kBearer = "bearer";
  for (std::size_t i = 0; i + kBearer.size() <= piece.size(); ++i) {
    if (i > 0 && is_ascii_alnum(piece[i - 1])) continue;
    bool match = true;
    for (std::size_t k = 0; k < kBearer.size() && match; ++k) match = ascii_lower(piece[i + k]) == kBearer[k];
    if (!match) continue;
    std::size_t j = i + kBearer.size();
    if (j >= piece.size() || is_ascii_alnum(piece[j])) continue;
    for (std::size_t k = j; k < piece.size(); ++k)
      if (is_ascii_alnum(piece[k])) return true;
  }
  return false;
}

// A token may also sit after "=", ":" or a quote inside one word: token=eyJ…, key=sk-…,
// {"access_token":"eyJ…"}. Each such part is judged like a word of its own.
bool holds_token(std::string_view piece) {
  if (looks_like_token(core_of(piece))) return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= piece.size(); ++i) {
    const char c = i == piece.size() ? '\0' : piece[i];
    bool sep = i == piece.size() || c == '=' || c == ':' || c == '"' || c == '\'' || c == ',' || c == ';' || c == '&' ||
               c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '<' || c == '>' ||
               static_cast<unsigned char>(c) >= 0x80;
    if (!sep) continue;
    if (looks_like_token(core_of(piece.substr(start, i - start)))) return true;
    start = i + 1;
  }
  return false;
}

// ---- processes ------------------------------------------------------------------------------

// File-manager and opener helpers answer at once; a hung one must not hold the main thread.
constexpr std::chrono::seconds kHelperTimeLimit{10};

Result<void> run_program(const std::vector<std::string>& argv) {
  auto run = process::run_command(argv, kHelperTimeLimit);
  if (!run.ok()) return Error(fmt::format("could not start {}: {}", argv.empty() ? "" : argv[0], run.error().message));
  const auto& status = run->status;
  if (status && status->code == 0) return ok();
  std::string err = run->err.substr(0, 4096);
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.pop_back();
  if (!err.empty()) return Error(err);
  if (!status) return Error(fmt::format("{} did not finish in time", argv[0]));
  if (status->code) return Error(fmt::format("{} exited with status {}", argv[0], *status->code));
  return Error(fmt::format("{} was ended by a signal", argv[0]));
}

std::string file_uri(const fs::path& p) { return paths::file_uri(p.native()); }

}  // namespace

ProgramRunner default_program_runner() { return run_program; }

Result<fs::path> log_file_path() {
  auto folder = log::log_folder(config::app_config().identity.identifier);
  if (!folder.ok()) return Error(std::string(kNoLogFolder) + ": unknown path");
  return folder.value() / "corvu-os.log";
}

Result<std::string> read_log_tail(const fs::path& file, std::optional<std::uint64_t> max_bytes) {
  const std::uint64_t window = std::min(max_bytes.value_or(kDefaultTailBytes), kMaxTailBytes);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  auto fail = [fd](int e) -> Error {
    ::close(fd);
    return Error("Could not read the log: " + std::system_category().message(e));
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(errno);
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = length > window ? length - window : 0;
  if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(errno);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(window, length)));
  std::array<char, 16384> buf{};
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      bytes.append(buf.data(), static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    break;
  }
  ::close(fd);
  std::string text = decode_utf8_lossy(bytes);
  if (length > window) {
    // The read began inside a record: start on the next whole line, if there is one.
    auto nl = text.find('\n');
    if (nl != std::string::npos) text.erase(0, nl + 1);
  }
  return text;
}

Result<void> reveal_log_file(shell::AppHandle& app, const fs::path& file, const ProgramRunner& runner) {
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) {
    // The desktop's file manager shows the file selected; without one, its folder is opened.
    auto shown = runner({"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                         "--object-path", "/org/freedesktop/FileManager1", "--method",
                         "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(file) + "']", ""});
    if (shown.ok()) return ok();
    auto opened = app.open_with_default(file_uri(file.parent_path()));
    if (!opened.ok()) return Error("Could not reveal the log: " + opened.error().message);
    return ok();
  }
  fs::path folder = file.parent_path();
  if (folder.empty()) return Error(std::string(kNoLogFolder));
  fs::create_directories(folder, ec);
  if (ec) return Error("Could not open the log folder: " + ec.message());
  auto opened = app.open_with_default(file_uri(folder));
  if (!opened.ok()) return Error("Could not open the log folder: " + opened.error().message);
  return ok();
}

std::string clean_scope(std::string_view scope) {
  std::string out;
  std::size_t taken = 0;
  for_each_char(scope, [&](std::string_view ch) {
    if (taken++ == kScopeChars) return false;
    if (ch.size() != 1) return true;
    char c = ch[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') out.push_back(c);
    return true;
  });
  return out.empty() ? std::string("app") : out;
}

std::string redact(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string out;
  out.reserve(text.size());
  bool after_bearer = false;
  bool after_secret_name = false;
  bool in_private_key = false;  // from a "-----BEGIN … PRIVATE KEY-----" line to its end line
  bool key_ends = false;        // the "-----END" of the key has been seen
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    if (i > 0) out.push_back(' ');
    if (piece.empty()) {
      out.append(piece);
      continue;
    }
    if (!in_private_key && piece.substr(0, 10) == "-----BEGIN") {
      // The header names the key kind in a few words: "-----BEGIN RSA PRIVATE KEY-----".
      for (std::size_t k = i; k < pieces.size() && k < i + 6; ++k)
        if (pieces[k].find("PRIVATE") != std::string_view::npos) in_private_key = true;
    }
    if (in_private_key) {
      out.append(kRedacted);
      if (piece.find("-----END") != std::string_view::npos) key_ends = true;
      // The end line closes with five dashes ("… PRIVATE KEY-----").
      if (key_ends && piece.size() >= 5 && piece.substr(piece.size() - 5) == "-----") in_private_key = key_ends = false;
      continue;
    }
    const Assignment assignment = secret_assignment(piece);
    const bool whole = after_bearer || after_secret_name;
    bool secret = whole || holds_token(piece) || bearer_inside(piece) || assignment.value_here;
    after_bearer = iequals_bearer(core_of(piece));
    after_secret_name = assignment.value_next;
    // "password=hunter2" keeps its key: the log still says which value was hidden. Only when the
    // words before the value hold nothing secret themselves.
    if (secret && !whole && assignment.value_here) {
      const std::string_view head = piece.substr(0, assignment.value_at);
      if (!holds_token(head) && !bearer_inside(head)) {
        out.append(head);
        out.append(kRedacted);
        continue;
      }
    }
    out.append(secret ? kRedacted : piece);
  }
  return out;
}

std::string clean_message(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kMessageChars * 4));
  std::size_t taken = 0;
  bool cut = false;
  for_each_char(message, [&](std::string_view ch) {
    if (taken == kMessageChars) {
      cut = true;
      return false;
    }
    ++taken;
    std::uint32_t cp = code_point(ch);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      out.push_back(' ');
    } else {
      out.append(ch);
    }
    return true;
  });
  if (cut) out.append(kTruncationMarker);
  return redact(out);
}

std::string without_userinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t scheme = text.find("://", i);
    if (scheme == std::string_view::npos) break;
    const std::size_t authority = scheme + 3;
    out.append(text.substr(i, authority - i));
    // The authority ends at the first "/", "?", "#" or blank; its last "@" ends the user-info.
    std::size_t end = authority;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' && text[end] != ' ' &&
           text[end] != '\t' && text[end] != '"' && text[end] != '\'')
      ++end;
    const std::string_view host = text.substr(authority, end - authority);
    const std::size_t at = host.rfind('@');
    out.append(at == std::string_view::npos ? host : host.substr(at + 1));
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

std::string clean_outside_line(std::string_view line) { return clean_message(without_userinfo(line)); }

log::Level page_level(std::string_view level) {
  if (level == "warn") return log::Level::warn;
  if (level == "error") return log::Level::error;
  return log::Level::info;
}

void bind_log_commands(cmd::CommandBinder& binder, const LogCommandOptions& options) {
  auto path = options.log_path ? options.log_path : std::function<Result<fs::path>()>(log_file_path);
  auto runner = options.runner ? options.runner : default_program_runner();

  binder.bind("diagnostics_log_path", [path](const cmd::Call&) -> cmd::CommandResult {
    CORVU_TRY(auto file, path());
    return OrderedJson(decode_utf8_lossy(file.string()));
  });
  binder.bind("read_log_tail", [path](const cmd::Call& call) -> cmd::CommandResult {
    CORVU_TRY(auto file, path());
    CORVU_TRY(auto text, read_log_tail(file, call.args.opt_uint("maxBytes")));
    return OrderedJson(std::move(text));
  });
  binder.bind("reveal_log_file", [path, runner](const cmd::Call& call) -> cmd::CommandResult {
    CORVU_TRY(auto file, path());
    auto done = reveal_log_file(*call.app, file, runner);
    if (!done.ok()) return std::move(done).error();
    return OrderedJson(nullptr);
  });
  binder.bind("log_from_webview", [](const cmd::Call& call) -> cmd::CommandResult {
    const std::string scope = clean_scope(call.args.text("scope"));
    const std::string message = clean_message(call.args.text("message"));
    std::string text;
    text.reserve(scope.size() + message.size() + 3);
    text.append("[").append(scope).append("] ").append(message);
    log::write(page_level(call.args.text("level")), "webview", text);
    return OrderedJson(nullptr);
  });
}

}  // namespace corvu::diagnostics
