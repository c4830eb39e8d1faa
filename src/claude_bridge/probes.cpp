/*
 * Looks for the agent executable, runs it with a short argument list and folds the outcome into
 * plain records, which the overloads at the end turn into JSON. The search prefers the search path
 * over the known install locations, and runs share one helper that keeps start failure, timeout
 * and exit status apart. No state is kept between calls, so each one searches afresh and sees a
 * new install.
 */
#include "claude_bridge/probes.h"

#include <fmt/format.h>

#include "claude_bridge/bridge_env.h"
#include "claude_bridge/connection.h"
#include "claude_bridge/text_util.h"
#include "common/json_limits.h"
#include "common/utf8.h"
#include "platform/process/process.h"

namespace corvu::claude_bridge {
namespace fs = std::filesystem;

namespace {

// Three outcomes: not started (`done` empty, `start_error` set), timed out (`done` set without a
// status) and ended. A non-zero exit code makes both predicates false, so callers test for the
// other two cases first.
struct ProbeRun {
  std::optional<process::Collected> done;  // nullopt: could not be started
  std::string start_error;
  bool timed_out() const { return done && !done->status; }
  bool succeeded() const { return done && done->status && done->status->code == 0; }
};

ProbeRun probe(const fs::path& program, std::vector<std::string> args) {
  process::SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  // The program's own environment, unfiltered, and its working folder, unlike a session.
  o.env = bridge_env().environment();
  auto r = process::run_collect(o, bridge_env().timeouts.probe);
  ProbeRun p;
  if (r.ok())
    p.done = std::move(r).value();
  else
    p.start_error = r.error().message;
  return p;
}

std::string trimmed(const std::string& bytes) { return std::string(utf8::trim(text::lossy_utf8(bytes))); }

// Validation comes first because a discovered path may be a folder, or resolve to something that
// is not a regular file; such a path is never run.
std::optional<std::string> claude_version(const fs::path& path) {
  auto valid = validate_claude_binary_path(path.string());
  if (!valid.ok()) return std::nullopt;
  auto run = probe(valid.value(), {"--version"});
  if (!run.succeeded()) return std::nullopt;
  return trimmed(run.done->out);
}

// The fallback only asks whether a path exists, so a hit does not prove that it can be run.
std::optional<fs::path> discover() {
  if (auto hit = find_claude_on_path()) return hit;
  return first_existing_path(claude_binary_candidates());
}

OrderedJson opt(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(); }

}  // namespace

// `checked_paths` holds the install locations only: an agent found elsewhere along the search path
// is reported in `binary_path` but not listed there. `found` stays true when the version cannot be
// read.
ClaudeDetection detect_claude_binary() {
  ClaudeDetection d;
  for (const auto& c : claude_binary_candidates()) d.checked_paths.push_back(c.string());
  if (auto bin = discover()) {
    d.found = true;
    d.binary_path = bin->string();
    d.version = claude_version(*bin);
  }
  return d;
}

// A configured path that fails validation is not an error: the search takes over, as at the start
// of a local session, so the result may describe another executable.
ConnectionTestResult test_claude_binary(const std::optional<std::string>& binary_path) {
  std::optional<fs::path> bin;
  if (binary_path) {
    auto v = validate_claude_binary_path(*binary_path);
    if (v.ok()) bin = v.value();
  }
  if (!bin) bin = discover();
  ConnectionTestResult r;
  if (!bin) {
    r.error = "Claude Code binary not found";
    return r;
  }
  // Timed from here to leave out the search; the latency stays 0 when nothing was found.
  const auto start = Clock::now();
  auto run = probe(*bin, {"--version"});
  r.latency_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  // This test must stay first, since the last two branches dereference `done`.
  if (!run.done) {
    r.error = fmt::format("Failed to run {}: {}", bin->string(), run.start_error);
  } else if (run.timed_out()) {
    r.error = fmt::format("Failed to run {}: no answer within {}s", bin->string(),
                          std::chrono::duration_cast<std::chrono::seconds>(bridge_env().timeouts.probe).count());
  } else if (!run.succeeded()) {
    r.error = trimmed(run.done->err);
  } else {
    r.success = true;
    r.version = trimmed(run.done->out);
  }
  return r;
}

// Every early return hands back the default record, so a missing agent, a timeout and unreadable
// output all look like signed out.
ClaudeAuthStatus probe_claude_auth() {
  ClaudeAuthStatus out;
  // The same search as the connection test: an agent at an install location is signed in or
  // not like one on the search path.
  auto bin = discover();
  if (!bin) return out;
  auto run = probe(*bin, {"auth", "status"});
  if (!run.succeeded()) return out;
  auto parsed = parse_json_limited(trimmed(run.done->out));
  if (!parsed || !parsed->is_object()) return out;
  const Json& doc = *parsed;
  auto logged = doc.find("loggedIn");
  // Only a JSON boolean counts: the text "true" means signed out.
  if (logged == doc.end() || !logged->is_boolean() || !logged->get<bool>()) return out;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  out.authenticated = true;
  out.token_valid = true;
  out.subscription_type = text_of("subscriptionType");
  out.rate_limit_tier = text_of("rateLimitTier");
  out.account_email = text_of("email");
  return out;
}

// Starts no process; finding a path is enough to set both flags.
BillingModeInfo claude_binary_available() {
  BillingModeInfo b;
  b.show_claude_code_settings = b.local_claude_available = discover().has_value();
  return b;
}

OrderedJson to_json(const ClaudeDetection& d) {
  OrderedJson j = OrderedJson::object();
  j["found"] = d.found;
  j["binary_path"] = opt(d.binary_path);
  j["version"] = opt(d.version);
  j["checked_paths"] = d.checked_paths;
  return j;
}

OrderedJson to_json(const ConnectionTestResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  j["version"] = opt(r.version);
  j["error"] = opt(r.error);
  j["latency_ms"] = r.latency_ms;
  return j;
}

OrderedJson to_json(const ClaudeAuthStatus& a) {
  OrderedJson j = OrderedJson::object();
  j["authenticated"] = a.authenticated;
  j["subscription_type"] = opt(a.subscription_type);
  j["rate_limit_tier"] = opt(a.rate_limit_tier);
  j["account_email"] = opt(a.account_email);
  // A number, so `opt`, which takes text, does not fit; absent still becomes null.
  j["expires_at"] = a.expires_at ? OrderedJson(*a.expires_at) : OrderedJson();
  j["token_valid"] = a.token_valid;
  return j;
}

OrderedJson to_json(const BillingModeInfo& b) {
  OrderedJson j = OrderedJson::object();
  j["billing_mode"] = b.billing_mode;
  j["inference_mode"] = b.inference_mode;
  j["show_claude_code_settings"] = b.show_claude_code_settings;
  j["local_claude_available"] = b.local_claude_available;
  return j;
}

}  // namespace corvu::claude_bridge
