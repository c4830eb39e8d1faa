#include "claude_bridge/connection.h"
#include "common/json_limits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "claude_bridge/text_util.h"
#include "common/atomic_file.h"
#include "common/utf8.h"
#include "diagnostics/log.h"
#include "platform/process/process.h"

namespace corvu::claude_bridge {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvu_os::claude_bridge";
constexpr std::string_view kAgentName = "claude";

const std::array<std::string_view, 6> kStreamArgs = {"--input-format", "stream-json", "--output-format",
                                                     "stream-json",    "--verbose",   "--include-partial-messages"};

Result<std::optional<std::string>> optional_text(const Json& v, std::string_view field) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return Error(fmt::format("`{}` must be a text", field));
  return std::optional<std::string>(v.get<std::string>());
}

// The user's npm global prefix: `prefix=` in ~/.npmrc, else the common ~/.npm-global.
std::optional<fs::path> npm_global_prefix(const fs::path& home) {
  std::ifstream in(home / ".npmrc");
  std::string line;
  while (in && std::getline(in, line)) {
    auto t = utf8::trim(line);
    if (t.rfind("prefix", 0) != 0) continue;
    auto rest = utf8::trim_start(t.substr(6));
    if (rest.empty() || rest.front() != '=') continue;
    auto value = utf8::trim(rest.substr(1));
    if (value.rfind("~/", 0) == 0) return home / fs::path(std::string(value.substr(2)));
    fs::path p{std::string(value)};
    if (p.is_absolute()) return p;
  }
  return home / ".npm-global";
}

// Full upper-casing differs from ASCII upper-casing only for characters whose upper form is
// ASCII; these few could otherwise smuggle a withheld fragment past the rule ("PAßWORD").
std::string upper_name(std::string_view name) {
  struct Special {
    std::string_view from, to;
  };
  static constexpr std::array<Special, 10> kSpecial = {{{"\xC3\x9F", "SS"},      // ß
                                                        {"\xC4\xB1", "I"},       // dotless i
                                                        {"\xC5\xBF", "S"},       // long s
                                                        {"\xEF\xAC\x80", "FF"},  // ligatures
                                                        {"\xEF\xAC\x81", "FI"},
                                                        {"\xEF\xAC\x82", "FL"},
                                                        {"\xEF\xAC\x83", "FFI"},
                                                        {"\xEF\xAC\x84", "FFL"},
                                                        {"\xEF\xAC\x85", "ST"},
                                                        {"\xEF\xAC\x86", "ST"}}};
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    bool matched = false;
    if (static_cast<unsigned char>(name[i]) >= 0x80) {
      for (const auto& s : kSpecial) {
        if (name.substr(i, s.from.size()) == s.from) {
          out += s.to;
          i += s.from.size();
          matched = true;
          break;
        }
      }
    }
    if (matched) continue;
    char c = name[i++];
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

void write_settings_json(const fs::path& work) {
  std::error_code ec;
  fs::create_directories(work, ec);
  fs::create_directory(work / ".claude", ec);
  OrderedJson doc = {{"permissions", {{"allow", {"mcp__corvu-tools__*", "WebSearch", "WebFetch"}}}}};
  // Rewritten before every agent start, so it needs no wait on the disk: that wait sat on the
  // way to the first reply.
  (void)write_file_atomic(work / ".claude" / "settings.json", doc.dump(2), AtomicWriteOptions{.durable = false});
}

void mark_folder_trusted(const std::optional<fs::path>& home, const fs::path& work) {
  if (!home) return;
  fs::path file = *home / ".claude.json";
  Json doc = Json::object();
  std::error_code ec;
  if (fs::exists(file, ec) || ec) {
    // The agent's own file: larger than ours, and never clobbered when it cannot be read whole
    // (a FIFO, a device, nesting past the limit).
    auto text = read_file(file, kDocumentFileLimit);
    if (!text.ok()) return;
    auto parsed = parse_json_limited(text.value());
    if (!parsed || !parsed->is_object()) return;
    doc = std::move(parsed).value();
  }
  if (!doc.contains("projects")) doc["projects"] = Json::object();
  Json& projects = doc["projects"];
  if (!projects.is_object()) return;
  const std::string key = work.string();
  auto it = projects.find(key);
  if (it != projects.end() && it->is_object()) {
    auto flag = it->find("hasTrustDialogAccepted");
    if (flag != it->end() && flag->is_boolean() && flag->get<bool>()) return;
  }
  if (it == projects.end()) {
    projects[key] = Json::object();
  } else if (!it->is_object()) {
    return;  // left as it is; nothing changes, so nothing is rewritten
  }
  projects[key]["hasTrustDialogAccepted"] = true;
  // The agent keeps account data in this file: never world-readable.
  (void)write_file_atomic(file, doc.dump(2), AtomicWriteOptions{.private_file = true});
}

Result<fs::path> resolve_local_agent(const ConnectionConfig& config) {
  if (config.binary_path) {
    auto v = validate_claude_binary_path(*config.binary_path);
    if (v.ok()) return v.value();
  }
  if (auto hit = find_claude_on_path()) return *hit;
  if (auto p = first_existing_path(claude_binary_candidates())) return *p;
  return Error(std::string(kBinaryNotFound));
}

}  // namespace

