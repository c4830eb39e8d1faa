#pragma once
// Finding and probing the agent on this machine for the settings views. Each probe runs the
// agent at most once, bounded in time, and folds every outcome into its record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvu::claude_bridge {

struct ClaudeDetection {
  bool found = false;
  std::optional<std::string> binary_path;
  std::optional<std::string> version;
  std::vector<std::string> checked_paths;
};

struct ConnectionTestResult {
  bool success = false;
  std::optional<std::string> version;
  std::optional<std::string> error;
  std::uint64_t latency_ms = 0;
};

struct ClaudeAuthStatus {
  bool authenticated = false;
  std::optional<std::string> subscription_type;
  std::optional<std::string> rate_limit_tier;
  std::optional<std::string> account_email;
  std::optional<std::uint64_t> expires_at;  // never known
  bool token_valid = false;
};

struct BillingModeInfo {
  std::string billing_mode = "unknown";
  std::string inference_mode = "unknown";
  bool show_claude_code_settings = false;
  bool local_claude_available = false;
};

ClaudeDetection detect_claude_binary();
ConnectionTestResult test_claude_binary(const std::optional<std::string>& binary_path);
ClaudeAuthStatus probe_claude_auth();
BillingModeInfo claude_binary_available();

OrderedJson to_json(const ClaudeDetection& d);
OrderedJson to_json(const ConnectionTestResult& r);
OrderedJson to_json(const ClaudeAuthStatus& a);
OrderedJson to_json(const BillingModeInfo& b);

}  // namespace corvu::claude_bridge
