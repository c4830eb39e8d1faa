/*
 * Runs the host as a child process over three pipes and turns its asynchronous output into calls a
 * test can block on. start prepares the home folders, environment and pipes, spawns the process
 * and then launches two reader threads. read_loop sorts standard output into events, replies by id
 * and replies without one, while err_loop gathers standard error; both store under mutex_ and
 * signal cv_, on which the wait methods sleep. Requests go the other way through send_raw, under
 * write_mutex_. The destructor ends the process before it joins the readers, since they run until
 * their pipes end.
 */
#include "host/host_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>

// POSIX leaves this declaration to the program; start copies the inherited variables from it.
extern char** environ;

#ifndef CORVU_HOST_BINARY
#error "CORVU_HOST_BINARY must name the corvu-host executable (link corvu_host_client)"
#endif

namespace corvu::testing {
namespace fs = std::filesystem;
namespace {

// create_directory returns false for a name that already exists, so a collision leads to another
// random name instead of a shared folder. After 100 failed attempts the path is empty, which start
// reports as an error.
fs::path fresh_temp_folder() {
  std::random_device rd;
  std::mt19937_64 rng(rd());
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("corvu-host-" + std::to_string(rng()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, ec);
      return p;
    }
  }
  return {};
}

// A write may take only part of the data, for instance 4096 of 10000 bytes when a signal cuts in;
// the accepted prefix is dropped and the loop sends the other 5904. EINTR means nothing was
// written yet, so the same bytes are tried again.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Variables the host must see only as this client sets them.
bool is_isolated_variable(std::string_view name) {
  return name == "HOME" || name.starts_with("XDG_") || name.starts_with("CORVU_");
}

}  // namespace

std::unique_ptr<HostClient> HostClient::start(HostOptions options, std::string* why) {
  auto fail = [why](std::string reason) -> std::unique_ptr<HostClient> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<HostClient> client(new HostClient());
  client->timeout_ = options.default_timeout;
  if (options.home.empty()) {
    client->home_ = fresh_temp_folder();
    if (client->home_.empty()) return fail("could not create a temporary home folder");
    client->remove_home_ = true;
  } else {
    client->home_ = options.home;
  }
  std::error_code ec;
  const fs::path& h = client->home_;
  for (const auto& sub : {h / ".config", h / ".local" / "share", h / ".cache", h / "run"})
    fs::create_directories(sub, ec);
  fs::permissions(h / "run", fs::perms::owner_all, ec);

  // Filled in three layers, later ones winning: inherited variables, the folders under home, then
  // options.env. The map holds one entry per name, so the child gets no duplicates.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(kv.substr(0, eq));
    if (is_isolated_variable(name)) continue;
    // The split is at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
    env[name] = std::string(kv.substr(eq + 1));
  }
  env["HOME"] = h.string();
  env["XDG_CONFIG_HOME"] = (h / ".config").string();
  env["XDG_DATA_HOME"] = (h / ".local" / "share").string();
  env["XDG_CACHE_HOME"] = (h / ".cache").string();
  env["XDG_RUNTIME_DIR"] = (h / "run").string();
  for (const auto& [k, v] : options.env) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  // The strings are complete before the first pointer is taken: a growing vector moves its
  // strings, which would leave earlier pointers dangling. posix_spawn finds the end of both
  // pointer lists by their null entry.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string binary = options.binary.empty() ? std::string(CORVU_HOST_BINARY) : options.binary.string();
  std::vector<std::string> arg_strings{binary};
  for (const auto& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argvp;
  for (auto& s : arg_strings) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original descriptors out of the child, while the dup2 copies on 0, 1 and 2
  // survive the exec. A child that inherited the write end of its own standard input would not see
  // the end of input when the client closes its side.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // File actions run in the child before the exec, so the test keeps its own working folder, and a
  // relative options.binary would be looked up from the home folder.
  posix_spawn_file_actions_addchdir_np(&actions, h.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argvp.data(), envp.data());
  // The parent's copies of the child's ends are closed next. With a write end still open here,
  // read would not report the end of the pipe and the reader threads would never finish.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, hence rc and not errno in the message.
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail("could not start " + binary + ": " + std::strerror(rc));
  }
  // A host that died must not kill the test with SIGPIPE on the next request.
  signal(SIGPIPE, SIG_IGN);
  client->pid_ = pid;
  client->in_fd_ = in_pipe[1];
  client->out_fd_ = out_pipe[0];
  client->err_fd_ = err_pipe[0];
  // The loops read their descriptors without a lock, so these are set before the threads start.
  // The captured raw pointer stays valid because the destructor joins both threads.
  client->reader_ = std::thread([c = client.get()] { c->read_loop(); });
  client->err_reader_ = std::thread([c = client.get()] { c->err_loop(); });
  return client;
}