Result<ConnectionConfig> ConnectionConfig::from_json(const Json& value) {
  ConnectionConfig c;
  static constexpr std::array<std::string_view, 5> kKeys = {"mode", "binary_path", "docker_container", "ssh_host",
                                                            "model"};
  std::array<Json, 5> v;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(std::string(kKeys[i]));
      if (it != value.end()) v[i] = *it;
    }
  } else if (value.is_array() && value.size() == 5) {
    for (std::size_t i = 0; i < 5; ++i) v[i] = value[i];
  } else {
    return Error("expected a connection record");
  }
  if (v[0].is_null()) return Error("missing field `mode`");
  if (!v[0].is_string()) return Error("`mode` must be a text");
  c.mode = v[0].get<std::string>();
  CORVU_TRY(c.binary_path, optional_text(v[1], kKeys[1]));
  CORVU_TRY(c.docker_container, optional_text(v[2], kKeys[2]));
  CORVU_TRY(c.ssh_host, optional_text(v[3], kKeys[3]));
  CORVU_TRY(c.model, optional_text(v[4], kKeys[4]));
  return c;
}

std::vector<fs::path> claude_binary_candidates() {
  std::vector<fs::path> out = {"/usr/local/bin/claude", "/usr/bin/claude"};
  if (auto home = bridge_env().profile_dir()) {
    out.push_back(*home / ".claude/local/claude");
    out.push_back(*home / ".claude/local/bin/claude");
    out.push_back(*home / ".local/bin/claude");
    if (auto prefix = npm_global_prefix(*home)) out.push_back(*prefix / "bin/claude");
    out.push_back(*home / ".npm/bin/claude");
    out.push_back(*home / ".nvm/versions/node" / "current/bin/claude");
  }
  return out;
}

