#pragma once
// Starts the command host (corvu-host) as a child process with its own temporary HOME and XDG
// folders and talks to it in JSON lines. Link `corvu_host_client` to use it; the host binary is
// built before any test that links it.
//
//   auto host = corvu::testing::HostClient::start();
//   auto r = host->call("host_platform");            // r.ok, r.value
//   auto ev = host->wait_event("ke_file_changed");    // events arrive in emission order
//
// Requests are {"id":N,"cmd":"name","args":{...}} plus an optional "dialog" array of scripted
// answers for native dialogs (a path text, or null for "cancelled"), queued before the command
// runs. Every reply is {"id":N,"ok":VALUE} or {"id":N,"err":"sentence"}; every event
// {"event":"name","payload":VALUE}.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"

namespace corvu::testing {

struct HostReply {
  bool ok = false;
  Json value;  // the reply value, or the error sentence as a JSON string
  bool timed_out = false;

  // The error sentence ("" when the call succeeded).
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

struct HostEvent {
  std::string name;
  Json payload;
};

struct HostOptions {
  // Temporary root that becomes HOME, with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
  // XDG_RUNTIME_DIR inside it. Empty: a fresh folder under the system temp dir, removed at the end.
  std::filesystem::path home;
  // Extra or replaced environment variables (e.g. CORVU_WORKSPACE_DIR, DISPLAY). An empty value
  // removes the variable. DBUS_SESSION_BUS_ADDRESS and DISPLAY pass through from the test's
  // environment unless set here.
  std::map<std::string, std::string> env;
  // Extra arguments to corvu-host.
  std::vector<std::string> args;
  // The binary; empty = the corvu-host built with this tree.
  std::filesystem::path binary;
  std::chrono::milliseconds default_timeout{10000};
};

class HostClient {
 public:
  // Starts the host; nullptr (with the reason in *why) when it cannot be started.
  static std::unique_ptr<HostClient> start(HostOptions options = {}, std::string* why = nullptr);
  ~HostClient();  // closes stdin, waits for the host and removes a temporary home
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  // Sends one request and waits for the reply with its id.
  HostReply call(std::string_view cmd, const Json& args = Json::object());
  HostReply call(std::string_view cmd, const Json& args, std::chrono::milliseconds timeout);
  // Sends a request with scripted dialog answers.
  HostReply call_with_dialogs(std::string_view cmd, const Json& args, const Json& dialog_answers);

  // Sends without waiting; returns the request id.
  std::int64_t send(std::string_view cmd, const Json& args = Json::object());
  HostReply wait_reply(std::int64_t id);
  HostReply wait_reply(std::int64_t id, std::chrono::milliseconds timeout);

  // Writes one raw line (a newline is added); for malformed-request tests.
  void send_raw(std::string_view line);
  // The next reply line whose id is null (the answer to a malformed line).
  HostReply wait_unmatched_reply(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

  // Events received so far, in order, and waiting for the next event of a name.
  std::vector<HostEvent> events() const;
  std::optional<HostEvent> wait_event(std::string_view name);
  std::optional<HostEvent> wait_event(std::string_view name, std::chrono::milliseconds timeout);
  // Every line the host wrote, in order (replies and events), for debugging failed tests.
  std::vector<std::string> lines() const;

  // Closes stdin, waits for the host to run its exit steps; returns its exit code (-1 on a
  // signal or a time-out, after which the host is killed).
  int close(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

  const std::filesystem::path& home() const { return home_; }
  // What the host wrote on standard error (its log lines), so far.
  std::string stderr_text() const;
  // Waits until standard error holds `text` (e.g. a log line that says a service is ready).
  bool wait_stderr(std::string_view text, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  int pid() const { return pid_; }

 private:
  HostClient() = default;
  void read_loop();
  void err_loop();

  std::filesystem::path home_;
  bool remove_home_ = false;
  std::chrono::milliseconds timeout_{10000};
  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::thread err_reader_;
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, HostReply> replies_;
  std::deque<HostReply> unmatched_;
  std::vector<HostEvent> events_;
  std::map<std::string, std::size_t, std::less<>> events_taken_;  // per name: how many wait_event returned
  std::vector<std::string> lines_;
  std::string stderr_;
  bool eof_ = false;      // standard output ended
  bool err_eof_ = false;  // standard error ended
};

}  // namespace corvu::testing