HostClient::~HostClient() {
  if (!exit_code_) close();
  if (reader_.joinable()) reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  // Closed only after the joins, so that no reader is left using a descriptor number the system
  // may hand out again.
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (remove_home_) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

void HostClient::read_loop() {
  std::string buffer;
  std::array<char, 65536> chunk{};
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t nl;
    // A chunk can hold half a line or several. After `{"id":1,` and then `"ok":2}\n{"ev`, one line
    // is handled and `{"ev` waits in the buffer for the rest.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // With exceptions off, text that is not JSON gives a discarded value, which is no object: it
      // is kept in lines_ and goes nowhere else.
      Json j = Json::parse(line, nullptr, false);
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      if (j.is_object() && j.contains("event")) {
        events_.push_back(HostEvent{j["event"].is_string() ? j["event"].get<std::string>() : "",
                                    j.contains("payload") ? j["payload"] : Json()});
      } else if (j.is_object() && j.contains("id")) {
        HostReply r;
        r.ok = j.contains("ok");
        r.value = r.ok ? j["ok"] : (j.contains("err") ? j["err"] : Json());
        if (j["id"].is_null()) {
          unmatched_.push_back(std::move(r));
        } else if (j["id"].is_number_integer()) {
          // A second reply with the same id would replace the first here; only lines_ shows both.
          replies_[j["id"].get<std::int64_t>()] = std::move(r);
        }
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Wakes the waiters at once, so a test whose host has ended need not sit out its full timeout.
  eof_ = true;
  cv_.notify_all();
}

void HostClient::err_loop() {
  std::array<char, 16384> chunk{};
  for (;;) {
    ssize_t n = ::read(err_fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(chunk.data(), static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  std::lock_guard lock(mutex_);
  err_eof_ = true;
  cv_.notify_all();
}

bool HostClient::wait_stderr(std::string_view text, std::chrono::milliseconds timeout) {
  // The search covers everything received so far, so text logged before this call counts too. It
  // is repeated after the wait because the end of the stream also ends the wait.
  std::unique_lock lock(mutex_);
  // The end of standard error itself, not of standard output: a host that exits at once closes
  // both, and its last log lines may still be on their way through this pipe.
  return cv_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos || err_eof_; }) &&
         stderr_.find(text) != std::string::npos;
}

void HostClient::send_raw(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // The line and its line feed go out under one lock, so requests from several threads cannot mix.
  // After close, in_fd_ is -1 and the line is dropped.
  std::lock_guard lock(write_mutex_);
  if (in_fd_ >= 0) write_all(in_fd_, text);
}

std::int64_t HostClient::send(std::string_view cmd, const Json& args) {
  std::int64_t id;
  {
    // mutex_ is released before the write. If the write blocked on a full pipe while holding it,
    // read_loop could not store output, and the host might block in turn.
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  Json request = {{"id", id}, {"cmd", std::string(cmd)}, {"args", args}};
  send_raw(request.dump());
  return id;
}

HostReply HostClient::wait_reply(std::int64_t id) { return wait_reply(id, timeout_); }

HostReply HostClient::wait_reply(std::int64_t id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool got = cv_.wait_for(lock, timeout, [&] { return replies_.contains(id) || eof_; });
  // A reply that came before the end of output is still delivered. timed_out is also set when the
  // host ended, and the value tells the two cases apart. A delivered reply is erased, so each id
  // can be waited for once.
  if (!got || !replies_.contains(id)) {
    HostReply r;
    r.timed_out = true;
    r.value = eof_ ? "corvu-host ended without replying" : "no reply in time";
    return r;
  }
  HostReply r = std::move(replies_[id]);
  replies_.erase(id);
  return r;
}

HostReply HostClient::call(std::string_view cmd, const Json& args) { return call(cmd, args, timeout_); }

HostReply HostClient::call(std::string_view cmd, const Json& args, std::chrono::milliseconds timeout) {
  return wait_reply(send(cmd, args), timeout);
}

HostReply HostClient::call_with_dialogs(std::string_view cmd, const Json& args, const Json& dialog_answers) {
  std::int64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  Json request = {{"id", id}, {"cmd", std::string(cmd)}, {"args", args}, {"dialog", dialog_answers}};
  send_raw(request.dump());
  return wait_reply(id);
}

HostReply HostClient::wait_unmatched_reply(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool got = cv_.wait_for(lock, timeout, [&] { return !unmatched_.empty() || eof_; });
  if (!got || unmatched_.empty()) {
    HostReply r;
    r.timed_out = true;
    return r;
  }
  HostReply r = std::move(unmatched_.front());
  unmatched_.pop_front();
  return r;
}

std::vector<HostEvent> HostClient::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<HostEvent> HostClient::wait_event(std::string_view name) { return wait_event(name, timeout_); }

std::optional<HostEvent> HostClient::wait_event(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<HostEvent> found;
  // The predicate counts as it searches: with events a, b, a and one a already taken, the first a
  // is passed over, the second is copied to found and the count becomes 2. It returns true right
  // after counting, which ends the wait, so one call takes at most one event. events_ itself is
  // left whole for events().
  auto seek = [&] {
    std::size_t& taken = events_taken_[std::string(name)];
    std::size_t seen = 0;
    for (const auto& e : events_) {
      if (e.name != name) continue;
      if (seen++ == taken) {
        ++taken;
        found = e;
        return true;
      }
    }
    return eof_;
  };
  cv_.wait_for(lock, timeout, seek);
  return found;
}

std::vector<std::string> HostClient::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string HostClient::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

int HostClient::close(std::chrono::milliseconds timeout) {
  // Once waitpid has collected the child, its pid may be reused, so later calls answer from the
  // stored code.
  if (exit_code_) return *exit_code_;
  {
    std::lock_guard lock(write_mutex_);
    if (in_fd_ >= 0) {
      ::close(in_fd_);
      in_fd_ = -1;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // With WNOHANG the result is 0 while the host still runs, which leads to the deadline check
    // and another short sleep.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) {
      exit_code_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie behind.
      waitpid(pid_, &status, 0);
      exit_code_ = -1;
      return -1;
    }
    // Polling a child's exit in a test helper; the host usually ends within milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return *exit_code_;
}

}  // namespace corvu::testing
