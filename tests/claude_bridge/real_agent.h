#pragma once
// The real command-line agent against the stand-in cloud: the agent installed by scripts/setup
// (build/agent), a stand-in cloud started for the test suite on a free loopback port (its model
// endpoint and its tool endpoint), and a private HOME per test whose user settings point the
// agent at the stand-in. Nothing here reads or writes the user's own agent configuration.
//
//   RealAgent::Stack stack;                  // skips the test when agent, node or stand-in are missing
//   stack.script({{{"text", "hello"}, {"pieces", 3}}});
//   auto home = stack.agent_home();          // HOME with .claude/settings.json
//   auto host = stack.host(home);            // the command host with the agent first on PATH

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "common/json.h"

extern char** environ;  // NOLINT: POSIX
#include "host/host_client.h"
#include "support/proc.h"

namespace corvu::testing::real_agent {

namespace fs = std::filesystem;

// The key the stand-in's model endpoint accepts by default.
inline constexpr const char* kModelKey = "sk-ant-corvu-standin";
inline constexpr const char* kDemoEmail = "agent-tests@example.com";
inline constexpr const char* kDemoPassword = "agent tests password";

inline fs::path agent_bin_dir() {
  if (const char* d = std::getenv("CORVU_REAL_CLAUDE_DIR"); d != nullptr && *d != '\0') return d;
  return REAL_CLAUDE_DIR;
}

inline std::optional<fs::path> find_on_path(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::string path = p != nullptr ? p : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path c = fs::path(path.substr(start, end - start)) / name;
    if (::access(c.c_str(), X_OK) == 0) return c;
    start = end + 1;
  }
  return std::nullopt;
}

