#pragma once
// The browser bridge: the loopback websocket relay the browser extension pairs with, its
// sessions, the request/reply protocol, and the record of the tabs the program opened.
//
// One Bridge lives per process (process_bridge()); tests build their own with their own options.
// Networking runs as coroutines on an io_context; send_op() and the commands block, so they are
// called on the blocking pool and never on the io_context's threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/browsers.h"
#include "common/json.h"
#include "common/result.h"

namespace corvu::shell {
class AppHandle;
}

namespace corvu::browser_bridge {

using browsers::BrowserKind;
using browsers::display_name;     // "Chrome" .. "Opera"
using browsers::executable_name;  // "chrome", "msedge", .. (the grant's app id)
// Exact, case-sensitive: "edge", "brave", "arc", "opera"; anything else or nothing is Chrome.
BrowserKind browser_kind_from_name(const std::optional<std::string>& name);

struct TabRecord {
  std::string handle;
  std::string url;
  std::string owner;  // empty: opened without an owner
  std::int64_t tab_id = 0;
};

inline constexpr std::string_view kNoSessionText =
    "No Chromium browser is linked yet. Install the Corvu OS browser extension and pair it with the 6-digit code "
    "the app shows, then try again.";
inline constexpr std::string_view kTabGoneText = "That tab is gone (or was never ours). List tabs and try again.";
inline constexpr std::string_view kBadCodeText = "That pairing code is not the one Corvu OS is showing.";
inline constexpr std::string_view kBackoffText = "Too many wrong pairing codes \u2014 wait a minute, then pair again.";
// A code hello while a browser is linked: the live pairing is never replaced by someone holding a
// code, and the code itself is not judged (so nothing is learnt about it).
inline constexpr std::string_view kAlreadyLinkedText =
    "Corvu OS is already linked to a browser. Close it there (or remove the extension) before pairing another.";
// A link key the relay does not hold (another pairing replaced it, or the record was lost).
inline constexpr std::string_view kStaleLinkText =
    "This browser's link to Corvu OS is no longer valid \u2014 pair it again with the code the app shows.";
// An answer over the relay's message limit: it fails its own request, nothing else.
inline constexpr std::string_view kTooLargeText =
    "The browser's answer was too large to take (over 1 MiB) \u2014 ask for a smaller part of the page.";
inline constexpr std::string_view kTimedOutText = "The browser extension did not answer in time.";
inline constexpr std::string_view kDisconnectedText = "The browser extension disconnected mid-action.";

// "c-" and the nanoseconds since the epoch in lower-case hex ("c-0" before the epoch).
std::string new_tab_handle(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Tab-table operations; the caller holds the bridge lock.
void remove_tab_by_handle(std::vector<TabRecord>& tabs, std::string_view handle);
void remove_tabs_by_id(std::vector<TabRecord>& tabs, std::int64_t tab_id);
void reconcile_tabs(std::vector<TabRecord>& tabs, const Json& items);
std::vector<TabRecord> collect_owned_tabs(const std::vector<TabRecord>& tabs, std::string_view owner);

// The id of the product's extension: the manifest carries its public key, so every install has
// this id (the first 32 hex digits of the key's SHA-256, written with the letters a-p).
inline constexpr std::string_view kCorvuExtensionId = "mneccocehgdjddmiaeifocillochmjcl";

struct RelayOptions {
  std::string address = "127.0.0.1";
  // The port; nullopt = 47831, or 47832 under the development identifier. 0 = any free port.
  std::optional<std::uint16_t> port;
  std::string app_identifier;         // the compiled configuration's identifier
  std::filesystem::path bridge_file;  // empty: config_dir()/browser_bridge.json
  std::chrono::milliseconds reply_timeout{20'000};
  std::chrono::milliseconds hello_timeout{5'000};
  // A paired session is pinged this often (0: never), inside Chromium's 30 s idle limit.
  std::chrono::milliseconds keepalive_interval{20'000};
  int bad_code_limit = 3;
  std::chrono::milliseconds bad_code_backoff{60'000};
  // A reply over this fails its own request; the session goes on.
  std::size_t max_message_bytes = 1 << 20;
  // Extension ids whose "chrome-extension://<id>" origin may connect; an empty list admits none.
  std::vector<std::string> allowed_extension_ids{std::string(kCorvuExtensionId)};
};

// The relay port for an application identifier: 47832 for exactly "com.corvuos.dev", else 47831.
std::uint16_t relay_port_for(std::string_view app_identifier);

// Whether an upgrade request may become a session: a "chrome-extension://<id>" Origin whose id is
// in `allowed` (an empty list admits nothing) and a Host naming the loopback address and the relay port.
bool upgrade_allowed(std::string_view origin, std::string_view host, std::string_view address, std::uint16_t port,
                     const std::vector<std::string>& allowed);

struct BridgeStatus {
  std::string browser;
  bool connected = false;
};

class Bridge {
 public:
  Bridge(boost::asio::io_context& io, RelayOptions options);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The pairing code, starting the relay when it is not listening; or the port sentence.
  Result<std::string> ensure_relay(shell::AppHandle* app);
  // The port the listener is bound to (0 before it is).
  std::uint16_t bound_port() const { return bound_port_.load(); }

  // Request/reply with the current session; blocks up to the reply time-out. Never call it on
  // the io_context's threads.
  Result<Json> send_op(Json op);
  // `frame_id` 0 is the tab's top document; another is the extension's id of one of its frames.
  Result<std::string> eval_in_tab(std::int64_t tab_id, std::string script, std::int64_t frame_id = 0);

  BridgeStatus status();
  bool connected();
  BrowserKind browser_kind();

  // Tab table access under the bridge lock.
  Result<std::int64_t> tab_id_for_handle(std::string_view handle);
  std::optional<std::string> tab_owner_for_handle(std::string_view handle);
  template <class F>
  auto with_tabs(F&& f) {
    std::lock_guard lock(mutex_);
    return f(tabs_);
  }

  // Replies are routed by id; anything unroutable is dropped.
  void route_extension_reply(Json value);

  // Closes the listener and every session (tests and process exit).
  void stop();

  const RelayOptions& options() const { return options_; }

  struct Session;
  struct ReplySlot;
  class Outbox;

 private:
  friend struct SessionRunner;
  void emit(std::string_view event, const OrderedJson& payload);
  void emit_bridge_status(bool connected);
  std::filesystem::path bridge_file() const;
  void start_tab_sync();

  boost::asio::io_context& io_;
  RelayOptions options_;

  std::mutex mutex_;          // the bridge lock: never held across a wait, an event or a round trip
  std::string pairing_code_;  // unused: a pairing spends it and a fresh one takes its place
  std::string link_digest_;   // SHA-256 hex of the paired extension's link key; empty: none yet
  std::vector<TabRecord> tabs_;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> pending_;
  std::shared_ptr<Outbox> session_tx_;
  std::uint64_t session_id_ = 0;
  BrowserKind browser_ = BrowserKind::chrome;
  // Refused hellos: after `bad_code_limit` wrong codes every hello is refused until this instant.
  int bad_codes_ = 0;
  std::chrono::steady_clock::time_point backoff_until_{};

  // Held while the relay starts, so a second caller answers only once it listens (or after a
  // start that failed, tries again itself).
  std::mutex relay_start_mutex_;
  bool relay_started_ = false;
  std::atomic<std::uint64_t> next_session_id_{1};
  std::atomic<std::uint64_t> next_request_id_{1};
  std::atomic<std::uint16_t> bound_port_{0};
  std::atomic<shell::AppHandle*> app_{nullptr};
  std::atomic<bool> stopping_{false};

  struct Net;
  std::shared_ptr<Net> net_;
};

// The build setting CORVU_BROWSER_EXTENSION_IDS (comma-separated ids); an empty setting means the
// product's own extension (kCorvuExtensionId), never any extension.
std::vector<std::string> configured_extension_ids();

// The process-wide bridge on the async runtime (created on first use with the program's options).
Bridge& process_bridge();
// Options the process bridge is created with; call before its first use (command host, tests).
void set_process_bridge_options(RelayOptions options);

}  // namespace corvu::browser_bridge