std::optional<fs::path> first_existing_path(const std::vector<fs::path>& paths) {
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> find_claude_on_path() {
  return process::find_executable(kAgentName, bridge_env().search_path());
}

Result<fs::path> validate_claude_binary_path(std::string_view path) {
  std::error_code ec;
  fs::path canon = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return Error(fmt::format("Path does not exist or could not be canonicalized: {}", path));
  std::string name = canon.filename().string();
  if (name.empty() || !text::is_valid_utf8(name))
    return Error(fmt::format("Path {} is not a recognized Claude Code installation", path));
  // Linux installs reach the agent through a link named `claude` (to a script or a versioned
  // file), so the name given counts as well as the name it resolves to.
  const std::string given = fs::path(std::string(path)).filename().string();
  if (name != kAgentName && given != kAgentName) return Error(fmt::format("File name must be claude, got {}", name));
  auto st = fs::status(canon, ec);
  if (ec || !fs::is_regular_file(st))
    return Error(fmt::format("Path {} is not a recognized Claude Code installation", path));
  std::vector<fs::path> known;
  if (auto hit = find_claude_on_path()) {
    auto c = fs::canonical(*hit, ec);
    if (!ec) known.push_back(c);
  }
  for (const auto& cand : claude_binary_candidates()) {
    auto c = fs::canonical(cand, ec);
    if (!ec) known.push_back(c);
  }
  for (const auto& k : known)
    if (k == canon) return canon;
  return Error(fmt::format("Path {} is not a recognized Claude Code installation", path));
}

std::string debug_quote(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

Result<void> validate_remote_arg(std::string_view field, std::string_view value) {
  auto rest = utf8::trim_start(value);
  if (rest.empty() || rest.front() == '-') return Error(fmt::format("Invalid {}: {}", field, debug_quote(value)));
  return ok();
}

std::string shell_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool is_inheritable_env_var(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kFragments = {
      "SECRET",      "TOKEN",      "API_KEY",    "APIKEY",       "PASSWORD", "PASSWD",
      "PRIVATE_KEY", "ENCRYPTION", "CREDENTIAL", "DATABASE_URL", "DSN"};
  static constexpr std::array<std::string_view, 4> kExact = {"CLAUDECODE", "CLAUDE_CONFIG_DIR", "USE_LOCAL_OAUTH",
                                                             "USE_STAGING_OAUTH"};
  const std::string up = upper_name(name);
  for (auto f : kFragments)
    if (up.find(f) != std::string::npos) return false;
  if (up.rfind("ANTHROPIC_", 0) == 0 || up.rfind("CLAUDE_CODE_", 0) == 0) return false;
  for (auto e : kExact)
    if (up == e) return false;
  return true;
}

EnvPairs filtered_child_env() {
  EnvPairs out;
  for (auto& [k, v] : bridge_env().environment())
    if (is_inheritable_env_var(k)) out.emplace_back(k, v);
  return out;
}

Result<fs::path> agent_working_folder() {
  if (auto home = bridge_env().profile_dir()) return *home / "CorvuOS";
  // No profile folder: a folder of our own in the temporary folder, which others can write to,
  // so it is made here with no access for anyone else and used only when it is still exactly
  // that (another local user could have made the name first, or put a link there).
  const fs::path own = bridge_env().temp_dir() / ("corvu-os-" + std::to_string(::getuid()));
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(fmt::format("The agent's working folder {} could not be made: {}", own.string(),
                             process::os_error_text(errno)));
  struct stat st {};
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Error(fmt::format("The agent's working folder {} is not private to this user.", own.string()));
  return own / "CorvuOS";
}

Result<AgentCommand> build_claude_command(const ConnectionConfig& config, const std::optional<fs::path>& mcp_config) {
  const std::string word = config.binary_path.value_or(std::string(kAgentName));
  std::vector<std::string> agent_args(kStreamArgs.begin(), kStreamArgs.end());
  if (config.model) {
    agent_args.emplace_back("--model");
    agent_args.push_back(*config.model);
  }
  const bool remote = config.mode == "ssh" || config.mode == "docker";
  if (mcp_config && !remote) {
    agent_args.emplace_back("--mcp-config");
    agent_args.push_back(mcp_config->string());
  }

  AgentCommand cmd;
  if (config.mode == "ssh") {
    if (!config.ssh_host) return Error("SSH mode requires ssh_host");
    CORVU_TRY_VOID(validate_remote_arg("ssh_host", *config.ssh_host));
    cmd.program = "ssh";
    // ssh joins everything after the host into one line for the remote shell: quote each word
    // so a model name or path with spaces or shell characters stays one inert word.
    cmd.args = {"-T", *config.ssh_host, shell_quote(word)};
    for (const auto& a : agent_args) cmd.args.push_back(shell_quote(a));
  } else if (config.mode == "docker") {
    if (!config.docker_container) return Error("Docker mode requires docker_container");
    CORVU_TRY_VOID(validate_remote_arg("docker_container", *config.docker_container));
    cmd.program = "docker";
    cmd.args = {"exec", "-i", *config.docker_container, word};
    cmd.args.insert(cmd.args.end(), agent_args.begin(), agent_args.end());
  } else {
    CORVU_TRY(cmd.program, resolve_local_agent(config));
    cmd.args = std::move(agent_args);
  }
  if (mcp_config && remote) {
    // The file lies on this machine only, and passing its content would put the bearer token
    // on a command line; the remote agent runs without the tool server instead.
    log::warn(kTarget, "[claude-bridge] MCP config not passed in {} mode — it exists only on this machine",
              config.mode);
  }
  CORVU_TRY(cmd.cwd, agent_working_folder());
  cmd.env = filtered_child_env();
  write_settings_json(cmd.cwd);
  mark_folder_trusted(bridge_env().profile_dir(), cmd.cwd);
  return cmd;
}

}  // namespace corvu::claude_bridge
