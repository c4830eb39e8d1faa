#pragma once
// Helpers for driving the dispatcher in tests: invocations whose replies can be awaited, and a
// temporary HOME/workspace for the commands that touch folders.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/shell/invocation.h"

namespace corvu::test {

struct Reply {
  bool ok = false;
  OrderedJson value;  // the reply value, or the error sentence as a JSON string
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : std::string(); }
};

// An invocation whose first reply lands in a future.
struct PendingCall {
  shell::Invocation invocation;
  std::shared_ptr<std::promise<Reply>> promise = std::make_shared<std::promise<Reply>>();
  std::shared_future<Reply> reply = promise->get_future().share();
  std::shared_ptr<int> replies = std::make_shared<int>(0);

  PendingCall(std::string command, Json body, std::string raw_body = {}) {
    invocation.command = std::move(command);
    invocation.body = std::move(body);
    invocation.raw_body = std::move(raw_body);
    invocation.window_label = "main";
    auto p = promise;
    auto count = replies;
    invocation.reply = [p, count](bool ok, std::string json_text) {
      if ((*count)++ > 0) return;
      p->set_value(Reply{ok, OrderedJson::parse(json_text)});
    };
  }

  // Waits for the reply (a generous bound: a missing reply fails the test rather than hanging).
  Reply get() const {
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return Reply{false, OrderedJson("<no reply>")};
    }
    return reply.get();
  }
  bool answered() const { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

// A temporary folder that becomes HOME, the XDG folders and the workspace root for one test.
class TempHome {
 public:
  explicit TempHome(bool set_workspace_dir = true) {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("corvu-dispatch-" + std::to_string(std::mt19937_64(rd())()));
    std::filesystem::create_directories(root_ / "home");
    root_ = std::filesystem::canonical(root_);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").c_str(), 1);
    if (set_workspace_dir) {
      setenv("CORVU_WORKSPACE_DIR", (root_ / "ws").c_str(), 1);
    } else {
      unsetenv("CORVU_WORKSPACE_DIR");
    }
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("CORVU_WORKSPACE_DIR");
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path workspace_root() const { return root_ / "ws"; }
  std::filesystem::path knowledge() const { return root_ / "ws" / "workspace" / "knowledge"; }
  std::filesystem::path skills() const { return root_ / "ws" / "workspace" / "skills"; }

 private:
  std::filesystem::path root_;
};

}  // namespace corvu::test