struct HttpReply {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

// One HTTP/1.1 request to the loopback stand-in (Connection: close, read to the end).
inline HttpReply http(int port, const std::string& method, const std::string& target, const Json* body = nullptr,
                      const std::map<std::string, std::string>& headers = {}) {
  HttpReply out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  const std::string payload = body != nullptr ? body->dump() : std::string();
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (body != nullptr) req += "Content-Type: application/json\r\n";
  req += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
  for (std::size_t sent = 0; sent < req.size();) {
    auto n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[8192];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto sp = raw.find(' ');
  if (sp != std::string::npos) out.status = std::atoi(raw.c_str() + sp + 1);
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  std::string head = raw.substr(0, head_end);
  std::string rest = raw.substr(head_end + 4);
  if (head.find("chunked") != std::string::npos) {
    std::string body_text;
    std::size_t at = 0;
    while (at < rest.size()) {
      auto eol = rest.find("\r\n", at);
      if (eol == std::string::npos) break;
      auto len = std::stoul(rest.substr(at, eol - at), nullptr, 16);
      if (len == 0) break;
      body_text += rest.substr(eol + 2, len);
      at = eol + 2 + len + 2;
    }
    out.body = body_text;
  } else {
    out.body = rest;
  }
  return out;
}

// Every process below `root` now, from /proc.
inline std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    // after ") " come the state and the parent id
    pid_t ppid = std::atoi(text.c_str() + close + 4);
    kids.emplace(ppid, std::atoi(name.c_str()));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto [a, b] = kids.equal_range(p);
    for (auto it = a; it != b; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

using corvu::testing::comm_of;
// Gone, or a zombie waiting for whoever adopted it.
inline bool process_gone(pid_t pid) { return corvu::testing::process_ended(pid); }

template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

// The stand-in cloud as a child process on a port the kernel picks.
class Standin {
 public:
  // Null with `why` said when it could not start; `did_not_start` is set when it was there to
  // start (node and its build are) and did not.
  static std::unique_ptr<Standin> start(std::string* why, bool* did_not_start = nullptr) {
    auto node = find_on_path("node");
    if (!node) {
      *why = "node is not installed";
      return nullptr;
    }
    if (!fs::exists(CORVU_STANDIN_MAIN)) {
      *why = std::string("the stand-in cloud is not built (") + CORVU_STANDIN_MAIN + ")";
      return nullptr;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      *why = "no pipe for the stand-in cloud";
      if (did_not_start) *did_not_start = true;
      return nullptr;
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
      if (std::string_view(*e).rfind("CORVU_DEMO_", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back(std::string("CORVU_DEMO_EMAIL=") + kDemoEmail);
    env_text.push_back(std::string("CORVU_DEMO_PASSWORD=") + kDemoPassword);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string node_path = node->string();
    const std::string main_js = CORVU_STANDIN_MAIN;
    std::vector<std::string> arg_text{node_path, main_js, "--test", "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::execve(node_path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    auto s = std::unique_ptr<Standin>(new Standin());
    s->pid_ = pid;
    std::string text;
    char buf[512];
    const std::string lead = "listening on http://127.0.0.1:";
    for (;;) {
      auto n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      auto at = text.find(lead);
      if (at != std::string::npos && text.find(' ', at + lead.size()) != std::string::npos) {
        s->port_ = std::atoi(text.c_str() + at + lead.size());
        break;
      }
    }
    // Keep draining its output so the stand-in never blocks on a full pipe.
    s->drain_ = std::thread([fd = out[0]] {
      char b[512];
      while (::read(fd, b, sizeof b) > 0) {
      }
      ::close(fd);
    });
    if (s->port_ == 0) {
      *why = "the stand-in cloud did not start: " + text;
      if (did_not_start) *did_not_start = true;
      return nullptr;
    }
    return s;
  }
  ~Standin() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    if (drain_.joinable()) drain_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Standin() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::thread drain_;
};

struct AgentHomeOptions {
  bool with_key = true;
  std::map<std::string, std::string> extra_env;  // more keys of the settings' env
};

class Stack {
 public:
  // Empty `why()` when the stack is ready.
  Stack() {
    const fs::path bin = agent_bin_dir() / "claude";
    if (::access(bin.c_str(), X_OK) != 0) {
      why_ = "the real agent is not installed at " + bin.string() + " (scripts/setup installs it)";
      return;
    }
    standin_ = Standin::start(&why_, &failed_);
    if (!standin_) return;
    char tmpl[] = "/tmp/corvu-real-agent-XXXXXX";
    root_ = fs::path(::mkdtemp(tmpl));
  }
  ~Stack() {
    standin_.reset();
    if (!root_.empty()) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }
  const std::string& why() const { return why_; }
  // Not ready because something there did not start (a case fails), not because something is not
  // installed or built (it skips).
  bool failed() const { return failed_; }
  int port() const { return standin_->port(); }
  std::string url() const { return standin_->url(); }

  HttpReply get(const std::string& path, const std::map<std::string, std::string>& h = {}) const {
    return http(port(), "GET", path, nullptr, h);
  }
  HttpReply post(const std::string& path, const Json& body, const std::map<std::string, std::string>& h = {}) const {
    return http(port(), "POST", path, &body, h);
  }

  // Queues replies of the model endpoint (see cloud-standin/src/families/model.ts).
  void script(const Json& replies) const { post("/__test/model/script", Json{{"replies", replies}}); }
  std::vector<Json> model_requests(bool main_loop_only = true) const {
    std::vector<Json> out;
    auto j = get("/__test/model/requests").json();
    if (!j.is_object()) return out;
    for (const auto& r : j["requests"])
      if (!main_loop_only || r.value("main_loop", false)) out.push_back(r);
    return out;
  }
  std::vector<Json> tool_calls() const {
    std::vector<Json> out;
    auto j = get("/__test/mcp/calls").json();
    if (j.is_object())
      for (const auto& c : j["calls"]) out.push_back(c);
    return out;
  }
  std::vector<Json> logged_requests(const std::string& path) const {
    std::vector<Json> out;
    auto j = get("/__test/requests").json();
    if (j.is_object())
      for (const auto& r : j["requests"])
        if (r.value("path", "") == path) out.push_back(r);
    return out;
  }
  // The demo account's bearer token.
  std::string sign_in() const {
    auto r = post("/api/auth/login", Json{{"email", kDemoEmail}, {"password", kDemoPassword}}).json();
    return r.is_object() ? r.value("jwt", "") : "";
  }
  Json companions(const std::string& jwt) const {
    return get("/api/helpers", {{"Authorization", "Bearer " + jwt}}).json();
  }

  // A fresh private HOME whose user settings point the agent at the stand-in.
  fs::path agent_home(const AgentHomeOptions& o = {}) {
    fs::path home = root_ / ("home" + std::to_string(++homes_));
    fs::create_directories(home / ".claude");
    Json env{{"ANTHROPIC_BASE_URL", url()},
             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
             {"DISABLE_AUTOUPDATER", "1"},
             {"DISABLE_TELEMETRY", "1"}};
    if (o.with_key) env["ANTHROPIC_API_KEY"] = kModelKey;
    for (const auto& [k, v] : o.extra_env) env[k] = v;
    std::ofstream(home / ".claude" / "settings.json") << Json{{"env", env}}.dump(2);
    return home;
  }

  // The command host in `home` with the real agent first on PATH (`binary`: another build of it).
  std::unique_ptr<HostClient> host(const fs::path& home, const fs::path& binary = {}) const {
    HostOptions o;
    o.home = home;
    o.binary = binary;
    o.env["PATH"] = agent_bin_dir().string() + ":/usr/bin:/bin";
    // Only the private settings speak to the agent, whatever the test's own environment holds.
    for (const char* v : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "CLAUDE_CONFIG_DIR",
                          "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"})
      o.env[v] = "";
    o.default_timeout = std::chrono::seconds(60);
    return HostClient::start(o);
  }

 private:
  std::string why_;
  bool failed_ = false;
  std::unique_ptr<Standin> standin_;
  fs::path root_;
  int homes_ = 0;
};

}  // namespace corvu::testing::real_agent
