#pragma once
// A client of sway's IPC socket ($SWAYSOCK): framed requests, JSON replies. One request at a time
// per connection; the owner serialises calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace corvu::windowing::wayland {

class SwayIpc {
 public:
  static constexpr std::uint32_t kRunCommand = 0;
  static constexpr std::uint32_t kGetOutputs = 3;
  static constexpr std::uint32_t kGetTree = 4;
  static constexpr std::uint32_t kGetVersion = 7;

  // `path` empty: $SWAYSOCK, then $I3SOCK.
  explicit SwayIpc(std::string path = {});
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Sends one request and reads its reply; reconnects once when the socket went away.
  Result<Json> request(std::uint32_t type, const std::string& payload = {});
  // Whether the socket answers a version request.
  bool answers();

  static std::string default_path();

 private:
  Result<Json> exchange(std::uint32_t type, const std::string& payload);
  bool connect_socket();
  void close_socket();

  std::string path_;
  int fd_ = -1;
};

}  // namespace corvu::windowing::wayland
